# Run by CTest before the tests (see quarn_test_suite): lists the tests of
# the program TEST_PROGRAM and writes to TEST_FILE its CTest tests. Each runs
# whole test suites in one process, since a sanitized process costs more to
# start and end than most tests take: consecutive suites are put together
# until a group would take more than half a minute (a longer suite is a group
# of its own). A suite's time is the one SUITE_TIMES records for it (the
# milliseconds of a CI run, scripts/suite-times); a suite it does not know is
# taken to cost half a minute per TESTS_PER_GROUP tests. A group's COST is its
# seconds, so that CTest starts the longest first and the run does not end
# waiting on one long group started last.
# A group is named "<program>.<first suite>" or "<program>.<first>-<last>".
# One test runs alone with `<program> --gtest_filter=<suite>.<test>`.
set(groupMs 30000)
execute_process(COMMAND ${TEST_PROGRAM} --gtest_list_tests
  WORKING_DIRECTORY ${TEST_FOLDER}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
get_filename_component(program ${TEST_PROGRAM} NAME)
if(EXISTS "${SUITE_TIMES}")
  file(STRINGS "${SUITE_TIMES}" timeLines REGEX "^${program} ")
  foreach(timeLine IN LISTS timeLines)
    string(REPLACE " " ";" fields "${timeLine}")
    list(GET fields 1 timedSuite)
    list(GET fields 2 timedMs)
    set("known_${timedSuite}" ${timedMs})
  endforeach()
endif()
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
set(ms 0)
set(first "")
set(last "")
macro(write_group)
  if(count GREATER 0)
    math(EXPR cost "(${ms} + 999) / 1000")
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
  set(ms 0)
endmacro()

set(suite "")
set(suiteCount 0)
macro(add_suite)
  if(NOT suite STREQUAL "" AND NOT suite MATCHES "^DISABLED_")
    if(DEFINED "known_${suite}")
      set(suiteMs ${known_${suite}})
    else()
      math(EXPR suiteMs "${suiteCount} * 30000 / ${TESTS_PER_GROUP}")
    endif()
    if(count GREATER 0)
      math(EXPR total "${ms} + ${suiteMs}")
      if(total GREATER groupMs)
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
    math(EXPR ms "${ms} + ${suiteMs}")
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
