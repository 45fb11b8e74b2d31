/*
 * Extends the TLS default database of the process with extra root certificates. installTrust()
 * records the PEM texts and puts a GTlsDatabase subclass in place; the texts are parsed by
 * buildRoots() when something first asks for the roots. The subclass keeps no state of its own:
 * its methods ask the system database first, and chain checks and issuer lookups then fall back to
 * the extra roots. All state sits in one TrustShared behind a mutex, which is held while
 * references are taken and not during verification.
 */
#include "platform/trust.h"

#include <gio/gio.h>

#include <algorithm>

namespace kovra {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Text of nothing but blanks gives an empty string, which pemBlocks() uses to drop blank lines.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace
}  // namespace kovra

// ---------------------------------------------------------------- the database
//
// Verification runs in glib-networking's handshake threads, so everything the
// database reads is behind one mutex; the certificates it hands out are
// referenced copies, so a new set installed meanwhile cannot pull them away.

namespace {

// The vectors usable and roots grow together, so an index means the same certificate in both.
// While built is false both are empty and wanted is still to be parsed.
struct TrustShared {
  GMutex lock;
  std::vector<std::string> wanted;  // as given to installTrust()
  bool built = false;
  std::vector<std::string> usable;         // parsed and kept, normalised
  std::vector<GTlsCertificate*> roots;     // one per usable block
  GTlsDatabase* system = nullptr;          // the backend's own, once asked for
  GTlsDatabase* installed = nullptr;       // ours, while it is the default
};

TrustShared& shared() {
  static TrustShared* s = [] {
    auto* t = new TrustShared;  // reached from TLS threads up to exit: never freed
    g_mutex_init(&t->lock);
    return t;
  }();
  return *s;
}

// GMutex is not recursive: systemDatabase(), extraRoots() and the public functions that lock must
// not be called while a Locker is alive on the same thread.
struct Locker {
  explicit Locker(GMutex* m) : m_(m) { g_mutex_lock(m_); }
  ~Locker() { g_mutex_unlock(m_); }
  GMutex* m_;
};

// Called with the lock held. It leaves wanted alone, so the same set could be built again.
void dropRoots(TrustShared& s) {
  for (auto* c : s.roots) g_object_unref(c);
  s.roots.clear();
  s.usable.clear();
  s.built = false;
}

// Lock held.
void buildRoots(TrustShared& s) {
  if (s.built) return;
  // Set before the loop, so a set with bad entries is parsed and warned about once, not at every
  // handshake.
  s.built = true;
  for (const auto& given : s.wanted) {
    auto blocks = kovra::pemBlocks(given);
    if (blocks.empty()) {
      g_warning("TLS trust: skipped a root that is not a PEM certificate: %.60s", given.c_str());
      continue;
    }
    for (auto& b : blocks) {
      // Compares normalised text, so the same block given with "\r\n" and with "\n" line ends
      // counts once.
      if (std::find(s.usable.begin(), s.usable.end(), b) != s.usable.end()) continue;
      GError* e = nullptr;
      GTlsCertificate* cert = g_tls_certificate_new_from_pem(b.c_str(), -1, &e);
      if (!cert) {
        g_warning("TLS trust: skipped an unusable root certificate: %s", e->message);
        g_error_free(e);
        continue;
      }
      // The reference from the parser passes to s.roots, and dropRoots() releases it.
      s.roots.push_back(cert);
      s.usable.push_back(std::move(b));
    }
  }
}

// The TLS backend's own database (the system store). Asked for through the
// backend itself: once ours is the default, g_tls_backend_get_default_database
// answers with ours. A new reference, or none without TLS support.
GTlsDatabase* systemDatabase() {
  // The database is fetched once and then kept, also across resetTrustForTest(). If the backend
  // gave none, the next call asks again.
  auto& s = shared();
  Locker l(&s.lock);
  if (!s.system) {
    GTlsBackend* backend = g_tls_backend_get_default();
    auto* iface = G_TLS_BACKEND_GET_INTERFACE(backend);
    if (backend && g_tls_backend_supports_tls(backend) && iface->get_default_database)
      s.system = iface->get_default_database(backend);
  }
  return s.system ? G_TLS_DATABASE(g_object_ref(s.system)) : nullptr;
}

// The caller owns one reference per certificate and must pass the list to unrefAll(). Parsing
// happens here, under the lock, on the first call for a set.
std::vector<GTlsCertificate*> extraRoots() {
  auto& s = shared();
  Locker l(&s.lock);
  buildRoots(s);
  std::vector<GTlsCertificate*> out;
  for (auto* c : s.roots) out.push_back(G_TLS_CERTIFICATE(g_object_ref(c)));
  return out;
}

void unrefAll(std::vector<GTlsCertificate*>& certs) {
  for (auto* c : certs) g_object_unref(c);
  certs.clear();
}

}  // namespace

