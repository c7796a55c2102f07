# The real program without a display: one line on standard error and the fatal exit code, no window.
execute_process(
  COMMAND env -u DISPLAY -u WAYLAND_DISPLAY "${PROGRAM}"
  RESULT_VARIABLE code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 30)
string(REGEX MATCHALL "\n" lines "${err}")
list(LENGTH lines count)
if(NOT code EQUAL 101 OR NOT count EQUAL 1 OR NOT err MATCHES "display cannot be opened")
  message(FATAL_ERROR "expected exit 101 and one line about the display, got ${code}: ${err}")
endif()
