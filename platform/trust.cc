#include "platform/trust.h"

#include <gio/gio.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/paths.h"

namespace kovra {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
constexpr const char* kFallbackBundle = "/etc/ssl/certs/ca-certificates.crt";

struct TrustState {
  std::string systemFile;         // decided once, before we install anything
  std::set<std::string> current;  // extra blocks of the installed database
  std::string installedFile;
  bool installed = false;
};

TrustState& state() {
  static TrustState s;
  return s;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::string readWhole(const std::string& path) {
  gchar* data = nullptr;
  gsize len = 0;
  GError* e = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &len, &e)) {
    std::string msg = "cannot read the system certificate bundle " + path + ": " + e->message;
    g_error_free(e);
    throw std::runtime_error(msg);
  }
  std::string out(data, len);
  g_free(data);
  return out;
}

std::string findSystemFile() {
  // The backend's own default database names its file when it is a file
  // database; GnuTLS's usually is not (it reads the compiled-in system
  // store), and on Debian that store is the fallback file.
  GTlsBackend* backend = g_tls_backend_get_default();
  if (backend && g_tls_backend_supports_tls(backend)) {
    GTlsDatabase* db = g_tls_backend_get_default_database(backend);
    if (db && G_IS_TLS_FILE_DATABASE(db)) {
      gchar* anchors = nullptr;
      g_object_get(db, "anchors", &anchors, nullptr);
      std::string file = anchors ? anchors : "";
      g_free(anchors);
      g_object_unref(db);
      if (!file.empty()) return file;
    } else if (db) {
      g_object_unref(db);
    }
  }
  return kFallbackBundle;
}

}  // namespace

std::vector<std::string> pemBlocks(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    auto begin = text.find(kBegin, pos);
    if (begin == std::string::npos) break;
    auto bodyStart = begin + kBegin.size();
    auto end = text.find(kEnd, bodyStart);
    if (end == std::string::npos) break;
    // A second BEGIN before the END means the first block was cut off.
    auto again = text.find(kBegin, bodyStart);
    if (again != std::string::npos && again < end) {
      pos = again;
      continue;
    }
    std::string block(kBegin);
    block += '\n';
    std::string_view body(text.data() + bodyStart, end - bodyStart);
    std::size_t lp = 0;
    while (lp <= body.size()) {
      auto nl = body.find('\n', lp);
      if (nl == std::string_view::npos) nl = body.size();
      std::string line = trim(body.substr(lp, nl - lp));
      if (!line.empty()) block += line + '\n';
      lp = nl + 1;
    }
    block += kEnd;
    block += '\n';
    out.push_back(std::move(block));
    pos = end + kEnd.size();
  }
  return out;
}

std::string systemTrustFile() {
  auto& s = state();
  if (s.systemFile.empty()) s.systemFile = findSystemFile();
  return s.systemFile;
}

std::string installedTrustFile() { return state().installedFile; }

void installTrust(const std::vector<std::string>& extraPemBlocks) {
  auto& s = state();
  const std::string systemFile = systemTrustFile();
  std::string system = readWhole(systemFile);
  auto systemBlocks = pemBlocks(system);
  if (systemBlocks.empty()) {
    throw std::runtime_error("the system certificate bundle " + systemFile +
                             " holds no certificates");
  }
  std::set<std::string> known(systemBlocks.begin(), systemBlocks.end());

  std::vector<std::string> extra;
  std::set<std::string> extraSet;
  for (const auto& given : extraPemBlocks) {
    auto blocks = pemBlocks(given);
    if (blocks.empty()) throw std::runtime_error("not a PEM certificate: " + given.substr(0, 80));
    for (auto& b : blocks) {
      if (known.count(b) || extraSet.count(b)) continue;
      GError* e = nullptr;
      GTlsCertificate* cert = g_tls_certificate_new_from_pem(b.c_str(), -1, &e);
      if (!cert) {
        std::string msg = std::string("not a usable certificate: ") + e->message;
        g_error_free(e);
        throw std::runtime_error(msg);
      }
      g_object_unref(cert);
      extraSet.insert(b);
      extra.push_back(std::move(b));
    }
  }
  if (s.installed && extraSet == s.current) return;

  std::string bundle = std::move(system);
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  for (const auto& b : extra) bundle += b;

  // GnuTLS reads the file again for every handshake, so it has to stay where
  // it is for as long as the database is in use. Naming it after its content
  // lets several instances of the program share it without ever changing a
  // file another one still reads.
  const std::string dir = privateTempDir();
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                           reinterpret_cast<const guchar*>(bundle.data()),
                                           bundle.size());
  const std::string path = dir + "/trust-" + std::string(sum).substr(0, 16) + ".pem";
  g_free(sum);
  writeFileAtomic(path, bundle, 0600);
  GError* e = nullptr;
  GTlsDatabase* db = g_tls_file_database_new(path.c_str(), &e);
  if (!db) {
    std::string msg = "cannot load the certificate bundle " + path + ": " + e->message;
    g_error_free(e);
    throw std::runtime_error(msg);
  }
  g_tls_backend_set_default_database(g_tls_backend_get_default(), db);
  g_object_unref(db);
  s.current = std::move(extraSet);
  s.installedFile = path;
  s.installed = true;
}

void resetTrustForTest() {
  auto& s = state();
  g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
  s.current.clear();
  s.installedFile.clear();
  s.installed = false;
}

}  // namespace kovra
