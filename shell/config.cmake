# The compiled configuration, the embedded control page and build_context.

# The identifier and the packaging icons as the configuration file names them: the window icon's sizes and the
# installed package follow them.
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/app.json" sorvi_app_json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/app.json")
string(JSON sorvi_identifier GET "${sorvi_app_json}" identifier)
string(JSON sorvi_product_name GET "${sorvi_app_json}" productName)
string(JSON sorvi_icon_count LENGTH "${sorvi_app_json}" bundle icons)
set(sorvi_png_icons)
math(EXPR sorvi_last_icon "${sorvi_icon_count} - 1")
foreach(index RANGE ${sorvi_last_icon})
  string(JSON icon GET "${sorvi_app_json}" bundle icons ${index})
  if(icon MATCHES "\\.png$")
    list(APPEND sorvi_png_icons "${CMAKE_CURRENT_SOURCE_DIR}/${icon}")
  endif()
endforeach()
set(sorvi_window_icon_arguments)
foreach(icon IN LISTS sorvi_png_icons)
  list(APPEND sorvi_window_icon_arguments --window-icon "${icon}")
endforeach()

# The updater's public key is a build setting; without one the committed key is used. The key in force is kept in
# a file of the build folder that changes only with its content, so that a new setting rebuilds the constants.
set(sorvi_config_generated "${CMAKE_CURRENT_BINARY_DIR}/generated/config")
if(SORVI_UPDATER_PUBKEY)
  set(sorvi_pubkey "${SORVI_UPDATER_PUBKEY}")
else()
  file(READ "${CMAKE_CURRENT_SOURCE_DIR}/updater.pub" sorvi_pubkey)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/updater.pub")
endif()
string(STRIP "${sorvi_pubkey}" sorvi_pubkey)
file(CONFIGURE OUTPUT "${sorvi_config_generated}/updater.pub" CONTENT "${sorvi_pubkey}\n")
# The same for the update endpoint: empty keeps the configuration file's.
file(CONFIGURE OUTPUT "${sorvi_config_generated}/updater_endpoint.txt" CONTENT "${SORVI_UPDATER_ENDPOINT}\n")

# The capability files are read by identifier from the folder; CMake reruns when one is added or removed.
file(GLOB sorvi_capability_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/capabilities/*.json")
add_custom_command(
  OUTPUT "${sorvi_config_generated}/app_config.hpp" "${sorvi_config_generated}/resolved_table.cpp"
  COMMAND gen_config
          --config "${CMAKE_CURRENT_SOURCE_DIR}/app.json"
          --output "${sorvi_config_generated}/app_config.hpp"
          --icon "${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png"
          ${sorvi_window_icon_arguments}
          --capabilities "${CMAKE_CURRENT_SOURCE_DIR}/capabilities"
          --permissions-output "${sorvi_config_generated}/resolved_table.cpp"
          --pubkey-file "${sorvi_config_generated}/updater.pub"
          --updater-endpoint-file "${sorvi_config_generated}/updater_endpoint.txt"
  DEPENDS gen_config "${CMAKE_CURRENT_SOURCE_DIR}/app.json" "${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png"
          ${sorvi_png_icons}
          "${sorvi_config_generated}/updater.pub" "${sorvi_config_generated}/updater_endpoint.txt"
          ${sorvi_capability_files}
  COMMENT "Compiling shell/app.json and its capabilities into constants"
  VERBATIM)
# Both the configuration and the permission library use the outputs; one target runs the command for both.
add_custom_target(sorvi_generated_config
  DEPENDS "${sorvi_config_generated}/app_config.hpp" "${sorvi_config_generated}/resolved_table.cpp")

add_library(sorvi_config STATIC
  src/config/build_context.cpp
  "${sorvi_config_generated}/app_config.hpp"
)
target_include_directories(sorvi_config
  PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src/config"
  PRIVATE "${sorvi_config_generated}")
target_link_libraries(sorvi_config PUBLIC moldura_base PRIVATE sorvi_permissions PkgConfig::GIO)
add_dependencies(sorvi_config sorvi_generated_config)

file(GLOB sorvi_config_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/config/*.cpp")
add_executable(sorvi_config_tests ${sorvi_config_test_sources})
target_link_libraries(sorvi_config_tests PRIVATE
  sorvi_config sorvi_page_assets moldura_base PkgConfig::BROTLI PkgConfig::SODIUM PkgConfig::GIO GTest::gtest_main)
target_compile_definitions(sorvi_config_tests PRIVATE
  SORVI_DIST_DIR="${CMAKE_SOURCE_DIR}/dist"
  SORVI_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  SORVI_PROJECT_VERSION="${PROJECT_VERSION}"
  SORVI_UPDATER_PUB="${sorvi_config_generated}/updater.pub"
  SORVI_APP_JSON="${CMAKE_CURRENT_SOURCE_DIR}/app.json"
  SORVI_CAPABILITIES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/capabilities"
  SORVI_GEN_CONFIG="$<TARGET_FILE:gen_config>"
  SORVI_ICON_PNG="${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png")
add_dependencies(sorvi_config_tests gen_config)
sorvi_discover_tests(sorvi_config_tests LABEL unit)
