/*
 * Points the desktop's proxy settings at the local mixed inbound and later puts the former values
 * back, through GSettings in-process or, on KDE, through the kwriteconfig and kreadconfig tools.
 * Enabling saves the old values to a backup, arms a reset script (run by a watchdog process or at
 * the next login), and only then changes settings. Disabling and recovering read that backup,
 * touch just the keys that still hold our values, and delete the backup last. The enable, disable
 * and recover calls take one lock, since they share the files and the state flags.
 */
#include "engine/sys_proxy.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <glib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "async/cancel.h"
#include "async/gio.h"
#include "async/join.h"
#include "engine/core_config.h"
#include "platform/core_paths.h"
#include "platform/paths.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "platform/process_wide.h"

namespace kovra {

namespace {

using J = nlohmann::ordered_json;

// Passed to the KDE tools as a single argument, so its space needs no quoting in kset and kget;
// the shell text in resetCommand spells the group out in quotes instead.
const char* kGroup = "Proxy Settings";
const char* kProxy = "org.gnome.system.proxy";
const char* kHttp = "org.gnome.system.proxy.http";

// The desktop's settings name the mixed inbound's port as text.
#define KOVRA_MIXED_PORT "10860"
// The preprocessor can paste only a literal into the strings below, so the number exists twice;
// changing one without the other stops the build here.
static_assert(Ports::kMixed == 10860, "KOVRA_MIXED_PORT names Ports::kMixed");

// The saved keys, in the backup's order, with the value we point them at.
struct GnomeKey {
  // `ours` is GVariant text: string values carry their own single quotes ('manual'), while the
  // port is a bare number.
  const char* schema;
  const char* key;
  const char* ours;
};
// This table is also the list of keys a restore may touch, because oursFor answers from it. The
// mode comes first here, yet it is written last: apply() and resetCommand see to that order
// themselves.
const GnomeKey kGnomeKeys[] = {
    {"org.gnome.system.proxy", "mode", "'manual'"},
    {"org.gnome.system.proxy", "ignore-hosts",
     "['localhost','127.0.0.0/8','::1','10.0.0.0/8','172.16.0.0/12','192.168.0.0/16']"},
    {"org.gnome.system.proxy.http", "host", "'127.0.0.1'"},
    {"org.gnome.system.proxy.http", "port", KOVRA_MIXED_PORT},
    {"org.gnome.system.proxy.https", "host", "'127.0.0.1'"},
    {"org.gnome.system.proxy.https", "port", KOVRA_MIXED_PORT},
    {"org.gnome.system.proxy.socks", "host", "'127.0.0.1'"},
    {"org.gnome.system.proxy.socks", "port", KOVRA_MIXED_PORT},
};

// `ours` is plain text here, compared character by character with the trimmed output of kget, so
// it must match what the tool prints.
struct KdeKey {
  const char* key;
  const char* ours;
};
const KdeKey kKdeKeys[] = {
    {"ProxyType", "1"},
    {"httpProxy", "http://127.0.0.1 " KOVRA_MIXED_PORT},
    {"httpsProxy", "http://127.0.0.1 " KOVRA_MIXED_PORT},
    {"socksProxy", "socks://127.0.0.1 " KOVRA_MIXED_PORT},
};

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// An empty HOME counts as unset and falls back to GLib's answer.
std::string home() {
  const char* h = g_getenv("HOME");
  return h && *h ? h : g_get_home_dir();
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = g_getenv(name);
  return v && *v ? v : fallback;
}

// Empty parts are dropped: "/a::/b" gives "/a" and "/b".
std::vector<std::string> splitPath(const std::string& list) {
  std::vector<std::string> out;
  gchar** parts = g_strsplit(list.c_str(), G_SEARCHPATH_SEPARATOR_S, -1);
  for (gchar** p = parts; *p; ++p)
    if (**p) out.emplace_back(*p);
  g_strfreev(parts);
  return out;
}

// Turns the writing tool's name into its reading twin of the same version: "kwriteconfig6" becomes
// "kreadconfig6". A name without "write" comes back unchanged.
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

struct FileWrite {
  std::string path, text;
  mode_t mode;
};

// One writeText on a thread of GIO's pool; the result comes back on the main
// loop.
Task<bool> writeOnThread(FileWrite f) {
  // Nothing triggers this Cancel, so a write that has begun is seen through to its end.
  Cancel never;
  co_return co_await gioCall<bool>(
      never,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
        GTask* t = g_task_new(nullptr, c, cb, ud);
        // The task owns the heap copy and deletes it with itself, so the worker thread never
        // reaches into the coroutine's frame.
        g_task_set_task_data(t, new FileWrite(std::move(f)), [](gpointer p) { delete static_cast<FileWrite*>(p); });
        g_task_run_in_thread(t, [](GTask* task, gpointer, gpointer data, GCancellable*) {
          auto* w = static_cast<FileWrite*>(data);
          // An exception must not unwind through GLib's C frames on the worker thread, so it
          // travels back to the main loop as a GError carrying the same text.
          try {
            writeText(w->path, w->text, w->mode);
            g_task_return_boolean(task, TRUE);
          } catch (const std::exception& ex) {
            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", ex.what());
          }
        });
        // Drops only our own reference; GLib holds another one until the callback has been
        // delivered.
        g_object_unref(t);
      },
      [](GObject*, GAsyncResult* res, GError** e) { return static_cast<bool>(g_task_propagate_boolean(G_TASK(res), e)); });
}

// Writes every file durably (flushed to disk, then renamed into place), all
// at once: the flushes overlap instead of queueing one behind the other.
// Throws the first failure once every write has ended.
Task<void> writeAll(std::vector<FileWrite> files) {
  std::vector<Task<bool>> writes;
  for (auto& f : files) writes.push_back(writeOnThread(std::move(f)));
  CancelSource group;
  co_await whenAll(std::move(writes), group);
}

// Move-only owner of one C reference, released with Free. It may hold null, in which case nothing
// is released.
template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  explicit Owned(T* v) : p(v) {}
  Owned(Owned&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  // Swapping leaves the old pointer in the source object, whose destructor then frees it.
  Owned& operator=(Owned&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~Owned() {
    if (p) Free(p);
  }
};
using Variant = Owned<GVariant, g_variant_unref>;

// The desktop's GNOME proxy settings, reached the way `gsettings` reaches
// them. The schemas and the backend are looked up from the environment of
// the moment (each tool call used to do that anew), not from GLib's
// process-wide caches.
class Gnome {
 public:
  Gnome() : source_(schemaSource()), backend_(backendNow()) {}
  ~Gnome() {
    for (auto& [id, s] : settings_) g_object_unref(s.settings);
    if (source_) g_settings_schema_source_unref(source_);
    g_object_unref(backend_);
  }
  Gnome(const Gnome&) = delete;
  Gnome& operator=(const Gnome&) = delete;

  // The key's value as GVariant text, as `gsettings get` prints it.
  std::string get(const std::string& schema, const std::string& key) {
    // checkKey runs before GLib sees the key. Type annotations are printed where the text alone
    // would be ambiguous, such as "@as []" for an empty string list, so the saved text can be
    // parsed again later.
    Variant v(g_settings_get_value(open(schema).settings, checkKey(schema, key).c_str()));
    gchar* text = g_variant_print(v.p, TRUE);
    std::string out = text;
    g_free(text);
    return out;
  }
  // The key's default, as text.
  std::string defaultOf(const std::string& schema, const std::string& key) {
    // Reads the schema's default and not the current value; enableLinux saves it when the current
    // value is only our own leftover.
    GSettingsSchemaKey* k = g_settings_schema_get_key(open(schema).schema, checkKey(schema, key).c_str());
    Variant v(g_settings_schema_key_get_default_value(k));
    g_settings_schema_key_unref(k);
    gchar* text = g_variant_print(v.p, TRUE);
    std::string out = text;
    g_free(text);
    return out;
  }
  // Does the key hold the value that `text` means?
  bool holds(const std::string& schema, const std::string& key, const std::string& text) {
    Variant want = parse(schema, key, text);
    Variant now(g_settings_get_value(open(schema).settings, key.c_str()));
    return g_variant_equal(want.p, now.p);
  }
  // Queues a change; nothing reaches the desktop before apply().
  void set(const std::string& schema, const std::string& key, const std::string& text) {
    // parse has settled the key's existence, type and range by now, so a refusal by GSettings is
    // reported as a key that cannot be written.
    Variant v = parse(schema, key, text);
    auto& s = open(schema);
    if (!g_settings_set_value(s.settings, key.c_str(), v.p))
      throw std::runtime_error("The key “" + key + "” of “" + schema + "” is not writable");
    s.changed = true;
  }
  // Every queued change, schema by schema, `last` at the end; then waits
  // until the backend has them.
  void apply(const std::string& last) {
    // The map alone would give the wrong order: "org.gnome.system.proxy" sorts before
    // "org.gnome.system.proxy.http", so the mode would go out ahead of the hosts and ports.
    // Schemas opened only for reading have no `changed` flag and are passed over.
    for (auto& [id, s] : settings_)
      if (id != last && s.changed) g_settings_apply(s.settings);
    auto it = settings_.find(last);
    if (it != settings_.end() && it->second.changed) g_settings_apply(it->second.settings);
    for (auto& [id, s] : settings_) s.changed = false;
    g_settings_sync();
  }
  // Drops what is queued since the last apply(); changes already applied are not undone by it.
  void revert() {
    for (auto& [id, s] : settings_) {
      g_settings_revert(s.settings);
      s.changed = false;
    }
  }

 private:
  // One opened schema. `changed` is true from a successful set() until apply() or revert().
  struct Open {
    GSettingsSchema* schema = nullptr;
    GSettings* settings = nullptr;
    bool changed = false;
  };

  static GSettingsSchemaSource* schemaSource() {
    // GLib's search order: GSETTINGS_SCHEMA_DIR, then the user's data
    // directory, then the system's, the first found winning.
    std::vector<std::string> dirs;
    if (const char* extra = g_getenv("GSETTINGS_SCHEMA_DIR"))
      for (auto& d : splitPath(extra)) dirs.push_back(d);
    dirs.push_back(envOr("XDG_DATA_HOME", home() + "/.local/share") + "/glib-2.0/schemas");
    for (auto& d : splitPath(envOr("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/")))
      dirs.push_back(d + "/glib-2.0/schemas");
    GSettingsSchemaSource* src = nullptr;
    // Walks from the lowest priority to the highest, each source becoming the parent of the next.
    // With directories A, B the chain is A over B, so a lookup tries A first and falls through to
    // B.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
      if (!exists(*it + "/gschemas.compiled")) continue;
      GError* e = nullptr;
      GSettingsSchemaSource* next = g_settings_schema_source_new_from_directory(it->c_str(), src, TRUE, &e);
      // A directory that cannot be loaded is skipped and the chain built so far stays as it is.
      if (!next) {
        g_debug("schemas in %s: %s", it->c_str(), e->message);
        g_error_free(e);
        continue;
      }
      // The new source holds its own reference to its parent, so ours can go.
      if (src) g_settings_schema_source_unref(src);
      src = next;
    }
    // Null when no directory had compiled schemas; open() then reports each schema as missing.
    return src;
  }

  static GSettingsBackend* backendNow() {
    const char* chosen = g_getenv("GSETTINGS_BACKEND");
    // The keyfile backend is built on the path that XDG_CONFIG_HOME gives right now; for other
    // values the process's default backend is used.
    if (chosen && g_str_equal(chosen, "keyfile")) {
      const std::string file = envOr("XDG_CONFIG_HOME", home() + "/.config") + "/glib-2.0/settings/keyfile";
      return g_keyfile_settings_backend_new(file.c_str(), "/", nullptr);
    }
    return G_SETTINGS_BACKEND(g_object_ref(g_settings_backend_get_default()));
  }

  // Opens a schema on first use and keeps it. Callers hold the returned reference across later
  // open() calls, which works because std::map never moves its elements.
  Open& open(const std::string& id) {
    auto it = settings_.find(id);
    if (it != settings_.end()) return it->second;
    GSettingsSchema* schema = source_ ? g_settings_schema_source_lookup(source_, id.c_str(), TRUE) : nullptr;
    // GLib ends the whole process when asked for settings of an unknown schema, so a missing one
    // has to become an exception before g_settings_new_full.
    if (!schema) throw std::runtime_error("No such schema “" + id + "”");
    Open o;
    o.schema = schema;
    o.settings = g_settings_new_full(schema, backend_, nullptr);
    // From here on writes to this object are only queued, which is what set(), apply() and
    // revert() build on.
    g_settings_delay(o.settings);
    return settings_.emplace(id, o).first->second;
  }

  // GLib also aborts on an unknown key, so every key passes through here before it is used.
  // Returning the key lets the check sit inside the call that needs it.
  const std::string& checkKey(const std::string& schema, const std::string& key) {
    if (!g_settings_schema_has_key(open(schema).schema, key.c_str()))
      throw std::runtime_error("No such key “" + key + "” in schema “" + schema + "”");
    return key;
  }

  // Text to a value of the key's type, as `gsettings set` reads it: a bare
  // word for a text key is that text.
  Variant parse(const std::string& schema, const std::string& key, const std::string& text) {
    GSettingsSchemaKey* k = g_settings_schema_get_key(open(schema).schema, checkKey(schema, key).c_str());
    const GVariantType* type = g_settings_schema_key_get_value_type(k);
    GError* e = nullptr;
    GVariant* v = g_variant_parse(type, text.c_str(), nullptr, nullptr, &e);
    // Second chance for an unquoted word: manual fails as GVariant text and is then taken as the
    // string 'manual'. Text that begins with a quote is not retried, so a broken literal keeps the
    // parser's own error.
    if (!v && g_variant_type_equal(type, G_VARIANT_TYPE_STRING) && !text.empty() && text[0] != '\'' &&
        text[0] != '"') {
      // A new string variant starts with a floating reference, whereas g_variant_parse returns a
      // full one; sinking it makes both cases the same for the Variant that takes over.
      v = g_variant_ref_sink(g_variant_new_string(text.c_str()));
      g_clear_error(&e);
    }
    if (!v) {
      // Copied first, because the message belongs to the error freed on the next line.
      std::string why = e->message;
      g_error_free(e);
      g_settings_schema_key_unref(k);
      throw std::runtime_error(schema + " " + key + ": " + why);
    }
    // The type may fit while the value does not, for instance a word that is not among the modes
    // the schema lists.
    const bool ok = g_settings_schema_key_range_check(k, v);
    g_settings_schema_key_unref(k);
    if (!ok) {
      g_variant_unref(v);
      throw std::runtime_error(schema + " " + key + ": the value " + text + " is outside the permitted range");
    }
    return Variant(v);
  }

  GSettingsSchemaSource* source_;
  GSettingsBackend* backend_;
  std::map<std::string, Open> settings_;
};

// The saved values in `bak` when it is a usable backup of the `shape` kind
// ("gnome" or "kde").
std::optional<J> savedOf(const std::string& bak, const char* shape) {
  // A missing, malformed or wrong-shaped file gives nullopt, and so does a backup taken on the
  // other kind of desktop. What passes has strings in every place the callers read, so their
  // get<std::string>() calls cannot fail on the type.
  try {
    auto text = readTextFile(bak);
    if (!text) return std::nullopt;
    J saved = J::parse(*text);
    if (!saved.is_object() || !saved.contains(shape)) return std::nullopt;
    const J& v = saved[shape];
    if (std::string(shape) == "gnome") {
      if (!v.is_array()) return std::nullopt;
      // Each entry is a triple of schema, key and value text, in the form enableLinux writes.
      for (const auto& e : v)
        if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[1].is_string() || !e[2].is_string())
          return std::nullopt;
    } else {
      if (!v.is_object()) return std::nullopt;
      for (const auto& [k, val] : v.items())
        if (!val.is_string()) return std::nullopt;
    }
    return saved;
  } catch (const std::exception& ex) {
    g_debug("%s: %s", bak.c_str(), ex.what());
    return std::nullopt;
  }
}

