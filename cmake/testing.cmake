# How tests are registered with CTest: each with a label (unit, gtk, e2e, windows, fuzz) and a time limit that
# SORVI_TEST_TIME_SCALE raises, the multiplier the test harnesses apply to their own deadlines. It is read when
# the build is configured (`make test` configures each time).

set(sorvi_test_time_scale "$ENV{SORVI_TEST_TIME_SCALE}")
if(sorvi_test_time_scale STREQUAL "")
  set(sorvi_test_time_scale 1)
endif()
# In thousandths: CMake's arithmetic has integers only.
set(sorvi_test_time_scale_milli 0)
if(sorvi_test_time_scale MATCHES "^([0-9]+)(\\.([0-9]+))?$")
  string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 sorvi_scale_fraction)
  math(EXPR sorvi_test_time_scale_milli "${CMAKE_MATCH_1} * 1000 + 1${sorvi_scale_fraction} - 1000")
endif()
if(sorvi_test_time_scale_milli LESS_EQUAL 0)
  message(FATAL_ERROR "SORVI_TEST_TIME_SCALE must be a positive number, such as 2 or 1.5, not '${sorvi_test_time_scale}'")
endif()

# sorvi_test_seconds(<variable> <seconds>): the seconds, scaled, rounded up.
function(sorvi_test_seconds variable seconds)
  math(EXPR scaled "(${seconds} * ${sorvi_test_time_scale_milli} + 999) / 1000")
  set(${variable} ${scaled} PARENT_SCOPE)
endfunction()

# What a test of each label may take on a loaded two-core machine before CTest ends it, in seconds.
set(sorvi_test_limit_unit 120)
set(sorvi_test_limit_fuzz 300)
set(sorvi_test_limit_gtk 180)
set(sorvi_test_limit_e2e 180)
set(sorvi_test_limit_windows 300)

function(sorvi_label_limit variable label seconds)
  if(NOT label MATCHES "^(unit|gtk|e2e|windows|fuzz)$")
    message(FATAL_ERROR "a test's label is one of unit, gtk, e2e, windows, fuzz, not '${label}'")
  endif()
  if(NOT seconds)
    set(seconds ${sorvi_test_limit_${label}})
  endif()
  sorvi_test_seconds(scaled ${seconds})
  set(${variable} ${scaled} PARENT_SCOPE)
endfunction()

# sorvi_test_properties(<test>... LABEL <label> [TIMEOUT <seconds>] [PROPERTIES <name> <value>...])
function(sorvi_test_properties)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "LABEL;TIMEOUT" "PROPERTIES")
  sorvi_label_limit(timeout "${arg_LABEL}" "${arg_TIMEOUT}")
  set_tests_properties(${arg_UNPARSED_ARGUMENTS} PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${timeout} ${arg_PROPERTIES})
endfunction()

# sorvi_discover_tests(<target> LABEL <label> [TIMEOUT <seconds>] [PROPERTIES <name> <value>...]
#   [gtest_discover_tests options]): each GoogleTest test of the program its own CTest entry.
function(sorvi_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;TIMEOUT" "PROPERTIES")
  sorvi_label_limit(timeout "${arg_LABEL}" "${arg_TIMEOUT}")
  # Listing the tests starts the program once; a loaded machine may take a while to.
  sorvi_test_seconds(listing 60)
  gtest_discover_tests(${target} ${arg_UNPARSED_ARGUMENTS} DISCOVERY_TIMEOUT ${listing}
    PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${timeout} ${arg_PROPERTIES})
endfunction()

# sorvi_listed_tests(<prefix> SOURCES <file>... COMMAND <wrapper and program>... LABEL <label>
#   [TIMEOUT <seconds>] [PROPERTIES <name> <value>...]): one CTest entry per GoogleTest test named in the
# sources, for a program that cannot be started to list its tests when it is built (it runs under wine). Each
# entry runs its one test (--gtest_filter), and fails when that test is not in the program.
function(sorvi_listed_tests prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;TIMEOUT" "SOURCES;COMMAND;PROPERTIES")
  sorvi_label_limit(timeout "${arg_LABEL}" "${arg_TIMEOUT}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${arg_SOURCES})
  foreach(source ${arg_SOURCES})
    file(READ "${source}" text)
    # Parameterised and typed tests are named when the program runs; only plain and fixture tests are read here.
    if(text MATCHES "(^|\n)[ \t]*(TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
      message(FATAL_ERROR "${source}: ${CMAKE_MATCH_2} is not listed by sorvi_listed_tests")
    endif()
    string(REGEX MATCHALL "(^|\n)[ \t]*TEST(_F)?[ \t]*\\([ \t]*[A-Za-z0-9_]+[ \t]*,[ \t\n]*[A-Za-z0-9_]+[ \t]*\\)"
      found "${text}")
    foreach(declaration ${found})
      string(REGEX REPLACE ".*\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t\n]*([A-Za-z0-9_]+)[ \t]*\\)" "\\1;\\2" parts
        "${declaration}")
      list(GET parts 0 suite)
      list(GET parts 1 name)
      set(test ${prefix}${suite}.${name})
      add_test(NAME ${test} COMMAND ${arg_COMMAND} --gtest_filter=${suite}.${name})
      set_tests_properties(${test} PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${timeout}
        FAIL_REGULAR_EXPRESSION "\\] 0 tests from 0 test suites ran" ${arg_PROPERTIES})
      if("${suite}.${name}" MATCHES "(^|\\.)DISABLED_")
        set_tests_properties(${test} PROPERTIES DISABLED TRUE)
      endif()
    endforeach()
  endforeach()
endfunction()
