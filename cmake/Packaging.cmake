# The program as a desktop application: its icon, its version record, what `cmake --install`
# puts where the freedesktop conventions look for it, and the Debian package built by CPack.

include(GNUInstallDirs)

set(UDPCHAT_APP_ID org.udpchat.udpchat)
set(UDPCHAT_RC ${PROJECT_SOURCE_DIR}/res/udpchat.rc)
set(UDPCHAT_METAINFO ${PROJECT_SOURCE_DIR}/packaging/${UDPCHAT_APP_ID}.metainfo.xml)
set(UDPCHAT_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)

# The version lives in project(), in the version record, in the AppStream releases and in the
# package changelog. The last three are files other tools read as they are, so instead of
# generating them the configure step refuses to go on while any of them disagrees with project().
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${UDPCHAT_RC} ${UDPCHAT_METAINFO} ${UDPCHAT_CHANGELOG})

function(udpchat_require_version file what found)
  if(NOT found STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR
      "${file}: ${what} is \"${found}\", but project() says ${PROJECT_VERSION}. Make them equal.")
  endif()
endfunction()

file(READ ${UDPCHAT_RC} rc_text)
foreach(field FILEVERSION PRODUCTVERSION)
  if(NOT rc_text MATCHES "\n[ \t]*${field}[ \t]+([0-9]+)[ \t]*,[ \t]*([0-9]+)[ \t]*,[ \t]*([0-9]+)[ \t]*,[ \t]*([0-9]+)")
    message(FATAL_ERROR "${UDPCHAT_RC}: no ${field} a,b,c,d line")
  endif()
  udpchat_require_version(${UDPCHAT_RC} ${field}
    "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}")
endforeach()
foreach(value FileVersion ProductVersion)
  if(NOT rc_text MATCHES "VALUE[ \t]+\"${value}\"[ \t]*,[ \t]*\"([^\"]*)\"")
    message(FATAL_ERROR "${UDPCHAT_RC}: no VALUE \"${value}\"")
  endif()
  udpchat_require_version(${UDPCHAT_RC} "the ${value} string" "${CMAKE_MATCH_1}")
endforeach()

# Releases are listed newest first, so the first one is the version being built.
file(READ ${UDPCHAT_METAINFO} metainfo_text)
if(NOT metainfo_text MATCHES "<release[ \t\r\n]+version=\"([^\"]*)\"")
  message(FATAL_ERROR "${UDPCHAT_METAINFO}: no <release version=...>")
endif()
udpchat_require_version(${UDPCHAT_METAINFO} "the newest release" "${CMAKE_MATCH_1}")

file(STRINGS ${UDPCHAT_CHANGELOG} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^udpchat \\(([^)]*)\\)")
  message(FATAL_ERROR "${UDPCHAT_CHANGELOG}: the first line is not \"udpchat (version) ...\"")
endif()
udpchat_require_version(${UDPCHAT_CHANGELOG} "the newest entry" "${CMAKE_MATCH_1}")

# The record and the icon are compiled in where executables carry resources, with the manifest
# that declares the process DPI aware. Windows gets a zip, not a package: see scripts/windows.
if(WIN32)
  target_sources(udpchat PRIVATE ${UDPCHAT_RC} ${PROJECT_SOURCE_DIR}/res/udpchat-manifest.rc)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/res/udpchat-manifest.rc APPEND PROPERTY
    OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/res/udpchat.manifest)
  set_property(SOURCE ${UDPCHAT_RC} APPEND PROPERTY OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/res/MAINICON.ico)
  # The download: the program and a README for Windows users side by side, nothing else, so
  # nothing in it points outside it.
  set(zip_dir ${CMAKE_BINARY_DIR}/zip)
  set(UDPCHAT_ZIP ${CMAKE_BINARY_DIR}/udpchat-${PROJECT_VERSION}-windows.zip)
  set(readme_source ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt)
  add_custom_command(OUTPUT ${UDPCHAT_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_dir} ${UDPCHAT_ZIP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:udpchat> ${zip_dir}/udpchat.exe
    COMMAND ${CMAKE_COMMAND} -DIN=${readme_source} -DOUT=${zip_dir}/README.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/WindowsReadme.cmake
    COMMAND ${CMAKE_COMMAND} -E chdir ${zip_dir}
            ${CMAKE_COMMAND} -E tar cf ${UDPCHAT_ZIP} --format=zip udpchat.exe README.txt
    DEPENDS udpchat ${readme_source} ${PROJECT_SOURCE_DIR}/cmake/WindowsReadme.cmake
    COMMENT "Packing ${UDPCHAT_ZIP}"
    VERBATIM)
  add_custom_target(udpchat_zip ALL DEPENDS ${UDPCHAT_ZIP})
  install(TARGETS udpchat RUNTIME DESTINATION .)
  install(FILES ${zip_dir}/README.txt DESTINATION .)
  return()
endif()

# Elsewhere the same picture reaches the window system through Qt, as QIcon(":/MAINICON").
set_source_files_properties(res/udpchat.png PROPERTIES QT_RESOURCE_ALIAS MAINICON)
qt_add_resources(udpchat_platform "icons" PREFIX "/" FILES res/udpchat.png)

# The program ships no libraries of its own, so the installed binary needs no search path.
set_target_properties(udpchat PROPERTIES INSTALL_RPATH "")
install(TARGETS udpchat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/${UDPCHAT_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${UDPCHAT_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES res/udpchat.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
install(FILES res/udpchat-128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
        RENAME udpchat.png)
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian keeps the changelog and manual pages compressed, without a time stamp so that the
# package is the same whenever it is built.
find_program(UDPCHAT_GZIP gzip REQUIRED)
set(compressed_docs)
foreach(doc changelog udpchat.1)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/${doc}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
    COMMAND ${UDPCHAT_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/${doc} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${doc}
    VERBATIM)
  list(APPEND compressed_docs ${gz})
endforeach()
add_custom_target(udpchat_docs ALL DEPENDS ${compressed_docs})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/udpchat.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME udpchat)
# CPack would build the version from three parts only; the program's has four.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "udpchat developers")
set(CPACK_PACKAGE_CONTACT "udpchat developers <developers@udpchat.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simple chat over UDP/IPv4 for the local network")
set(CPACK_PACKAGE_DESCRIPTION [=[A small desktop window for exchanging short text messages. It receives on a
port of your choice and sends a line of text to any IPv4 address and port.
Each message is one UDP datagram holding the text in code page 1251, so it
also talks to simple tools such as socat.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from the binary itself; what it loads at run time without linking to it does
# not: the window-system plugins and the font. The X11 plugin (shipped apart from Qt's GUI
# library on some releases) is what the window runs on wherever an X server answers, XWayland
# included; the Wayland plugin is what it falls back on in a Wayland session without XWayland,
# and nothing in a default GNOME desktop brings it. The window's places are laid out for
# Liberation Sans's widths (with DejaVu Sans, which every desktop has, the labels touch their
# edits), so no alternative may stand in for it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland, fonts-liberation2")
include(CPack)