// Null means the key is not one of ours; callers use that to ignore foreign entries found in a
// backup.
const char* oursFor(const std::string& schema, const std::string& key) {
  for (const auto& k : kGnomeKeys)
    if (schema == k.schema && key == k.key) return k.ours;
  return nullptr;
}

const char* kdeOurs(const std::string& key) {
  for (const auto& k : kKdeKeys)
    if (key == k.key) return k.ours;
  return nullptr;
}

// Puts the saved values back where the settings still hold ours.
void restoreGnome(Gnome& g, const J& saved) {
  // A key changed since we set it is left alone: if the HTTP port now reads 8080 instead of our
  // 10860, holds() is false and 8080 stays. The entries' order is free, as everything is queued
  // and the schema with the mode goes out last.
  for (const auto& e : saved) {
    const std::string schema = e[0].get<std::string>(), key = e[1].get<std::string>();
    const char* ours = oursFor(schema, key);
    if (!ours) continue;  // never a key we did not set
    if (g.holds(schema, key, ours)) g.set(schema, key, e[2].get<std::string>());
  }
  g.apply(kProxy);
}

}  // namespace

// XDG_CURRENT_DESKTOP may list several names separated by colons, so KDE is searched for anywhere
// in it, in either case.
bool SysProxy::kde() {
  const char* d = g_getenv("XDG_CURRENT_DESKTOP");
  if (!d) return false;
  gchar* up = g_ascii_strup(d, -1);
  bool k = std::string(up).find("KDE") != std::string::npos;
  g_free(up);
  return k;
}

