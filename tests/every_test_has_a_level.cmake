# Fails when any test of the build folder BUILD has none of the level
# labels; a test there would be run by `make test` alone and by no run of
# its level. CTEST is the ctest to ask.
set(levels "^(unit|process|terminal|slow|faults)$")
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} -N -LE ${levels}
                OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest could not list the tests:\n${listed}")
endif()
if(NOT listed MATCHES "Total Tests: 0\n")
  message(FATAL_ERROR "tests without a level label (${levels}):\n${listed}")
endif()
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} -N -L ${levels} OUTPUT_VARIABLE labelled)
if(labelled MATCHES "Total Tests: 0\n")
  message(FATAL_ERROR "no test has a level label: the labels are not read as they are given")
endif()
