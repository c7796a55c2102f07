# The permission manifests of the built-in plugins and the access data that the capability control resolved to
# when the configuration was compiled (config.cmake).

# The manifests alone: the configuration compiler resolves against them, the program carries them.
add_library(sorvi_permission_manifests STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/config/permissions/builtin_manifests.cpp)
target_include_directories(sorvi_permission_manifests PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src/config/permissions)
target_link_libraries(sorvi_permission_manifests PUBLIC moldura_permissions)

add_library(sorvi_permissions STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/config/permissions/permission_data.cpp
  "${sorvi_config_generated}/resolved_table.cpp"
)
target_include_directories(sorvi_permissions PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src/config)
target_link_libraries(sorvi_permissions PUBLIC sorvi_permission_manifests)
add_dependencies(sorvi_permissions sorvi_generated_config)

file(GLOB sorvi_permissions_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/permissions/*.cpp")
add_executable(sorvi_permissions_tests ${sorvi_permissions_test_sources})
target_link_libraries(sorvi_permissions_tests PRIVATE sorvi_permissions moldura_permission_resolution GTest::gtest_main)
target_compile_definitions(sorvi_permissions_tests PRIVATE
  SORVI_CAPABILITIES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/capabilities")
sorvi_discover_tests(sorvi_permissions_tests LABEL unit)