Task<bool> SysProxy::has(std::string command) {
  // The PATH lookup `command -v` makes, without a shell.
  gchar* full = g_find_program_in_path(command.c_str());
  const bool found = full != nullptr;
  g_free(full);
  co_return found;
}

// Gives nullopt outside KDE and also on a KDE without either tool; callers then take the GSettings
// path. Version 6 is preferred when both are installed.
Task<std::optional<std::string>> SysProxy::kdeWriter() {
  if (!kde()) co_return std::nullopt;
  static const char* const writers[] = {"kwriteconfig6", "kwriteconfig5"};
  for (const char* w : writers)
    if (co_await has(w)) co_return std::string(w);
  co_return std::nullopt;
}

// The Gnome object lives only for this call, so the change has to be applied here or it would be
// dropped with it.
void SysProxy::gset(const std::string& schema, const std::string& key, const std::string& value) {
  Gnome g;
  g.set(schema, key, value);
  g.apply(schema);
}

std::string SysProxy::gget(const std::string& schema, const std::string& key) {
  Gnome g;
  return g.get(schema, key);
}

// Runs without a shell, so key and value need no quoting. A non-zero exit throws with the tool's
// error text, or with "exit status 1" and the like when it printed none.
Task<void> SysProxy::kset(std::string writer, std::string key, std::string value) {
  const std::vector<std::string> argv{writer, "--file", "kioslaverc", "--group", kGroup,
                                      "--key", key, value};
  Cancel never;
  auto r = co_await Process::run(argv, never);
  if (r.status != 0) {
    const std::string why = trim(r.err);
    throw std::runtime_error(writer + " " + key + ": " + (why.empty() ? "exit status " + std::to_string(r.status) : why));
  }
}

