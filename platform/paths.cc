#include "platform/paths.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace kovra {

namespace {

[[noreturn]] void throwErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string exeDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) throwErrno(errno, "cannot resolve /proc/self/exe");
  return dirOf(std::string(buf, static_cast<size_t>(n)));
}

void ensureDir(const std::string& path, mode_t mode) {
  if (g_mkdir_with_parents(path.c_str(), static_cast<int>(mode)) != 0)
    throwErrno(errno, "cannot create directory " + path);
}

std::optional<std::string> readTextFile(const std::string& path) {
  gchar* text = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &text, &len, nullptr)) return std::nullopt;
  std::string out(text, len);
  g_free(text);
  return out;
}

void writeFileAtomic(const std::string& path, std::string_view data, mode_t mode, Durability durability) {
  const std::string dir = dirOf(path);
  // The leftover of a crash between write and rename is a stray
  // ".<name>.XXXXXX" beside the file; the file itself stays intact.
  auto slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmpl = dir + "/." + base + ".XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throwErrno(errno, "cannot create a temporary file in " + dir);
  auto fail = [&](const std::string& what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    throwErrno(err, what);
  };
  // The mode is set before any byte is written: a secret never sits in a
  // file others could read, not even for a moment.
  if (::fchmod(fd, mode) != 0) fail("cannot set the mode of " + tmpl);
  if (!writeAll(fd, data)) fail("cannot write " + tmpl);
  if (durability == Durability::Lasting && ::fsync(fd) != 0) fail("cannot flush " + tmpl);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    throwErrno(err, "cannot write " + tmpl);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    throwErrno(err, "cannot replace " + path);
  }
  if (durability == Durability::Transient) return;
  // Make the rename itself durable; failing that is not worth an error.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::string systemTempDir() {
  // Not g_get_tmp_dir(): it keeps its first answer for the life of the
  // process, and tests (and the demo) move TMPDIR.
  const char* t = g_getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string privateTempDir() {
  const uid_t uid = ::getuid();
  const std::string path = systemTempDir() + "/kovra-vpn-" + std::to_string(uid);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throwErrno(errno, "cannot create directory " + path);
  // Checked through a descriptor opened without following links, so what we
  // check is what we then repair: nobody can swap the path in between.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat ls {};
    if (::lstat(path.c_str(), &ls) == 0) {
      if (S_ISLNK(ls.st_mode)) throw UnsafePathError("refusing " + path + ": it is a symbolic link");
      if (!S_ISDIR(ls.st_mode)) throw UnsafePathError("refusing " + path + ": it is not a directory");
    }
    throwErrno(err, "cannot open directory " + path);
  }
  Fd dir(fd);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) throwErrno(errno, "cannot inspect " + path);
  if (!S_ISDIR(st.st_mode)) throw UnsafePathError("refusing " + path + ": it is not a directory");
  if (st.st_uid != uid)
    throw UnsafePathError("refusing " + path + ": it belongs to user " + std::to_string(st.st_uid));
  if ((st.st_mode & 0077) != 0 && ::fchmod(dir.get(), 0700) != 0)
    throwErrno(errno, "cannot make " + path + " private");
  return path;
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd openNoFollow(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throwErrno(errno, "cannot open " + path);
  return Fd(fd);
}

}  // namespace kovra
