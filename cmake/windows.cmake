# The Windows forms of the program: the credential store, the default window icon, the executable's resources and
# the installer hand-over. Their portable rules are tested here with the native compiler. The Win32 code is
# cross-compiled with mingw-w64 as a build of its own (tests/windows, into build/<preset>/windows) and its tests
# run under wine, headless, in a wine prefix of that build folder.

add_executable(windows_rules_tests
  tests/windows/native/icon_pixels_test.cpp
  tests/windows/native/command_line_test.cpp
  moldura/src/windows/icon_pixels.cpp
  moldura/src/updater/command_line.cpp
)
target_include_directories(windows_rules_tests PRIVATE moldura/src/windows moldura/src/updater)
target_link_libraries(windows_rules_tests PRIVATE GTest::gtest_main)
sorvi_discover_tests(windows_rules_tests LABEL windows)

option(SORVI_WINDOWS_TESTS "Cross-build the Windows forms with mingw-w64 and test them under wine" ON)
if(NOT SORVI_WINDOWS_TESTS)
  return()
endif()

set(sorvi_windows_tools
  SORVI_MINGW_CXX x86_64-w64-mingw32-g++-posix
  SORVI_WINDRES x86_64-w64-mingw32-windres
  SORVI_MINGW_OBJDUMP x86_64-w64-mingw32-objdump
  SORVI_WINE wine
  SORVI_WRESTOOL wrestool
  SORVI_ICOTOOL icotool
  SORVI_CONVERT convert
  SORVI_PYTHON python3)
while(sorvi_windows_tools)
  list(POP_FRONT sorvi_windows_tools variable program)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR "${program} is missing: run scripts/install-deps, or configure with "
                        "-DSORVI_WINDOWS_TESTS=OFF to leave out the Windows build and its tests")
  endif()
endwhile()
find_path(SORVI_GTEST_SOURCE_DIR googletest/CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH)
if(NOT SORVI_GTEST_SOURCE_DIR)
  message(FATAL_ERROR "GoogleTest's sources (/usr/src/googletest) are missing: run scripts/install-deps")
endif()

# One definition of the product's name and identifier: the configuration file.
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/shell/app.json" sorvi_app_json)
string(JSON sorvi_product_name GET "${sorvi_app_json}" productName)
string(JSON sorvi_identifier GET "${sorvi_app_json}" identifier)
string(JSON sorvi_install_mode GET "${sorvi_app_json}" plugins updater windows installMode)
set(SORVI_PUBLISHER "Sorvi" CACHE STRING "The publisher named in the Windows version block")

set(sorvi_windows_dir "${CMAKE_BINARY_DIR}/windows")
include(ExternalProject)
ExternalProject_Add(sorvi_windows
  SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/tests/windows"
  BINARY_DIR "${sorvi_windows_dir}"
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/toolchain-mingw.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DSORVI_WERROR=${SORVI_WERROR}
    -DSORVI_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
    -DSORVI_VERSION=${PROJECT_VERSION}
    -DSORVI_PRODUCT_NAME=${sorvi_product_name}
    -DSORVI_IDENTIFIER=${sorvi_identifier}
    -DSORVI_PUBLISHER=${SORVI_PUBLISHER}
    -DSORVI_SERVICE_ORIGIN=${SORVI_SERVICE_ORIGIN}
    -DSORVI_INSTALL_MODE=${sorvi_install_mode}
    -DGTEST_SOURCE_DIR=${SORVI_GTEST_SOURCE_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD OFF)

set(sorvi_wine_run bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/run-under-wine.sh"
  --prefix "${sorvi_windows_dir}/wine-prefix")

# The first start of wine makes the prefix; the tests share it once it stands.
add_test(NAME windows_wine_prefix COMMAND ${sorvi_wine_run} --init)
sorvi_test_properties(windows_wine_prefix LABEL windows PROPERTIES FIXTURES_SETUP windows_wine)

# Each test its own entry, named from the test sources: the program runs only under wine, in the prefix that the
# tests make. The tests of one file share what they change in the prefix (the credential store, the installer's
# record), so they take turns.
file(GLOB sorvi_windows_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/*_test.cpp")
foreach(source ${sorvi_windows_test_sources})
  get_filename_component(file_name "${source}" NAME_WE)
  sorvi_listed_tests(windows. SOURCES "${source}"
    COMMAND ${sorvi_wine_run} "${sorvi_windows_dir}/windows_tests.exe"
    LABEL windows PROPERTIES FIXTURES_REQUIRED windows_wine RESOURCE_LOCK windows_${file_name})
endforeach()

# The resources as they sit in the executable, read from Linux.
add_test(NAME windows_resources_file
  COMMAND "${SORVI_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/check_resources.py"
          --program "${sorvi_windows_dir}/sorvi_resources.exe"
          --wrestool "${SORVI_WRESTOOL}" --objdump "${SORVI_MINGW_OBJDUMP}")
sorvi_test_properties(windows_resources_file LABEL windows)
