# The fuzz targets' two builds, one function each: the replay of a committed seed corpus under AddressSanitizer and
# UndefinedBehaviorSanitizer with the project's compiler, and the libFuzzer target, which needs clang: the project's
# compiler is g++, so clang++ is called directly on the fuzz target and the sources it tests. A libFuzzer run fuzzes
# for a few seconds from the seed corpus; what it finds goes to the build folder, never into the corpus.

# A project that includes the shell layer may set the variable before it does.
option(MOLDURA_SANITIZE "Build the shell layer's sanitizer test targets (address, undefined)" ON)
set(MOLDURA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)

find_program(CLANG_CXX clang++)
if(CLANG_CXX AND NOT DEFINED MOLDURA_URL_HAVE_LIBFUZZER)
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/fuzz/libfuzzer_probe)
  file(WRITE ${probe}.cpp "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
  execute_process(
    COMMAND ${CLANG_CXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(MOLDURA_URL_HAVE_LIBFUZZER ON CACHE BOOL "clang++ links libFuzzer with ASan and UBSan")
  else()
    set(MOLDURA_URL_HAVE_LIBFUZZER OFF CACHE BOOL "clang++ links libFuzzer with ASan and UBSan")
    message(STATUS "clang++ cannot link libFuzzer: no fuzzers")
  endif()
endif()
# CI must not lose the fuzz runs without a word.
if(DEFINED ENV{CI} AND NOT (CLANG_CXX AND MOLDURA_URL_HAVE_LIBFUZZER))
  message(FATAL_ERROR "CI needs clang++ with libFuzzer (packages clang and libclang-rt-14-dev)")
endif()

# moldura_fuzz_replay(<executable> TARGET <fuzz target> TEST <name> CORPUS <folder>
#   [SOURCES ...] [INCLUDES ...] [LIBRARIES ...])
function(moldura_fuzz_replay name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TARGET;TEST;CORPUS" "SOURCES;INCLUDES;LIBRARIES")
  if(NOT MOLDURA_SANITIZE)
    return()
  endif()
  add_executable(${name} ${arg_TARGET} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay_main.cpp ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  target_compile_options(${name} PRIVATE ${MOLDURA_SANITIZE_FLAGS} -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE ${MOLDURA_SANITIZE_FLAGS})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  add_test(NAME ${arg_TEST} COMMAND ${name} ${arg_CORPUS})
  sorvi_test_properties(${arg_TEST} LABEL fuzz)
endfunction()

# moldura_libfuzzer(<name> TARGET <fuzz target> TEST <name> CORPUS <folder> DICT <file> RUNS <n> MAX_LEN <n>
#   COMMENT <text> [SOURCES ...] [HEADERS ...] [INCLUDES ...] [LINK ...])
# LINK is handed to clang++ as it is (library files, -l flags).
function(moldura_libfuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TARGET;TEST;CORPUS;DICT;RUNS;MAX_LEN;COMMENT"
    "SOURCES;HEADERS;INCLUDES;LINK")
  if(NOT (CLANG_CXX AND MOLDURA_URL_HAVE_LIBFUZZER))
    return()
  endif()
  set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${work}/corpus)
  set(includes)
  foreach(dir ${arg_INCLUDES})
    list(APPEND includes -I${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${fuzzer}
    COMMAND ${CLANG_CXX} -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
      ${includes} ${arg_TARGET} ${arg_SOURCES} ${arg_LINK} -o ${fuzzer}
    DEPENDS ${arg_TARGET} ${arg_SOURCES} ${arg_HEADERS}
    COMMENT "${arg_COMMENT}"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${fuzzer})
  add_test(NAME ${arg_TEST}
    COMMAND ${fuzzer} ${work}/corpus ${arg_CORPUS}
      -dict=${arg_DICT} -max_total_time=5 -runs=${arg_RUNS} -max_len=${arg_MAX_LEN}
      -artifact_prefix=${work}/)
  sorvi_test_properties(${arg_TEST} LABEL fuzz)
endfunction()
