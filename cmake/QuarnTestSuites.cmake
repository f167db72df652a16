# Run by CTest before the tests (see quarn_test_suite): lists the tests of
# the program TEST_PROGRAM and writes to TEST_FILE one CTest test per test
# suite, "<program>.<suite>", which runs that suite's tests in one process.
# A test runs alone with `<program> --gtest_filter=<suite>.<test>`.
execute_process(COMMAND ${TEST_PROGRAM} --gtest_list_tests
  WORKING_DIRECTORY ${TEST_FOLDER}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
get_filename_component(program ${TEST_PROGRAM} NAME)
if(NOT result EQUAL 0)
  # Listing failed: one test that fails and says why, rather than none.
  file(WRITE ${TEST_FILE} "add_test([=[${program}.list]=] ${TEST_PROGRAM} --gtest_list_tests)\n")
  return()
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(text "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0."),
  # followed by a comment for typed and parameterised suites.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite ${CMAKE_MATCH_1})
    if(NOT suite MATCHES "^DISABLED_")
      string(APPEND text "add_test([=[${program}.${suite}]=] ${TEST_PROGRAM} [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${program}.${suite}]=] PROPERTIES WORKING_DIRECTORY ${TEST_FOLDER} LABELS ${program})\n")
    endif()
  endif()
endforeach()
file(WRITE ${TEST_FILE} "${text}")
