# The updater's foundations, its signature tool, its tests and the fuzzer of its minisign readers.

set(MOLDURA_MINISIGN_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/updater/minisign_format.cpp)
set(MOLDURA_MINISIGN_HEADERS
  ${CMAKE_CURRENT_SOURCE_DIR}/include/moldura/updater_messages.hpp
  ${CMAKE_CURRENT_SOURCE_DIR}/include/moldura/updater_minisign.hpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/updater/minisign_format.hpp
)
set(MOLDURA_MINISIGN_FUZZ_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/minisign")

add_library(moldura_updater STATIC
  ${MOLDURA_MINISIGN_SOURCES}
  src/updater/command_line.cpp
  src/updater/endpoint.cpp
  src/updater/manifest.cpp
  src/updater/program_file.cpp
  src/updater/signature.cpp
  src/updater/windows_installer.cpp
)
target_include_directories(moldura_updater PUBLIC include)
target_link_libraries(moldura_updater
  PUBLIC moldura_base moldura_url nlohmann_json::nlohmann_json PkgConfig::SODIUM)

# The plugin the page calls: check, download and installation over a client that trusts the system's roots.
add_library(moldura_updater_plugin STATIC
  src/updater/fetch.cpp
  src/updater/install_package.cpp
  src/updater/plugin.cpp
)
target_link_libraries(moldura_updater_plugin PUBLIC moldura moldura_updater moldura_https)

add_executable(moldura-verify tools/moldura_verify.cpp)
target_link_libraries(moldura-verify PRIVATE moldura_updater)

# minisign makes the keys and signatures that the tests check.
find_program(MINISIGN minisign)
if(NOT MINISIGN)
  message(FATAL_ERROR "The updater's tests need minisign (scripts/install-deps installs it)")
endif()

add_executable(moldura_updater_tests
  tests/updater/endpoint_test.cpp
  tests/updater/install_test.cpp
  tests/updater/manifest_test.cpp
  tests/updater/minisign_keys.cpp
  tests/updater/signature_test.cpp
  tests/updater/version_test.cpp
  tests/updater/windows_installer_test.cpp
)
target_include_directories(moldura_updater_tests PRIVATE tests/updater)
target_compile_definitions(moldura_updater_tests PRIVATE MOLDURA_MINISIGN="${MINISIGN}")
target_link_libraries(moldura_updater_tests PRIVATE moldura_updater GTest::gtest_main)
gtest_discover_tests(moldura_updater_tests TEST_PREFIX "updater." DISCOVERY_TIMEOUT 30)

# The HTTPS tests' own main: no proxy for loopback, and no SIGPIPE from a server whose client hung up.
add_executable(moldura_updater_plugin_tests
  tests/updater/plugin_test.cpp tests/updater/minisign_keys.cpp tests/https/main.cpp)
target_include_directories(moldura_updater_plugin_tests PRIVATE tests/updater)
target_compile_definitions(moldura_updater_plugin_tests PRIVATE MOLDURA_MINISIGN="${MINISIGN}")
target_link_libraries(moldura_updater_plugin_tests PRIVATE
  moldura_updater_plugin moldura_headless moldura_https_test_support GTest::gtest)
gtest_discover_tests(moldura_updater_plugin_tests TEST_PREFIX "updater.plugin." DISCOVERY_TIMEOUT 30)

add_test(NAME updater.tool.verifies_minisign_signatures
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/updater/moldura_verify_test.sh
    $<TARGET_FILE:moldura-verify> ${MINISIGN})

# The replay of the fuzz corpus, built with the project's compiler under AddressSanitizer and
# UndefinedBehaviorSanitizer.
if(SORVI_SANITIZE)
  add_executable(moldura_minisign_fuzz_replay
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/minisign_fuzzer.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay_main.cpp
    ${MOLDURA_MINISIGN_SOURCES})
  target_include_directories(moldura_minisign_fuzz_replay PRIVATE include src/updater)
  target_compile_options(moldura_minisign_fuzz_replay PRIVATE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(moldura_minisign_fuzz_replay PRIVATE -fsanitize=address,undefined)
  target_link_libraries(moldura_minisign_fuzz_replay PRIVATE PkgConfig::SODIUM)
  add_test(NAME updater.sanitized.fuzz_replay COMMAND moldura_minisign_fuzz_replay ${MOLDURA_MINISIGN_FUZZ_CORPUS})
endif()

# Built with clang++ and libFuzzer as the URL fuzzer is (url.cmake probes for it); what a run finds goes to the
# build folder, never into the corpus.
if(CLANG_CXX AND MOLDURA_URL_HAVE_LIBFUZZER)
  set(MOLDURA_MINISIGN_FUZZER ${CMAKE_CURRENT_BINARY_DIR}/moldura_minisign_fuzzer)
  set(MOLDURA_MINISIGN_FUZZ_WORK ${CMAKE_CURRENT_BINARY_DIR}/fuzz/minisign)
  file(MAKE_DIRECTORY ${MOLDURA_MINISIGN_FUZZ_WORK}/corpus)
  set(MOLDURA_MINISIGN_FUZZER_INCLUDES)
  foreach(dir ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src/updater ${SODIUM_INCLUDE_DIRS})
    list(APPEND MOLDURA_MINISIGN_FUZZER_INCLUDES -I${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${MOLDURA_MINISIGN_FUZZER}
    COMMAND ${CLANG_CXX} -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
      ${MOLDURA_MINISIGN_FUZZER_INCLUDES}
      ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/minisign_fuzzer.cpp ${MOLDURA_MINISIGN_SOURCES}
      ${SODIUM_LINK_LIBRARIES} -o ${MOLDURA_MINISIGN_FUZZER}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/minisign_fuzzer.cpp ${MOLDURA_MINISIGN_SOURCES}
      ${MOLDURA_MINISIGN_HEADERS}
    COMMENT "Building the minisign fuzzer with clang++ and libFuzzer"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(moldura_minisign_fuzzer ALL DEPENDS ${MOLDURA_MINISIGN_FUZZER})
  add_test(NAME updater.fuzzer.brief
    COMMAND ${MOLDURA_MINISIGN_FUZZER} ${MOLDURA_MINISIGN_FUZZ_WORK}/corpus ${MOLDURA_MINISIGN_FUZZ_CORPUS}
      -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/minisign.dict -max_total_time=5 -runs=100000 -max_len=1024
      -artifact_prefix=${MOLDURA_MINISIGN_FUZZ_WORK}/)
endif()
