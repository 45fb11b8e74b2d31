// The TLS trust database's cost: installing it (what start-up pays before
// the first frame) and the first verification (what the first TLS handshake
// pays), wall time and heap growth, in a fresh process per run (the
// database is process-wide). Prints min / median / max over the runs.
//
//   build/bench/trust/bench_trust [runs]
#include <gio/gio.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/trust.h"
#include "service/trust_context.h"

using namespace kovra;
using Clk = std::chrono::steady_clock;

namespace {

struct Sample {
  double installMs, installKiB, firstUseMs, firstUseKiB;
};

double ms(Clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double heapKiB() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

Sample once() {
  // A system root, verified through the default database: the first use.
  gchar* text = nullptr;
  g_file_get_contents("/etc/ssl/certs/ca-certificates.crt", &text, nullptr, nullptr);
  const auto blocks = pemBlocks(text ? text : "");
  g_free(text);
  GTlsCertificate* root = blocks.empty() ? nullptr
                                         : g_tls_certificate_new_from_pem(blocks.back().c_str(), -1, nullptr);
  g_tls_backend_get_default();  // loading the TLS module is not the database's cost

  Sample s{};
  double h0 = heapKiB();
  auto t0 = Clk::now();
  installTrust(pemBlocks(kBuiltinRoots));
  s.installMs = ms(Clk::now() - t0);
  s.installKiB = heapKiB() - h0;

  h0 = heapKiB();
  t0 = Clk::now();
  GTlsDatabase* db = g_tls_backend_get_default_database(g_tls_backend_get_default());
  if (db && root)
    g_tls_database_verify_chain(db, root, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, nullptr,
                                nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  s.firstUseMs = ms(Clk::now() - t0);
  s.firstUseKiB = heapKiB() - h0;
  if (db) g_object_unref(db);
  if (root) g_object_unref(root);
  return s;
}

void row(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-26s %9.2f %9.2f %9.2f\n", name, v.front(), v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::vector<Sample> all;
  for (int i = 0; i < runs; ++i) {
    int p[2];
    if (pipe(p) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      Sample s = once();
      if (write(p[1], &s, sizeof s) != sizeof s) _exit(1);
      _exit(0);
    }
    close(p[1]);
    Sample s{};
    const bool ok = read(p[0], &s, sizeof s) == sizeof s;
    close(p[0]);
    waitpid(pid, nullptr, 0);
    if (!ok) return 1;
    all.push_back(s);
  }
  std::printf("%d runs, each in a fresh process        min    median       max\n", runs);
  auto col = [&](double Sample::*m) {
    std::vector<double> v;
    for (const auto& s : all) v.push_back(s.*m);
    return v;
  };
  row("install, ms", col(&Sample::installMs));
  row("install, heap KiB", col(&Sample::installKiB));
  row("first use, ms", col(&Sample::firstUseMs));
  row("first use, heap KiB", col(&Sample::firstUseKiB));
  return 0;
}
