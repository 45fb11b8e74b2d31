#include "platform/prefs.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/paths.h"
#include "platform/process_wide.h"

namespace kovra {

namespace {

using nlohmann::json;

std::unique_ptr<Prefs>& instance() {
  static std::unique_ptr<Prefs> p;
  return p;
}

std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

Prefs::Prefs(std::string path) : path_(std::move(path)) { reload(); }

Prefs& Prefs::i() {
  auto& p = instance();
  if (!p) {
    p = std::make_unique<Prefs>(defaultPath());
    p->removeStaleTemporaries();
  }
  return *p;
}

void Prefs::resetForTest() { instance().reset(); }

std::string Prefs::defaultPath() {
  // g_get_user_config_dir() caches its answer for the whole process; read the
  // environment ourselves so a changed XDG_CONFIG_HOME is honoured.
  std::string base;
  if (const char* x = g_getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else if (const char* h = g_getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    base = g_get_user_config_dir();
  }
  return base + "/kovra-vpn/preferences.json";
}

void Prefs::reload() {
  data_ = json::object();
  problem_.reset();
  gchar* raw = nullptr;
  gsize len = 0;
  GError* e = nullptr;
  if (!g_file_get_contents(path_.c_str(), &raw, &len, &e)) {
    const bool missing = g_error_matches(e, G_FILE_ERROR, G_FILE_ERROR_NOENT) ||
                         g_error_matches(e, G_FILE_ERROR, G_FILE_ERROR_NOTDIR);
    if (!missing) {
      // The token, the server cache and the host list may all be in there:
      // leave the file alone and carry on in memory.
      problem_ = "cannot read " + path_ + ": " + e->message;
      g_warning("preferences: %s; changes are kept in memory only", problem_->c_str());
    }
    g_error_free(e);
    return;  // missing: first start, an empty store
  }
  std::string text(raw, len);
  g_free(raw);
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_discarded() && j.is_object()) {
    data_ = std::move(j);
    return;
  }
  // Keep the damaged file for whoever wants to look at it, and carry on with
  // an empty store: losing preferences is better than not starting.
  std::string aside = path_ + ".corrupt-" + std::to_string(std::time(nullptr));
  for (int n = 2; g_file_test(aside.c_str(), G_FILE_TEST_EXISTS); ++n)
    aside = path_ + ".corrupt-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(n);
  if (std::rename(path_.c_str(), aside.c_str()) == 0) {
    g_warning("preferences: %s was not a JSON object; moved it to %s", path_.c_str(), aside.c_str());
  } else {
    g_warning("preferences: %s was not a JSON object and could not be moved aside", path_.c_str());
  }
}

std::optional<std::string> Prefs::getString(const std::string& key) const {
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> Prefs::getInt(const std::string& key) const {
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::vector<std::string>> Prefs::getList(const std::string& key) const {
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

bool Prefs::contains(const std::string& key) const { return data_.contains(key); }

void Prefs::setString(const std::string& key, const std::string& value) {
  json next = data_;
  next[key] = value;
  commit(std::move(next));
}

void Prefs::setInt(const std::string& key, std::int64_t value) {
  json next = data_;
  next[key] = value;
  commit(std::move(next));
}

void Prefs::setList(const std::string& key, const std::vector<std::string>& value) {
  json next = data_;
  next[key] = value;
  commit(std::move(next));
}

void Prefs::remove(const std::string& key) {
  if (!data_.contains(key)) return;
  json next = data_;
  next.erase(key);
  commit(std::move(next));
}

void Prefs::commit(json next) {
  if (problem_) {
    data_ = std::move(next);
    return;
  }
  ensureDir(dirOf(path_), 0700);
  // Texts from outside (server names, tokens) may hold invalid UTF-8; store
  // them with replacement characters rather than fail the write.
  writeFileAtomic(path_, next.dump(2, ' ', false, json::error_handler_t::replace) + "\n", 0600);
  data_ = std::move(next);
}

std::size_t Prefs::removeStaleTemporaries() const {
  const std::string dir = dirOf(path_);
  const std::string base = path_.substr(path_.rfind('/') + 1);
  // writeFileAtomic's names: "." + the file's name + "." + six characters.
  const std::string prefix = "." + base + ".";
  GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
  if (!d) return 0;
  std::size_t removed = 0;
  const std::time_t now = std::time(nullptr);
  while (const char* name = g_dir_read_name(d)) {
    const std::string n = name;
    if (n.size() != prefix.size() + 6 || n.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string full = dir + "/" + n;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    // A writer of this very moment (kovra-diag beside the program) keeps its
    // file.
    if (now - st.st_mtime < 2) continue;
    if (::unlink(full.c_str()) == 0) ++removed;
  }
  g_dir_close(d);
  if (removed) g_debug("preferences: removed %zu leftovers of interrupted writes", removed);
  return removed;
}

namespace {
[[maybe_unused]] const bool registered =
    ProcessWide::add(ProcessWide::Layer::Platform, "Prefs", &Prefs::resetForTest);
}  // namespace

}  // namespace kovra
