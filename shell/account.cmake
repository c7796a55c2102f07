# The account connection: the service requests, the verifier's challenge, the session credential, the desktop
# connect and the session check.

add_library(sorvi_account STATIC
  src/account/service_requests.cpp
  src/account/json_text.cpp
  src/account/challenge.cpp
  src/account/credential.cpp
  src/account/open_credential.cpp
  src/account/account_module.cpp
  src/account/login_start.cpp
  src/account/login_poll.cpp
  src/account/restore_session.cpp
)
# The platform's credential store; the Windows build brings its own.
if(NOT WIN32)
  target_sources(sorvi_account PRIVATE src/account/credential_store_linux.cpp)
  target_link_libraries(sorvi_account PRIVATE PkgConfig::SECRET)
endif()
target_link_libraries(sorvi_account
  PUBLIC sorvi_core sorvi_config sorvi_workspace moldura moldura_https nlohmann_json::nlohmann_json Boost::headers
  PRIVATE PkgConfig::SODIUM)

add_executable(sorvi_account_tests
  tests/account/service_requests_test.cpp
  tests/account/json_test_suite_test.cpp
  tests/account/challenge_test.cpp
  tests/account/credential_test.cpp
)
target_link_libraries(sorvi_account_tests PRIVATE
  sorvi_account moldura_test_support moldura_test_loopback_main GTest::gtest)
target_compile_definitions(sorvi_account_tests PRIVATE
  SORVI_JSON_TEST_SUITE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/account/data/test_parsing")
sorvi_discover_tests(sorvi_account_tests LABEL unit DISCOVERY_MODE PRE_TEST)

# Against a real Secret Service: gnome-keyring in a D-Bus session of its own, with a throw-away home.
add_executable(sorvi_credential_store_tests tests/account/credential_store_test.cpp)
target_link_libraries(sorvi_credential_store_tests PRIVATE
  sorvi_account moldura_test_support PkgConfig::GIO GTest::gtest_main)
set(sorvi_secret_session "${CMAKE_CURRENT_SOURCE_DIR}/tests/account/secret_service_session.sh")
add_test(NAME credential_store_in_secret_service
  COMMAND "${sorvi_secret_session}" keyring $<TARGET_FILE:sorvi_credential_store_tests>
          --gtest_filter=-CredentialStoreWithoutSecretService.*:LockedCredentialStore.*:PromptedCredentialStore.*)
# A collection that a test locks stays locked for the rest of the session: such tests run in one each.
add_test(NAME credential_store_in_a_locked_secret_service
  COMMAND "${sorvi_secret_session}" keyring $<TARGET_FILE:sorvi_credential_store_tests>
          --gtest_filter=LockedCredentialStore.*)
add_test(NAME credential_store_waiting_on_the_unlock_prompt
  COMMAND "${sorvi_secret_session}" keyring $<TARGET_FILE:sorvi_credential_store_tests>
          --gtest_filter=PromptedCredentialStore.*)
# The same store where nobody answers for the Secret Service: a session bus without it, and no bus at all.
add_test(NAME credential_store_without_secret_service
  COMMAND "${sorvi_secret_session}" bus-only $<TARGET_FILE:sorvi_credential_store_tests>
          --gtest_filter=CredentialStoreWithoutSecretService.*)
add_test(NAME credential_store_without_session_bus
  COMMAND "${sorvi_secret_session}" no-bus $<TARGET_FILE:sorvi_credential_store_tests>
          --gtest_filter=CredentialStoreWithoutSecretService.*)
sorvi_test_properties(credential_store_in_secret_service credential_store_in_a_locked_secret_service
  credential_store_waiting_on_the_unlock_prompt
  credential_store_without_secret_service
  credential_store_without_session_bus LABEL unit)

# The desktop connect and the session check as the control page calls them: the dispatcher on the headless
# backend, a loopback HTTPS server in the service's place and a real Secret Service.
add_executable(sorvi_account_command_tests
  tests/account/desktop_connect_test.cpp
  tests/account/session_check_test.cpp
  tests/account/locked_store_test.cpp
)
target_link_libraries(sorvi_account_command_tests PRIVATE
  sorvi_startup moldura_headless moldura_test_support moldura_test_loopback_main PkgConfig::GIO GTest::gtest)
add_test(NAME account_commands_in_secret_service
  COMMAND "${sorvi_secret_session}" keyring $<TARGET_FILE:sorvi_account_command_tests> --gtest_filter=-LockedStore.*)
sorvi_test_properties(account_commands_in_secret_service LABEL unit TIMEOUT 300)
foreach(locked IN ITEMS TheSessionCheckCannotOpenTheCredentialAndSendsNothing
    TheSessionCheckCannotRemoveACredentialLockedWhileTheServiceAnswers TheDesktopConnectCannotStoreTheNewSession)
  add_test(NAME account_commands_on_a_locked_store.${locked}
    COMMAND "${sorvi_secret_session}" keyring $<TARGET_FILE:sorvi_account_command_tests>
            --gtest_filter=LockedStore.${locked})
  sorvi_test_properties(account_commands_on_a_locked_store.${locked} LABEL unit)
endforeach()
