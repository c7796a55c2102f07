# The fuzz target of the page message intake (the probe for clang++ and libFuzzer is url.cmake's).

set(MOLDURA_INTAKE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/intake/page_intake.cpp)
set(MOLDURA_INTAKE_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/include/moldura/page_intake.hpp
  ${CMAKE_CURRENT_SOURCE_DIR}/include/moldura/json_shape.hpp)
set(MOLDURA_INTAKE_FUZZ_TARGET ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/page_intake_fuzzer.cpp)
set(MOLDURA_INTAKE_FUZZ_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/page_intake")

# The replay of the seed corpus under AddressSanitizer and UndefinedBehaviorSanitizer, with the project's compiler.
if(SORVI_SANITIZE)
  add_executable(moldura_intake_fuzz_replay
    ${MOLDURA_INTAKE_FUZZ_TARGET} ${MOLDURA_INTAKE_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(moldura_intake_fuzz_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(moldura_intake_fuzz_replay PRIVATE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(moldura_intake_fuzz_replay PRIVATE -fsanitize=address,undefined)
  target_link_libraries(moldura_intake_fuzz_replay PRIVATE nlohmann_json::nlohmann_json)
  add_test(NAME intake.sanitized.fuzz_replay COMMAND moldura_intake_fuzz_replay ${MOLDURA_INTAKE_FUZZ_CORPUS})
endif()

# Built with clang++ directly, as the URL fuzzer is; what a run finds goes to the build folder, never into the
# corpus.
if(CLANG_CXX AND MOLDURA_URL_HAVE_LIBFUZZER)
  set(MOLDURA_INTAKE_FUZZER ${CMAKE_CURRENT_BINARY_DIR}/moldura_intake_fuzzer)
  set(MOLDURA_INTAKE_FUZZ_WORK ${CMAKE_CURRENT_BINARY_DIR}/fuzz/page_intake)
  file(MAKE_DIRECTORY ${MOLDURA_INTAKE_FUZZ_WORK}/corpus)
  get_target_property(MOLDURA_JSON_INCLUDES nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  set(MOLDURA_INTAKE_FUZZER_INCLUDES -I${CMAKE_CURRENT_SOURCE_DIR}/include)
  foreach(dir ${MOLDURA_JSON_INCLUDES})
    list(APPEND MOLDURA_INTAKE_FUZZER_INCLUDES -I${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${MOLDURA_INTAKE_FUZZER}
    COMMAND ${CLANG_CXX} -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
      ${MOLDURA_INTAKE_FUZZER_INCLUDES}
      ${MOLDURA_INTAKE_FUZZ_TARGET} ${MOLDURA_INTAKE_SOURCES} -o ${MOLDURA_INTAKE_FUZZER}
    DEPENDS ${MOLDURA_INTAKE_FUZZ_TARGET} ${MOLDURA_INTAKE_SOURCES} ${MOLDURA_INTAKE_HEADERS}
    COMMENT "Building the page message intake fuzzer with clang++ and libFuzzer"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(moldura_intake_fuzzer ALL DEPENDS ${MOLDURA_INTAKE_FUZZER})
  # Long enough inputs to reach the depth limit and the size limit.
  add_test(NAME intake.fuzzer.brief
    COMMAND ${MOLDURA_INTAKE_FUZZER} ${MOLDURA_INTAKE_FUZZ_WORK}/corpus ${MOLDURA_INTAKE_FUZZ_CORPUS}
      -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/page_intake.dict -max_total_time=5 -runs=200000 -max_len=4096
      -artifact_prefix=${MOLDURA_INTAKE_FUZZ_WORK}/)
endif()
