# The service client's tests.
kovra_test(service_catalogue_test SOURCES catalogue_test.cc LIBS kovra_service)
kovra_test(service_transport_test SOURCES transport_test.cc
  LIBS kovra_service kovra_fake_service LOCKS port-10853 TIMEOUT 240)
kovra_test(service_endpoints_test SOURCES endpoints_test.cc LIBS kovra_service kovra_fake_service TIMEOUT 240)
kovra_test(service_relay_test SOURCES relay_test.cc LIBS kovra_service kovra_fake_service
  LOCKS port-10855 TIMEOUT 300)
kovra_test(service_standalone_test SOURCES standalone_test.cc LIBS kovra_service kovra_fake_service
  LOCKS port-10855 TIMEOUT 240)
kovra_test(service_session_keyring_test SOURCES session_keyring_test.cc LIBS kovra_service kovra_fake_service)
