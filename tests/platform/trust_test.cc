#include "platform/trust.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "async/async.h"
#include "net_test_servers.h"
#include "net_test_tls.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "test_support.h"

namespace kovra {
namespace {

using test::CountingProxy;
using test::LoopbackHttpServer;

const char* kBlockA =
    "-----BEGIN CERTIFICATE-----\n"
    "QUFB\n"
    "QkJC\n"
    "-----END CERTIFICATE-----\n";
const char* kBlockB =
    "-----BEGIN CERTIFICATE-----\n"
    "Q0ND\n"
    "-----END CERTIFICATE-----\n";

TEST(PemBlocks, FindsEveryCompleteBlock) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"no blocks", "just text", {}},
      {"one", kBlockA, {kBlockA}},
      {"text around and between",
       std::string("# ISRG Root X1\n") + kBlockA + "\nsubject=foo\n" + kBlockB + "trailer",
       {kBlockA, kBlockB}},
      {"CRLF, indentation and no final line end",
       "  -----BEGIN CERTIFICATE-----\r\n   QUFB\r\n\tQkJC  \r\n\r\n-----END CERTIFICATE-----",
       {kBlockA}},
      {"all on one line", "-----BEGIN CERTIFICATE-----Q0ND-----END CERTIFICATE-----", {kBlockB}},
      {"BEGIN without END", std::string(kBlockA) + "-----BEGIN CERTIFICATE-----\nQUFB\n", {kBlockA}},
      {"a cut-off block before a whole one",
       std::string("-----BEGIN CERTIFICATE-----\nQUFB\n") + kBlockB,
       {kBlockB}},
      {"other PEM kinds are not certificates",
       "-----BEGIN PRIVATE KEY-----\nQUFB\n-----END PRIVATE KEY-----\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pemBlocks(c.text), c.want) << c.name;
  }
}

GObj<GTlsDatabase> defaultDatabase() {
  return GObj<GTlsDatabase>::adopt(g_tls_backend_get_default_database(g_tls_backend_get_default()));
}

GTlsCertificateFlags verify(GTlsDatabase* db, const std::string& pem) {
  auto cert = GObj<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr));
  if (!cert) return G_TLS_CERTIFICATE_GENERIC_ERROR;
  return g_tls_database_verify_chain(db, cert.get(), G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                     nullptr, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
}

class TrustTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    g_mkdir(((*dir) / "a").c_str(), 0700);
    g_mkdir(((*dir) / "b").c_str(), 0700);
    ca = new test::TestCa(test::makeTestCa((*dir) / "a", "Kovra Test CA"));
    otherCa = new test::TestCa(test::makeTestCa((*dir) / "b", "Kovra Other CA"));
  }
  static void TearDownTestSuite() {
    delete otherCa;
    delete ca;
    delete dir;
  }
  void TearDown() override { resetTrustForTest(); }

  static test::TempDir* dir;
  static test::TestCa* ca;
  static test::TestCa* otherCa;
  Cancel cancel;
};
test::TempDir* TrustTest::dir = nullptr;
test::TestCa* TrustTest::ca = nullptr;
test::TestCa* TrustTest::otherCa = nullptr;

Task<int> statusOf(HttpClient& client, std::string url, Cancel c) {
  auto r = co_await client.get(std::move(url), c);
  co_await r.drain(c);
  co_return r.status;
}

TEST_F(TrustTest, ExtraRootMakesItsServersTrusted) {
  GTlsCertificate* cert = ca->serverCertificate();
  LoopbackHttpServer server(cert);
  g_object_unref(cert);
  server.on("/", [](SoupServerMessage* m) { LoopbackHttpServer::reply(m, 200, "secure"); });

  HttpClient early;  // made before the roots are installed
  try {
    runSync(statusOf(early, server.url("/"), cancel));
    FAIL() << "an unknown CA was trusted";
  } catch (const GioError& e) {
    EXPECT_EQ(e.domain, G_TLS_ERROR) << e.what();
    EXPECT_TRUE(e.isNetworkFailure()) << e.what();
  }

  installTrust({ca->caPem});

  HttpClient direct;
  EXPECT_EQ(runSync(statusOf(direct, server.url("/"), cancel)), 200);
  EXPECT_EQ(runSync(statusOf(early, server.url("/"), cancel)), 200);

  // Through a proxy the TLS session runs inside the tunnel, against the same
  // trust.
  CountingProxy proxy;
  HttpClientOptions viaProxy;
  viaProxy.proxy = proxy.url();
  HttpClient tunnelled(viaProxy);
  EXPECT_EQ(runSync(statusOf(tunnelled, server.url("/"), cancel)), 200);
  EXPECT_EQ(proxy.targets(),
            std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(server.port())});

  // Other unknown CAs stay untrusted.
  GTlsCertificate* otherCert = otherCa->serverCertificate();
  LoopbackHttpServer other(otherCert);
  g_object_unref(otherCert);
  try {
    runSync(statusOf(direct, other.url("/"), cancel));
    FAIL() << "a CA that was never installed is trusted";
  } catch (const std::exception& e) {
    EXPECT_TRUE(isNetworkFailure(e)) << e.what();
  }
}

