# Cross-compiles edcalc for 64-bit Windows with Debian's MinGW-w64 (the
# POSIX thread model, which the C++ standard library's threads need) and
# runs what it builds under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is linked static, the C++ and GCC runtimes included, so an
# .exe runs on any Windows (and under wine) with no MinGW DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The wine64 loader itself rather than the wine wrapper, which complains
# on every start when the 32-bit wine is not installed.
find_program(EDCALC_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT EDCALC_WINE)
  find_program(EDCALC_WINE NAMES wine)
endif()
# No wine messages in the tests' output, and a prefix inside the build
# folder (created by the top CMakeLists.txt), not in a home folder.
set(EDCALC_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${EDCALC_WINEPREFIX} ${EDCALC_WINE})
