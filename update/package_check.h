// The checks a downloaded update passes before anything hands it to the
// package tool with administrator rights: it is our own file (not a link
// someone put in its place), it is a Debian package of this program for this
// machine, and, when the manifest publishes a digest, it is exactly the
// published file.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "async/cancel.h"
#include "async/task.h"

namespace kovra {

// The Debian package this program is installed from.
inline constexpr const char* kPackageName = "kovra-vpn";

// A package that must not be installed. The message is the reason as the
// user reads it in the install failure.
struct PackageRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Checks the file at `path` (see the top of this file). `sha256` is the
// manifest's digest (hex, either case) when it has one. Throws
// PackageRefused; Cancelled when `cancel` is cancelled.
Task<void> checkPackage(std::string path, std::optional<std::string> sha256, Cancel cancel);

// The SHA-256 of everything `fd` reads from its current position on, as
// lower-case hex. Throws std::system_error on a read error.
std::string sha256OfFd(int fd);

// This machine's Debian architecture ("amd64"), from dpkg; throws
// PackageRefused when dpkg cannot tell.
Task<std::string> machineArchitecture(Cancel cancel);

}  // namespace kovra
