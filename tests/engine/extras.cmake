# Latency probe, traffic statistics and connection check, per-application
# bypass, the engine's part of a support report, the status as JSON.
kovra_test(engine_prober_test SOURCES prober_test.cc LIBS kovra_engine TIMEOUT 240)
# The cores in these tests listen on ports chosen at run time, so no fixed
# port needs a lock.
kovra_test(engine_traffic_test SOURCES traffic_test.cc LIBS kovra_engine TIMEOUT 180)
kovra_test(engine_direct_apps_test SOURCES direct_apps_test.cc LIBS kovra_engine TIMEOUT 60)
kovra_test(engine_device_test SOURCES device_test.cc LIBS kovra_engine TIMEOUT 60)
kovra_test(engine_vpn_status_test SOURCES vpn_status_test.cc LIBS kovra_engine TIMEOUT 60)
