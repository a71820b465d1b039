# The companion commands: each folder of src/companions/ but common/ that
# holds a main.cpp is one command, built as build/taprix-FOLDER beside taprix
# and installed beside it. Their code but the mains forms one library, which
# the tests link. Their words come from the gettext catalogs of po/ (LANG.po),
# compiled into build/locale/ and installed into share/locale/; Windows' C
# runtime has no gettext, so there they speak English.
file(GLOB_RECURSE TAPRIX_COMPANION_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/companions/*.cpp)
list(FILTER TAPRIX_COMPANION_SOURCES EXCLUDE REGEX "/main\\.cpp$")
# taprix-render's compressed formats come from libsndfile where the system
# has it (Debian's libsndfile1-dev); the Windows build writes WAV only, and
# the page has no companions (their code is still built for its tests).
if(WIN32 OR EMSCRIPTEN)
  list(FILTER TAPRIX_COMPANION_SOURCES EXCLUDE REGEX "/audio_file_sndfile\\.cpp$")
else()
  list(FILTER TAPRIX_COMPANION_SOURCES EXCLUDE REGEX "/audio_file_wav_only\\.cpp$")
endif()
add_library(taprix_companions STATIC ${TAPRIX_COMPANION_SOURCES})
target_link_libraries(taprix_companions PUBLIC taprix_core)
if(NOT WIN32 AND NOT EMSCRIPTEN)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile>=1.1.0)
  target_link_libraries(taprix_companions PRIVATE PkgConfig::SNDFILE)
endif()

set(TAPRIX_COMPANIONS)
if(EMSCRIPTEN)  # the page is the program alone
  return()
endif()
file(GLOB TAPRIX_COMPANION_MAINS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/companions/*/main.cpp)
foreach(main ${TAPRIX_COMPANION_MAINS})
  get_filename_component(folder ${main} DIRECTORY)
  get_filename_component(name ${folder} NAME)
  add_executable(taprix-${name} ${main})
  target_link_libraries(taprix-${name} PRIVATE taprix_companions)
  list(APPEND TAPRIX_COMPANIONS taprix-${name})
endforeach()

if(WIN32)
  if(TAPRIX_COMPANIONS)
    install(TARGETS ${TAPRIX_COMPANIONS} RUNTIME DESTINATION .)
  endif()
  return()
endif()

include(GNUInstallDirs)
if(TAPRIX_COMPANIONS)
  install(TARGETS ${TAPRIX_COMPANIONS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
find_program(TAPRIX_MSGFMT msgfmt REQUIRED)
file(GLOB TAPRIX_CATALOGS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(TAPRIX_COMPILED_CATALOGS)
foreach(catalog ${TAPRIX_CATALOGS})
  get_filename_component(language ${catalog} NAME_WE)
  set(compiled ${CMAKE_BINARY_DIR}/locale/${language}/LC_MESSAGES/taprix.mo)
  add_custom_command(OUTPUT ${compiled}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/locale/${language}/LC_MESSAGES
    COMMAND ${TAPRIX_MSGFMT} --check -o ${compiled} ${catalog}
    DEPENDS ${catalog}
    VERBATIM)
  list(APPEND TAPRIX_COMPILED_CATALOGS ${compiled})
  install(FILES ${compiled} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
endforeach()
add_custom_target(taprix_catalogs ALL DEPENDS ${TAPRIX_COMPILED_CATALOGS})
