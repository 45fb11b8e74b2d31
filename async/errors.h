// The error types of the async runtime.
#pragma once

#include <glib.h>

#include <stdexcept>
#include <string>

namespace kovra {

// The operation's token was cancelled (the owner went away or gave up).
struct Cancelled : std::runtime_error {
  Cancelled() : std::runtime_error("cancelled") {}
};

// A time limit ran out; the operation under it has been cancelled.
struct TimedOut : std::runtime_error {
  explicit TimedOut(const std::string& what = "timed out") : std::runtime_error(what) {}
};

// A GError turned into an exception. The GError itself is freed by whoever
// converted it (throwGError); this keeps plain copies of its fields.
struct GioError : std::runtime_error {
  GioError(GQuark domain, int code, const std::string& message);
  explicit GioError(const GError* e);

  GQuark domain;
  int code;

  bool is(GQuark d, int c) const { return domain == d && code == c; }
  // Socket errors, resolver errors, time-outs, proxy failures and TLS
  // handshake failures: the kind of failure after which another host or
  // another route is worth trying.
  bool isNetworkFailure() const;
};

// Converts and frees `e`; G_IO_ERROR_CANCELLED becomes Cancelled.
[[noreturn]] void throwGError(GError* e);

// True for a network failure of any kind the runtime knows: GioError with
// isNetworkFailure(), or TimedOut.
bool isNetworkFailure(const std::exception& e);

}  // namespace kovra
