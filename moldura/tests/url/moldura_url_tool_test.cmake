# Runs moldura-url on the lines of INPUT and compares what it writes with EXPECTED, byte for byte.
execute_process(
  COMMAND ${TOOL}
  INPUT_FILE ${INPUT}
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
file(READ ${EXPECTED} expected)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "moldura-url ended with ${result}")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "moldura-url wrote:\n${output}\ninstead of:\n${expected}")
endif()
