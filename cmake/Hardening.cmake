# Release hardening and linkage of the tool. Included before the targets
# exist; the settings are attached to the core library and the binary once
# the top-level directory has been read (cmake_language DEFER).
#
#   HWMON_TEMPS_HARDENING  ON: _FORTIFY_SOURCE=3 (optimised builds only),
#                          -fstack-protector-strong, full RELRO.
#   HWMON_TEMPS_LINKAGE    static-pie (default), static or dynamic. Static
#                          linking spares every run the dynamic loader: its
#                          system calls, its relocations, its page faults.
#                          A static PIE is loaded at a random address (ASLR)
#                          at no cost that whole runs can show: the same
#                          system calls, and wall times within 1 % of a
#                          plain static binary's (README, "Performance").
#                          Where -static-pie does not link, static is used.
#   HWMON_TEMPS_LTO        link-time optimisation of the core and the binary
#                          (OFF: no gain that the benchmarks can see).
#   HWMON_TEMPS_OPT_LEVEL  the optimisation of optimised builds (-O2).
#
# Optimised builds also put every function and datum in a section of its
# own and let the linker drop the unused ones: a smaller static binary
# that maps and faults in fewer pages at start-up.
#
# Builds whose flags ask for a sanitizer (the asan and fuzz presets) keep
# dynamic linking and no _FORTIFY_SOURCE: the sanitizer runtimes need the
# former and replace what the latter checks.

option(HWMON_TEMPS_HARDENING "Fortify, stack protector and full RELRO" ON)
set(HWMON_TEMPS_LINKAGE "static-pie" CACHE STRING "Linkage of the binary: static, static-pie or dynamic")
set_property(CACHE HWMON_TEMPS_LINKAGE PROPERTY STRINGS static static-pie dynamic)
option(HWMON_TEMPS_LTO "Link-time optimisation of the core library and the binary" OFF)
set(HWMON_TEMPS_OPT_LEVEL "-O2" CACHE STRING "Optimisation flag of optimised builds")

set(_hwmon_temps_sanitized OFF)
if("${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize")
  set(_hwmon_temps_sanitized ON)
endif()

