// Files and directories: the few file-system operations the program needs
// done carefully (atomic replacement, private temporary files, opening a
// downloaded file without following links).
//
// Failures of the operating system are thrown as std::system_error whose
// message names the path; refusals for safety reasons as UnsafePathError.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kovra {

// A path that we refuse to use because someone else could control it (a
// planted symlink, a directory of another user, open permissions).
struct UnsafePathError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Directory of the running executable (/proc/self/exe resolved), without a
// trailing slash.
std::string exeDir();

// Creates `path` and its missing parents. New directories get `mode`; an
// existing directory is left as it is. Throws std::system_error.
void ensureDir(const std::string& path, mode_t mode = 0700);

// The whole file, or none when it cannot be read (missing, a directory, no
// permission).
std::optional<std::string> readTextFile(const std::string& path);

// Replaces `path` with `data` so that a reader sees either the old or the new
// content, never a mix, even if we crash half-way: a temporary file in the
// same directory gets `mode` before any data, then the data, fsync, rename
// over `path`, fsync of the directory. The directory must exist. Throws
// std::system_error; on failure `path` is untouched and the temporary file
// removed.
//
// A `Transient` file — written anew by every run and read at once, such as a
// core's configuration — skips both flushes: after a crash it is rebuilt, not
// trusted.
enum class Durability { Lasting, Transient };
void writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600,
                     Durability durability = Durability::Lasting);

// The system temporary directory: $TMPDIR, else /tmp.
std::string systemTempDir();

// Our private directory inside the system temporary directory,
// "<tmp>/kovra-vpn-<uid>", created 0700 when missing. Files other users must
// not see or replace (probe files, the downloaded update) go there. Throws
// UnsafePathError (naming the path) when it exists but is a symlink, not a
// directory, or owned by someone else; when it is ours but its mode lets the
// group or others in, the mode is repaired to 0700.
std::string privateTempDir();

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// open(2) with O_NOFOLLOW and O_CLOEXEC added: a symlink at `path` fails
// (ELOOP) instead of being followed. Throws std::system_error naming the
// path.
Fd openNoFollow(const std::string& path, int flags, mode_t mode = 0600);

}  // namespace kovra
