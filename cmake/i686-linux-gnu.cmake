# Cross build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu, linked
# static. An x86-64 kernel built with 32-bit support runs its programs
# itself; where it cannot, they run under qemu-i386-static. The top
# CMakeLists.txt adds the SSE2 arithmetic that 32-bit x86 needs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Whether this machine runs a 32-bit program is found by running one: a
# kernel may lack 32-bit support or have it switched off (ia32_emulation=0),
# which nothing short of a run shows. Decided once, at the first configure,
# and handed to CMake's own trial builds rather than found again there.
if(NOT DEFINED EDCALC_I386_NATIVE)
  set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/i386-probe)
  file(WRITE ${probe_dir}/probe.c "int main(void) { return 0; }\n")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -static -o ${probe_dir}/probe ${probe_dir}/probe.c
    RESULT_VARIABLE probe_built OUTPUT_QUIET ERROR_QUIET)
  if(NOT probe_built EQUAL 0)
    message(FATAL_ERROR "${CMAKE_C_COMPILER} cannot build a static program (on Debian: apt-get install g++-i686-linux-gnu)")
  endif()
  execute_process(COMMAND ${probe_dir}/probe RESULT_VARIABLE probe_ran OUTPUT_QUIET ERROR_QUIET)
  if(probe_ran EQUAL 0)
    set(native ON)
  else()
    set(native OFF)
  endif()
  set(EDCALC_I386_NATIVE ${native} CACHE BOOL "This machine runs 32-bit x86 programs itself (else under qemu-i386-static)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EDCALC_I386_NATIVE)

# CTest, test discovery and the tests' own runs of edcalc go through it.
if(NOT EDCALC_I386_NATIVE)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386-static)
endif()