set(_hwmon_temps_optimized "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

function(_hwmon_temps_apply_build_settings)
  if(NOT TARGET hwmon-temps OR NOT TARGET hwmon_temps_core)
    return()
  endif()
  include(CheckCXXSourceCompiles)
  include(CMakePushCheckState)

  set(compile_options "")
  set(link_options "")

  if(NOT _hwmon_temps_sanitized)
    if(HWMON_TEMPS_OPT_LEVEL)
      list(APPEND compile_options "$<${_hwmon_temps_optimized}:${HWMON_TEMPS_OPT_LEVEL}>")
    endif()
    list(APPEND compile_options "$<${_hwmon_temps_optimized}:-ffunction-sections>"
                                "$<${_hwmon_temps_optimized}:-fdata-sections>")
    list(APPEND link_options "$<${_hwmon_temps_optimized}:-Wl,--gc-sections>")
  endif()

  if(HWMON_TEMPS_HARDENING)
    list(APPEND compile_options -fstack-protector-strong)
    if(NOT _hwmon_temps_sanitized)
      # Fortification needs the optimiser; a toolchain may define a level
      # of its own, so replace it rather than redefine it.
      list(APPEND compile_options "$<${_hwmon_temps_optimized}:-U_FORTIFY_SOURCE>"
                                  "$<${_hwmon_temps_optimized}:-D_FORTIFY_SOURCE=3>")
    endif()
    list(APPEND link_options -Wl,-z,relro,-z,now)
  endif()

  set(linkage "${HWMON_TEMPS_LINKAGE}")
  if(_hwmon_temps_sanitized)
    set(linkage dynamic)
  endif()
  if(linkage STREQUAL "static-pie" OR linkage STREQUAL "static")
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_QUIET ON)
    if(linkage STREQUAL "static-pie")
      set(CMAKE_REQUIRED_FLAGS "-fPIE")
      set(CMAKE_REQUIRED_LINK_OPTIONS "-static-pie")
      check_cxx_source_compiles("#include <string>\nint main(int c, char** v) { return static_cast<int>(std::string(v[0], static_cast<unsigned>(c)).size()); }"
                                HWMON_TEMPS_HAVE_STATIC_PIE)
      if(NOT HWMON_TEMPS_HAVE_STATIC_PIE)
        message(STATUS "hwmon-temps: -static-pie does not link here; using -static")
        set(linkage static)
      endif()
    endif()
    if(linkage STREQUAL "static")
      set(CMAKE_REQUIRED_FLAGS "")
      set(CMAKE_REQUIRED_LINK_OPTIONS "-static")
      check_cxx_source_compiles("#include <string>\nint main(int c, char** v) { return static_cast<int>(std::string(v[0], static_cast<unsigned>(c)).size()); }"
                                HWMON_TEMPS_HAVE_STATIC)
      if(NOT HWMON_TEMPS_HAVE_STATIC)
        message(STATUS "hwmon-temps: static linking does not work here; linking dynamically")
        set(linkage dynamic)
      endif()
    endif()
    cmake_pop_check_state()
  endif()

  # -fPIE rather than the POSITION_INDEPENDENT_CODE property, which gives a
  # static library -fPIC and with it interposable calls. The tests link the
  # same core into ordinary (PIE) executables, so it stays PIE for -static
  # too.
  if(linkage STREQUAL "static-pie")
    list(APPEND compile_options -fPIE)
    list(APPEND link_options -static-pie)
  elseif(linkage STREQUAL "static")
    list(APPEND link_options -static)
  endif()

  if(HWMON_TEMPS_LTO)
    include(CheckIPOSupported)
    check_ipo_supported(RESULT ipo_supported OUTPUT ipo_output LANGUAGES CXX)
    if(ipo_supported)
      set_target_properties(hwmon-temps check_hwmon_temps hwmon-temps-devices hwmon_temps_core PROPERTIES
                            INTERPROCEDURAL_OPTIMIZATION ON)
    else()
      message(STATUS "hwmon-temps: no link-time optimisation here: ${ipo_output}")
    endif()
  endif()

  target_compile_options(hwmon_temps_core PRIVATE ${compile_options})
  target_compile_options(hwmon-temps PRIVATE ${compile_options})
  target_link_options(hwmon-temps PRIVATE ${link_options})
  # The plugin is built as the tool is.
  if(TARGET check_hwmon_temps)
    target_compile_options(check_hwmon_temps PRIVATE ${compile_options})
    target_link_options(check_hwmon_temps PRIVATE ${link_options})
  endif()
  if(TARGET hwmon-temps-devices)
    target_compile_options(hwmon-temps-devices PRIVATE ${compile_options})
    target_link_options(hwmon-temps-devices PRIVATE ${link_options})
  endif()
  # The .deb's lintian overrides for the linkage in force: lintian reports
  # an override of a tag that the binaries do not raise (unused-override).
  file(READ ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides overrides)
  if(NOT linkage STREQUAL "static")
    string(REGEX REPLACE "hwmon-temps: statically-linked-binary [^\n]*\n" "" overrides "${overrides}")
  endif()
  if(NOT linkage STREQUAL "static-pie")
    string(REGEX REPLACE "hwmon-temps: shared-library-lacks-prerequisites [^\n]*\n" "" overrides "${overrides}")
  endif()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/lintian-overrides CONTENT "${overrides}" @ONLY)
  message(STATUS "hwmon-temps: linkage ${linkage}, hardening ${HWMON_TEMPS_HARDENING}, "
                 "LTO ${HWMON_TEMPS_LTO}, sanitizer build ${_hwmon_temps_sanitized}")
endfunction()

cmake_language(DEFER CALL _hwmon_temps_apply_build_settings)