// Trimming removes the tool's line end, which would otherwise defeat the exact comparisons with
// our values.
Task<std::string> SysProxy::kget(std::string writer, std::string key) {
  const std::vector<std::string> argv{readerOf(writer), "--file", "kioslaverc",
                                      "--group", kGroup, "--key", key};
  Cancel never;
  auto r = co_await Process::run(argv, never);
  co_return trim(r.out);
}

// Tells running KDE programs to read their proxy settings again. Called once after a batch of kset
// calls, so they do not reload between two keys.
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

// Holds the values from before our change. Its presence is also the mark that there may be
// something to undo: recover() acts on nothing else.
std::string SysProxy::bak() { return CorePaths::dataDir() + "/proxy.bak"; }
std::string SysProxy::resetScript() { return CorePaths::dataDir() + "/proxy-reset.sh"; }
std::string SysProxy::autostart() {
  return home() + "/.config/autostart/kovra-proxy-reset.desktop";
}

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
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
  // The second layer must run over the result of the first, so that the backslashes just added are
  // doubled too: /a$b becomes /a\$b above and "/a\\$b" here, while a percent sign simply leaves as
  // two.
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

// Builds the shell counterpart of disableLinux for use when this process is gone. No writer means
// the GSettings form. Both forms begin with a test that the proxy is still ours, so running the
// script after a normal restore, or after the user picked another proxy, changes nothing.
std::string SysProxy::resetCommand(const std::optional<std::string>& writer, const J& saved) {
  std::string puts;
  if (!writer) {
    // The mode last: the desktop never points at a half-restored proxy.
    std::string mode = "gsettings set org.gnome.system.proxy mode none; ";
    if (saved.contains("gnome")) {
      for (const auto& e : saved["gnome"]) {
        const std::string schema = e[0].get<std::string>(), key = e[1].get<std::string>();
        if (!oursFor(schema, key)) continue;
        std::string line = "gsettings set " + shellQuote(schema) + " " + shellQuote(key) + " " +
                           shellQuote(e[2].get<std::string>()) + "; ";
        // The saved mode replaces the "none" default, and either way it is held back to be
        // appended after the other keys.
        if (schema == kProxy && key == "mode")
          mode = line;
        else
          puts += line;
      }
    }
    // gsettings prints strings with their quotes and numbers without, hence 'manual' in quotes
    // inside the comparison but the bare port.
    return "[ \"$(gsettings get org.gnome.system.proxy.http port)\" = \"" KOVRA_MIXED_PORT "\" ] && "
           "[ \"$(gsettings get org.gnome.system.proxy mode)\" = \"'manual'\" ] && "
           "{ " + puts + mode + "}";
  }
  if (saved.contains("kde")) {
    for (const auto& [key, value] : saved["kde"].items()) {
      if (!kdeOurs(key)) continue;
      puts += *writer + " --file kioslaverc --group 'Proxy Settings' --key " + shellQuote(key) + " " +
              shellQuote(value.get<std::string>()) + "; ";
    }
  } else {
    // Without saved values only the proxy type is known to be worth changing; 0 switches the proxy
    // off.
    puts = *writer + " --file kioslaverc --group 'Proxy Settings' --key ProxyType 0; ";
  }
  // KDE stores address and port separated by a space, which is the text searched for. The
  // configuration directory is resolved when the script runs, not when it is written.
  return "grep -q '127.0.0.1 " KOVRA_MIXED_PORT "' \"${XDG_CONFIG_HOME:-$HOME/.config}/kioslaverc\" 2>/dev/null && "
         "{ " + puts +
         "dbus-send --type=signal /KIO/Scheduler org.kde.KIO.Scheduler.reparseSlaveConfiguration "
         "string:; }";
}

