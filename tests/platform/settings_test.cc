// Deployment settings: defaults, files, the environment override, bad files.
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "test_support.h"

namespace kovra {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Settings::resetForTest(); }
  void TearDown() override { Settings::resetForTest(); }
  test::TempDir dir;
  test::ScopedEnv noOverride{{"KOVRA_SETTINGS", std::nullopt}};
};

TEST_F(SettingsTest, DefaultsArePublicProbesAndFictionalServiceHosts) {
  Settings s = Settings::defaults();
  ASSERT_EQ(s.apiHosts.size(), 2u);
  for (const auto& h : s.apiHosts) EXPECT_TRUE(h.ends_with(".example")) << h;
  EXPECT_EQ(s.accountSiteHost, s.apiHosts.front());
  EXPECT_EQ(s.apiPort, 443);
  ASSERT_EQ(s.probeUrls.size(), 2u);
  for (const auto& u : s.probeUrls) {
    EXPECT_TRUE(u.starts_with("https://")) << u;
    EXPECT_TRUE(u.ends_with("/generate_204")) << u;
  }
  EXPECT_NE(s.probeUrls[0], s.probeUrls[1]);
  EXPECT_EQ(s.latencyProbePort, 80);
  EXPECT_TRUE(s.botLink.starts_with("https://t.me/"));
  EXPECT_TRUE(s.supportLink.starts_with("https://t.me/"));
  EXPECT_TRUE(s.exitAddresses.empty());
  EXPECT_EQ(s.updateManifestUrl, "");
}

TEST_F(SettingsTest, TheShippedFileHoldsExactlyTheDefaults) {
  const std::string shipped = test::sourceDir() + "/data/settings.json";
  EXPECT_EQ(Settings::load(shipped), Settings::defaults());
  EXPECT_EQ(nlohmann::ordered_json::parse(test::readFile(shipped)), Settings::defaults().toJson());
}

TEST_F(SettingsTest, ToJsonKeepsItsOrderAndRoundTrips) {
  Settings s = Settings::defaults();
  s.exitAddresses = {{"203.0.113.7", "DE"}};
  auto j = s.toJson();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"api_hosts", "api_port", "hosts_list_url", "probe_urls",
                                            "latency_probe_host", "latency_probe_port", "trace_url",
                                            "bot_link", "support_link", "account_site_host",
                                            "exit_addresses", "update_manifest_url"}));
  EXPECT_EQ(Settings::fromJson(nlohmann::json::parse(j.dump()), "x"), s);
}

TEST_F(SettingsTest, MembersMissingFromAFileKeepTheirDefaults) {
  test::writeFile(dir / "s.json", R"({"api_hosts": ["127.0.0.1", "127.0.0.2"], "api_port": 18443,
      "exit_addresses": {"198.51.100.4": "nl"}, "unknown_member": [1]})");
  Settings s = Settings::load(dir / "s.json");
  EXPECT_EQ(s.apiHosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(s.apiPort, 18443);
  EXPECT_EQ(s.exitAddresses, (std::map<std::string, std::string>{{"198.51.100.4", "NL"}}));
  // Follows the first host unless given.
  EXPECT_EQ(s.accountSiteHost, "127.0.0.1");
  Settings d = Settings::defaults();
  EXPECT_EQ(s.probeUrls, d.probeUrls);
  EXPECT_EQ(s.traceUrl, d.traceUrl);
  EXPECT_EQ(s.botLink, d.botLink);
}

