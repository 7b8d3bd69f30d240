# `cpack -G DEB` in a build folder makes holvane-camera_<version>_amd64.deb from what
# `cmake --install` puts in place. Its version is the bundle's (CFBundleShortVersionString); its
# Depends are what dpkg-shlibdeps finds the programs link, plus the services the camera needs at
# run time. scripts/package.sh builds it in a folder configured for /usr.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME holvane-camera)
set(CPACK_PACKAGE_VENDOR "Holvane Camera developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Logitech BRIO as a virtual camera at an exact frame rate")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# A Debian package installs under /usr, whatever prefix the build folder was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The bundle's folder is absolute (/Applications): installed through DESTDIR it lands inside the
# package like everything else.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Holvane Camera developers <${HOLVANE_MAINTAINER_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Holvane Camera turns one Logitech BRIO webcam into a virtual camera whose
frames arrive on a fixed grid at exactly the selected frame rate: when the
BRIO is late, the last frame is shown again. Any PipeWire client, browsers
included, lists it by the name Holvane Camera.
.
The package holds the camera extension, which publishes the camera as a
PipeWire node and on the session bus; holvane-camera-ctl, which reads its
status and chooses its mode; and the setup application, which installs the
extension as a systemd user service.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pipewire, wireplumber")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