// Must finish before the first setting changes. `backup` is empty when a usable one is already on
// disk, which then stays untouched.
Task<void> SysProxy::armLinux(const std::optional<std::string>& writer, const J& saved,
                              std::optional<std::string> backup) {
  const std::string script = resetScript();
  const std::string entry = autostart();
  std::vector<FileWrite> files;
  if (backup) files.push_back({bak(), std::move(*backup), 0600});
  // The removal of the login entry stands on a line of its own, so it runs even when the test in
  // the reset command fails.
  files.push_back({script, "#!/bin/sh\n" + resetCommand(writer, saved) + "\nrm -f " + shellQuote(entry) + "\n", 0700});
  files.push_back({entry,
                   "[Desktop Entry]\nType=Application\nName=KOVRA VPN proxy reset\nExec=sh " + execQuote(script) +
                       "\nNoDisplay=true\n",
                   0644});
  std::exception_ptr failed;
  try {
    co_await writeAll(std::move(files));
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    // No entry at the next login for a reset that was never armed whole.
    ::unlink(entry.c_str());
    std::rethrow_exception(failed);
  }
  // One watchdog serves the whole process. It opens the script by path only after we are gone, so
  // a script rewritten by a later enable is the one it runs.
  if (watchdog_) co_return;
  // The script's path travels as $0, never as shell text.
  Process::spawnDetached({"sh", "-c",
                          "while kill -0 " + std::to_string(::getpid()) +
                              " 2>/dev/null; do sleep 2; done; exec sh \"$0\"",
                          script});
  watchdog_ = true;
}

