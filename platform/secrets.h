// Secrets: where the session token is kept.
//
// First choice is the desktop's Secret Service (libsecret; schema
// "com.pellam.orvik_client.Secret", one attribute "key"). When no Secret
// Service answers (no session bus, no keyring daemon, a locked keyring that
// cannot be unlocked), the value goes to the preferences store under the same
// key instead, a 0600 file; the debug log says so, never with the value.
//
// A value found in the preferences file is returned, so a token saved while
// no keyring ran survives. It is also preferred over the keyring's: the file
// only gets a value when the keyring failed, and storing into the Secret
// Service drops the file's copy, so a copy in the file is always the newer.
// Removing clears both places (a keyring that cannot be reached keeps its
// copy).
//
// Cancellation of the token is thrown as Cancelled and never falls back.
#pragma once

#include <optional>
#include <string>

#include "async/cancel.h"
#include "async/task.h"

namespace kovra {

class Secrets {
 public:
  static Task<std::optional<std::string>> load(std::string key, Cancel cancel);
  static Task<void> store(std::string key, std::string value, Cancel cancel);
  // Clears the Secret Service (when it answers) and the file. Throws
  // Cancelled, or std::system_error when the file cannot be rewritten.
  static Task<void> remove(std::string key, Cancel cancel);

  // Tests: drops libsecret's cached connection to the Secret Service, so the
  // next call talks to whatever session bus is current.
  static void resetForTest();
};

}  // namespace kovra
