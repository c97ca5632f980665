# Installation layout and the Debian package.
include(GNUInstallDirs)

if(TARGET lumiq)
  install(TARGETS lumiq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES dist/lumiq.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES dist/example.varnek.Lumiq.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES dist/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumiq)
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
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debug information stays in the build tree, not in the package.
set(CPACK_STRIP_FILES ON)
# The window-system plugins are loaded at run time, not linked.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
