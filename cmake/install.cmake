# Install rules and the Debian package (cpack -G DEB).
#   cmake --install build [--prefix DIR] [--strip]
# installs mksfx (every extractor it makes programs with is built into it),
# its man pages, the extractor's page, a bash completion and the licence.
include(GNUInstallDirs)

if(TARGET mksfx)
  install(TARGETS mksfx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Man pages get the version in their title line and, where gzip is found,
# are compressed as distributions ship them; -n keeps the bytes the same from
# one build to the next.
find_program(TINYSFX_GZIP gzip)
set(_man_outputs)
foreach(_page mksfx.1 unsfx.1)
  set(_source ${PROJECT_SOURCE_DIR}/docs/${_page})
  set(_plain ${PROJECT_BINARY_DIR}/man/${_page})
  set(_commands COMMAND ${CMAKE_COMMAND} -DINPUT=${_source} -DOUTPUT=${_plain}
                        -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake)
  if(TINYSFX_GZIP)
    set(_output ${_plain}.gz)
    list(APPEND _commands COMMAND ${TINYSFX_GZIP} -9nf ${_plain})
  else()
    set(_output ${_plain})
  endif()
  add_custom_command(OUTPUT ${_output} ${_commands}
    DEPENDS ${_source} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    COMMENT "Making the man page ${_page}"
    VERBATIM)
  list(APPEND _man_outputs ${_output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_man_outputs})
install(FILES ${_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/docs/mksfx.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME mksfx)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the Debian package -------------------------------------------------------
set(TINYSFX_PACKAGE_MAINTAINER "tinysfx developers <dev@tinysfx>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME tinysfx)
set(CPACK_PACKAGE_VENDOR "the tinysfx developers")
set(CPACK_PACKAGE_CONTACT "${TINYSFX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "self-extracting archives with a tiny, safe extractor")
# Debian wants the long description in lines of under 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "mksfx packs files and directories into one self-extracting program, for\n"
  "Linux or Windows, from any host. The program's extractor is a few KiB,\n"
  "uses no heap, refuses unsafe names, replaces existing files instead of\n"
  "writing into them, and tells a launcher what it did in one line per\n"
  "entry and an exit status.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_INSTALL_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_copyright.cmake)
# The Depends field from what mksfx links against (needs dpkg-shlibdeps,
# from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Plain cpack makes the .deb where Debian's tools are present.
find_program(TINYSFX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TINYSFX_DPKG_SHLIBDEPS)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "/\\\\.wineprefix/")
include(CPack)
