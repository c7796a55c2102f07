# The permission manifests of the built-in plugins and the capability control, resolved into the access data.

# The capability file is compiled in as text; CMake reads it again whenever it changes.
set(sorvi_capability_file "${CMAKE_CURRENT_SOURCE_DIR}/capabilities/control.json")
set(sorvi_permissions_generated "${CMAKE_CURRENT_BINARY_DIR}/generated/permissions")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${sorvi_capability_file}")
file(READ "${sorvi_capability_file}" sorvi_control_capability)
string(FIND "${sorvi_control_capability}" ")capability\"" sorvi_capability_delimiter)
if(NOT sorvi_capability_delimiter EQUAL -1)
  message(FATAL_ERROR "${sorvi_capability_file} holds the text )capability\" and cannot be embedded")
endif()
file(CONFIGURE OUTPUT "${sorvi_permissions_generated}/control_capability.cpp" @ONLY CONTENT [==[
// Generated from shell/capabilities/control.json; edit that file instead.
#include "control_capability.hpp"

std::string_view sorvi_desktop::control_capability_json()
{
    return R"capability(@sorvi_control_capability@)capability";
}
]==])

add_library(sorvi_permissions STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/config/permissions/builtin_manifests.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/config/permissions/permission_data.cpp
  "${sorvi_permissions_generated}/control_capability.cpp"
)
target_include_directories(sorvi_permissions
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src/config
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/config/permissions)
target_link_libraries(sorvi_permissions PUBLIC moldura_permissions)

file(GLOB sorvi_permissions_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/permissions/*.cpp")
add_executable(sorvi_permissions_tests ${sorvi_permissions_test_sources})
target_include_directories(sorvi_permissions_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/config/permissions)
target_link_libraries(sorvi_permissions_tests PRIVATE sorvi_permissions nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(sorvi_permissions_tests PRIVATE SORVI_CONTROL_CAPABILITY="${sorvi_capability_file}")
gtest_discover_tests(sorvi_permissions_tests)
