# Under wine, every Windows program of the build (the test discovery and
# the tests) runs in a wine prefix of the build folder's own, created here
# once: its first start takes several seconds, and CI has no home folder.
# EDCALC_WINEPREFIX is set by cmake/x86_64-w64-mingw32.cmake. Included by
# the top CMakeLists.txt when the tests are built.
if(CMAKE_CROSSCOMPILING AND WIN32 AND EDCALC_WINEPREFIX AND NOT EXISTS ${EDCALC_WINEPREFIX}/system.reg)
  message(STATUS "Creating the wine prefix ${EDCALC_WINEPREFIX}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${EDCALC_WINEPREFIX} wineboot -i
    RESULT_VARIABLE wineboot_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT wineboot_result EQUAL 0)
    message(FATAL_ERROR "wineboot -i could not create the wine prefix ${EDCALC_WINEPREFIX}")
  endif()
endif()
