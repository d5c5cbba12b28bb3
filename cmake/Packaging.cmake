# Installation and packaging: `cmake --install` lays out the binary, the
# manual page, the bash completion and the documentation (the README, the
# engines' pages of doc/, the recipes, the changelog) under the GNU
# directories; `cpack -G DEB` and `cpack -G RPM` in the build directory turn
# the same tree into a Debian and an RPM package.
#
# The packages are meant to pass Debian's lintian (--pedantic) and rpmlint:
# a stripped binary without the compiler's .comment section, the manual
# page and the changelog compressed with `gzip -9n` (no name, no time
# stamp), a machine-readable copyright file in place of the bare LICENSE,
# and a lintian override that gives the reason for the static binary.
#
#   HWMON_TEMPS_DEB_ARCH, HWMON_TEMPS_RPM_ARCH  the packages' architecture;
#       by default dpkg's own for a native build where dpkg exists, else
#       derived from CMAKE_SYSTEM_PROCESSOR (so a cross build gets its
#       target's names).

include(GNUInstallDirs)

find_program(HWMON_TEMPS_GZIP gzip REQUIRED)

# clang toolchains come with llvm-strip, and the one of LLVM 14 (Debian 12)
# fails on the static binary that GNU ld links ("Link field value 29 in
# section .rela.plt is not a symbol table"), leaving it unstripped; GNU
# strip of the same target, where there is one, strips it.
get_filename_component(_hwmon_temps_strip_name "${CMAKE_STRIP}" NAME)
if(_hwmon_temps_strip_name MATCHES "llvm-strip")
  set(_hwmon_temps_strip_names "")
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND _hwmon_temps_strip_names ${CMAKE_LIBRARY_ARCHITECTURE}-strip)
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    list(APPEND _hwmon_temps_strip_names strip)
  endif()
  find_program(HWMON_TEMPS_GNU_STRIP NAMES ${_hwmon_temps_strip_names} NAMES_PER_DIR)
  if(HWMON_TEMPS_GNU_STRIP)
    set(CMAKE_STRIP ${HWMON_TEMPS_GNU_STRIP})
  endif()
endif()