Task<void> SysProxy::enableLinux() {
  // Not a conditional expression: g++ 12 destroys a co_await result inside
  // one twice.
  std::optional<std::string> writer;
  if (kde()) writer = co_await kdeWriter();
  if (!writer) {
    // The Gnome class does not need this tool, but the reset script does. Without it no setting is
    // changed, and noTool_ makes disableLinux stop once the login entry is removed.
    if (!co_await has("gsettings")) {
      noTool_ = true;
      co_return;
    }
    Gnome g;
    // An existing backup wins over a new snapshot: the settings may already be ours, and saving
    // them would lose the user's values for good.
    auto saved = savedOf(bak(), "gnome");
    std::optional<std::string> backup;
    if (!saved) {
      J list = J::array();
      // Settings that already point at us (a backup lost after a crash) are
      // saved as the keys' defaults, never as a proxy nobody serves.
      const bool oursAlready = g.holds(kHttp, "host", oursFor(kHttp, "host")) &&
                               g.holds(kHttp, "port", oursFor(kHttp, "port"));
      for (const auto& k : kGnomeKeys) {
        // Decided key by key: with our host and port found, a mode of 'manual' is saved as the
        // schema's default, while an ignore-hosts list that differs from ours is saved as it
        // stands.
        std::string value = oursAlready && g.holds(k.schema, k.key, k.ours) ? g.defaultOf(k.schema, k.key)
                                                                           : g.get(k.schema, k.key);
        list.push_back(J::array({k.schema, k.key, value}));
      }
      saved = J{{"gnome", list}};
      backup = saved->dump();
    }
    // The backup and the reset armed before the first change: a crash from
    // here on is undone.
    co_await armLinux(std::nullopt, *saved, std::move(backup));
    try {
      static const char* const kinds[] = {"http", "https", "socks"};
      for (const char* t : kinds) {
        const std::string schema = std::string(kProxy) + "." + t;
        g.set(schema, "host", oursFor(schema, "host"));
        g.set(schema, "port", oursFor(schema, "port"));
      }
      g.set(kProxy, "ignore-hosts", oursFor(kProxy, "ignore-hosts"));
      g.set(kProxy, "mode", oursFor(kProxy, "mode"));
    } catch (...) {
      // Nothing has been applied yet, so dropping the queue leaves the desktop as it was, and the
      // login entry has nothing to reset.
      g.revert();
      ::unlink(autostart().c_str());
      throw;
    }
    // Last, so the desktop never points at a half-written proxy.
    g.apply(kProxy);
  } else {
    auto saved = savedOf(bak(), "kde");
    std::optional<std::string> backup;
    if (!saved) {
      J values = J::object();
      for (const auto& k : kKdeKeys) {
        std::string value = co_await kget(*writer, k.key);
        values[k.key] = value;
      }
      // The KDE form of the same leftover case: when httpProxy is already ours, a ProxyType of "1"
      // is saved as "0" and each address equal to ours as empty text. Other values are kept.
      if (values["httpProxy"] == kdeOurs("httpProxy")) {
        for (const auto& k : kKdeKeys)
          if (values[k.key] == k.ours) values[k.key] = std::string(k.key) == "ProxyType" ? "0" : "";
      }
      saved = J{{"kde", values}};
      backup = saved->dump();
    }
    co_await armLinux(writer, *saved, std::move(backup));
    // The error is carried out of the handler as text because C++ does not allow co_await inside a
    // catch block, and undoing the change needs it.
    std::string failure;
    try {
      for (const auto& k : kKdeKeys) co_await kset(*writer, k.key, k.ours);
    } catch (const std::exception& ex) {
      failure = ex.what();
    }
    if (!failure.empty()) {
      // Half a proxy is worse than none: put back what was written.
      try {
        // Keys the loop had not reached do not hold our value unless they did before, so this puts
        // back only what matches ours.
        co_await disableLinux();
      } catch (const std::exception& ex) {
        g_debug("undoing a failed enable: %s", ex.what());
      }
      throw std::runtime_error(failure);
    }
    co_await kreload();
  }
}

