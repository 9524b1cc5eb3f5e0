# Copies the man page INPUT to OUTPUT with "tinysfx VERSION" as the source
# field of its .TH line, so that the page in the source tree stays readable
# with man ./docs/PAGE and never states a stale version.
#   cmake -DINPUT=... -DOUTPUT=... -DVERSION=... -P man_page.cmake
file(READ "${INPUT}" _text)
string(REGEX REPLACE "\n(\\.TH [^\n]*) \"tinysfx\"" "\n\\1 \"tinysfx ${VERSION}\"" _text "${_text}")
if(NOT _text MATCHES "\n\\.TH [^\n]*\"tinysfx ${VERSION}\"")
  message(FATAL_ERROR "${INPUT}: no .TH line with the source field \"tinysfx\"")
endif()
file(WRITE "${OUTPUT}" "${_text}")
