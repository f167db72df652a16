# Run by CTest before the tests (see quarn_test_suite): lists the tests of
# the program TEST_PROGRAM and writes to TEST_FILE its CTest tests. Each runs
# whole test suites in one process: consecutive suites are put together until
# a group holds TESTS_PER_GROUP tests (a larger suite is a group of its own),
# since a sanitized process costs more to start and end than most tests take.
# The program's groups are sized to take about half a minute each, and a
# group's COST (its tests times 30 / TESTS_PER_GROUP, about its seconds) lets
# CTest start the slow ones first.
# A group is named "<program>.<first suite>" or "<program>.<first>-<last>".
# One test runs alone with `<program> --gtest_filter=<suite>.<test>`.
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
set(group "")
set(filter "")
set(count 0)
set(first "")
set(last "")
macro(write_group)
  if(count GREATER 0)
    math(EXPR cost "${count} * 30 / ${TESTS_PER_GROUP}")
    if(first STREQUAL last)
      set(name "${program}.${first}")
    else()
      set(name "${program}.${first}-${last}")
    endif()
    string(APPEND text "add_test([=[${name}]=] ${TEST_PROGRAM} [=[--gtest_filter=${filter}]=])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY ${TEST_FOLDER} LABELS ${program} COST ${cost})\n")
  endif()
  set(filter "")
  set(count 0)
endmacro()

set(suite "")
set(suiteCount 0)
macro(add_suite)
  if(NOT suite STREQUAL "" AND NOT suite MATCHES "^DISABLED_")
    if(count GREATER 0)
      math(EXPR total "${count} + ${suiteCount}")
      if(total GREATER TESTS_PER_GROUP)
        write_group()
      endif()
    endif()
    if(count EQUAL 0)
      set(first ${suite})
      set(filter "${suite}.*")
    else()
      string(APPEND filter ":${suite}.*")
    endif()
    set(last ${suite})
    math(EXPR count "${count} + ${suiteCount}")
  endif()
endmacro()

foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0."),
  # followed by a comment for typed and parameterised suites; test lines
  # are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(next ${CMAKE_MATCH_1})
    add_suite()
    set(suite ${next})
    set(suiteCount 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR suiteCount "${suiteCount} + 1")
  endif()
endforeach()
add_suite()
write_group()
file(WRITE ${TEST_FILE} "${text}")
