# The permissions library (manifests, capabilities, the resolved command table and the access test) and its tests.

add_library(moldura_permissions STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/permissions.cpp)
target_include_directories(moldura_permissions PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(moldura_permissions PUBLIC nlohmann_json::nlohmann_json)

add_executable(moldura_permissions_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/permissions/permissions_test.cpp)
target_link_libraries(moldura_permissions_tests PRIVATE moldura_permissions GTest::gtest_main)
gtest_discover_tests(moldura_permissions_tests TEST_PREFIX "permissions.")
