# The https library and its tests.

find_package(OpenSSL REQUIRED)

# The public web roots are Debian's copy of the public web PKI (ca-certificates' mozilla folder), gathered into one
# bundle and compiled into the program. The machine's own /etc/ssl/certs is not used: it also holds whatever
# roots the build machine's owner added.
set(MOLDURA_PUBLIC_ROOTS_DIR "/usr/share/ca-certificates/mozilla"
  CACHE PATH "Folder of PEM roots compiled into the HTTPS client as the public web roots")
file(GLOB moldura_public_roots CONFIGURE_DEPENDS "${MOLDURA_PUBLIC_ROOTS_DIR}/*.crt")
list(SORT moldura_public_roots)
if(NOT moldura_public_roots)
  message(FATAL_ERROR "No roots in ${MOLDURA_PUBLIC_ROOTS_DIR}: install ca-certificates or set MOLDURA_PUBLIC_ROOTS_DIR")
endif()
set(MOLDURA_PUBLIC_ROOTS_BUNDLE "${CMAKE_CURRENT_BINARY_DIR}/generated/https/public_roots.pem")
set(moldura_roots_text "")
foreach(root IN LISTS moldura_public_roots)
  file(READ "${root}" text)
  string(APPEND moldura_roots_text "${text}")
endforeach()
file(CONFIGURE OUTPUT "${MOLDURA_PUBLIC_ROOTS_BUNDLE}" CONTENT "${moldura_roots_text}" @ONLY)

set(moldura_public_roots_source "${CMAKE_CURRENT_BINARY_DIR}/generated/https/public_roots.cpp")
add_custom_command(
  OUTPUT "${moldura_public_roots_source}"
  COMMAND "${CMAKE_COMMAND}" -DINPUT=${MOLDURA_PUBLIC_ROOTS_BUNDLE} -DOUTPUT=${moldura_public_roots_source}
          -P "${CMAKE_CURRENT_SOURCE_DIR}/src/https/embed_roots.cmake"
  DEPENDS "${MOLDURA_PUBLIC_ROOTS_BUNDLE}" "${CMAKE_CURRENT_SOURCE_DIR}/src/https/embed_roots.cmake"
  COMMENT "Compiling the public web roots into the HTTPS client"
  VERBATIM)

add_library(moldura_https STATIC
  src/https/client.cpp
  src/https/transfer.cpp
  src/https/lazy_roots.cpp
  src/https/response.cpp
  "${moldura_public_roots_source}"
)
target_include_directories(moldura_https PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(moldura_https PUBLIC CURL::libcurl Boost::headers Threads::Threads PRIVATE OpenSSL::SSL OpenSSL::Crypto)

# Against the tests' loopback HTTPS server and certificate authority (tests/support).
add_executable(moldura_https_tests
  tests/https/client_test.cpp
  tests/https/body_stream_test.cpp
  tests/https/public_roots_test.cpp
  tests/https/trusted_roots_test.cpp
)
# The trust store is tested on its own as well, without a client around it.
target_include_directories(moldura_https_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/https)
target_link_libraries(moldura_https_tests PRIVATE
  moldura_https moldura_test_support moldura_test_loopback_main GTest::gtest)
target_compile_definitions(moldura_https_tests PRIVATE
  MOLDURA_PUBLIC_ROOTS_BUNDLE="${MOLDURA_PUBLIC_ROOTS_BUNDLE}")
sorvi_discover_tests(moldura_https_tests LABEL unit DISCOVERY_MODE PRE_TEST)
