# The marketplace server as a system service (component `server`): the program and the gateway, their
# systemd units
# (its own user, state under /var/lib/kestrova-server, hardened), the settings file under /etc
# readable by root only (it may hold the payment secret and a database password), a man page.
# The unit names the program and the settings file where this build installs them, so a build
# configured for /usr (packages) names /usr/bin and /etc.
install(TARGETS kestrova-server kestrova-gateway RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)

set(serverUnit ${CMAKE_CURRENT_BINARY_DIR}/kestrova-server.service)
set(KESTROVA_SERVER_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/kestrova-server)
set(KESTROVA_SERVER_SETTINGS ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kestrova-server/server.env)
configure_file(server/kestrova-server.service.in ${serverUnit} @ONLY)
install(FILES ${serverUnit} DESTINATION lib/systemd/system COMPONENT server)
set(gatewayUnit ${CMAKE_CURRENT_BINARY_DIR}/kestrova-gateway.service)
set(KESTROVA_GATEWAY_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/kestrova-gateway)
configure_file(server/kestrova-gateway.service.in ${gatewayUnit} @ONLY)
install(FILES ${gatewayUnit} DESTINATION lib/systemd/system COMPONENT server)
install(FILES server/server.env DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kestrova-server
  PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT server)

set(serverManPage ${CMAKE_CURRENT_BINARY_DIR}/kestrova-server.1.gz)
kestrova_gzip(${CMAKE_CURRENT_SOURCE_DIR}/server/kestrova-server.1 ${serverManPage})
add_custom_target(kestrova_server_files ALL DEPENDS ${serverManPage})
install(FILES ${serverManPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
install(FILES debian/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrova-server
  COMPONENT server)
# The nginx site of a deployment behind TLS (server/README.md, "Deploying it").
install(FILES ${PROJECT_SOURCE_DIR}/server/deploy/nginx.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrova-server/examples RENAME nginx-site.conf COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/server/deploy/nginx-gateway.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrova-server/examples RENAME nginx-gateway-site.conf COMPONENT server)
# lintian's warnings that are meant, each with its reason.
install(FILES lintian/kestrova-server DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT server)
