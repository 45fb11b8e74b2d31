# Core configuration, core process and connection state, system proxy.
kovra_test(engine_core_config_test SOURCES core_config_test.cc LIBS kovra_engine TIMEOUT 60)
