# Makes a man page from its source in docs/:
#   - "tinysfx VERSION" as the source field of its .TH line, so that the
#     page never states a stale version;
#   - a line @MKSFX_OPTIONS@ replaced by the option list MKSFX prints with
#     --help-roff (run through EMULATOR when one is given), made from the
#     same table as its --help, so that the two cannot drift;
#   - @TINYSFX_DOCDIR@ replaced by DOCDIR, where the documentation is
#     installed;
#   - compressed with GZIP when one is given, as distributions ship man
#     pages (-n keeps the bytes the same from one build to the next).
# A placeholder left unfilled is an error.
#   cmake -DINPUT=... -DOUTPUT=... -DVERSION=... [-DMKSFX=...] [-DEMULATOR=...]
#         [-DDOCDIR=...] [-DGZIP=...] -P man_page.cmake
# The install rules include this file and call tinysfx_man_page themselves,
# with DOCDIR under the prefix installed into (see install.cmake).

function(tinysfx_man_page input output version mksfx emulator docdir gzip)
  file(READ "${input}" _text)
  string(REGEX REPLACE "\n(\\.TH [^\n]*) \"tinysfx\"" "\n\\1 \"tinysfx ${version}\"" _text "${_text}")
  if(NOT _text MATCHES "\n\\.TH [^\n]*\"tinysfx ${version}\"")
    message(FATAL_ERROR "${input}: no .TH line with the source field \"tinysfx\"")
  endif()
  if(_text MATCHES "\n@MKSFX_OPTIONS@\n")
    if(NOT mksfx)
      message(FATAL_ERROR "${input}: an option list to fill in, and no mksfx to ask")
    endif()
    execute_process(COMMAND ${emulator} "${mksfx}" --help-roff
      OUTPUT_VARIABLE _options RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0 OR NOT _options MATCHES "^\\.TP\n")
      message(FATAL_ERROR "${mksfx} --help-roff failed (${_status})")
    endif()
    string(REPLACE "\n@MKSFX_OPTIONS@\n" "\n${_options}" _text "${_text}")
  endif()
  if(docdir)
    string(REPLACE "@TINYSFX_DOCDIR@" "${docdir}" _text "${_text}")
  endif()
  if(_text MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "${input}: ${CMAKE_MATCH_0} is not filled in")
  endif()
  file(WRITE "${output}" "${_text}")
  if(gzip)
    execute_process(COMMAND "${gzip}" -9nf "${output}" RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "${gzip} -9nf ${output} failed")
    endif()
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tinysfx_man_page("${INPUT}" "${OUTPUT}" "${VERSION}" "${MKSFX}" "${EMULATOR}" "${DOCDIR}"
                   "${GZIP}")
endif()
