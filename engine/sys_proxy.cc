#include "engine/sys_proxy.h"

#include <glib.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/cancel.h"
#include "engine/core_config.h"
#include "platform/core_paths.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_wide.h"

namespace kovra {

namespace {

using J = nlohmann::ordered_json;

const char* kGroup = "Proxy Settings";

const std::pair<const char*, const char*> kGnomeKeys[] = {
    {"org.gnome.system.proxy", "mode"},
    {"org.gnome.system.proxy", "ignore-hosts"},
    {"org.gnome.system.proxy.http", "host"},
    {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"},
    {"org.gnome.system.proxy.https", "port"},
    {"org.gnome.system.proxy.socks", "host"},
    {"org.gnome.system.proxy.socks", "port"},
};
const char* kKdeKeys[] = {"ProxyType", "httpProxy", "httpsProxy", "socksProxy"};

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

std::string home() {
  const char* h = g_getenv("HOME");
  return h && *h ? h : g_get_home_dir();
}

std::string readerOf(std::string writer) {
  auto at = writer.find("write");
  if (at != std::string::npos) writer.replace(at, 5, "read");
  return writer;
}

void writeText(const std::string& path, const std::string& text, mode_t mode) {
  auto slash = path.rfind('/');
  if (slash != std::string::npos) ensureDir(path.substr(0, slash), 0700);
  writeFileAtomic(path, text, mode);
}

}  // namespace

bool SysProxy::kde() {
  const char* d = g_getenv("XDG_CURRENT_DESKTOP");
  if (!d) return false;
  gchar* up = g_ascii_strup(d, -1);
  bool k = std::string(up).find("KDE") != std::string::npos;
  g_free(up);
  return k;
}

Task<bool> SysProxy::has(std::string command) {
  try {
    const std::vector<std::string> argv{"sh", "-c", "command -v " + command};
    Cancel never;
    auto r = co_await Process::run(argv, never);
    co_return r.status == 0;
  } catch (const std::exception&) {
    co_return false;
  }
}

Task<std::optional<std::string>> SysProxy::kdeWriter() {
  if (!kde()) co_return std::nullopt;
  static const char* const writers[] = {"kwriteconfig6", "kwriteconfig5"};
  for (const char* w : writers)
    if (co_await has(w)) co_return std::string(w);
  co_return std::nullopt;
}

Task<void> SysProxy::gset(std::string schema, std::string key, std::string value) {
  const std::vector<std::string> argv{"gsettings", "set", schema, key, value};
  Cancel never;
  auto r = co_await Process::run(argv, never);
  if (r.status != 0) throw std::runtime_error(trim(r.err));
}

Task<std::string> SysProxy::gget(std::string schema, std::string key) {
  const std::vector<std::string> argv{"gsettings", "get", schema, key};
  Cancel never;
  auto r = co_await Process::run(argv, never);
  if (r.status != 0) throw std::runtime_error(trim(r.err));
  co_return trim(r.out);
}

Task<void> SysProxy::kset(std::string writer, std::string key, std::string value) {
  const std::vector<std::string> argv{writer, "--file", "kioslaverc", "--group", kGroup,
                                      "--key", key, value};
  Cancel never;
  co_await Process::run(argv, never);
}

Task<std::string> SysProxy::kget(std::string writer, std::string key) {
  const std::vector<std::string> argv{readerOf(writer), "--file", "kioslaverc",
                                      "--group", kGroup, "--key", key};
  Cancel never;
  auto r = co_await Process::run(argv, never);
  co_return trim(r.out);
}

Task<void> SysProxy::kreload() {
  try {
    const std::vector<std::string> argv{"dbus-send", "--type=signal", "/KIO/Scheduler",
                           "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"};
    Cancel never;
    co_await Process::run(argv, never);
  } catch (const std::exception& ex) {
    // KDE programs then pick the change up at their next start.
    g_debug("kreload: %s", ex.what());
  }
}

std::string SysProxy::bak() { return CorePaths::dataDir() + "/proxy.bak"; }
std::string SysProxy::resetScript() { return CorePaths::dataDir() + "/proxy-reset.sh"; }
std::string SysProxy::autostart() {
  return home() + "/.config/autostart/kovra-proxy-reset.desktop";
}

std::string SysProxy::shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string SysProxy::execQuote(const std::string& path) {
  // Two layers: the Exec key's own quoting (a backslash before each of " ` $ and backslash
  // inside double quotes), then the escaping of any desktop-entry string
  // value (backslash doubled). "%" would start a field code.
  std::string arg;
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  std::string out = "\"";
  for (char c : arg) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out + "\"";
}

std::string SysProxy::resetCommand(const std::optional<std::string>& writer) {
  if (!writer) {
    return "[ \"$(gsettings get org.gnome.system.proxy.http port)\" = \"10860\" ] && "
           "[ \"$(gsettings get org.gnome.system.proxy mode)\" = \"'manual'\" ] && "
           "gsettings set org.gnome.system.proxy mode none";
  }
  return "grep -q '127.0.0.1 10860' \"${XDG_CONFIG_HOME:-$HOME/.config}/kioslaverc\" 2>/dev/null && "
         "{ " + *writer + " --file kioslaverc --group 'Proxy Settings' --key ProxyType 0; "
         "dbus-send --type=signal /KIO/Scheduler org.kde.KIO.Scheduler.reparseSlaveConfiguration "
         "string:; }";
}

void SysProxy::armLinux(const std::optional<std::string>& writer) {
  const std::string script = resetScript();
  const std::string entry = autostart();
  writeText(script,
            "#!/bin/sh\n" + resetCommand(writer) + "\nrm -f " + shellQuote(entry) + "\n", 0700);
  writeText(entry,
            "[Desktop Entry]\nType=Application\nName=KOVRA VPN proxy reset\nExec=sh " +
                execQuote(script) + "\nNoDisplay=true\n",
            0644);
  if (watchdog_) return;
  watchdog_ = true;
  // The script's path travels as $0, never as shell text.
  Process::spawnDetached({"sh", "-c",
                          "while kill -0 " + std::to_string(::getpid()) +
                              " 2>/dev/null; do sleep 2; done; exec sh \"$0\"",
                          script});
}

Task<void> SysProxy::enableLinux() {
  // Not a conditional expression: g++ 12 destroys a co_await result inside
  // one twice.
  std::optional<std::string> writer;
  if (kde()) writer = co_await kdeWriter();
  if (!writer) {
    if (!co_await has("gsettings")) {
      noTool_ = true;
      co_return;
    }
    if (!exists(bak())) {
      J saved = J::array();
      for (const auto& [schema, key] : kGnomeKeys) {
        std::string value = co_await gget(schema, key);
        saved.push_back(J::array({schema, key, value}));
      }
      writeText(bak(), J{{"gnome", saved}}.dump(), 0600);
    }
    static const char* const kinds[] = {"http", "https", "socks"};
    for (const char* t : kinds) {
      const std::string schema = std::string("org.gnome.system.proxy.") + t;
      co_await gset(schema, "host", "127.0.0.1");
      co_await gset(schema, "port", std::to_string(CoreConfig::kMixedPort));
    }
    co_await gset("org.gnome.system.proxy", "ignore-hosts",
                  "['localhost','127.0.0.0/8','::1','10.0.0.0/8','172.16.0.0/12','192.168.0.0/16']");
    // Last, so the desktop never points at a half-written proxy.
    co_await gset("org.gnome.system.proxy", "mode", "'manual'");
  } else {
    if (!exists(bak())) {
      J saved = J::object();
      for (const char* key : kKdeKeys) {
        std::string value = co_await kget(*writer, key);
        saved[key] = value;
      }
      writeText(bak(), J{{"kde", saved}}.dump(), 0600);
    }
    co_await kset(*writer, "ProxyType", "1");
    co_await kset(*writer, "httpProxy", "http://127.0.0.1 10860");
    co_await kset(*writer, "httpsProxy", "http://127.0.0.1 10860");
    co_await kset(*writer, "socksProxy", "socks://127.0.0.1 10860");
    co_await kreload();
  }
  armLinux(writer);
}

Task<std::optional<std::string>> SysProxy::enable() {
  std::string failure;
  try {
    co_await enableLinux();
    active_ = true;
    co_return std::nullopt;
  } catch (const std::exception& ex) {
    failure = ex.what();
  }
  co_return "Не удалось включить системный прокси: " + failure;
}

Task<void> SysProxy::disableLinux() {
  ::unlink(autostart().c_str());
  if (noTool_) co_return;
  // Not a conditional expression: g++ 12 destroys a co_await result inside
  // one twice.
  std::optional<std::string> writer;
  if (kde()) writer = co_await kdeWriter();
  J saved = J::object();
  if (exists(bak())) {
    auto text = readTextFile(bak());
    if (!text) throw std::runtime_error("cannot read " + bak());
    saved = J::parse(*text);
    if (!saved.is_object()) throw std::runtime_error(bak() + " is not a JSON object");
  }
  if (!writer) {
    if (saved.contains("gnome") && saved["gnome"].is_array()) {
      for (const auto& entry : saved["gnome"]) {
        if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() ||
            !entry[1].is_string() || !entry[2].is_string())
          throw std::runtime_error(bak() + ": bad entry " + entry.dump());
        co_await gset(entry[0].get<std::string>(), entry[1].get<std::string>(),
                      entry[2].get<std::string>());
      }
    } else if (co_await has("gsettings")) {
      co_await gset("org.gnome.system.proxy", "mode", "'none'");
    }
  } else {
    J values = saved.contains("kde") && saved["kde"].is_object() ? saved["kde"]
                                                                  : J{{"ProxyType", "0"}};
    for (auto it = values.begin(); it != values.end(); ++it) {
      std::string value = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
      co_await kset(*writer, it.key(), value);
    }
    co_await kreload();
  }
}

Task<void> SysProxy::restore() {
  try {
    co_await disableLinux();
  } catch (const std::exception& ex) {
    g_debug("restoring the desktop proxy: %s", ex.what());
  }
  try {
    if (exists(bak())) ::unlink(bak().c_str());
  } catch (const std::exception&) {
  }
}

Task<void> SysProxy::disable() {
  if (!active_) co_return;
  active_ = false;
  co_await restore();
}

Task<void> SysProxy::recover() {
  try {
    if (exists(bak())) co_await restore();
  } catch (const std::exception& ex) {
    g_debug("recover: %s", ex.what());
  }
}

SysProxy& SysProxy::i() {
  static SysProxy* p = new SysProxy;  // lives as long as the process
  return *p;
}

void SysProxy::resetForTest() {
  auto& p = i();
  p.active_ = false;
  p.watchdog_ = false;
  p.noTool_ = false;
}

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Engine, "SysProxy", &SysProxy::resetForTest);
}  // namespace

}  // namespace kovra
