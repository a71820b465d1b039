# Where `cmake --install` puts taprix, and the package made from that: on
# Linux the Debian package (`cpack -G DEB`, see scripts/package-test), for
# Windows a ZIP (`cpack -G ZIP`, see scripts/test-windows).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/install-windows.cmake)
  return()
endif()
include(GNUInstallDirs)

install(TARGETS taprix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/taprix-init-folder
        DESTINATION ${CMAKE_INSTALL_BINDIR})
# Everything data/ holds, the extra lists of data/extra/ included; the program
# itself never looks here, it works on the learner's current folder, which
# taprix-init-folder fills from this copy.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/taprix
        PATTERN ".*" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/doc/taprix.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The Japanese page, found by `man taprix` in a Japanese locale and by
# `man -L ja taprix`.
install(FILES ${CMAKE_SOURCE_DIR}/doc/taprix.ja.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1 RENAME taprix.1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/README.ja.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME taprix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "taprix developers <taprix@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Morse code listening trainer for the terminal (Japanese screens)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Morse code listening trainer for the terminal (Japanese screens)
 taprix sounds random character groups, words and practice texts in Morse
 code, shows the answer with the speed reached, checks single characters
 and keeps a list of the learner's weak ones. Optionally every element is
 also keyed on a parallel port's data lines or a serial port's DTR and RTS.
 Run taprix-init-folder in an empty folder, then taprix there.")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends comes from the libraries the binary really links (the PortAudio
# runtime once sound is built in), as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