// Returns nullopt on success and a message for the user on failure. The guard lives in the
// coroutine's frame, so the lock is held across every suspension until the result is ready.
Task<std::optional<std::string>> SysProxy::enable() {
  auto guard = co_await lock_.lock(Cancel());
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
  if (exists(bak())) {
    auto text = readTextFile(bak());
    if (!text) throw std::runtime_error("cannot read " + bak());
    J parsed = J::parse(*text);
    if (!parsed.is_object()) throw std::runtime_error(bak() + " is not a JSON object");
  }
  if (!writer) {
    if (auto saved = savedOf(bak(), "gnome")) {
      Gnome g;
      restoreGnome(g, (*saved)["gnome"]);
    } else if (co_await has("gsettings")) {
      Gnome g;
      // Nothing saved: switch the proxy off only while it is ours.
      if (g.holds(kProxy, "mode", "'manual'") && g.holds(kHttp, "host", "'127.0.0.1'") &&
          g.holds(kHttp, "port", KOVRA_MIXED_PORT)) {
        g.set(kProxy, "mode", "'none'");
        g.apply(kProxy);
      }
    }
  } else {
    auto saved = savedOf(bak(), "kde");
    // With no backup the only entry is the proxy type, to be switched off; the address keys are
    // then left as they are.
    J values = saved ? (*saved)["kde"] : J{{"ProxyType", "0"}};
    const std::string http = co_await kget(*writer, "httpProxy");
    bool changed = false;
    for (const auto& [key, value] : values.items()) {
      const char* ours = kdeOurs(key);
      if (!ours) continue;
      // Without a backup only the type is known, and only while the proxy
      // still names us.
      std::string now = co_await kget(*writer, key);
      // With a backup each key is judged by itself. Without one, a ProxyType of "1" could belong
      // to any manual proxy, so httpProxy has to name us as well.
      const bool isOurs = saved ? now == ours : http == kdeOurs("httpProxy") && now == ours;
      if (!isOurs) continue;
      co_await kset(*writer, key, value.get<std::string>());
      changed = true;
    }
    // When nothing was ours, nothing was written, and running programs need no signal.
    if (changed) co_await kreload();
  }
}

