# The Debian package: `cpack -G DEB` in a build folder (scripts/package.sh
# does it) makes trelliq_<version>_amd64.deb from the install rules.
#
# Its dependencies are computed from the executables (dpkg-shlibdeps). Qt
# loads its SVG image plugin at run time, which no executable links, so
# libqt6svg6 is named; without it the window's icons stay blank. The Chinese
# font is a recommendation: the program runs without it, but its texts then
# show as boxes on a system with no other CJK font. A build without the
# desktop program needs neither.
set(CPACK_PACKAGE_NAME trelliq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Trelliq")
set(CPACK_PACKAGE_CONTACT "Trelliq developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop web crawler with a Simplified-Chinese interface")
set(CPACK_PACKAGE_DESCRIPTION "\
Trelliq crawls web sites breadth-first, level by level, from a task's start
URLs within the URL scopes that it includes and excludes, and keeps the
outcome of every URL in a per-task SQLite database. Runs stop and resume.
The desktop program (trelliq) shows live statistics and run logs and lets the
user browse, delete and requeue the records; trelliq-cli does the same from a
terminal. The interface speaks Simplified Chinese.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET trelliq)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
