# Run by CPack on the staged files before it makes the Debian package, for
# the layout Debian wants: the licence as usr/share/doc/edcalc/copyright in
# Debian's format (in place of LICENSE, whose text it holds), the changelog
# and the manual page compressed without a timestamp, and the override that
# records the static link as chosen.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
if(NOT EXISTS "${root}/bin/edcalc" OR NOT EXISTS "${doc}/LICENSE" OR NOT EXISTS "${doc}/changelog")
  message(FATAL_ERROR "the staged files are not where the package layout expects them: ${root}")
endif()

# The changelog's latest entry is the release being packaged.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/changelog" latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog has no entry for ${CPACK_PACKAGE_VERSION} at its top: ${latest}")
endif()

file(REMOVE "${doc}/LICENSE")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/copyright" "${doc}/copyright")
file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides" "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")

# -n leaves out the name and time, so the package is the same every build.
foreach(file "${doc}/changelog" "${root}/share/man/man1/edcalc.1")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${file}")
  endif()
endforeach()
