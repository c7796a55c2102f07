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
  ${CMAKE_CURRENT_SOURCE_DIR}/include/moldura/utf8.hpp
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
target_link_libraries(moldura_url PUBLIC moldura_utf8 PRIVATE ICU::uc)

add_executable(moldura-url ${CMAKE_CURRENT_SOURCE_DIR}/tools/moldura_url.cpp)
target_link_libraries(moldura-url PRIVATE moldura_url nlohmann_json::nlohmann_json)
add_test(NAME url.tool.writes_wpt_fields
  COMMAND ${CMAKE_COMMAND}
    -DTOOL=$<TARGET_FILE:moldura-url>
    -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/tests/url/moldura_url_input.txt
    -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/tests/url/moldura_url_expected.jsonl
    -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/url/moldura_url_tool_test.cmake)
sorvi_test_properties(url.tool.writes_wpt_fields LABEL unit)

# The tests see the parser's internal headers too.
function(moldura_url_test_executable name library)
  add_executable(${name} ${MOLDURA_URL_TEST_SOURCES})
  target_include_directories(${name} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src/url ${CMAKE_CURRENT_SOURCE_DIR}/tests/url)
  target_compile_definitions(${name} PRIVATE MOLDURA_URL_TABLE="${MOLDURA_URL_TABLE}")
  target_link_libraries(${name} PRIVATE ${library} ICU::uc GTest::gtest_main nlohmann_json::nlohmann_json)
endfunction()

moldura_url_test_executable(moldura_url_tests moldura_url)
sorvi_discover_tests(moldura_url_tests LABEL unit TEST_PREFIX "url.")

# The same tests and the replay of the fuzz corpus, built with the project's compiler under AddressSanitizer and
# UndefinedBehaviorSanitizer.
if(MOLDURA_SANITIZE)
  add_library(moldura_url_sanitized STATIC ${MOLDURA_URL_SOURCES} ${MOLDURA_UTF8_SOURCES})
  target_include_directories(moldura_url_sanitized PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(moldura_url_sanitized PUBLIC ${MOLDURA_SANITIZE_FLAGS} -fno-omit-frame-pointer)
  target_link_options(moldura_url_sanitized PUBLIC ${MOLDURA_SANITIZE_FLAGS})
  target_link_libraries(moldura_url_sanitized PRIVATE ICU::uc)

  moldura_url_test_executable(moldura_url_tests_sanitized moldura_url_sanitized)
  add_test(NAME url.sanitized.tests COMMAND moldura_url_tests_sanitized)
  sorvi_test_properties(url.sanitized.tests LABEL unit)
endif()
moldura_fuzz_replay(moldura_url_fuzz_replay
  TARGET ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/url_fuzzer.cpp TEST url.sanitized.fuzz_replay CORPUS ${MOLDURA_URL_FUZZ_CORPUS}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src/url LIBRARIES moldura_url_sanitized ICU::uc)
moldura_libfuzzer(moldura_url_fuzzer
  TARGET ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/url_fuzzer.cpp TEST url.fuzzer.brief CORPUS ${MOLDURA_URL_FUZZ_CORPUS}
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/url.dict RUNS 100000 MAX_LEN 512
  COMMENT "Building the URL fuzzer with clang++ and libFuzzer"
  SOURCES ${MOLDURA_URL_SOURCES} ${MOLDURA_UTF8_SOURCES} HEADERS ${MOLDURA_URL_HEADERS}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src/url ${ICU_INCLUDE_DIRS}
  LINK $<TARGET_FILE:ICU::uc>)

# Not a test: URLs parsed per second.
add_executable(moldura_url_bench ${CMAKE_SOURCE_DIR}/bench/url_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/url/url_table.cpp)
target_include_directories(moldura_url_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/url)
target_compile_definitions(moldura_url_bench PRIVATE MOLDURA_URL_TABLE="${MOLDURA_URL_TABLE}"
  MOLDURA_URL_SERVICE_ADDRESSES="${CMAKE_SOURCE_DIR}/bench/data/service_addresses.txt")
target_link_libraries(moldura_url_bench PRIVATE moldura_url benchmark::benchmark nlohmann_json::nlohmann_json)

# Not a test either: the C++ half of bench/url_vs_node.py, which runs it against Node's URL.parse.
add_executable(moldura_url_throughput ${CMAKE_SOURCE_DIR}/bench/url_throughput.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/url/url_table.cpp)
target_include_directories(moldura_url_throughput PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/url)
target_link_libraries(moldura_url_throughput PRIVATE moldura_url nlohmann_json::nlohmann_json)
