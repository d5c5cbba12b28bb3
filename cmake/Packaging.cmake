# Installation and packaging: `cmake --install` lays out the binary, the
# manual page, the bash completion and the documentation under the GNU
# directories; `cpack -G DEB` in the build directory turns the same tree into
# a Debian package.

include(GNUInstallDirs)

install(TARGETS hwmon-temps RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page carries the project's version.
configure_file(${PROJECT_SOURCE_DIR}/doc/hwmon-temps.1.in
               ${PROJECT_BINARY_DIR}/doc/hwmon-temps.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/hwmon-temps.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/completion/hwmon-temps.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME hwmon-temps)

# CMAKE_INSTALL_DOCDIR is share/doc/hwmon-temps.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        OPTIONAL)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/prometheus/hwmon-temps-textfile.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/prometheus)
install(FILES ${PROJECT_SOURCE_DIR}/examples/prometheus/hwmon-temps-textfile.service
              ${PROJECT_SOURCE_DIR}/examples/prometheus/hwmon-temps-textfile.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/prometheus)

# --- Debian package -------------------------------------------------------

set(HWMON_TEMPS_PACKAGE_MAINTAINER
    "The hwmon-temps developers <hwmon-temps@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The hwmon-temps developers")
set(CPACK_PACKAGE_CONTACT ${HWMON_TEMPS_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# Wrapped by hand: the control file keeps these lines as they are.
set(CPACK_PACKAGE_DESCRIPTION
"hwmon-temps reads every temperature channel that the kernel's hwmon class
exposes under /sys/class/hwmon (current reading, high and critical limit,
alarm flag) and prints them, grouped by chip and label, as one compact JSON
document on standard output, for shells, scripts and monitoring agents.

The documentation holds a recipe that feeds the document to the Prometheus
node exporter's textfile collector, with a systemd timer.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME})
# A cross build's package is for its target; a native one keeps CPack's
# `dpkg --print-architecture`.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_LIBRARY_ARCHITECTURE MATCHES "gnueabihf$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(riscv64|s390x)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  else()
    message(WARNING "hwmon-temps: no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HWMON_TEMPS_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jq, prometheus-node-exporter")
# Depends comes from dpkg-shlibdeps; a statically linked binary gets none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# dpkg-shlibdeps (dpkg-dev) and file are what CPack runs for Depends.
find_program(HWMON_TEMPS_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(HWMON_TEMPS_FILE file)
if(NOT HWMON_TEMPS_DPKG_SHLIBDEPS OR NOT HWMON_TEMPS_FILE)
  message(STATUS "cpack -G DEB needs dpkg-shlibdeps (dpkg-dev) and file to "
                 "compute the package's dependencies")
endif()

include(CPack)
