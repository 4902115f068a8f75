# Run by ctest when it reads the test list (see quoravel_suite_tests): lists
# a test program's tests and registers one ctest test per test suite, so a
# program starts once per suite instead of once per test. A sanitizer build's
# program takes one to two seconds of processor time to start (the dynamic
# loader and the sanitizer's own set-up over every library), which for a
# thousand one-test processes was most of the suite's time.
#
# A suite's test is named "program:Suite" (two programs may have suites of
# one name). Tests matching QV_SOLO (a regular expression over "Suite.test")
# keep a ctest test of their own, named "Suite.test", and are left out of
# their suite's run. The list is made again whenever the program is newer than it.
#
# In: QV_CMAKE, QV_EXE, QV_PROGRAM, QV_OUT, QV_SOLO, QV_WORKDIR, QV_ENV (a list).

if(NOT EXISTS "${QV_EXE}")
  add_test("${QV_PROGRAM}_NOT_BUILT" "${QV_PROGRAM}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${QV_OUT}" OR "${QV_EXE}" IS_NEWER_THAN "${QV_OUT}")
  execute_process(
    COMMAND "${QV_CMAKE}" -E env ${QV_ENV} "${QV_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${QV_WORKDIR}"
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE status
    TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${QV_PROGRAM} could not list its tests (${status}):\n${listing}\n${listing_errors}")
  endif()

  # gtest prints "Suite." lines, each followed by "  test" lines; either may
  # carry a "  # TypeParam = ..." or "  # GetParam() = ..." comment.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
      set(solo_${suite} "")
    elseif(line MATCHES "^  +([^ ]+)$" AND NOT suite STREQUAL "")
      set(test "${CMAKE_MATCH_1}")
      if(test MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
        continue()
      endif()
      if(NOT QV_SOLO STREQUAL "" AND "${suite}.${test}" MATCHES "${QV_SOLO}")
        list(APPEND solo_${suite} "${test}")
      else()
        math(EXPR count_${suite} "${count_${suite}} + 1")
      endif()
    endif()
  endforeach()

  set(env_text "")
  foreach(item IN LISTS QV_ENV)
    string(APPEND env_text " [==[${item}]==]")
  endforeach()
  set(script "")
  foreach(suite IN LISTS suites)
    set(excluded "")
    foreach(test IN LISTS solo_${suite})
      string(APPEND excluded ":${suite}.${test}")
      string(APPEND script
        "add_test([==[${suite}.${test}]==] [==[${QV_EXE}]==] [==[--gtest_filter=${suite}.${test}]==])\n"
        "set_tests_properties([==[${suite}.${test}]==] PROPERTIES WORKING_DIRECTORY [==[${QV_WORKDIR}]==]"
        " TIMEOUT 120 COST 1 RUN_SERIAL TRUE LABELS ${QV_PROGRAM} ENVIRONMENT${env_text})\n")
    endforeach()
    set(count ${count_${suite}})
    if(count EQUAL 0)
      continue()
    endif()
    set(filter "${suite}.*")
    if(NOT excluded STREQUAL "")
      string(SUBSTRING "${excluded}" 1 -1 excluded)
      set(filter "${filter}:-${excluded}")
    endif()
    # Two minutes for the first test and one for each further one; the
    # cost puts the longest suites first when ctest has no times of its own.
    math(EXPR timeout "120 + 60 * (${count} - 1)")
    if(timeout GREATER 1800)
      set(timeout 1800)
    endif()
    string(APPEND script
      "add_test([==[${QV_PROGRAM}:${suite}]==] [==[${QV_EXE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${QV_PROGRAM}:${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${QV_WORKDIR}]==]"
      " TIMEOUT ${timeout} COST ${count} LABELS ${QV_PROGRAM} ENVIRONMENT${env_text})\n")
  endforeach()
  file(WRITE "${QV_OUT}" "${script}")
endif()

include("${QV_OUT}")
