// Prefs: the preferences store, a JSON object in
// $XDG_CONFIG_HOME/kovra-vpn/preferences.json (XDG_CONFIG_HOME falls back to
// ~/.config).
//
// Values are texts, integers or lists of texts. Every change is written at
// once, atomically and with mode 0600 (the session token may live here), so a
// crash never leaves a half-written file. A file that is not a JSON object is
// moved aside to "preferences.json.corrupt-<epoch seconds>" and the store
// starts empty: start-up must never fail on it. A file that exists but
// cannot be read (left owned by root, say) is never overwritten: it is
// reported, and the store lives in memory only until the next start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra {

class Prefs {
 public:
  // Loads `path` now (a missing file is an empty store).
  explicit Prefs(std::string path);
  Prefs(const Prefs&) = delete;
  Prefs& operator=(const Prefs&) = delete;

  // The process-wide store; its path comes from the environment at first use.
  static Prefs& i();
  // Forgets the process-wide store; the next i() resolves the path again.
  static void resetForTest();
  // $XDG_CONFIG_HOME/kovra-vpn/preferences.json (or under ~/.config).
  static std::string defaultPath();

  const std::string& path() const { return path_; }

  // None when the key is missing or holds another type.
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<std::int64_t> getInt(const std::string& key) const;
  std::optional<std::vector<std::string>> getList(const std::string& key) const;
  bool contains(const std::string& key) const;

  // Each writes the file before returning; on a write failure the store is
  // unchanged and std::system_error is thrown.
  void setString(const std::string& key, const std::string& value);
  void setInt(const std::string& key, std::int64_t value);
  void setList(const std::string& key, const std::vector<std::string>& value);
  // Removing a missing key does nothing (and writes nothing).
  void remove(const std::string& key);

  // Reads the file again (another process, or a test, changed it).
  void reload();

  // Why the store lives in memory only (the file exists but cannot be
  // read), or none when it is backed by its file.
  const std::optional<std::string>& problem() const { return problem_; }

  // Removes what interrupted writes left beside the file
  // (".preferences.json.XXXXXX", which may hold the token), except files
  // changed in the last two seconds. Done when the process-wide store is
  // first made and at sign-out. Returns how many were removed.
  std::size_t removeStaleTemporaries() const;

 private:
  void commit(nlohmann::json next);
  std::string path_;
  nlohmann::json data_ = nlohmann::json::object();
  std::optional<std::string> problem_;
};

}  // namespace kovra
