/*
 * Makes a throwaway certificate authority and a server certificate signed by it, by running the
 * openssl command in a chosen directory. The constructor writes the extension file, the authority
 * and the server's signing request; the signing step reads all of these, so it comes last.
 * shared() does this once, on first use, in a temporary directory, and later callers get the same
 * object.
 */
#include "fake_service/test_ca.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <stdexcept>

namespace kovra::test {

namespace {

// Blocks until the command ends. `argv` needs at least two entries, since the failure message
// quotes argv[1]; relative file names in it resolve against `cwd`.
void run(const std::vector<std::string>& argv, const std::string& cwd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* err = nullptr;
  gint status = 0;
  GError* e = nullptr;
  if (!g_spawn_sync(cwd.c_str(), args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                    nullptr, &err, &status, &e)) {
    std::string msg = std::string("cannot run openssl: ") + e->message;
    g_error_free(e);
    throw std::runtime_error(msg);
  }
  std::string errText = err ? err : "";
  g_free(err);
  // A successful spawn says only that the command ran; its exit status is judged here.
  if (!g_spawn_check_wait_status(status, nullptr))
    throw std::runtime_error("openssl " + argv[1] + " failed: " + errText);
}

bool isIPv4(const std::string& s) {
  GInetAddress* a = g_inet_address_new_from_string(s.c_str());
  if (!a) return false;
  bool v4 = g_inet_address_get_family(a) == G_SOCKET_FAMILY_IPV4;
  g_object_unref(a);
  return v4;
}

}  // namespace

TestCa::TestCa(std::string dir, const std::vector<std::string>& names) : dir_(std::move(dir)) {
  g_mkdir_with_parents(dir_.c_str(), 0700);
  std::string san = "DNS:localhost";
  for (int i = 1; i <= 8; ++i) san += ",IP:127.0.0." + std::to_string(i);
  for (const auto& n : names) san += (isIPv4(n) ? ",IP:" : ",DNS:") + n;
  const std::string ext = "basicConstraints=CA:FALSE\n"
                          "keyUsage=critical,digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n"
                          "subjectAltName=" + san + "\n";
  if (!g_file_set_contents((dir_ + "/server.ext").c_str(), ext.c_str(), -1, nullptr))
    throw std::runtime_error("cannot write " + dir_ + "/server.ext");

  // -nodes leaves the keys unencrypted, so openssl doesn't stop to ask for a passphrase.
  const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                    "-nodes"};
  std::vector<std::string> ca{"openssl", "req", "-x509"};
  ca.insert(ca.end(), ec.begin(), ec.end());
  ca.insert(ca.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj",
                       "/O=KOVRA tests/CN=KOVRA test CA", "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"});
  run(ca, dir_);
  std::vector<std::string> req{"openssl", "req"};
  req.insert(req.end(), ec.begin(), ec.end());
  req.insert(req.end(), {"-keyout", "key.pem", "-out", "server.csr", "-subj",
                         "/O=KOVRA tests/CN=kovra fake service"});
  run(req, dir_);
  // The request carries no host names; they enter the certificate through server.ext.
  run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
       "-CAcreateserial", "-out", "cert.pem", "-days", "30", "-extfile", "server.ext"},
      dir_);
  g_chmod((dir_ + "/ca.key").c_str(), 0600);
  g_chmod((dir_ + "/key.pem").c_str(), 0600);
}

const TestCa& TestCa::shared() {
  static const TestCa* ca = [] {
    const char* base = g_getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kovra-test-ca-XXXXXX";
    char* made = g_mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("cannot create " + tmpl);
    // Static, so the captureless exit handler can reach it; registered after this construction,
    // the handler runs before the string is destroyed.
    static std::string dir = made;
    std::atexit([] {
      const char* argv[] = {"rm", "-rf", "--", dir.c_str(), nullptr};
      g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    return new TestCa(dir);
  }();
  return *ca;
}

std::string TestCa::caPem() const {
  gchar* text = nullptr;
  if (!g_file_get_contents(caFile().c_str(), &text, nullptr, nullptr))
    throw std::runtime_error("cannot read " + caFile());
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace kovra::test
