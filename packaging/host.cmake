# kestrova-host as a system service (component `host`): its systemd unit (its own user, state
# under /var/lib/kestrova-host, started once linked), the configuration under /etc, a man page.
# The program itself is installed by host/.
set(hostUnit ${CMAKE_CURRENT_BINARY_DIR}/kestrova-host.service)
set(KESTROVA_HOST_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/kestrova-host)
set(KESTROVA_HOST_CONFIG ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kestrova-host/host.conf)
configure_file(host/kestrova-host.service.in ${hostUnit} @ONLY)
install(FILES ${hostUnit} DESTINATION lib/systemd/system COMPONENT host)
# The package's configuration keeps the state where the unit's StateDirectory= puts it, for `link`
# run outside the service too.
set(hostConfig ${CMAKE_CURRENT_BINARY_DIR}/host.conf)
file(READ ${PROJECT_SOURCE_DIR}/host/host.conf.sample hostSample)
string(REPLACE "# state_dir =" "state_dir = /var/lib/kestrova-host" hostSample "${hostSample}")
file(WRITE ${hostConfig} "${hostSample}")
install(FILES ${hostConfig} DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kestrova-host
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ COMPONENT host)

set(hostManPage ${CMAKE_CURRENT_BINARY_DIR}/kestrova-host.1.gz)
kestrova_gzip(${CMAKE_CURRENT_SOURCE_DIR}/host/kestrova-host.1 ${hostManPage})
add_custom_target(kestrova_host_files ALL DEPENDS ${hostManPage})
install(FILES ${hostManPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)
install(FILES debian/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrova-host COMPONENT host)
install(FILES lintian/kestrova-host DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT host)
