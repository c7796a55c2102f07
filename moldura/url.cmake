# The url library and its tests.

set(MOLDURA_URL_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/host.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/idna.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/parser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/percent_encoding.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/url.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/utf8.cpp
)
set(MOLDURA_URL_HEADERS
  ${CMAKE_CURRENT_SOURCE_DIR}/include/moldura/url.hpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/code_points.hpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/host.hpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/idna.hpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/percent_encoding.hpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/url/utf8.hpp
)
set(MOLDURA_URL_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/url/components_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/url/host_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/url/url_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/url/wpt_table_test.cpp
)
# The URL parsing table of the Web Platform Tests, kept beside its tests.
set(MOLDURA_URL_TABLE "${CMAKE_CURRENT_SOURCE_DIR}/tests/url/data/urltestdata.json")
set(MOLDURA_URL_FUZZ_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/url")

add_library(moldura_url STATIC ${MOLDURA_URL_SOURCES})
target_include_directories(moldura_url PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(moldura_url PRIVATE ICU::uc)

add_executable(moldura-url ${CMAKE_CURRENT_SOURCE_DIR}/tools/moldura_url.cpp)
target_link_libraries(moldura-url PRIVATE moldura_url nlohmann_json::nlohmann_json)
add_test(NAME url.tool.writes_wpt_fields
  COMMAND ${CMAKE_COMMAND}
    -DTOOL=$<TARGET_FILE:moldura-url>
    -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/tests/url/moldura_url_input.txt
    -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/tests/url/moldura_url_expected.jsonl
    -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/url/moldura_url_tool_test.cmake)

# The tests see the parser's internal headers too.
function(moldura_url_test_executable name library)
  add_executable(${name} ${MOLDURA_URL_TEST_SOURCES})
  target_include_directories(${name} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src/url ${CMAKE_CURRENT_SOURCE_DIR}/tests/url)
  target_compile_definitions(${name} PRIVATE MOLDURA_URL_TABLE="${MOLDURA_URL_TABLE}")
  target_link_libraries(${name} PRIVATE ${library} ICU::uc GTest::gtest_main nlohmann_json::nlohmann_json)
endfunction()

moldura_url_test_executable(moldura_url_tests moldura_url)
gtest_discover_tests(moldura_url_tests TEST_PREFIX "url." DISCOVERY_TIMEOUT 30)

# The same tests and the replay of the fuzz corpus, built with the project's compiler under AddressSanitizer and
# UndefinedBehaviorSanitizer. A project that includes the shell layer may set the variable before it does.
option(MOLDURA_SANITIZE "Build the shell layer's sanitizer test targets (address, undefined)" ON)
if(MOLDURA_SANITIZE)
  set(MOLDURA_URL_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all)

  add_library(moldura_url_sanitized STATIC ${MOLDURA_URL_SOURCES})
  target_include_directories(moldura_url_sanitized PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(moldura_url_sanitized PUBLIC ${MOLDURA_URL_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(moldura_url_sanitized PUBLIC ${MOLDURA_URL_SANITIZE})
  target_link_libraries(moldura_url_sanitized PRIVATE ICU::uc)

  moldura_url_test_executable(moldura_url_tests_sanitized moldura_url_sanitized)
  add_test(NAME url.sanitized.tests COMMAND moldura_url_tests_sanitized)

  add_executable(moldura_url_fuzz_replay
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/url_fuzzer.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(moldura_url_fuzz_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/url)
  target_link_libraries(moldura_url_fuzz_replay PRIVATE moldura_url_sanitized ICU::uc)
  add_test(NAME url.sanitized.fuzz_replay COMMAND moldura_url_fuzz_replay ${MOLDURA_URL_FUZZ_CORPUS})
endif()

# The libFuzzer target needs clang; the project's compiler is g++, so clang++ is called directly on the fuzz target
# and the parser's sources. The CTest entry replays the committed seed corpus and fuzzes for a few seconds; what it
# finds goes to the build folder, never into the corpus.
find_program(CLANG_CXX clang++)
if(CLANG_CXX AND NOT DEFINED MOLDURA_URL_HAVE_LIBFUZZER)
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/fuzz/libfuzzer_probe)
  file(WRITE ${probe}.cpp "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
  execute_process(
    COMMAND ${CLANG_CXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(MOLDURA_URL_HAVE_LIBFUZZER ON CACHE BOOL "clang++ links libFuzzer with ASan and UBSan")
  else()
    set(MOLDURA_URL_HAVE_LIBFUZZER OFF CACHE BOOL "clang++ links libFuzzer with ASan and UBSan")
    message(STATUS "clang++ cannot link libFuzzer: no URL fuzzer")
  endif()
endif()
# CI must not lose the fuzz run without a word.
if(DEFINED ENV{CI} AND NOT (CLANG_CXX AND MOLDURA_URL_HAVE_LIBFUZZER))
  message(FATAL_ERROR "CI needs clang++ with libFuzzer (packages clang and libclang-rt-14-dev)")
endif()
if(CLANG_CXX AND MOLDURA_URL_HAVE_LIBFUZZER)
  set(MOLDURA_URL_FUZZER ${CMAKE_CURRENT_BINARY_DIR}/moldura_url_fuzzer)
  set(MOLDURA_URL_FUZZ_WORK ${CMAKE_CURRENT_BINARY_DIR}/fuzz/url)
  file(MAKE_DIRECTORY ${MOLDURA_URL_FUZZ_WORK}/corpus)
  set(MOLDURA_URL_FUZZER_INCLUDES)
  foreach(dir ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src/url ${ICU_INCLUDE_DIRS})
    list(APPEND MOLDURA_URL_FUZZER_INCLUDES -I${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${MOLDURA_URL_FUZZER}
    COMMAND ${CLANG_CXX} -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
      ${MOLDURA_URL_FUZZER_INCLUDES}
      ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/url_fuzzer.cpp ${MOLDURA_URL_SOURCES}
      $<TARGET_FILE:ICU::uc> -o ${MOLDURA_URL_FUZZER}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/url_fuzzer.cpp ${MOLDURA_URL_SOURCES} ${MOLDURA_URL_HEADERS}
    COMMENT "Building the URL fuzzer with clang++ and libFuzzer"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(moldura_url_fuzzer ALL DEPENDS ${MOLDURA_URL_FUZZER})
  add_test(NAME url.fuzzer.brief
    COMMAND ${MOLDURA_URL_FUZZER} ${MOLDURA_URL_FUZZ_WORK}/corpus ${MOLDURA_URL_FUZZ_CORPUS}
      -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/url.dict -max_total_time=5 -runs=100000 -max_len=512
      -artifact_prefix=${MOLDURA_URL_FUZZ_WORK}/)
endif()

# Not a test: URLs parsed per second.
add_executable(moldura_url_bench ${CMAKE_SOURCE_DIR}/bench/url_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/url/url_table.cpp)
target_include_directories(moldura_url_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/url)
target_compile_definitions(moldura_url_bench PRIVATE MOLDURA_URL_TABLE="${MOLDURA_URL_TABLE}"
  MOLDURA_URL_SERVICE_ADDRESSES="${CMAKE_SOURCE_DIR}/bench/data/service_addresses.txt")
target_link_libraries(moldura_url_bench PRIVATE moldura_url benchmark::benchmark nlohmann_json::nlohmann_json)

# Not a test either: the C++ half of bench/url_vs_node.py, which runs it against Node's URL.parse.
add_executable(moldura_url_throughput ${CMAKE_SOURCE_DIR}/bench/url_throughput.cpp)
target_link_libraries(moldura_url_throughput PRIVATE moldura_url)
