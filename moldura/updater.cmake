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
sorvi_discover_tests(moldura_updater_tests LABEL unit TEST_PREFIX "updater.")

add_executable(moldura_updater_plugin_tests tests/updater/plugin_test.cpp tests/updater/minisign_keys.cpp)
target_include_directories(moldura_updater_plugin_tests PRIVATE tests/updater)
target_compile_definitions(moldura_updater_plugin_tests PRIVATE MOLDURA_MINISIGN="${MINISIGN}")
target_link_libraries(moldura_updater_plugin_tests PRIVATE
  moldura_updater_plugin moldura_headless moldura_test_support moldura_test_loopback_main GTest::gtest)
sorvi_discover_tests(moldura_updater_plugin_tests LABEL unit TEST_PREFIX "updater.plugin.")

add_test(NAME updater.tool.verifies_minisign_signatures
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/updater/moldura_verify_test.sh
    $<TARGET_FILE:moldura-verify> ${MINISIGN})
sorvi_test_properties(updater.tool.verifies_minisign_signatures LABEL unit)

# The minisign format's fuzz target in both of its forms (fuzz.cmake).
moldura_fuzz_replay(moldura_minisign_fuzz_replay
  TARGET ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/minisign_fuzzer.cpp TEST updater.sanitized.fuzz_replay
  CORPUS ${MOLDURA_MINISIGN_FUZZ_CORPUS} SOURCES ${MOLDURA_MINISIGN_SOURCES}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src/updater LIBRARIES PkgConfig::SODIUM)
moldura_libfuzzer(moldura_minisign_fuzzer
  TARGET ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/minisign_fuzzer.cpp TEST updater.fuzzer.brief
  CORPUS ${MOLDURA_MINISIGN_FUZZ_CORPUS}
  DICT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/minisign.dict RUNS 100000 MAX_LEN 1024
  COMMENT "Building the minisign fuzzer with clang++ and libFuzzer"
  SOURCES ${MOLDURA_MINISIGN_SOURCES} HEADERS ${MOLDURA_MINISIGN_HEADERS}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src/updater ${SODIUM_INCLUDE_DIRS}
  LINK ${SODIUM_LINK_LIBRARIES})
