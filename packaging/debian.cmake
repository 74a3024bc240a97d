# The Debian package `kestrova`, made by CPack from the install rules: its dependencies are read off
# the shared libraries the program links (dpkg-shlibdeps); what only hosting needs is recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrova developers <developers@kestrova.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "peer-to-peer marketplace for renting GPU computers")
set(CPACK_PACKAGE_DESCRIPTION "Kestrova opens one window for both sides of a GPU marketplace. Renters browse
the machines that are online, rent one from a prepaid wallet and work in its
Jupyter notebook; hosts list their own NVIDIA GPU at an hourly price, and the
program runs each renter's notebook in a Docker container while the machine
is rented.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "docker.io, jupyter-notebook, python3-ipykernel, python3-terminado")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
