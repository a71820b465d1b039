# The Windows ZIP: unpacked, its folder is the learner's working folder at
# once. taprix works on the files of the current folder, and a double-click
# starts taprix.exe in its own, so the bundled word lists and practice text lie
# beside it; the extra lists and texts wait in extra\ to be copied in.
set(TAPRIX_MANUAL_TEXT ${CMAKE_BINARY_DIR}/taprix-manual.txt)
# The manual page as plain text with Windows line ends, for any text viewer.
add_custom_command(OUTPUT ${TAPRIX_MANUAL_TEXT}
  COMMAND sh -c "GROFF_NO_SGR=1 groff -man -Tutf8 '${CMAKE_SOURCE_DIR}/doc/taprix.1' | col -bx | sed 's/$/\\r/' > '${TAPRIX_MANUAL_TEXT}'"
  DEPENDS ${CMAKE_SOURCE_DIR}/doc/taprix.1
  VERBATIM)
add_custom_target(taprix_manual_text ALL DEPENDS ${TAPRIX_MANUAL_TEXT})

install(TARGETS taprix RUNTIME DESTINATION .)
file(GLOB TAPRIX_BUNDLED_DATA ${CMAKE_SOURCE_DIR}/data/*)
list(FILTER TAPRIX_BUNDLED_DATA EXCLUDE REGEX "/extra$")
install(FILES ${TAPRIX_BUNDLED_DATA} DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/extra/ DESTINATION extra PATTERN ".*" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/README.ja.md ${TAPRIX_MANUAL_TEXT} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME taprix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME taprix-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