install(TARGETS hwmon-temps hwmon-temps-devices RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The plugin where the engines of the Nagios family look for plugins
# (Debian's monitoring plugins live in /usr/lib/nagios/plugins).
set(HWMON_TEMPS_PLUGINDIR lib/nagios/plugins)
install(TARGETS check_hwmon_temps RUNTIME DESTINATION ${HWMON_TEMPS_PLUGINDIR})
# `cmake --install --strip` and CPack strip the binaries; the .comment
# section (the compiler's version strings) goes with the symbols.
if(CMAKE_STRIP)
  foreach(_hwmon_temps_installed IN ITEMS "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:hwmon-temps>"
                                          "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:hwmon-temps-devices>"
                                          "${HWMON_TEMPS_PLUGINDIR}/$<TARGET_FILE_NAME:check_hwmon_temps>")
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_hwmon_temps_installed}\")
        if(IS_ABSOLUTE \"${_hwmon_temps_installed}\")
          set(_bin \"\$ENV{DESTDIR}${_hwmon_temps_installed}\")
        endif()
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment \"\${_bin}\"
                        RESULT_VARIABLE _status)
        if(NOT _status EQUAL 0)
          message(FATAL_ERROR \"could not remove .comment from \${_bin}\")
        endif()
      endif()")
  endforeach()
endif()

# gzip -9n: the compressed files carry neither the source's name nor its
# time, so a rebuild gives the same bytes.
function(_hwmon_temps_gzip source output)
  get_filename_component(name ${output} NAME_WLE)
  set(plain ${PROJECT_BINARY_DIR}/packaging/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${HWMON_TEMPS_GZIP} -9nf ${plain}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
endfunction()

# The manual page carries the project's version.
configure_file(${PROJECT_SOURCE_DIR}/doc/hwmon-temps.1.in
               ${PROJECT_BINARY_DIR}/doc/hwmon-temps.1 @ONLY)
set(_hwmon_temps_man ${PROJECT_BINARY_DIR}/packaging/hwmon-temps.1.gz)
set(_hwmon_temps_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
_hwmon_temps_gzip(${PROJECT_BINARY_DIR}/doc/hwmon-temps.1 ${_hwmon_temps_man})
_hwmon_temps_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${_hwmon_temps_changelog})
add_custom_target(hwmon_temps_compressed_docs ALL
                  DEPENDS ${_hwmon_temps_man} ${_hwmon_temps_changelog})
install(FILES ${_hwmon_temps_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
configure_file(${PROJECT_SOURCE_DIR}/doc/check_hwmon_temps.1.in
               ${PROJECT_BINARY_DIR}/doc/check_hwmon_temps.1 @ONLY)
set(_hwmon_temps_check_man ${PROJECT_BINARY_DIR}/packaging/check_hwmon_temps.1.gz)
_hwmon_temps_gzip(${PROJECT_BINARY_DIR}/doc/check_hwmon_temps.1 ${_hwmon_temps_check_man})
add_custom_target(hwmon_temps_check_man ALL DEPENDS ${_hwmon_temps_check_man})
install(FILES ${_hwmon_temps_check_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
configure_file(${PROJECT_SOURCE_DIR}/doc/hwmon-temps-devices.1.in
               ${PROJECT_BINARY_DIR}/doc/hwmon-temps-devices.1 @ONLY)
set(_hwmon_temps_devices_man ${PROJECT_BINARY_DIR}/packaging/hwmon-temps-devices.1.gz)
_hwmon_temps_gzip(${PROJECT_BINARY_DIR}/doc/hwmon-temps-devices.1 ${_hwmon_temps_devices_man})
add_custom_target(hwmon_temps_devices_man ALL DEPENDS ${_hwmon_temps_devices_man})
install(FILES ${_hwmon_temps_devices_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/completion/hwmon-temps.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME hwmon-temps)

# CMAKE_INSTALL_DOCDIR is share/doc/hwmon-temps. The copyright file holds
# the licence, so there is no separate LICENSE.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_hwmon_temps_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documentation keeps the source tree's layout below the documentation
# directory, so that the pages' relative links hold when installed: the
# README and DEVELOPING.md at its top, the pages (doc/*.md, with the images
# they show) in doc/, the benchmarks' README and their dated results in
# bench/. Every page goes, so a new engine's page needs no line here.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/DEVELOPING.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
file(GLOB _hwmon_temps_doc_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.md
     ${PROJECT_SOURCE_DIR}/doc/*.png)
if(_hwmon_temps_doc_pages)
  install(FILES ${_hwmon_temps_doc_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/bench/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench
        OPTIONAL)
file(GLOB _hwmon_temps_bench_results CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/results/*.md)
if(_hwmon_temps_bench_results)
  install(FILES ${_hwmon_temps_bench_results} DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench/results)
endif()
# The lintian override belongs to the .deb alone (CPackLinkage.cmake adds
# the component to its install), not to an install from the build tree.
# The file is packaging/lintian-overrides with the overrides of the
# linkage in force (written by Hardening.cmake).
install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME hwmon-temps COMPONENT debian EXCLUDE_FROM_ALL)

set(_hwmon_temps_examples ${CMAKE_INSTALL_DOCDIR}/examples/prometheus)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/prometheus/hwmon-temps-textfile.sh
        DESTINATION ${_hwmon_temps_examples})
install(FILES ${PROJECT_SOURCE_DIR}/examples/prometheus/alertmanager.yml
              ${PROJECT_SOURCE_DIR}/examples/prometheus/hwmon-temps-textfile.timer
              ${PROJECT_SOURCE_DIR}/examples/prometheus/hwmon-temps.rules.yml
        DESTINATION ${_hwmon_temps_examples})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/zabbix/hwmon-temps-zabbix.sh
                 ${PROJECT_SOURCE_DIR}/examples/zabbix/hwmon-temps-notifications.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/zabbix)
install(FILES ${PROJECT_SOURCE_DIR}/examples/zabbix/hwmon-temps.conf
              ${PROJECT_SOURCE_DIR}/examples/zabbix/hwmon-temps.yaml
              ${PROJECT_SOURCE_DIR}/examples/zabbix/hwmon-temps-media.yaml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/zabbix)
install(FILES ${PROJECT_SOURCE_DIR}/examples/nagios/check_hwmon_temps.cfg
              ${PROJECT_SOURCE_DIR}/examples/nagios/check_hwmon_temps_nrpe.cfg
              ${PROJECT_SOURCE_DIR}/examples/nagios/hwmon-temps-contacts.cfg
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/nagios)
install(FILES ${PROJECT_SOURCE_DIR}/examples/nrpe/nrpe.d/hwmon-temps.cfg
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/nrpe/nrpe.d)
foreach(_zone global-templates/hwmon-temps-command.conf master/hwmon-temps-services.conf
              master/hwmon-temps-notifications.conf)
  get_filename_component(_dir ${_zone} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/icinga2/zones.d/${_zone}
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/icinga2/zones.d/${_dir})
endforeach()
# The service names the installed binary, so it is written at install time
# from the prefix then in force (`cmake --install --prefix DIR`, CPack's
# /usr), not from the one of the configure step.
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(_docdir \"${_hwmon_temps_examples}\")
  if(NOT IS_ABSOLUTE \"\${_bindir}\")
    set(_bindir \"\${_prefix}/\${_bindir}\")
  endif()
  if(NOT IS_ABSOLUTE \"\${_docdir}\")
    set(_docdir \"\${_prefix}/\${_docdir}\")
  endif()
  string(REGEX REPLACE \"/+\" \"/\" HWMON_TEMPS_INSTALLED_BINARY \"\${_bindir}/hwmon-temps\")
  string(REGEX REPLACE \"/+\" \"/\" HWMON_TEMPS_DEVICES_INSTALLED_BINARY \"\${_bindir}/hwmon-temps-devices\")
  set(_service \"\$ENV{DESTDIR}\${_docdir}/hwmon-temps-textfile.service\")
  message(STATUS \"Installing: \${_service}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/examples/prometheus/hwmon-temps-textfile.service.in\"
                 \"\${_service}\" @ONLY)
  file(CHMOD \"\${_service}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_service}\")")

# --- Packages -------------------------------------------------------------

set(HWMON_TEMPS_PACKAGE_MAINTAINER
    "The hwmon-temps developers <hwmon-temps@example.org>"
    CACHE STRING "Maintainer of the packages")

# Debian and RPM names of the target processor.
set(_hwmon_temps_arch_map
  # CMAKE_SYSTEM_PROCESSOR  Debian   RPM
  x86_64                    amd64    x86_64
  amd64                     amd64    x86_64
  aarch64                   arm64    aarch64
  arm64                     arm64    aarch64
  armv7l                    armhf    armv7hl
  armv7                     armhf    armv7hl
  armhf                     armhf    armv7hl
  arm                       armhf    armv7hl
  armv5tel                  armel    armv5tel
  armv5te                   armel    armv5tel
  armel                     armel    armv5tel
  riscv64                   riscv64  riscv64
  s390x                     s390x    s390x
  ppc64le                   ppc64el  ppc64le
  i686                      i386     i686
  i586                      i386     i686
  i386                      i386     i686
  ppc64el                   ppc64el  ppc64le)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _hwmon_temps_processor)
list(FIND _hwmon_temps_arch_map "${_hwmon_temps_processor}" _hwmon_temps_at)
set(_hwmon_temps_deb_arch "${_hwmon_temps_processor}")
set(_hwmon_temps_rpm_arch "${_hwmon_temps_processor}")
if(_hwmon_temps_at GREATER_EQUAL 0)
  math(EXPR _hwmon_temps_deb_at "${_hwmon_temps_at} + 1")
  math(EXPR _hwmon_temps_rpm_at "${_hwmon_temps_at} + 2")
  list(GET _hwmon_temps_arch_map ${_hwmon_temps_deb_at} _hwmon_temps_deb_arch)
  list(GET _hwmon_temps_arch_map ${_hwmon_temps_rpm_at} _hwmon_temps_rpm_arch)
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_program(HWMON_TEMPS_DPKG dpkg)
  if(HWMON_TEMPS_DPKG)
    execute_process(COMMAND ${HWMON_TEMPS_DPKG} --print-architecture
                    OUTPUT_VARIABLE _hwmon_temps_dpkg_arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _hwmon_temps_status)
    if(_hwmon_temps_status EQUAL 0 AND _hwmon_temps_dpkg_arch)
      set(_hwmon_temps_deb_arch ${_hwmon_temps_dpkg_arch})
    endif()
  endif()
endif()
set(HWMON_TEMPS_DEB_ARCH "${_hwmon_temps_deb_arch}" CACHE STRING "Architecture of the Debian package")
set(HWMON_TEMPS_RPM_ARCH "${_hwmon_temps_rpm_arch}" CACHE STRING "Architecture of the RPM package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The hwmon-temps developers")
set(CPACK_PACKAGE_CONTACT ${HWMON_TEMPS_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# Wrapped by hand: the control file keeps these lines as they are. Words
# that rpmlint's dictionary lacks (the sysfs path, "systemd", "textfile")
# are left to the documentation: rpmlint takes them for misspellings.
set(CPACK_PACKAGE_DESCRIPTION
"hwmon-temps reads every temperature channel that the kernel's hardware
monitoring (hwmon) class exposes (current reading, high and critical limit,
alarm flag) and prints them, grouped by chip and label, as one compact JSON
document on standard output, for shells, scripts and monitoring agents.
Beside it, hwmon-temps-devices lists every channel of every device under
a name of its own, as JSON or in the Prometheus text format, and a check
plugin for Nagios, Icinga and the other engines that run Monitoring
Plugins checks every channel against its own limits or against given
ranges.

The documentation holds recipes for fleets, each tested against the
engine: a script and a timer unit that feed the text file collector of the
Prometheus node exporter, with alerting rules; Zabbix agent keys with a
template for low-level discovery; Nagios commands, local and through NRPE,
and an Icinga 2 command and service for a master and its agents.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Installed with DESTDIR and the packages' own prefix, so that what is
# written at install time (the service's path of the binary) names /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HWMON_TEMPS_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HWMON_TEMPS_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jq, prometheus-node-exporter, zabbix-agent, nagios4 | icinga2")

set(CPACK_RPM_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${HWMON_TEMPS_RPM_ARCH})
# CPack drops CPACK_RPM_PACKAGE_SUGGESTS with "SUGGESTS not supported in
# provided rpmbuild" (its probe, `rpm --suggests` without a package, fails
# on every rpm), so the tag goes into the spec's preamble directly.
set(_hwmon_temps_rpm_suggests "jq, golang-github-prometheus-node-exporter, zabbix-agent, nagios")
set(CPACK_RPM_PACKAGE_URL "https://example.org/hwmon-temps")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_COMPRESSION_TYPE xz)
# Installed with DESTDIR (above), which a relocatable RPM cannot be.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
# The files are compressed and stripped here already; rpmbuild's own
# post-install pass (brp-compress, brp-strip) would redo it differently.
# No /usr/lib/.build-id links either: the packages hold the same files.
set(CPACK_RPM_SPEC_MORE_DEFINE
    "%define __os_install_post %{nil}\n%define _build_id_links none\n%define packager ${HWMON_TEMPS_PACKAGE_MAINTAINER}\nSuggests: ${_hwmon_temps_rpm_suggests}")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/bash-completion
    /usr/share/bash-completion/completions /usr/share/lintian
    /usr/share/lintian/overrides)
set(CPACK_RPM_USER_FILELIST
    "%doc /usr/share/doc/hwmon-temps/README.md"
    "%doc /usr/share/doc/hwmon-temps/changelog.gz"
    "%license /usr/share/doc/hwmon-temps/copyright")
list(APPEND CPACK_RPM_USER_FILELIST
    "%doc /usr/share/doc/hwmon-temps/DEVELOPING.md"
    "%doc /usr/share/doc/hwmon-temps/bench/README.md")
foreach(_hwmon_temps_page IN LISTS _hwmon_temps_doc_pages)
  get_filename_component(_hwmon_temps_page ${_hwmon_temps_page} NAME)
  list(APPEND CPACK_RPM_USER_FILELIST "%doc /usr/share/doc/hwmon-temps/doc/${_hwmon_temps_page}")
endforeach()
foreach(_hwmon_temps_page IN LISTS _hwmon_temps_bench_results)
  get_filename_component(_hwmon_temps_page ${_hwmon_temps_page} NAME)
  list(APPEND CPACK_RPM_USER_FILELIST "%doc /usr/share/doc/hwmon-temps/bench/results/${_hwmon_temps_page}")
endforeach()

# The RPM's %changelog is made from the Debian changelog: one entry per
# version, newest first.
file(READ ${PROJECT_SOURCE_DIR}/packaging/changelog _hwmon_temps_debian_changelog)
# A ; would split the entries as a CMake list.
string(REPLACE ";" "," _hwmon_temps_debian_changelog "${_hwmon_temps_debian_changelog}")
string(REGEX MATCHALL "[^\n]+ \\([^)]+\\)[^\n]*\n(\n|  [^\n]*\n)*\n? -- [^\n]+"
       _hwmon_temps_entries "${_hwmon_temps_debian_changelog}")
set(_hwmon_temps_rpm_changelog "")
foreach(entry IN LISTS _hwmon_temps_entries)
  string(REGEX MATCH "^[^\n]+ \\(([^)]+)\\)" _ "${entry}")
  set(version ${CMAKE_MATCH_1})
  string(REGEX MATCH "\n -- ([^\n]+>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+)" _ "${entry}")
  set(who ${CMAKE_MATCH_1})
  set(day ${CMAKE_MATCH_3})
  if(day LESS 10)
    set(day "0${day}")
  endif()
  string(APPEND _hwmon_temps_rpm_changelog
         "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${day} ${CMAKE_MATCH_5} ${who} - ${version}-1\n")
  string(REGEX MATCHALL "\n  [^\n]*" lines "${entry}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n  \\* " "- " line "${line}")
    string(REGEX REPLACE "^\n +" "  " line "${line}")
    string(APPEND _hwmon_temps_rpm_changelog "${line}\n")
  endforeach()
  string(APPEND _hwmon_temps_rpm_changelog "\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/packaging/rpm-changelog "${_hwmon_temps_rpm_changelog}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/packaging/rpm-changelog)

# The package's dependencies follow the binary's linkage, which
# cmake/Hardening.cmake settles at the end of the configure step: a static
# binary depends on nothing (and needs neither dpkg-shlibdeps nor file to
# package); a dynamic one gets its Depends from dpkg-shlibdeps and its
# Requires from rpmbuild. CPack reads this file when it runs.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/CPackLinkage.cmake)
function(_hwmon_temps_package_linkage)
  set(static ON)
  if(HWMON_TEMPS_LINKAGE STREQUAL "dynamic"
     OR "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize"
     OR (DEFINED HWMON_TEMPS_HAVE_STATIC AND NOT HWMON_TEMPS_HAVE_STATIC)
     OR NOT EXISTS ${PROJECT_SOURCE_DIR}/cmake/Hardening.cmake)
    set(static OFF)
  endif()
  if(static)
    set(shlibdeps OFF)
    set(autoreq NO)
  else()
    set(shlibdeps ON)
    set(autoreq YES)
  endif()
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
       "# Written by cmake/Packaging.cmake; static binary: ${static}\n"
       "set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ${shlibdeps})\n"
       "set(CPACK_RPM_PACKAGE_AUTOREQ ${autoreq})\n"
       "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
       "  set(CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/;${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/\")\n"
       "endif()\n")
endfunction()
cmake_language(DEFER CALL _hwmon_temps_package_linkage)

include(CPack)