TEST_F(SettingsTest, ABadFileNamesTheFileAndTheMember) {
  struct Case {
    const char* text;
    const char* member;  // "" when the whole file is at fault
  } cases[] = {
      {"{not json", ""},
      {"[1, 2]", ""},
      {R"({"api_hosts": "a.example"})", "api_hosts"},
      {R"({"api_hosts": []})", "api_hosts"},
      {R"({"api_hosts": ["a.example", 5]})", "api_hosts"},
      {R"({"api_hosts": ["https://a.example/"]})", "api_hosts"},
      {R"({"api_port": "443"})", "api_port"},
      {R"({"api_port": 0})", "api_port"},
      {R"({"api_port": 70000})", "api_port"},
      {R"({"api_port": 44.3})", "api_port"},
      {R"({"hosts_list_url": "not a url"})", "hosts_list_url"},
      {R"({"hosts_list_url": "ftp://h.example/x"})", "hosts_list_url"},
      {R"({"probe_urls": ["https://a.example/generate_204"]})", "probe_urls"},
      {R"({"probe_urls": ["https://a.example/generate_204", "//nohost"]})", "probe_urls"},
      {R"({"latency_probe_host": "a b"})", "latency_probe_host"},
      {R"({"latency_probe_port": -1})", "latency_probe_port"},
      {R"({"trace_url": 1})", "trace_url"},
      {R"({"bot_link": "tg://resolve"})", "bot_link"},
      {R"({"support_link": null})", "support_link"},
      {R"({"account_site_host": ""})", "account_site_host"},
      {R"({"exit_addresses": []})", "exit_addresses"},
      {R"({"exit_addresses": {"not-an-ip": "DE"}})", "exit_addresses"},
      {R"({"exit_addresses": {"1.2.3.4": "DEU"}})", "exit_addresses"},
      {R"({"exit_addresses": {"1.2.3.4": 49}})", "exit_addresses"},
      {R"({"update_manifest_url": "file:///etc/passwd"})", "update_manifest_url"},
  };
  const std::string path = dir / "settings.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::writeFile(path, c.text);
    try {
      Settings::load(path);
      FAIL() << "accepted";
    } catch (const SettingsError& e) {
      std::string msg = e.what();
      EXPECT_EQ(msg.rfind(path + ": ", 0), 0u) << msg;
      if (*c.member) {
        EXPECT_NE(msg.find(std::string(": ") + c.member + ": "), std::string::npos) << msg;
      }
    }
  }
  try {
    Settings::load(dir / "missing.json");
    FAIL() << "accepted a missing file";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "missing.json"), std::string::npos);
  }
}

TEST_F(SettingsTest, APortOutOfRangeIsQuotedAsWritten) {
  const char* numbers[] = {"70000", "4294967296", "18446744073709551615", "99999999999999999999",
                           "-9223372036854775809", "1e30"};
  const std::string path = dir / "settings.json";
  for (const char* n : numbers) {
    SCOPED_TRACE(n);
    test::writeFile(path, std::string("{\"api_port\":  ") + n + " }");
    try {
      Settings::load(path);
      FAIL() << "accepted";
    } catch (const SettingsError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": api_port: port out of range: " + n);
    }
  }
}

TEST_F(SettingsTest, AHugeFileIsRefusedWithoutReadingItWhole) {
  const std::string path = dir / "settings.json";
  // Valid JSON, padded past the limit.
  test::writeFile(path, "{\"api_port\": 443" + std::string(Settings::kMaxFileSize, ' ') + "}");
  try {
    Settings::load(path);
    FAIL() << "accepted";
  } catch (const SettingsError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": larger than 1024 KiB; not a settings file");
  }
  // Just under the limit still loads.
  test::writeFile(path, "{\"api_port\": 443" + std::string(Settings::kMaxFileSize - 20, ' ') + "}");
  EXPECT_EQ(Settings::load(path).apiPort, 443);
}

TEST_F(SettingsTest, TheEnvironmentNamesTheFileThatGetLoads) {
  test::writeFile(dir / "s.json", R"({"api_port": 8443, "update_manifest_url": "http://127.0.0.1:9/m.json"})");
  test::ScopedEnv env({{"KOVRA_SETTINGS", dir / "s.json"}});
  EXPECT_EQ(Settings::sourcePath(), dir / "s.json");
  EXPECT_EQ(Settings::get().apiPort, 8443);
  EXPECT_EQ(Settings::get().updateManifestUrl, "http://127.0.0.1:9/m.json");
  // Loaded once: a later change of the file is not seen until a reset.
  test::writeFile(dir / "s.json", R"({"api_port": 9443})");
  EXPECT_EQ(Settings::get().apiPort, 8443);
  Settings::resetForTest();
  EXPECT_EQ(Settings::get().apiPort, 9443);

  Settings::resetForTest();
  test::writeFile(dir / "s.json", R"({"api_port": true})");
  EXPECT_THROW(Settings::get(), SettingsError);
}

TEST_F(SettingsTest, WithoutAFileGetGivesTheDefaultsAndTestsCanReplaceThem) {
  const std::string beside = exeDir() + "/data/settings.json";
  if (test::fileExists(beside)) GTEST_SKIP() << beside << " exists";
  EXPECT_EQ(Settings::sourcePath(), "");
  EXPECT_EQ(Settings::get(), Settings::defaults());
  Settings mine;
  mine.apiHosts = {"127.0.0.3"};
  Settings::setForTest(mine);
  EXPECT_EQ(Settings::get().apiHosts, mine.apiHosts);
}

TEST_F(SettingsTest, AFileBesideTheExecutableIsUsed) {
  const std::string data = exeDir() + "/data";
  const std::string beside = data + "/settings.json";
  if (test::fileExists(beside)) GTEST_SKIP() << beside << " exists";
  ensureDir(data, 0755);
  test::writeFile(beside, R"({"latency_probe_port": 8080})");
  EXPECT_EQ(Settings::sourcePath(), beside);
  EXPECT_EQ(Settings::get().latencyProbePort, 8080);
  ::unlink(beside.c_str());
  ::rmdir(data.c_str());
}

}  // namespace
}  // namespace kovra
