// A private world for service-client tests: a temporary home (preferences),
// no Secret Service, the fake service over HTTPS on 127.0.0.1, 127.0.0.2 and
// 127.0.0.3 (one port, the API port of the settings), its test authority
// trusted, and fresh client state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "async/async.h"
#include "fake_service/fake_service.h"
#include "fake_service/test_ca.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "platform/settings.h"
#include "service/api.h"
#include "service/api_hosts.h"
#include "service/boot.h"
#include "service/net.h"
#include "service/trust_context.h"
#include "test_support.h"

namespace kovra::test {

class ServiceFixture : public ::testing::Test {
 protected:
  static constexpr const char* A = "127.0.0.1";
  static constexpr const char* B = "127.0.0.2";
  static constexpr const char* C = "127.0.0.3";

  void SetUp() override {
    TestCa::shared();  // made once, outside the temporary home that goes away
    home_ = std::make_unique<TempHome>();
    // No session bus: secrets go to the preferences file.
    // The TLS trust bundle is written once per process into the private
    // temporary directory, so that directory must outlive each test's home.
    const std::string tmp = TestCa::shared().dir() + "/tmp";
    g_mkdir_with_parents(tmp.c_str(), 0700);
    env_ = std::make_unique<ScopedEnv>(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovra-test-bus"}, {"TMPDIR", tmp}});
    resetProcessState();
    FakeService::Options o;
    o.addresses = {A, B, C};
    o.tls = std::make_pair(TestCa::shared().certFile(), TestCa::shared().keyFile());
    fake = std::make_unique<FakeService>(o);
    Settings s = Settings::defaults();
    s.apiHosts = {A, B, C};
    s.apiPort = fake->port();
    s.hostsListUrl = fake->url("/orvik-app/hosts.json");
    s.accountSiteHost = "lk.kovra-vpn.example";
    Settings::setForTest(s);
    addTrustedRoots(TestCa::shared().caPem());
    trustContext();
  }

  void TearDown() override {
    resetProcessState();
    fake.reset();
    env_.reset();
    home_.reset();
  }

  // The body of a response, read to its end.
  static std::string body(HttpResponse& r) {
    Cancel c;
    return runSync(r.readAll(1 << 20, c));
  }

  // Runs `t` and returns the exception it ended with (none when it succeeded).
  template <class T>
  static std::exception_ptr failure(Task<T> t) {
    try {
      runSync(std::move(t));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  template <class T>
  static std::string apiCode(Task<T> t) {
    try {
      runSync(std::move(t));
    } catch (const ApiError& e) {
      return e.code + "/" + std::to_string(e.status);
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
    return "ok";
  }

  std::unique_ptr<FakeService> fake;
  Cancel cancel;

 private:
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace kovra::test
