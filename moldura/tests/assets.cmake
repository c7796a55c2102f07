# Tests of the embedded assets and the package version.

file(GLOB moldura_assets_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/assets/*.cpp")
add_executable(moldura_assets_tests ${moldura_assets_test_sources})
target_link_libraries(moldura_assets_tests PRIVATE moldura_base PkgConfig::BROTLI GTest::gtest_main)
sorvi_discover_tests(moldura_assets_tests LABEL unit)
