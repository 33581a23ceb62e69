# The Debian package: `cpack -G DEB` in a build folder (scripts/package does
# it). Its version is the project's; its dependencies are computed from the
# installed programs by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nodewarden)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Nodewarden")
set(CPACK_PACKAGE_CONTACT "Nodewarden developers <nodewarden@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop console for a ZigBee network on a serial port")
# CPack puts the summary above this as the synopsis line; the text below is
# the extended description only.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Nodewarden drives a ZigBee coordinator module on a serial port,
keeps a registry of the network's devices and groups (SQLite), polls every
node, marks silent ones offline, and shows the network in one window: the
group tree, the device list and a log. Operators query nodes, send them text or
hexadecimal data, and edit devices and groups.
.
The package also holds nodewarden-coordsim, a coordinator simulator on a
pseudo-terminal, nodewarden-provision, which makes a new registry file, and
nodewarden-gateway, the same core without a display as a systemd service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The operator texts are Chinese: without a CJK font they show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The gateway's system user and data folder made at install (systemd's
# sysusers and tmpfiles); the service stays disabled, is stopped before
# removal and restarted after an upgrade (debian/postinst, prerm, postrm).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
