# Three Debian packages, made by CPack from the install rules' components: `kestrova` (the program,
# component `program`), `kestrova-server` (the marketplace server as a service, component
# `server`) and `kestrova-host` (hosting without a window, as a service, component `host`). Their dependencies are read off the shared libraries they link (dpkg-shlibdeps); what
# only hosting needs is recommended. Both are built for /usr (scripts/package.sh configures so).
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian packages: configure with -DCMAKE_INSTALL_PREFIX=/usr, or the server's unit names ${CMAKE_INSTALL_PREFIX}")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program server host)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrova developers <developers@kestrova.app>")
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrova) # the changelog both ship is the source's
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME kestrova)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "peer-to-peer marketplace for renting GPU computers
Kestrova opens one window for both sides of a GPU marketplace. Renters browse
the machines that are online, rent one from a prepaid wallet and work in its
Jupyter notebook; hosts list their own NVIDIA GPU at an hourly price, and the
program runs each renter's notebook in a Docker container while the machine
is rented.")
# A renter never needs the container engine: hosting says how to add it.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "jupyter-notebook, python3-ipykernel, python3-terminado")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "docker.io")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kestrova-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "marketplace server for Kestrova
kestrova-server keeps the machines, rentals, wallets and payments of a Kestrova
marketplace, in SQLite or PostgreSQL, and answers the Kestrova program and its
page. It runs as a systemd service under its own user, listening on loopback,
with its settings in /etc/kestrova-server/server.env.")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION web)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/server/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/server/debian/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/server/debian/postrm
  ${CMAKE_CURRENT_SOURCE_DIR}/server/debian/conffiles)

# Only what it links (read off its libraries): no window toolkit, no web engine.
set(CPACK_DEBIAN_HOST_PACKAGE_NAME kestrova-host)
set(CPACK_DEBIAN_HOST_DESCRIPTION "Kestrova hosting service for servers without a screen
kestrova-host lists a server's NVIDIA GPU on a Kestrova marketplace and serves
its rentals in a Docker container, without a window. It is linked to its
owner's account by a one-time code confirmed in the Kestrova program, and runs
as a systemd service under its own user.")
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "docker.io")
set(CPACK_DEBIAN_HOST_PACKAGE_SUGGESTS "jupyter-notebook, python3-ipykernel, python3-terminado")
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/host/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/host/debian/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/host/debian/postrm
  ${CMAKE_CURRENT_SOURCE_DIR}/host/debian/conffiles)
include(CPack)
