# The README's test command, cmake -P tests/run.cmake: the test workflow
# (build/release), then each skipped test with the reason it gave, read from
# the JUnit file that the test presets have CTest write. Exits as the
# workflow did, from any folder.
cmake_minimum_required(VERSION 3.25)

get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
# Where the test preset "release" has CTest write it (CMakePresets.json).
set(junit "${source}/build/release/junit.xml")
# An earlier run's file would list its own skips after a build that failed.
file(REMOVE "${junit}")
execute_process(COMMAND "${CMAKE_COMMAND}" --workflow --preset test WORKING_DIRECTORY "${source}"
                RESULT_VARIABLE verdict)

# text as it reads, from the XML CTest writes; &amp; last, as it may
# stand before any of the others.
function(unescape text out)
  string(REPLACE "&lt;" "<" text "${text}")
  string(REPLACE "&gt;" ">" text "${text}")
  string(REPLACE "&quot;" "\"" text "${text}")
  string(REPLACE "&apos;" "'" text "${text}")
  string(REPLACE "&amp;" "&" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Prints text on standard output, where the workflow's own lines went
# (message writes to standard error).
function(say text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${text}")
endfunction()

if(EXISTS "${junit}")
  file(READ "${junit}" rest)
  set(passed 0)
  set(failed 0)
  set(skipped 0)
  set(listing "")
  while(TRUE)
    string(FIND "${rest}" "<testcase " at)
    if(at EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(FIND "${rest}" "</testcase>" end)
    string(SUBSTRING "${rest}" 0 ${end} case)
    string(SUBSTRING "${rest}" ${end} -1 rest)
    string(REGEX MATCH "status=\"([a-z]*)\"" ignored "${case}")
    set(status "${CMAKE_MATCH_1}")
    if(status STREQUAL "run")
      math(EXPR passed "${passed} + 1")
      continue()
    elseif(status STREQUAL "fail")
      math(EXPR failed "${failed} + 1")
      continue()
    endif()
    math(EXPR skipped "${skipped} + 1")
    string(REGEX MATCH "name=\"([^\"]*)\"" ignored "${case}")
    unescape("${CMAKE_MATCH_1}" name)
    # A GoogleTest skip prints "FILE:LINE: Skipped", then the reason up to
    # the line "[  SKIPPED ] ..."; a test CTest did not start has only
    # CTest's word for it.
    string(FIND "${case}" "<system-out>" from)
    string(SUBSTRING "${case}" ${from} -1 output)
    unescape("${output}" output)
    string(FIND "${output}" ": Skipped\n" mark)
    if(mark EQUAL -1)
      string(REGEX MATCH "<skipped message=\"([^\"]*)\"" ignored "${case}")
      unescape("${CMAKE_MATCH_1}" reason)
      if(reason STREQUAL "")
        set(reason "${status}")
      endif()
      string(APPEND listing "  ${name}\n    ${reason}\n")
      continue()
    endif()
    string(SUBSTRING "${output}" 0 ${mark} place)
    string(FIND "${place}" "\n" line REVERSE)
    math(EXPR line "${line} + 1")
    string(SUBSTRING "${place}" ${line} -1 place)
    string(REPLACE "${source}/" "" place "${place}")
    math(EXPR mark "${mark} + 10")
    string(SUBSTRING "${output}" ${mark} -1 reason)
    string(FIND "${reason}" "\n[  SKIPPED ]" stop)
    string(SUBSTRING "${reason}" 0 ${stop} reason)
    string(STRIP "${reason}" reason)
    string(REPLACE "\n" "\n    " reason "${reason}")
    string(APPEND listing "  ${name} (${place})\n    ${reason}\n")
  endwhile()
  say("\nverdict: ${passed} passed, ${failed} failed, ${skipped} skipped")
  if(skipped GREATER 0)
    string(REGEX REPLACE "\n$" "" listing "${listing}")
    say("The skipped tests and why (one by hand: build/release/tests/edcalc_tests --gtest_filter=NAME):\n${listing}")
  endif()
endif()

if(NOT verdict EQUAL 0)
  message(FATAL_ERROR "cmake --workflow --preset test failed (${verdict})")
endif()
