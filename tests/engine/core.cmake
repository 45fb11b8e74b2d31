# Core configuration, core process and connection state, system proxy.
kovra_test(engine_core_config_test SOURCES core_config_test.cc LIBS kovra_engine TIMEOUT 60)
kovra_test(engine_core_errors_test SOURCES core_errors_test.cc LIBS kovra_engine TIMEOUT 60)

# The main connection with the stand-in core. As root it runs in a network
# namespace of its own (fixed ports, test interfaces); otherwise the locks
# keep it apart from other users of the core's ports.
kovra_test(engine_desktop_vpn_test SOURCES desktop_vpn_test.cc ${KOVRA_NETNS_MAIN} LIBS kovra_engine
  TIMEOUT 300)
# Environment and lock lists are set here as whole values: kovra_test
# flattens list-valued properties.
set_tests_properties(engine_desktop_vpn_test PROPERTIES
  RESOURCE_LOCK "port-10853;port-10856;port-10860"
  ENVIRONMENT "KOVRA_BUILD_DIR=${CMAKE_BINARY_DIR};KOVRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};GSETTINGS_BACKEND=keyfile")

# The desktop proxy with real gsettings, kwriteconfig5 and dbus-daemon, and a
# real crash of kovra-diag connect (which needs the core's ports).
kovra_test(engine_sys_proxy_test SOURCES sys_proxy_test.cc ${KOVRA_NETNS_MAIN} LIBS kovra_engine
  TIMEOUT 300)
set_tests_properties(engine_sys_proxy_test PROPERTIES
  RESOURCE_LOCK "port-10853;port-10856;port-10860"
  ENVIRONMENT "KOVRA_BUILD_DIR=${CMAKE_BINARY_DIR};KOVRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};GSETTINGS_BACKEND=keyfile")

# kovra-diag core-config over real-world server configurations.
kovra_test(engine_diag_core_config_test SOURCES diag_core_config_test.cc LIBS kovra_engine TIMEOUT 120)
set_tests_properties(engine_diag_core_config_test PROPERTIES
  ENVIRONMENT "KOVRA_BUILD_DIR=${CMAKE_BINARY_DIR};KOVRA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
