# The Windows ZIP: unpacked, its folder is the learner's working folder at
# once. taprix works on the files of the current folder, and a double-click
# starts taprix.exe in its own, so the bundled word lists, practice text and
# settings lie beside it; the extra lists and texts wait in extra\ to be
# copied in.
#
# The manual pages as plain text with Windows line ends, for any text viewer:
# English and Japanese (preconv reads their UTF-8; the Japanese page loads
# groff's own rules for breaking Japanese lines).
set(TAPRIX_MANUAL_TEXTS)
foreach(page taprix.1:taprix-manual.txt taprix.ja.1:taprix-manual.ja.txt)
  string(REPLACE ":" ";" page ${page})
  list(GET page 0 source)
  list(GET page 1 text)
  set(text ${CMAKE_BINARY_DIR}/${text})
  add_custom_command(OUTPUT ${text}
    COMMAND sh -c "GROFF_NO_SGR=1 groff -k -man -Tutf8 '${CMAKE_SOURCE_DIR}/doc/${source}' | col -bx | sed 's/$/\\r/' > '${text}'"
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/${source}
    VERBATIM)
  list(APPEND TAPRIX_MANUAL_TEXTS ${text})
endforeach()
add_custom_target(taprix_manual_text ALL DEPENDS ${TAPRIX_MANUAL_TEXTS})

install(TARGETS taprix RUNTIME DESTINATION .)
file(GLOB TAPRIX_BUNDLED_DATA ${CMAKE_SOURCE_DIR}/data/*)
list(FILTER TAPRIX_BUNDLED_DATA EXCLUDE REGEX "/extra$")
install(FILES ${TAPRIX_BUNDLED_DATA} DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/extra/ DESTINATION extra PATTERN ".*" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/README.ja.md ${TAPRIX_MANUAL_TEXTS} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME taprix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME taprix-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
