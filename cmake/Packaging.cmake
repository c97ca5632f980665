# Installation layout and the Debian package.
include(GNUInstallDirs)

if(TARGET lumiq)
  install(TARGETS lumiq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES dist/lumiq.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES dist/example.varnek.Lumiq.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES dist/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumiq)

# The changelog and the manual page go in compressed, as Debian wants them
# (gzip -9n: no name or time stamp inside, so the files are reproducible).
set(_lumiq_gz_dir ${CMAKE_BINARY_DIR}/dist)
set(_lumiq_gz_files)
foreach(pair "changelog|changelog.Debian.gz" "lumiq.1|lumiq.1.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${_lumiq_gz_dir}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_lumiq_gz_dir}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/dist/${source} ${_lumiq_gz_dir}/${target}
    DEPENDS ${PROJECT_SOURCE_DIR}/dist/${source}
    VERBATIM)
  list(APPEND _lumiq_gz_files ${_lumiq_gz_dir}/${target})
endforeach()
add_custom_target(lumiq_dist_files ALL DEPENDS ${_lumiq_gz_files})
install(FILES ${_lumiq_gz_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumiq)
install(FILES ${_lumiq_gz_dir}/lumiq.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES dist/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME lumiq)
install(FILES res/art/lumiq.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES res/icons/lumiq-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME lumiq.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumiq)
set(CPACK_PACKAGE_VENDOR "Varnek")
set(CPACK_PACKAGE_CONTACT "Varnek <lumiq@varnek.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "See which instant-messaging accounts are online")
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lumiq keeps a list of QQ numbers, Taobao accounts and Alibaba TradeManager
accounts and shows which of them are online. It refreshes the list on request
or at a chosen interval, waits in the notification area, and reminds the user
with a notice and a short sound when a contact comes online or goes offline.
From the list it opens a chat with a contact or a QQ number's personal space.
.
On Wayland, and on X11 when chosen, reminders go to the desktop's
notification service.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debug information stays in the build tree, not in the package.
set(CPACK_STRIP_FILES ON)
# Qt's own dialogs in Chinese come from Qt's translations; the Wayland
# plugin is loaded at run time where the session is Wayland (X11's plugin is
# in Qt's GUI library package).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
