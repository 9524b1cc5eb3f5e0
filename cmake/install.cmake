# Install rules and the Debian package (cpack -G DEB).
#   cmake --install build [--prefix DIR] [--strip]
# installs mksfx (every extractor it makes programs with is built into it),
# this host's extractor as the program unsfx, their man pages, a bash
# completion, and the README, the archive format and the licence.
include(GNUInstallDirs)

if(TARGET mksfx)
  install(TARGETS mksfx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The extractor for this host, as a program of its own: it reads the archive
# its word 0 names, so that (exec -a - unsfx DEST) unpacks an archive piped
# into it. It decodes every codec (mksfx puts the one extractor of
# unsfx-store, -zstd and -lzma in front of a program that its archive needs),
# not a sanitizer build's, already trimmed to its loaded bytes: installed as
# it is, since strip refuses a file without section headers.
if(TARGET unsfx AND NOT TINYSFX_SANITIZE)
  install(PROGRAMS $<TARGET_FILE:unsfx> DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The man pages (cmake/man_page.cmake): made in the build from docs/ for a
# look (tests/docs_test.sh makes mksfx(1) the same way, in a folder of its
# own, to check it against mksfx --help), and made again when installed,
# where the prefix installed into is known (cpack installs into /usr
# whatever the build was configured with), for the documentation's path
# they name.
find_program(TINYSFX_GZIP gzip)
set(_man_script ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake)
set(_man_built)
set(_man_installed)
foreach(_source mksfx.1.in unsfx.1)
  string(REGEX REPLACE "\\.in$" "" _page ${_source})
  set(_input ${PROJECT_SOURCE_DIR}/docs/${_source})
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${_page}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_input} -DOUTPUT=${PROJECT_BINARY_DIR}/man/${_page}
            -DVERSION=${PROJECT_VERSION} -DMKSFX=$<TARGET_FILE:mksfx>
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DDOCDIR=${CMAKE_INSTALL_FULL_DOCDIR}
            -P ${_man_script}
    DEPENDS ${_input} ${_man_script} mksfx
    COMMENT "Making the man page ${_page}"
    VERBATIM)
  list(APPEND _man_built ${PROJECT_BINARY_DIR}/man/${_page})
  set(_installed ${PROJECT_BINARY_DIR}/man/installed/${_page})
  install(CODE "
    include(\"${_man_script}\")
    set(_docdir \"${CMAKE_INSTALL_DOCDIR}\")
    if(NOT IS_ABSOLUTE \"\${_docdir}\")
      set(_docdir \"\${CMAKE_INSTALL_PREFIX}/\${_docdir}\")
    endif()
    tinysfx_man_page(\"${_input}\" \"${_installed}\" \"${PROJECT_VERSION}\"
      \"$<TARGET_FILE:mksfx>\" \"${CMAKE_CROSSCOMPILING_EMULATOR}\" \"\${_docdir}\"
      \"${TINYSFX_GZIP}\")")
  if(TINYSFX_GZIP)
    set(_installed ${_installed}.gz)
  endif()
  list(APPEND _man_installed ${_installed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_man_built})
install(FILES ${_man_installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/docs/mksfx.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME mksfx)
# The man pages name FORMAT.md by this path.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/docs/FORMAT.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pictures of a window program that README shows, where its links lead.
file(GLOB _window_pictures ${PROJECT_SOURCE_DIR}/docs/window-*.png)
install(FILES ${_window_pictures} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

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
# The completion is only read where bash-completion is installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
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
