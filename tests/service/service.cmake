# The service client's tests.
kovra_test(service_catalogue_test SOURCES catalogue_test.cc LIBS kovra_service)
