# The compiled configuration, the embedded control page and build_context.

# The updater's public key is a build setting; without one the committed key is used.
if(SORVI_UPDATER_PUBKEY)
  set(sorvi_pubkey_arguments --pubkey "${SORVI_UPDATER_PUBKEY}")
  set(sorvi_pubkey_depends "")
else()
  set(sorvi_pubkey_arguments --pubkey-file "${CMAKE_CURRENT_SOURCE_DIR}/updater.pub")
  set(sorvi_pubkey_depends "${CMAKE_CURRENT_SOURCE_DIR}/updater.pub")
endif()

set(sorvi_config_generated "${CMAKE_CURRENT_BINARY_DIR}/generated/config")
add_custom_command(
  OUTPUT "${sorvi_config_generated}/app_config.hpp"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${sorvi_config_generated}"
  COMMAND gen_config
          --config "${CMAKE_CURRENT_SOURCE_DIR}/app.json"
          --output "${sorvi_config_generated}/app_config.hpp"
          --icon "${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png"
          ${sorvi_pubkey_arguments}
  DEPENDS gen_config "${CMAKE_CURRENT_SOURCE_DIR}/app.json" "${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png"
          ${sorvi_pubkey_depends}
  COMMENT "Compiling shell/app.json into constants"
  VERBATIM)

add_library(sorvi_config STATIC
  src/config/build_context.cpp
  "${sorvi_config_generated}/app_config.hpp"
)
target_include_directories(sorvi_config
  PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src/config"
  PRIVATE "${sorvi_config_generated}")
target_link_libraries(sorvi_config PUBLIC moldura_base PRIVATE PkgConfig::GIO)

file(GLOB sorvi_config_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/config/*.cpp")
add_executable(sorvi_config_tests ${sorvi_config_test_sources})
target_link_libraries(sorvi_config_tests PRIVATE
  sorvi_config sorvi_page_assets moldura_base PkgConfig::BROTLI PkgConfig::SODIUM GTest::gtest_main)
target_compile_definitions(sorvi_config_tests PRIVATE
  SORVI_DIST_DIR="${CMAKE_SOURCE_DIR}/dist"
  SORVI_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  SORVI_UPDATER_PUB="${CMAKE_CURRENT_SOURCE_DIR}/updater.pub"
  SORVI_UPDATER_PUBKEY_SETTING="${SORVI_UPDATER_PUBKEY}"
  SORVI_APP_JSON="${CMAKE_CURRENT_SOURCE_DIR}/app.json"
  SORVI_GEN_CONFIG="$<TARGET_FILE:gen_config>"
  SORVI_ICON_PNG="${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png")
add_dependencies(sorvi_config_tests gen_config)
gtest_discover_tests(sorvi_config_tests)
