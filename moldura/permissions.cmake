# The permissions library (manifests, the resolved command table built from constant data, the access test), the
# resolution of capabilities that a build step runs, and their tests.

add_library(moldura_permissions STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/permissions.cpp)
target_include_directories(moldura_permissions PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(moldura_permissions PUBLIC moldura_utf8)

add_library(moldura_permission_resolution STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/permission_resolution.cpp)
target_link_libraries(moldura_permission_resolution
  PUBLIC moldura_permissions PRIVATE nlohmann_json::nlohmann_json)

add_executable(moldura_permissions_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/permissions/permissions_test.cpp)
target_link_libraries(moldura_permissions_tests PRIVATE moldura_permission_resolution GTest::gtest_main)
sorvi_discover_tests(moldura_permissions_tests LABEL unit TEST_PREFIX "permissions.")
