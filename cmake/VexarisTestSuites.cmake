# Run at build time after a test executable links: lists its tests and writes one CTest test per
# GoogleTest suite. Starting a sanitized process that loads the GL and window libraries costs more
# than most test cases, so a suite's cases share one process; the output still names each case.
#
# Inputs: EXE, OUT (the CTest file to write), LABEL, LIMIT (seconds per case), WORKDIR;
# RSS_LAUNCHER and RSS_RECORDS, where tests run through the measuring launcher.

execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 120
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}\n${errors}")
endif()

# Suite lines start in column 0 and end with '.', case lines are indented; comments after '#'
# (parameters, type parameters) are dropped.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  set(launch "")
  if(RSS_LAUNCHER)
    set(launch "[==[${RSS_LAUNCHER}]==] [==[${RSS_RECORDS}]==] [==[${suite}]==] ")
  endif()
  # Every case keeps the limit it had in a process of its own: a busy machine slows each of them.
  math(EXPR timeout "${LIMIT} * ${count_${suite}}")
  if(timeout EQUAL 0)
    set(timeout ${LIMIT})
  endif()
  string(APPEND script
    "add_test([==[${suite}]==] ${launch}[==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABEL}]==] TIMEOUT ${timeout}"
    " WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " SKIP_REGULAR_EXPRESSION [==[every test of this run was skipped]==])\n")
  if(suite MATCHES "^DISABLED_|/DISABLED_")
    string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