Task<void> SysProxy::restoreLocked() {
  try {
    co_await disableLinux();
  } catch (const std::exception& ex) {
    g_debug("restoring the desktop proxy: %s", ex.what());
  }
  // Deleted after the restore, which reads its values from this file.
  if (exists(bak())) ::unlink(bak().c_str());
}

Task<void> SysProxy::restore() { co_await restoreLocked(); }

// Does nothing unless an enable succeeded before, and clears the flag first, so a second call
// finds no work.
Task<void> SysProxy::disable() {
  auto guard = co_await lock_.lock(Cancel());
  if (!active_) co_return;
  active_ = false;
  co_await restoreLocked();
}

// Goes by the backup file and not by active_, so it also undoes a proxy left behind by an earlier
// process that ended without restoring.
Task<void> SysProxy::recover() {
  auto guard = co_await lock_.lock(Cancel());
  try {
    if (exists(bak())) co_await restoreLocked();
  } catch (const std::exception& ex) {
    g_debug("recover: %s", ex.what());
  }
}

SysProxy& SysProxy::i() {
  // Created on first use and never destroyed, so no destructor runs at exit while other code may
  // still refer to it.
  static SysProxy* p = new SysProxy;  // lives as long as the process
  return *p;
}

// Clears the in-memory flags only; files, desktop settings and a watchdog already started stay as
// they are.
void SysProxy::resetForTest() {
  auto& p = i();
  p.active_ = false;
  p.watchdog_ = false;
  p.noTool_ = false;
}

namespace {
// The variable exists for the side effect of its initializer, which registers the reset during
// static initialization; nothing reads its value.
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Engine, "SysProxy", &SysProxy::resetForTest);
}  // namespace

}  // namespace kovra
