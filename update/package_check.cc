/*
 * Decides whether a downloaded file may go on to installation, throwing PackageRefused with the
 * user's text when it may not. checkPackage() first opens the file and examines that descriptor,
 * compares the digest if one was given, then has dpkg-deb read the package name and architecture.
 * The architecture must equal what dpkg reports for this machine, and the path is opened and
 * examined once more at the end. Cancellation passes through the process calls as Cancelled, not
 * as a refusal.
 */
#include "update/package_check.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "async/errors.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kovra {

namespace {

std::string trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

bool isHexDigest(const std::string& s) {
  // SHA-256 is 32 bytes, hence 64 hex digits.
  if (s.size() != 64) return false;
  for (char c : s)
    if (!g_ascii_isxdigit(c)) return false;
  return true;
}

// "Package: kovra-vpn\nArchitecture: amd64\n" → the value of `field`.
std::optional<std::string> controlField(const std::string& text, const std::string& field) {
  // Walks the text line by line and returns the first match, comparing names without regard to
  // case. Lines without a colon are skipped.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // For a last line without a newline this steps past text.size(), which ends the loop.
    at = end + 1;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Splitting at the first colon keeps later colons in the value.
    if (lower(trim(line.substr(0, colon))) == lower(field)) return trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

// Opens the downloaded file for reading and makes sure it is what we wrote:
// a regular file of ours, reached without following a link.
Fd openOwnFile(const std::string& path) {
  // O_NOFOLLOW makes a link as the last path component fail with ELOOP. O_NONBLOCK keeps the open
  // from waiting for a writer if the path is a FIFO, which the file type check below then refuses.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    if (err == ELOOP) throw PackageRefused("файл обновления подменён ссылкой");
    if (err == ENOENT) throw PackageRefused("файл обновления пропал");
    throw PackageRefused("файл обновления не открывается: " + std::system_category().message(err));
  }
  Fd file(fd);
  struct stat st {};
  // fstat asks about the open descriptor, so type and owner belong to the very file that is read
  // afterwards, even if the path changes meanwhile.
  if (::fstat(file.get(), &st) != 0)
    throw PackageRefused("файл обновления не открывается: " + std::system_category().message(errno));
  if (!S_ISREG(st.st_mode)) throw PackageRefused("файл обновления подменён: это не обычный файл");
  if (st.st_uid != ::getuid()) throw PackageRefused("файл обновления подменён: он принадлежит другому пользователю");
  return file;
}

}  // namespace

std::string sha256OfFd(int fd) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  // Reading in 64 KiB pieces keeps memory use independent of the package size.
  std::vector<unsigned char> buf(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A read interrupted by a signal has consumed nothing, so it is simply repeated.
      if (errno == EINTR) continue;
      const int err = errno;
      g_checksum_free(sum);
      throw std::system_error(err, std::generic_category(), "cannot read the downloaded package");
    }
    if (n == 0) break;
    g_checksum_update(sum, buf.data(), n);
  }
  // The returned text belongs to the checksum object, so it is copied before that object is freed.
  std::string hex = g_checksum_get_string(sum);
  g_checksum_free(sum);
  return hex;
}

Task<std::string> machineArchitecture(Cancel cancel) {
  std::vector<std::string> argv{"dpkg", "--print-architecture"};
  Process::RunResult r;
  try {
    r = co_await Process::run(std::move(argv), cancel);
  } catch (const Cancelled&) {
    // Rethrown unchanged so that a cancelled check is not reported as a missing dpkg.
    throw;
  } catch (const std::exception& e) {
    throw PackageRefused(std::string("нет dpkg: ") + e.what());
  }
  // dpkg ends its answer with a newline; "amd64\n" must become "amd64" to compare equal in
  // checkPackage().
  const std::string arch = trim(r.out);
  if (r.status != 0 || arch.empty()) throw PackageRefused("dpkg не назвал архитектуру этого компьютера");
  co_return arch;
}

Task<void> checkPackage(std::string path, std::optional<std::string> sha256, Cancel cancel) {
  {
    Fd file = openOwnFile(path);
    if (sha256) {
      // sha256OfFd() gives lower-case hex, so the published digest is brought to the same form
      // before the comparison. Without a published digest this step is skipped, while the file
      // type and owner checks still apply.
      const std::string want = lower(trim(*sha256));
      if (!isHexDigest(want)) throw PackageRefused("в описании обновления неверная контрольная сумма");
      std::string got;
      try {
        got = sha256OfFd(file.get());
      } catch (const std::exception& e) {
        throw PackageRefused(std::string("файл обновления не читается: ") + e.what());
      }
      if (got != want) throw PackageRefused("контрольная сумма файла обновления не совпадает");
    }
  }

  // "--" ends the options, so a path starting with a dash is still read as a file name. Asking for
  // two fields makes dpkg-deb print "Name: value" lines, the form controlField() expects.
  std::vector<std::string> argv{"dpkg-deb", "-f", "--", path, "Package", "Architecture"};
  Process::RunResult r;
  try {
    r = co_await Process::run(std::move(argv), cancel);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    throw PackageRefused(std::string("нет dpkg-deb: ") + e.what());
  }
  if (r.status != 0) throw PackageRefused("загруженный файл — не пакет Debian");
  // A missing field becomes "", which can never equal kPackageName and is therefore refused.
  const std::string name = controlField(r.out, "Package").value_or("");
  if (name != kPackageName)
    throw PackageRefused("загруженный пакет — не " + std::string(kPackageName) + " (" +
                         (name.empty() ? "без имени" : name) + ")");
  const std::string arch = controlField(r.out, "Architecture").value_or("");
  const std::string mine = co_await machineArchitecture(cancel);
  // The match is exact: on an "amd64" machine, "arm64", "all" and a missing architecture are all
  // refused.
  if (arch != mine)
    throw PackageRefused("пакет для архитектуры " + (arch.empty() ? "?" : arch) + ", а этому компьютеру нужен " +
                         mine);
  // The file we checked must be the one the installer gets: a link put in
  // its place meanwhile is refused once more.
  openOwnFile(path);
}

}  // namespace kovra
