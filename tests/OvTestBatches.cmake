# Run after a test program links (cmake -P): lists the program's tests and
# writes the ctest file that runs them, a suite's tests a batch at a time in
# one process. Under the sanitizers a test program takes about half a second
# to start and exit, longer than most tests take to run, so one process per
# test spent most of a run starting programs.
#
#   PROGRAM  the test program
#   OUT      the ctest file to write
#   WORKDIR  the tests' working directory
#   BATCH    at most this many tests in one process
#   ALONE    regular expression of the suites whose tests each run in a
#            process of their own (slow ones: they start servers or run for
#            seconds, so batching them saves little and spreads them worse)
#   TIMEOUT  ctest's time-out for one process
cmake_minimum_required(VERSION 3.16)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# Square brackets and semicolons only appear in parameter comments and log
# lines, never in a test's name; out of the way, the text splits into lines.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "[" "<" listing "${listing}")
string(REPLACE "]" ">" listing "${listing}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    # A suite's line ("Suite." or "Prefix/Suite.").
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" var)
    set(tests_${var} "")
    list(APPEND suites "${suite}")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    string(MAKE_C_IDENTIFIER "${suite}" var)
    list(APPEND tests_${var} "${suite}.${CMAKE_MATCH_1}")
  else()
    # Anything else (a log line the program wrote) ends the current suite.
    set(suite "")
  endif()
endforeach()

set(script "# Written by OvTestBatches.cmake from ${PROGRAM}; do not edit.\n")
macro(add_process name filter cost)
  string(APPEND script
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " TIMEOUT ${TIMEOUT} COST ${cost})\n")
endmacro()

foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" var)
  set(tests ${tests_${var}})
  list(LENGTH tests count)
  if(count EQUAL 0)
    continue()
  endif()
  if(suite MATCHES "${ALONE}")
    # Started first: with no timings of an earlier run, ctest runs the
    # costlier tests first, so the slow ones do not end the run alone.
    foreach(test IN LISTS tests)
      add_process("${test}" "${test}" 10)
    endforeach()
    continue()
  endif()
  # Batches of near-equal size, named Suite when there is one and Suite:1,
  # Suite:2 ... otherwise (no test's name has a colon).
  math(EXPR batches "(${count} + ${BATCH} - 1) / ${BATCH}")
  set(done_batches 0)
  set(index 0)
  set(filter "")
  foreach(test IN LISTS tests)
    if(filter STREQUAL "")
      set(filter "${test}")
    else()
      string(APPEND filter ":${test}")
    endif()
    math(EXPR index "${index} + 1")
    # The batch ends where an even share of the tests so far ends.
    math(EXPR batch_end "(${done_batches} + 1) * ${count} / ${batches}")
    if(index EQUAL batch_end)
      math(EXPR done_batches "${done_batches} + 1")
      if(batches EQUAL 1)
        set(name "${suite}")
      else()
        set(name "${suite}:${done_batches}")
      endif()
      add_process("${name}" "${filter}" 1)
      set(filter "")
    endif()
  endforeach()
endforeach()

file(WRITE "${OUT}.new" "${script}")
file(RENAME "${OUT}.new" "${OUT}")
