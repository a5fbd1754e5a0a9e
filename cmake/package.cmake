# Installation and the Debian package "xrn-terminal".
#
# Layout (under the install prefix, /usr for the package):
#   lib/xrn-terminal/corvanth_station_desktop   the program
#   lib/xrn-terminal/xrn-ble                    the bridge program, beside it
#   bin/corvanth_station_desktop                a link to the program
#   share/icons/hicolor/{64x64,256x256}/apps/corvanth-station.png
#   share/applications/org.corvanth.Station.desktop  named after the application id
#   share/doc/xrn-terminal/{copyright,changelog.gz}
# The bridge is an internal helper that speaks a pipe protocol to the desktop
# program, so it stays off the command search path in a private folder; the
# program finds it beside itself (through /proc/self/exe, which resolves the
# bin link) exactly as in the build tree. The web UI, the catalogs and the
# bridge script are compiled into the program; the icon is the only data
# file it reads, found relative to its own folder.
set(XRN_PACKAGE_NAME xrn-terminal)
set(XRN_PRIVATE_DIR lib/${XRN_PACKAGE_NAME})
set(XRN_ICON_THEME_DIR share/icons/hicolor)

# The desktop library is part of every build (the fuzz build too).
file(RELATIVE_PATH xrn_icon_from_program /${XRN_PRIVATE_DIR} /${XRN_ICON_THEME_DIR}/64x64/apps)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/desktop/program_icon_posix.cpp
             DIRECTORY ${PROJECT_SOURCE_DIR}/desktop
             APPEND PROPERTY COMPILE_DEFINITIONS "XRN_INSTALLED_ICON_DIR=\"${xrn_icon_from_program}\"")

if(NOT TARGET corvanth_station_desktop OR NOT TARGET xrn_ble)
  return()
endif()

install(TARGETS corvanth_station_desktop xrn_ble RUNTIME DESTINATION ${XRN_PRIVATE_DIR})

set(xrn_stage ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${xrn_stage})
file(RELATIVE_PATH xrn_link_target /bin /${XRN_PRIVATE_DIR}/corvanth_station_desktop)
file(CREATE_LINK ${xrn_link_target} ${xrn_stage}/corvanth_station_desktop SYMBOLIC)
install(FILES ${xrn_stage}/corvanth_station_desktop DESTINATION bin)

# One picture in the sizes its images come in: the 64 px window and tray icon
# and the 256 px logo.
install(FILES ${PROJECT_SOURCE_DIR}/desktop/icons/corvanth-station.png
        DESTINATION ${XRN_ICON_THEME_DIR}/64x64/apps)
install(FILES ${PROJECT_SOURCE_DIR}/web/corvanth-logo.png
        DESTINATION ${XRN_ICON_THEME_DIR}/256x256/apps RENAME corvanth-station.png)
# The launcher's file name is the application id (GApplication,
# _GTK_APPLICATION_ID, the notifications' desktop-entry hint): shells and
# notification settings find the name and icon of a window by it.
install(FILES ${PROJECT_SOURCE_DIR}/desktop/packaging/org.corvanth.Station.desktop
        DESTINATION share/applications)

# Debian wants a copyright file and a compressed changelog in the package's
# documentation folder.
set(XRN_PACKAGE_MAINTAINER "Corvanth Station developers <corvanth@users.noreply.github.com>"
    CACHE STRING "Maintainer field of the Debian package")
configure_file(${PROJECT_SOURCE_DIR}/desktop/packaging/changelog.in ${xrn_stage}/changelog @ONLY)
set(xrn_changelog ${xrn_stage}/changelog.gz)
add_custom_command(OUTPUT ${xrn_changelog}
  COMMAND sh -c "gzip -9nc '${xrn_stage}/changelog' > '${xrn_changelog}'"
  DEPENDS ${xrn_stage}/changelog VERBATIM)
add_custom_target(xrn_package_docs ALL DEPENDS ${xrn_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/desktop/packaging/copyright ${xrn_changelog}
        DESTINATION share/doc/${XRN_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${XRN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvanth")
set(CPACK_PACKAGE_CONTACT "${XRN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "XRN Terminal, a packet-radio station for the desktop")
set(CPACK_PACKAGE_DESCRIPTION
"Corvanth Station talks to TNCs in KISS mode over serial ports, TCP and
Bluetooth LE, carries AX.25 connected sessions and UI frames, keeps MHeard
and statistics, offers callers a mailbox, remote commands and beacons, and
moves files with YAPP. It is run from a web UI that a loopback HTTP server
inside the program serves and a desktop window shows.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME ${XRN_PACKAGE_NAME}-linux-amd64.deb)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A BLE profile kept in a file is bridged by the script under python3 with Bleak.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-bleak")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# `cmake --build BUILD --target deb` builds what the package holds and makes
# BUILD/xrn-terminal-linux-amd64.deb; cpack's own install step then builds
# nothing more (the tests and benchmarks are not part of the package).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
add_dependencies(deb corvanth_station_desktop xrn_ble xrn_package_docs)
