# The fuzz target of the page message intake (fuzz.cmake builds both of its forms).

set(MOLDURA_INTAKE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/intake/page_intake.cpp ${MOLDURA_UTF8_SOURCES})
set(MOLDURA_INTAKE_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/include/moldura/page_intake.hpp
  ${CMAKE_CURRENT_SOURCE_DIR}/include/moldura/json_shape.hpp ${CMAKE_CURRENT_SOURCE_DIR}/include/moldura/utf8.hpp)
set(MOLDURA_INTAKE_FUZZ_TARGET ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/page_intake_fuzzer.cpp)
set(MOLDURA_INTAKE_FUZZ_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/page_intake")

get_target_property(MOLDURA_JSON_INCLUDES nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
moldura_fuzz_replay(moldura_intake_fuzz_replay
  TARGET ${MOLDURA_INTAKE_FUZZ_TARGET} TEST intake.sanitized.fuzz_replay CORPUS ${MOLDURA_INTAKE_FUZZ_CORPUS}
  SOURCES ${MOLDURA_INTAKE_SOURCES} INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include
  LIBRARIES nlohmann_json::nlohmann_json)
# Long enough inputs to reach the depth limit and the size limit.
moldura_libfuzzer(moldura_intake_fuzzer
  TARGET ${MOLDURA_INTAKE_FUZZ_TARGET} TEST intake.fuzzer.brief CORPUS ${MOLDURA_INTAKE_FUZZ_CORPUS}
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/page_intake.dict RUNS 200000 MAX_LEN 4096
  COMMENT "Building the page message intake fuzzer with clang++ and libFuzzer"
  SOURCES ${MOLDURA_INTAKE_SOURCES} HEADERS ${MOLDURA_INTAKE_HEADERS}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include ${MOLDURA_JSON_INCLUDES})
