# Reads cmake/targets.txt: TINYSFX_KNOWN_TARGETS, every target's name in
# the table's order, and for each column of a target's row
# TINYSFX_<NAME>_<COLUMN> (NAME with '-' as '_', COLUMN in capitals:
# TINYSFX_linux_s390x_ORDER is "big"). Also TINYSFX_<NAME>_TEST, the
# target's name as the tests' names take it ("LinuxS390x").
set(_tinysfx_columns SYSTEM BITS MACHINE ORDER NAMES LINKS WINDOW COMPILER PACKAGE EMULATOR HOST)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/targets.txt _tinysfx_rows REGEX "^[a-z]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/targets.txt)
set(TINYSFX_KNOWN_TARGETS)
foreach(_row IN LISTS _tinysfx_rows)
  string(REGEX REPLACE "  *" ";" _fields "${_row}")
  list(LENGTH _fields _count)
  if(_count LESS 13)
    message(FATAL_ERROR "cmake/targets.txt: a row without its 13 columns: ${_row}")
  endif()
  list(POP_FRONT _fields _name)
  # The processor's name: the columns after the twelfth, with their spaces.
  list(SUBLIST _fields 11 -1 _processor)
  list(JOIN _processor " " _processor)
  string(REPLACE "-" "_" _key ${_name})
  list(APPEND TINYSFX_KNOWN_TARGETS ${_name})
  foreach(_column IN LISTS _tinysfx_columns)
    list(POP_FRONT _fields _value)
    set(TINYSFX_${_key}_${_column} "${_value}")
  endforeach()
  set(TINYSFX_${_key}_PROCESSOR "${_processor}")
  # linux-s390x: LinuxS390x.
  set(_test "")
  string(REPLACE "-" ";" _parts ${_name})
  foreach(_part IN LISTS _parts)
    string(SUBSTRING ${_part} 0 1 _first)
    string(SUBSTRING ${_part} 1 -1 _rest)
    string(TOUPPER ${_first} _first)
    string(APPEND _test ${_first}${_rest})
  endforeach()
  set(TINYSFX_${_key}_TEST ${_test})
  foreach(_check SYSTEM ORDER NAMES LINKS)
    set(_allowed_SYSTEM linux windows)
    set(_allowed_ORDER little big)
    set(_allowed_NAMES posix windows)
    set(_allowed_LINKS yes no)
    if(NOT TINYSFX_${_key}_${_check} IN_LIST _allowed_${_check})
      message(FATAL_ERROR "cmake/targets.txt: ${_name}: ${_check} is "
                          "'${TINYSFX_${_key}_${_check}}' (one of ${_allowed_${_check}})")
    endif()
  endforeach()
endforeach()

# The target whose row's host pattern matches this build's system and
# processor, in `out`; empty when none does.
function(tinysfx_target_of_host out)
  set(_found "")
  foreach(_name IN LISTS TINYSFX_KNOWN_TARGETS)
    string(REPLACE "-" "_" _key ${_name})
    string(TOLOWER "${CMAKE_SYSTEM_NAME}" _system)
    if(_system STREQUAL TINYSFX_${_key}_SYSTEM AND NOT TINYSFX_${_key}_HOST STREQUAL "-" AND
       CMAKE_SYSTEM_PROCESSOR MATCHES "${TINYSFX_${_key}_HOST}")
      set(_found ${_name})
      break()
    endif()
  endforeach()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()
