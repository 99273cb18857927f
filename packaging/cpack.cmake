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
# Debian's own layout in the package (deb_layout.cmake, beside this file).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_layout.cmake)
include(CPack)
