# cmake -DCOMPILER= -DSOURCE= -DFLAGS= -P webkit_handles_check.cmake
# The same use of handles of the engine's counted types builds with their header and fails without it.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND "${COMPILER}" ${flags} -DWITH_WEBKIT_HANDLES -fsyntax-only "${SOURCE}"
  RESULT_VARIABLE with ERROR_VARIABLE with_errors)
if(NOT with EQUAL 0)
  message(FATAL_ERROR "with the header, the handles do not build:\n${with_errors}")
endif()
execute_process(COMMAND "${COMPILER}" ${flags} -fsyntax-only "${SOURCE}"
  RESULT_VARIABLE without ERROR_VARIABLE without_errors)
if(without EQUAL 0)
  message(FATAL_ERROR "without the header, the handles build and would be counted as GObjects")
endif()
if(NOT without_errors MATCHES "incomplete")
  message(FATAL_ERROR "without the header, the build fails for another reason:\n${without_errors}")
endif()