extern "C" {

typedef struct {
  GTlsDatabase parent;
} KovraTrustDb;

typedef struct {
  GTlsDatabaseClass parent_class;
} KovraTrustDbClass;

G_DEFINE_TYPE(KovraTrustDb, kovra_trust_db, G_TYPE_TLS_DATABASE)

static GTlsCertificateFlags kovra_trust_db_verify_chain(
    GTlsDatabase*, GTlsCertificate* chain, const gchar* purpose, GSocketConnectable* identity,
    GTlsInteraction* interaction, GTlsDatabaseVerifyFlags flags, GCancellable* cancellable,
    GError** error) {
  // Stands as the verdict when there is no system database and no extra root matches, so the chain
  // is refused.
  GTlsCertificateFlags result = G_TLS_CERTIFICATE_UNKNOWN_CA;
  if (GTlsDatabase* system = systemDatabase()) {
    GError* e = nullptr;
    result = g_tls_database_verify_chain(system, chain, purpose, identity, interaction, flags,
                                         cancellable, &e);
    g_object_unref(system);
    // A failed check is not the same as an unknown issuer: the error goes to the caller and the
    // extra roots are not tried.
    if (e) {
      g_propagate_error(error, e);
      return result;
    }
    // Any verdict without UNKNOWN_CA is final. A chain the system knows but finds expired is
    // reported as expired and gets no second chance with our roots.
    if (!(result & G_TLS_CERTIFICATE_UNKNOWN_CA)) return result;
  }
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return result;
  // A chain the system does not know: one of our roots may anchor it. The
  // first root that does decides (its verdict still covers the host name and
  // the validity period).
  auto roots = extraRoots();
  for (auto* root : roots) {
    // With two roots where the first answers UNKNOWN_CA and the second EXPIRED, the loop stops at
    // the second and the result is EXPIRED. No flags at all means the chain is accepted. If no
    // root fits, the system's verdict stays.
    GTlsCertificateFlags ours = g_tls_certificate_verify(chain, identity, root);
    if (!(ours & G_TLS_CERTIFICATE_UNKNOWN_CA)) {
      result = ours;
      break;
    }
  }
  unrefAll(roots);
  return result;
}

static GTlsCertificate* kovra_trust_db_lookup_certificate_issuer(
    GTlsDatabase*, GTlsCertificate* certificate, GTlsInteraction* interaction,
    GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  if (GTlsDatabase* system = systemDatabase()) {
    GError* e = nullptr;
    GTlsCertificate* found = g_tls_database_lookup_certificate_issuer(
        system, certificate, interaction, flags, cancellable, &e);
    g_object_unref(system);
    if (found || e) {
      if (e) g_propagate_error(error, e);
      return found;
    }
  }
  gchar* issuer = g_tls_certificate_get_issuer_name(certificate);
  GTlsCertificate* found = nullptr;
  auto roots = extraRoots();
  for (auto* root : roots) {
    gchar* subject = g_tls_certificate_get_subject_name(root);
    // Matches by name alone. Both null checks are needed because g_strcmp0 treats two nulls as
    // equal, which would pair certificates whose names cannot be read.
    const bool match = issuer && subject && g_strcmp0(issuer, subject) == 0;
    g_free(subject);
    if (match) {
      // Takes the caller's own reference before unrefAll() drops the one held by the list.
      found = G_TLS_CERTIFICATE(g_object_ref(root));
      break;
    }
  }
  unrefAll(roots);
  g_free(issuer);
  return found;
}

// Answered by the system database alone; the extra roots do not appear in this list. Null is the
// empty GList.
static GList* kovra_trust_db_lookup_certificates_issued_by(
    GTlsDatabase*, GByteArray* issuer, GTlsInteraction* interaction,
    GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  GTlsDatabase* system = systemDatabase();
  if (!system) return nullptr;
  GList* out = g_tls_database_lookup_certificates_issued_by(system, issuer, interaction, flags,
                                                            cancellable, error);
  g_object_unref(system);
  return out;
}

// Handles are made and resolved by the same system database, so this method and the lookup for a
// handle must keep delegating to the same place.
static gchar* kovra_trust_db_create_certificate_handle(GTlsDatabase*,
                                                       GTlsCertificate* certificate) {
  GTlsDatabase* system = systemDatabase();
  if (!system) return nullptr;
  gchar* out = g_tls_database_create_certificate_handle(system, certificate);
  g_object_unref(system);
  return out;
}

static GTlsCertificate* kovra_trust_db_lookup_certificate_for_handle(
    GTlsDatabase*, const gchar* handle, GTlsInteraction* interaction,
    GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  GTlsDatabase* system = systemDatabase();
  if (!system) return nullptr;
  GTlsCertificate* out = g_tls_database_lookup_certificate_for_handle(
      system, handle, interaction, flags, cancellable, error);
  g_object_unref(system);
  return out;
}

static void kovra_trust_db_class_init(KovraTrustDbClass* klass) {
  GTlsDatabaseClass* db = G_TLS_DATABASE_CLASS(klass);
  db->verify_chain = kovra_trust_db_verify_chain;
  db->lookup_certificate_issuer = kovra_trust_db_lookup_certificate_issuer;
  db->lookup_certificates_issued_by = kovra_trust_db_lookup_certificates_issued_by;
  db->create_certificate_handle = kovra_trust_db_create_certificate_handle;
  db->lookup_certificate_for_handle = kovra_trust_db_lookup_certificate_for_handle;
}

static void kovra_trust_db_init(KovraTrustDb*) {}

}  // extern "C"

