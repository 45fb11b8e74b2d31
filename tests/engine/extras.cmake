# Latency probe, traffic statistics and connection check, per-application
# bypass, device identity.
kovra_test(engine_prober_test SOURCES prober_test.cc LIBS kovra_engine TIMEOUT 240)
