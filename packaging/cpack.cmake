# The Debian package, made by cpack -G DEB in the build folder as
# edcalc_<version>_<architecture>.deb, installed under /usr, from what the
# install rules of the top CMakeLists.txt put under the prefix. Included by
# the top CMakeLists.txt.
set(CPACK_PACKAGE_NAME edcalc)
set(CPACK_PACKAGE_VENDOR "the edcalc authors")
set(CPACK_PACKAGE_CONTACT "the edcalc authors <edcalc@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch calculator for funding children's education")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "edcalc is one step of a batch. It reads a plan for funding children's
education from CALINPT.DAT in the current directory, projects 24 yearly
periods of costs (in today's money, grown by cost inflation, and their
present value), works out the level monthly saving over 15 years that pays
for the plan, and writes 27 formatted lines to EDOUT2.DAT for the step that
follows. It asks nothing: it runs with no arguments in the folder that holds
the plan, and --help and --version describe it.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# A static edcalc needs nothing; a dynamic one needs what it links.
if(NOT EDCALC_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The package is for the processor edcalc is built for, which in a cross
# build is not this machine's (CPack's default, from dpkg): Debian's name
# for the compiler's multiarch tuple. A name given with
# -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE stands.
set(edcalc_deb_architectures
  x86_64-linux-gnu:amd64 aarch64-linux-gnu:arm64 arm-linux-gnueabi:armel arm-linux-gnueabihf:armhf
  i386-linux-gnu:i386 mips64el-linux-gnuabi64:mips64el mipsel-linux-gnu:mipsel
  powerpc64le-linux-gnu:ppc64el riscv64-linux-gnu:riscv64 s390x-linux-gnu:s390x)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  foreach(pair IN LISTS edcalc_deb_architectures)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 tuple)
    if(tuple STREQUAL CMAKE_LIBRARY_ARCHITECTURE)
      list(GET pair 1 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    endif()
  endforeach()
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE AND CMAKE_CROSSCOMPILING)
    message(WARNING "no Debian architecture known for the target '${CMAKE_LIBRARY_ARCHITECTURE}': the package "
                    "would be labelled with this machine's; give it with -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE")
  endif()
endif()
# Debian's own layout in the package (deb_layout.cmake, beside this file).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_layout.cmake)
include(CPack)