namespace kovra {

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
    // Restarts at the inner BEGIN, so a cut-off block is dropped without taking the complete one
    // after it along.
    if (again != std::string::npos && again < end) {
      pos = again;
      continue;
    }
    std::string block(kBegin);
    block += '\n';
    std::string_view body(text.data() + bodyStart, end - bodyStart);
    std::size_t lp = 0;
    // The body "\nAB\r\nCD\n" gives the lines "", "AB", "CD" and "", of which the two non-empty
    // ones are kept. The last piece sets lp to size + 1, which ends the loop.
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

void installTrust(const std::vector<std::string>& extraPemBlocks) {
  auto& s = shared();
  GTlsDatabase* fresh = nullptr;
  {
    Locker l(&s.lock);
    // An unchanged set keeps its parsed roots. The test of s.installed matters for a first call
    // with an empty list, which equals the initial wanted and would otherwise install nothing.
    if (s.installed && s.wanted == extraPemBlocks) return;
    dropRoots(s);
    s.wanted = extraPemBlocks;
    if (!s.installed) {
      fresh = G_TLS_DATABASE(g_object_new(kovra_trust_db_get_type(), nullptr));
      s.installed = fresh;
    }
  }
  // The backend takes a reference of its own; the one from creation stays in s.installed until
  // resetTrustForTest().
  if (fresh) g_tls_backend_set_default_database(g_tls_backend_get_default(), fresh);
}

std::vector<std::string> trustedExtraRoots() {
  auto& s = shared();
  Locker l(&s.lock);
  buildRoots(s);
  return s.usable;
}

bool trustBuilt() {
  auto& s = shared();
  Locker l(&s.lock);
  return s.built;
}

void resetTrustForTest() {
  auto& s = shared();
  GTlsDatabase* ours = nullptr;
  {
    Locker l(&s.lock);
    dropRoots(s);
    s.wanted.clear();
    ours = s.installed;
    s.installed = nullptr;
  }
  // Null makes GLib fall back to the backend's own database. Our reference is dropped after that,
  // once the backend has let go of its own.
  g_tls_backend_set_default_database(g_tls_backend_get_default(), nullptr);
  if (ours) g_object_unref(ours);
}

}  // namespace kovra