TEST_F(TrustTest, SystemRootsStayTrusted) {
  const auto systemBlocks = pemBlocks(test::readFile("/etc/ssl/certs/ca-certificates.crt"));
  ASSERT_GT(systemBlocks.size(), 10u);

  // A system root that the system's own database accepts …
  auto systemDb = defaultDatabase();
  std::string root;
  for (const auto& b : systemBlocks) {
    if (verify(systemDb.get(), b) == 0) {
      root = b;
      break;
    }
  }
  ASSERT_FALSE(root.empty()) << "no system root verifies";
  EXPECT_NE(verify(systemDb.get(), ca->caPem), 0);

  installTrust({ca->caPem});

  // … is still accepted, next to ours.
  auto ours = defaultDatabase();
  EXPECT_NE(ours.get(), systemDb.get());
  EXPECT_EQ(verify(ours.get(), root), 0);
  EXPECT_EQ(verify(ours.get(), ca->caPem), 0);
  EXPECT_NE(verify(ours.get(), otherCa->caPem), 0);
}

TEST_F(TrustTest, NothingIsParsedBeforeTheFirstHandshake) {
  GTlsCertificate* cert = ca->serverCertificate();
  LoopbackHttpServer server(cert);
  g_object_unref(cert);
  server.on("/", [](SoupServerMessage* m) { LoopbackHttpServer::reply(m, 200, "secure"); });

  installTrust({ca->caPem});
  EXPECT_FALSE(trustBuilt());
  HttpClient client;
  EXPECT_EQ(runSync(statusOf(client, server.url("/"), cancel)), 200);
  EXPECT_TRUE(trustBuilt());

  // The same set again is not parsed again; another set is, at its first use.
  installTrust({ca->caPem});
  EXPECT_TRUE(trustBuilt());
  installTrust({otherCa->caPem});
  EXPECT_FALSE(trustBuilt());
  HttpClient again;
  EXPECT_THROW(runSync(statusOf(again, server.url("/"), cancel)), GioError);
  EXPECT_TRUE(trustBuilt());
  EXPECT_EQ(verify(defaultDatabase().get(), otherCa->caPem), 0);
}

TEST_F(TrustTest, TrustSurvivesATemporaryFolderCleanup) {
  GTlsCertificate* cert = ca->serverCertificate();
  LoopbackHttpServer server(cert);
  g_object_unref(cert);
  server.on("/", [](SoupServerMessage* m) { LoopbackHttpServer::reply(m, 200, "secure"); });

  auto tmp = std::make_unique<test::TempDir>();
  const std::string tmpPath = tmp->path();
  test::ScopedEnv env({{"TMPDIR", tmpPath}});
  installTrust({ca->caPem});
  HttpClient first;
  EXPECT_EQ(runSync(statusOf(first, server.url("/"), cancel)), 200);

  // Nothing was written there, and a temp cleaner taking the whole folder
  // away changes nothing for new connections.
  GDir* d = g_dir_open(tmpPath.c_str(), 0, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(g_dir_read_name(d), nullptr);
  g_dir_close(d);
  tmp.reset();
  ASSERT_FALSE(g_file_test(tmpPath.c_str(), G_FILE_TEST_EXISTS));
  HttpClient second;
  EXPECT_EQ(runSync(statusOf(second, server.url("/"), cancel)), 200);
  EXPECT_EQ(runSync(statusOf(first, server.url("/"), cancel)), 200);
}

TEST_F(TrustTest, UnusableRootsAreSkippedAndTheOthersCount) {
  const std::string notPem = "no certificate here";
  const std::string notCert =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";
  // The same root written with CRLF line ends counts once.
  std::string crlf = ca->caPem;
  for (std::size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2) crlf.replace(p, 1, "\r\n");

  installTrust({notPem, notCert, ca->caPem, crlf, otherCa->caPem});
  EXPECT_EQ(trustedExtraRoots(),
            (std::vector<std::string>{pemBlocks(ca->caPem)[0], pemBlocks(otherCa->caPem)[0]}));
  auto db = defaultDatabase();
  EXPECT_EQ(verify(db.get(), ca->caPem), 0);
  EXPECT_EQ(verify(db.get(), otherCa->caPem), 0);

  // A bundle with a broken block in the middle keeps the good ones around it.
  installTrust({ca->caPem + notCert + otherCa->caPem});
  EXPECT_EQ(trustedExtraRoots().size(), 2u);
}

}  // namespace
}  // namespace kovra

int main(int argc, char** argv) {
  // A temporary folder of this run, which one test empties as a temp cleaner
  // would. GLib reads TMPDIR once, so set it first.
  kovra::test::TempDir tmp;
  g_setenv("TMPDIR", tmp.path().c_str(), TRUE);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
