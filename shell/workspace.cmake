# The workspace's decisions on addresses: pure functions of the parsed address and the service origin, shared by
# the program, the command sorvi-policy and the local development service.
add_library(sorvi_workspace_policy STATIC
  src/workspace/addresses.cpp
  src/workspace/policy.cpp
)
target_include_directories(sorvi_workspace_policy PUBLIC src)
target_link_libraries(sorvi_workspace_policy PUBLIC moldura_url)
target_compile_definitions(sorvi_workspace_policy PUBLIC SORVI_SERVICE_ORIGIN="${SORVI_SERVICE_ORIGIN}")

# The workspace window, its callbacks, the close challenge and its triggers, and the module that adds them to
# the program.
add_library(sorvi_workspace STATIC
  src/workspace/callbacks.cpp
  src/workspace/close_challenge.cpp
  src/workspace/close_triggers.cpp
  src/workspace/module.cpp
  src/workspace/notices.cpp
  src/workspace/open_workspace.cpp
)
target_link_libraries(sorvi_workspace PUBLIC sorvi_core sorvi_workspace_policy)

add_executable(sorvi_workspace_tests
  tests/workspace/addresses_test.cpp
  tests/workspace/navigation_test.cpp
  tests/workspace/new_window_and_download_test.cpp
)
target_link_libraries(sorvi_workspace_tests PRIVATE sorvi_workspace_policy GTest::gtest_main)
sorvi_discover_tests(sorvi_workspace_tests LABEL unit)

# The workspace on the headless backend; a program of its own, since the test browser narrows PATH and the
# XDG folders for the whole process.
add_executable(sorvi_workspace_window_tests
  tests/workspace/callbacks_test.cpp
  tests/workspace/close_test.cpp
  tests/workspace/open_workspace_test.cpp
)
target_link_libraries(sorvi_workspace_window_tests PRIVATE
  sorvi_startup moldura_headless moldura_test_deadlines GTest::gtest_main)
sorvi_discover_tests(sorvi_workspace_window_tests LABEL unit)

# The command over a table of addresses, with this build's service origin written into the input.
set(sorvi_policy_test_data "${CMAKE_CURRENT_SOURCE_DIR}/tests/workspace/data")
function(sorvi_policy_test table exit_code)
  add_test(NAME sorvi_policy.${table}
    COMMAND "${CMAKE_COMMAND}"
            -DTOOL=$<TARGET_FILE:sorvi-policy>
            -DINPUT=${sorvi_policy_test_data}/${table}_input.txt
            -DEXPECTED=${sorvi_policy_test_data}/${table}_expected.txt
            -DEXPECTED_EXIT=${exit_code}
            -DSERVICE_ORIGIN=${SORVI_SERVICE_ORIGIN}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/sorvi_policy_${table}.txt
            -P "${CMAKE_CURRENT_SOURCE_DIR}/tests/workspace/sorvi_policy_test.cmake")
  sorvi_test_properties(sorvi_policy.${table} LABEL unit)
endfunction()
sorvi_policy_test(decisions 0)
sorvi_policy_test(malformed_lines 1)
add_test(NAME sorvi_policy.help COMMAND sorvi-policy --help)
sorvi_test_properties(sorvi_policy.help LABEL unit PROPERTIES PASS_REGULAR_EXPRESSION "navigation +allow")
