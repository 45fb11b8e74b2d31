// kovra-fake-service: the fake service on its own, with plausible demo data,
// for the demo and the desktop tests. Never installed.
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"
#include "fake_service/standalone.h"
#include "fake_service/test_ca.h"

using namespace kovra::test;

namespace {

// A null array gives an empty list. GLib leaves an option's array null when the option was not
// given, so recordPaths can be passed here unchecked.
std::vector<std::string> strv(gchar** v) {
  std::vector<std::string> out;
  for (gchar** p = v; p && *p; ++p) out.emplace_back(*p);
  return out;
}

// Binds a socket to port 0, which makes the system choose a port, and reads that port back. The
// socket is closed again before returning, because the caller's core has to bind the same port
// itself. Returns 0 when the socket cannot be made or bound.
int freePort(const std::string& address) {
  GSocket* s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* ia = g_inet_address_new_from_string(address.c_str());
  GSocketAddress* sa = g_inet_socket_address_new(ia, 0);
  int port = 0;
  if (s && g_socket_bind(s, sa, FALSE, nullptr)) {
    GSocketAddress* bound = g_socket_get_local_address(s, nullptr);
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
  }
  g_object_unref(sa);
  g_object_unref(ia);
  if (s) g_object_unref(s);
  return port;
}

// The -1 tells GLib to measure the text up to its terminating zero. g_file_set_contents writes a
// temporary file and renames it into place, so a test polling for the ready file finds it either
// absent or complete. A failure is printed here; callers only have to stop.
bool writeText(const std::string& path, const std::string& text) {
  GError* e = nullptr;
  if (!g_file_set_contents(path.c_str(), text.c_str(), -1, &e)) {
    std::fprintf(stderr, "kovra-fake-service: %s\n", e->message);
    g_error_free(e);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The option parser writes straight into these variables. What the command line leaves out keeps
  // the value given here, so a null pointer below means the option was not given.
  gchar** addresses = nullptr;
  gchar** tokens = nullptr;
  gint port = 0, qrPolls = 3, updateBuild = 35, updateMinBuild = 30;
  gboolean tls = FALSE;
  gboolean liveForPlus = FALSE;
  gchar* caDir = nullptr;
  gchar* vpnServer = nullptr;
  gchar* serverCore = nullptr;
  gchar* updatePackage = nullptr;
  gchar* refusal = nullptr;
  gchar* readyFile = nullptr;
  gchar* settingsOut = nullptr;
  gchar* recordFile = nullptr;
  gchar** recordPaths = nullptr;
  GOptionEntry entries[] = {
      {"address", 'a', 0, G_OPTION_ARG_STRING_ARRAY, &addresses, "Listen on ADDRESS (repeatable; default 127.0.0.1)", "ADDRESS"},
      {"port", 'p', 0, G_OPTION_ARG_INT, &port, "Port on every address (default: a free one)", "PORT"},
      {"tls", 0, 0, G_OPTION_ARG_NONE, &tls, "Serve HTTPS with a test authority made now", nullptr},
      {"ca-dir", 0, 0, G_OPTION_ARG_FILENAME, &caDir, "Where the test authority and certificate go (default: a new temporary directory)", "DIR"},
      {"vpn-server", 0, 0, G_OPTION_ARG_STRING, &vpnServer, "HOST:PORT the servers' configurations lead to", "HOST:PORT"},
      {"server-core", 0, 0, G_OPTION_ARG_FILENAME, &serverCore, "Start this core (the stand-in) as the VPN server", "PATH"},
      {"token", 0, 0, G_OPTION_ARG_STRING_ARRAY, &tokens, "Accept TOKEN for the demo account (repeatable)", "TOKEN"},
      {"qr-polls", 0, 0, G_OPTION_ARG_INT, &qrPolls, "QR sign-in is approved at this poll (default 3)", "N"},
      {"update-build", 0, 0, G_OPTION_ARG_INT, &updateBuild, "Build offered by the update manifest (default 35)", "N"},
      {"update-min-build", 0, 0, G_OPTION_ARG_INT, &updateMinBuild, "Lowest supported build (default 30)", "N"},
      {"update-package", 0, 0, G_OPTION_ARG_FILENAME, &updatePackage, "Package served as the update download", "FILE"},
      {"live-for-plus-only", 0, 0, G_OPTION_ARG_NONE, &liveForPlus, "List the live servers only on the Plus tariff", nullptr},
      {"servers-refusal", 0, 0, G_OPTION_ARG_STRING, &refusal, "Answer the server list with this text", "TEXT"},
      {"ready-file", 0, 0, G_OPTION_ARG_FILENAME, &readyFile, "Write what was started (JSON) here once listening", "FILE"},
      {"settings-out", 0, 0, G_OPTION_ARG_FILENAME, &settingsOut, "Write a deployment settings file pointing at this service", "FILE"},
      {"record", 0, 0, G_OPTION_ARG_FILENAME, &recordFile, "Append the requests to the --record-path prefixes here, one JSON line each (method, path, query, body; never headers)", "FILE"},
      {"record-path", 0, 0, G_OPTION_ARG_STRING_ARRAY, &recordPaths, "Record requests whose path starts with PREFIX (repeatable)", "PREFIX"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext* ctx = g_option_context_new("- the fake KOVRA service for the demo and tests");
  g_option_context_set_summary(ctx,
      "Serves the service's web API with a demo account (demo@kovra.example / demo1234,\n"
      "phone code 1234, any 6-digit Telegram code, QR approved after a few polls).\n"
      "A test double: never part of an installation.");
  g_option_context_add_main_entries(ctx, entries, nullptr);
  GError* e = nullptr;
  if (!g_option_context_parse(ctx, &argc, &argv, &e)) {
    std::fprintf(stderr, "kovra-fake-service: %s\n", e->message);
    return 2;
  }
  g_option_context_free(ctx);

  FakeService::Options o;
  if (addresses) o.addresses = strv(addresses);
  o.port = port;
  std::unique_ptr<TestCa> ca;
  std::string caPath;
  try {
    if (tls) {
      std::string dir = caDir ? caDir : "";
      if (dir.empty()) {
        std::string tmpl = std::string(g_get_tmp_dir()) + "/kovra-fake-service-XXXXXX";
        // g_mkdtemp replaces the X characters inside tmpl itself, so afterwards tmpl holds the
        // real directory name; on failure it returns null and dir stays empty.
        dir = g_mkdtemp(tmpl.data()) ? tmpl : "";
      }
      ca = std::make_unique<TestCa>(dir, o.addresses);
      o.tls = std::make_pair(ca->certFile(), ca->keyFile());
      caPath = ca->caFile();
    }
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "kovra-fake-service: %s\n", ex.what());
    return 1;
  }

  // The VPN server: a core of our own, or one given.
  GPid corePid = 0;
  std::string server = vpnServer ? vpnServer : "";
  std::string coreDir;
  if (serverCore) {
    int corePort = freePort("127.0.0.1");
    std::string tmpl = std::string(g_get_tmp_dir()) + "/kovra-server-core-XXXXXX";
    coreDir = g_mkdtemp(tmpl.data()) ? tmpl : "";
    // A minimal core configuration: an HTTP proxy on loopback whose only outbound, freedom, sends
    // traffic straight on to its destination.
    nlohmann::ordered_json cfg = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds", {{{"tag", "in"}, {"listen", "127.0.0.1"}, {"port", corePort}, {"protocol", "http"}}}},
        {"outbounds", {{{"tag", "direct"}, {"protocol", "freedom"}}}}};
    std::string cfgPath = coreDir + "/server.json";
    if (coreDir.empty() || !writeText(cfgPath, cfg.dump(2))) return 1;
    g_chmod(cfgPath.c_str(), 0600);
    const char* args[] = {serverCore, "run", "-c", cfgPath.c_str(), nullptr};
    // Started without a shell, so the argument list needs its closing null. G_SPAWN_DEFAULT leaves
    // reaping to GLib, which is why no child watch is set up and the end of main only has to kill
    // the process.
    if (!g_spawn_async(coreDir.c_str(), const_cast<char**>(args), nullptr, G_SPAWN_DEFAULT, nullptr,
                       nullptr, &corePid, &e)) {
      std::fprintf(stderr, "kovra-fake-service: cannot start %s: %s\n", serverCore, e->message);
      return 1;
    }
    server = "127.0.0.1:" + std::to_string(corePort);
  }

  std::unique_ptr<FakeService> service;
  try {
    service = std::make_unique<FakeService>(o);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "kovra-fake-service: %s\n", ex.what());
    // The core was started before the service, so returning without this kill would leave it
    // running with nothing to stop it.
    if (corePid) kill(corePid, SIGKILL);
    return 1;
  }
  StandaloneOptions so;
  // Set only when there is a value, so that otherwise the default of StandaloneOptions stands; the
  // ready file below reports so.vpnServer, whichever it came from.
  if (!server.empty()) so.vpnServer = server;
  so.qrApproveAfter = qrPolls;
  so.updateBuild = updateBuild;
  so.updateMinBuild = updateMinBuild;
  if (updatePackage) so.updatePackage = updatePackage;
  if (tokens) so.tokens = strv(tokens);
  if (refusal) so.serversRefusal = refusal;
  so.liveForPlusOnly = liveForPlus;
  service->enableStandalone(so);
  // What the program asked, for the tests that check the exact requests: the
  // paths named are appended to the record file as they arrive. Headers (the
  // session token) never go in.
  FILE* record = nullptr;
  if (recordFile) {
    record = std::fopen(recordFile, "a");
    if (!record) {
      std::fprintf(stderr, "kovra-fake-service: cannot write %s\n", recordFile);
      return 1;
    }
  }
  // Without --record-path this is empty, the prefix test below then matches nothing, and --record
  // alone leaves the file without new lines.
  const std::vector<std::string> recorded = strv(recordPaths);
  FakeService* s = service.get();
  // The callback holds a bare pointer to the service, which owns the callback in turn, and a copy
  // of the prefixes. It also holds the record file, so the file has to stay open as long as the
  // service lives.
  service->setLog([s, record, recorded](const std::string& method, const std::string& path, int status) {
    std::printf("%s %s -> %d\n", method.c_str(), path.c_str(), status);
    std::fflush(stdout);
    // The request just answered is the last one kept; nothing else here
    // reads them, so they are let go (a long demo would pile them up).
    std::vector<FakeRequest> kept = s->requests();
    s->clearRequests();
    if (!record || kept.empty()) return;
    const FakeRequest& r = kept.back();
    // rfind(prefix, 0) looks at position 0 only, so this is a starts-with test: the prefix
    // /api/web/news takes /api/web/news/read as well.
    if (std::none_of(recorded.begin(), recorded.end(),
                     [&](const std::string& prefix) { return r.path.rfind(prefix, 0) == 0; }))
      return;
    nlohmann::ordered_json line = {{"method", r.method}, {"path", r.path}, {"query", r.query}, {"status", status}};
    // Parsed with exceptions off: a body that is not JSON comes back as discarded and is recorded
    // as a plain string. An empty body, as on a GET, takes that path and becomes "".
    nlohmann::ordered_json body = nlohmann::ordered_json::parse(r.body, nullptr, false);
    if (body.is_discarded()) line["body"] = r.body;
    else line["body"] = body;
    // The -1 indent keeps each record on one line. The replace handler matters for raw bodies:
    // dump() would otherwise throw on bytes that are not valid UTF-8.
    std::fprintf(record, "%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(record);
  });

  // The port is asked of the service, not taken from o.port, which is 0 when the system was left
  // to choose.
  nlohmann::ordered_json ready = {{"scheme", tls ? "https" : "http"},
                                  {"addresses", o.addresses},
                                  {"port", service->port()},
                                  {"url", service->url("")},
                                  {"ca_file", caPath},
                                  {"vpn_server", so.vpnServer},
                                  {"server_core_pid", corePid},
                                  {"demo_email", Standalone::kDemoEmail},
                                  {"demo_password", Standalone::kDemoPassword}};
  nlohmann::ordered_json settings = {{"api_hosts", o.addresses},
                                     {"api_port", service->port()},
                                     {"hosts_list_url", service->url("/orvik-app/hosts.json")},
                                     {"account_site_host", o.addresses.front()},
                                     {"update_manifest_url", service->url("/app/version.json")}};
  if (settingsOut && !writeText(settingsOut, settings.dump(2) + "\n")) return 1;
  // Written after the settings file, so a script that waits for the ready file finds the settings
  // in place too.
  if (readyFile && !writeText(readyFile, ready.dump(2) + "\n")) return 1;

  std::printf("kovra-fake-service: listening on %s", service->url("").c_str());
  for (std::size_t i = 1; i < o.addresses.size(); ++i) std::printf(", %s", o.addresses[i].c_str());
  std::printf("\n");
  if (!caPath.empty()) std::printf("kovra-fake-service: test authority %s\n", caPath.c_str());
  std::printf("kovra-fake-service: VPN server %s%s\n", so.vpnServer.c_str(), corePid ? " (started)" : "");
  std::printf("kovra-fake-service: demo account %s / %s\n", Standalone::kDemoEmail, Standalone::kDemoPassword);
  // Into a pipe or file stdout is buffered in blocks, and without this flush the lines above could
  // stay unseen while the loop runs.
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer l) {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  };
  // g_unix_signal_add runs quit from the main loop and not inside a signal handler, so Ctrl-C and
  // a plain kill both lead to the cleanup below.
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // The service goes first because its log callback writes to the record file, which is closed
  // next.
  service.reset();
  if (record) std::fclose(record);
  if (corePid) {
    kill(corePid, SIGKILL);
    g_spawn_close_pid(corePid);
  }
  if (!coreDir.empty()) {
    g_unlink((coreDir + "/server.json").c_str());
    g_rmdir(coreDir.c_str());
  }
  return 0;
}
