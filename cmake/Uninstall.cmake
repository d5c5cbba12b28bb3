# The uninstall target: `cmake --build BUILD --target uninstall` removes
# what the last `cmake --install BUILD` (without DESTDIR) put in place:
# every file of its manifest and every directory that the install created,
# deepest first, never a directory that existed before it. Include this
# file before any other install() rule: its first rule notes which
# directories exist before anything is installed; its last one, deferred to
# the end of the top directory, runs after every other rule.
#
# The record, BUILD/install_record.txt, lists the files, then the created
# directories with a trailing /. An install under DESTDIR (staging, CPack)
# writes none: the staging tree is removed as a whole.
#
# A user with sudo installs with `sudo cmake --install BUILD`: the files
# that the install writes into the build tree (the record and CMake's
# install_manifest.txt) are handed to the owner of the build tree, so that
# nothing in it is left owned by root. The uninstall target asks for sudo
# itself when it cannot remove the files otherwise.

set(HWMON_TEMPS_INSTALL_RECORD ${PROJECT_BINARY_DIR}/install_record.txt)

install(CODE [[
  set(_hwmon_temps_dirs_before "")
  set(_hwmon_temps_record_on OFF)
  if("$ENV{DESTDIR}" STREQUAL "")
    set(_hwmon_temps_record_on ON)
    # Every directory under the prefix: the install creates its directories
    # there (an absolute destination elsewhere is left to the last rule).
    execute_process(COMMAND find "${CMAKE_INSTALL_PREFIX}" -type d
                    OUTPUT_VARIABLE _hwmon_temps_found ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" _hwmon_temps_dirs_before "${_hwmon_temps_found}")
    # The top of what the install may create: the prefix, or its highest
    # parent that does not exist yet.
    cmake_path(SET _hwmon_temps_top NORMALIZE "${CMAKE_INSTALL_PREFIX}")
    string(REGEX REPLACE "(.)/$" "\\1" _hwmon_temps_top "${_hwmon_temps_top}")
    get_filename_component(_dir "${_hwmon_temps_top}" DIRECTORY)
    while(NOT IS_DIRECTORY "${_dir}" AND NOT _dir STREQUAL "/")
      set(_hwmon_temps_top "${_dir}")
      get_filename_component(_dir "${_dir}" DIRECTORY)
    endwhile()
    if(IS_DIRECTORY "${_hwmon_temps_top}")
      list(APPEND _hwmon_temps_dirs_before "${_hwmon_temps_top}")
    endif()
  endif()
]])

function(_hwmon_temps_install_record)
  install(CODE "set(_hwmon_temps_record \"${HWMON_TEMPS_INSTALL_RECORD}\")
                set(_hwmon_temps_build \"${PROJECT_BINARY_DIR}\")")
  install(CODE [[
    # Root installing into a tree that another user owns (sudo): the files
    # written into the tree get that user as owner. CMake writes its
    # manifest after this rule, into the file as it finds it, so creating
    # it here with the right owner keeps that owner.
    execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND stat -c %u "${_hwmon_temps_build}"
                    OUTPUT_VARIABLE _owner OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_hand_over OFF)
    if(_uid STREQUAL "0" AND NOT _owner STREQUAL "0" AND NOT _owner STREQUAL "")
      set(_hand_over ON)
    endif()
    set(_written "")
    if(CMAKE_INSTALL_COMPONENT)
      set(_manifest "${_hwmon_temps_build}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
    else()
      set(_manifest "${_hwmon_temps_build}/install_manifest.txt")
    endif()
    if(_hand_over AND NOT EXISTS "${_manifest}")
      file(TOUCH "${_manifest}")
      list(APPEND _written "${_manifest}")
    endif()
    if(_hwmon_temps_record_on)
      # An earlier install's directories that are still there were made by
      # it, not by the user: they stay in the record.
      set(_created "")
      if(EXISTS "${_hwmon_temps_record}")
        file(STRINGS "${_hwmon_temps_record}" _old REGEX "/$")
        foreach(_line IN LISTS _old)
          string(REGEX REPLACE "/$" "" _dir "${_line}")
          if(IS_DIRECTORY "${_dir}")
            list(APPEND _created "${_dir}")
          endif()
        endforeach()
      endif()
      foreach(_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        cmake_path(SET _dir NORMALIZE "${_file}")
        get_filename_component(_dir "${_dir}" DIRECTORY)
        while(NOT _dir STREQUAL "/" AND NOT _dir STREQUAL "")
          list(FIND _hwmon_temps_dirs_before "${_dir}" _at)
          if(NOT _at EQUAL -1)
            break()
          endif()
          # Outside the prefix (an absolute destination) nothing was noted
          # beforehand: such a directory is taken as the user's.
          string(FIND "${_dir}/" "${_hwmon_temps_top}/" _under)
          if(NOT _under EQUAL 0)
            break()
          endif()
          list(APPEND _created "${_dir}")
          get_filename_component(_dir "${_dir}" DIRECTORY)
        endwhile()
      endforeach()
      list(REMOVE_DUPLICATES _created)
      # Deepest first: reverse byte order puts a directory before its parent.
      list(SORT _created ORDER DESCENDING)
      set(_text "")
      foreach(_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        string(APPEND _text "${_file}\n")
      endforeach()
      foreach(_dir IN LISTS _created)
        string(APPEND _text "${_dir}/\n")
      endforeach()
      file(WRITE "${_hwmon_temps_record}" "${_text}")
      list(APPEND _written "${_hwmon_temps_record}")
    endif()
    if(_hand_over AND _written)
      execute_process(COMMAND chown --reference=${_hwmon_temps_build} ${_written}
                      RESULT_VARIABLE _status)
      if(NOT _status EQUAL 0)
        message(WARNING "could not hand ${_written} to the owner of ${_hwmon_temps_build}")
      endif()
    endif()
  ]])
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _hwmon_temps_install_record)

add_custom_target(uninstall
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/uninstall.sh ${HWMON_TEMPS_INSTALL_RECORD}
  COMMENT "Removing what the last install put in place"
  USES_TERMINAL VERBATIM)
