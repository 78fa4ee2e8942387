// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/files/xdg_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace brackwell::freedesktop {

namespace {

// Finds the user's configuration folder and reads, creates and replaces files below it through
// POSIX calls. The folder comes from the environment, with the password database as the last
// resort for the home. Failures travel back as errno values rather than exceptions, and a missing
// file is kept apart from one that cannot be read. Replacement goes through a temporary file whose
// guard object unlinks it unless the rename succeeded; the order of write, flush, close and rename
// is what keeps the old contents whole until the new ones are complete.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string homeFromPasswordDatabase() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, so found must be tested as well.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

// Writes everything, retrying short writes and interruptions.
bool writeAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write only the rest is sent: if 4 of 10 bytes went out, the next pass writes
    // the remaining 6.
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Removes the temporary file on every path that does not rename it.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() {
    if (!kept_) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace

std::string configHomeFrom(const std::optional<std::string>& xdgConfigHome, const std::optional<std::string>& home) {
  // A relative XDG_CONFIG_HOME is not valid and is ignored, as an empty one is.
  if (xdgConfigHome && !xdgConfigHome->empty() && xdgConfigHome->front() == '/') return *xdgConfigHome;
  std::string base = home && !home->empty() ? *home : homeFromPasswordDatabase();
  // Drops one trailing slash, so "/home/u/" gives "/home/u/.config"; a home of "/" becomes empty
  // below and gives "/.config", not "//.config".
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  return (base == "/" ? std::string() : base) + "/.config";
}

std::string configHome() { return configHomeFrom(environmentValue("XDG_CONFIG_HOME"), environmentValue("HOME")); }

FileRead readWholeFile(const std::string& path) {
  FileRead result;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either and
    // counts as missing.
    result.status = errno == ENOENT || errno == ENOTDIR ? FileRead::Status::Missing : FileRead::Status::Failed;
    result.error = errno;
    return result;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.status = FileRead::Status::Failed;
      result.error = errno;
      // Drops what was read before the error, so a caller never takes part of a file for the
      // whole.
      result.contents.clear();
      return result;
    }
    if (got == 0) break;
    result.contents.append(buffer, static_cast<std::size_t>(got));
  }
  result.status = FileRead::Status::Read;
  return result;
}

std::optional<int> makeFolders(const std::string& path, mode_t mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::nullopt;
    return ENOTDIR;
  }
  if (errno != ENOENT) return errno;
  const std::string parent = folderOf(path);
  // Parents are made first: for "/a/b/c" with only "/a" present, the calls climb to "/a", then
  // make "/a/b" and "/a/b/c".
  if (parent != path && parent != "." && parent != "/") {
    if (const std::optional<int> error = makeFolders(parent, mode)) return error;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Another process may create the folder between stat and mkdir; it then counts as already
    // present and skips the chmod.
    if (errno == EEXIST) return std::nullopt;
    return errno;
  }
  // The umask may have taken bits away: the folder gets exactly the mode asked for.
  if (::chmod(path.c_str(), mode) != 0) return errno;
  return std::nullopt;
}

std::optional<int> replaceFileAtomically(const std::string& path, std::string_view contents, mode_t mode) {
  const std::string folder = folderOf(path);
  const std::string leaf = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  // mkostemp replaces the six trailing X characters with a unique suffix.
  std::string pattern = folder + "/." + leaf + "." + std::string(6, 'X');
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return errno;
  TemporaryName temporary(pattern);

  // mkostemp creates the file for its owner alone; fchmod sets the mode before the rename,
  // unaffected by the umask.
  if (::fchmod(fd.get(), mode) != 0) return errno;
  if (!writeAll(fd.get(), contents)) return errno;
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (::fsync(fd.get()) != 0) return errno;
  if (!fd.close()) return errno;
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return errno;
  temporary.keep();

  // The rename itself reaches the disk with the folder; a failure here no longer
  // threatens the old contents, so it is not reported.
  UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.valid()) ::fsync(folderFd.get());
  return std::nullopt;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string errorText(int error) { return std::strerror(error); }

}  // namespace brackwell::freedesktop
