# Debian packages from the build (cpack -G DEB, or scripts/package.sh):
#   zx8auth      the plug-in module
#   zx8auth-dev  the interface and kit headers, the kit's library, the CMake package
#   zx8-host     the reference host, its manual page, completion and service units
# Dependencies on shared libraries come from those actually linked (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME zx8auth)
set(CPACK_PACKAGE_VENDOR "zx8auth")
set(CPACK_PACKAGE_CONTACT "zx8auth maintainers <maintainers@zx8auth.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZX8 challenge/response authenticator plug-in")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL module dev program)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_MODULE_PACKAGE_NAME zx8auth)
set(CPACK_COMPONENT_MODULE_DESCRIPTION "ZX8 authenticator plug-in module
 The dynamic library a streaming-media host loads to add the ZX8 digest scheme
 to its WWW-Authenticate and Authorization headers.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME zx8auth-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zx8auth (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "ZX8 authenticator: interfaces and host kit
 The binary interface's headers, the host kit (headers and static library) and the
 CMake package Zx8Auth, for hosts that adopt the plug-in.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME zx8-host)
# The RTSP server's pipeline elements are plug-ins, which no linked library names.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS
  "zx8auth (= ${PROJECT_VERSION}), adduser, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "ZX8 reference host: HTTP and RTSP servers and clients
 zx8-host serves and fetches HTTP, serves and plays RTSP, with every request
 authenticated by the ZX8 plug-in against an SQLite or PostgreSQL credential store;
 with service units for systemd.")
include(CPack)
