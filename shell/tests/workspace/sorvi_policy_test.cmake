# Runs sorvi-policy over INPUT, with @ORIGIN@, @HOST@ and @UPPER_HOST@ standing for this build's service origin,
# its host and its host in capitals, and compares what it writes and its exit status with EXPECTED and
# EXPECTED_EXIT.
cmake_minimum_required(VERSION 3.25)
string(REGEX REPLACE "^https://" "" HOST "${SERVICE_ORIGIN}")
string(TOUPPER "${HOST}" UPPER_HOST)
set(ORIGIN "${SERVICE_ORIGIN}")
file(READ "${INPUT}" template)
string(CONFIGURE "${template}" input @ONLY)
file(WRITE "${WORK}" "${input}")

execute_process(
  COMMAND "${TOOL}"
  INPUT_FILE "${WORK}"
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
file(READ "${EXPECTED}" expected)
if(NOT result STREQUAL "${EXPECTED_EXIT}")
  message(FATAL_ERROR "sorvi-policy ended with ${result} instead of ${EXPECTED_EXIT}:\n${errors}")
endif()
if(NOT output STREQUAL expected)
  # Line by line, with the input beside each word, so that a wrong decision names its address.
  string(REPLACE "\n" ";" inputs "${input}")
  string(REPLACE "\n" ";" outputs "${output}")
  string(REPLACE "\n" ";" expecteds "${expected}")
  list(LENGTH expecteds count)
  math(EXPR last "${count} - 1")
  set(report "")
  foreach(i RANGE ${last})
    list(GET expecteds ${i} want)
    set(got "(missing)")
    list(LENGTH outputs have)
    if(i LESS have)
      list(GET outputs ${i} got)
    endif()
    if(NOT got STREQUAL want)
      list(GET inputs ${i} line)
      math(EXPR number "${i} + 1")
      string(APPEND report "  line ${number}: ${line} -> ${got}, expected ${want}\n")
    endif()
  endforeach()
  message(FATAL_ERROR "sorvi-policy wrote other decisions:\n${report}")
endif()
