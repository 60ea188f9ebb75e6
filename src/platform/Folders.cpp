/*
 * Finds the program, config and cache folders and carries out folder and file operations with
 * POSIX calls. XdgFolder builds a path from the environment and MakeFolders creates each missing
 * part of it. RemoveFolderTree opens the folder without following links, and RemoveEntries then
 * works relative to each open folder descriptor, recursing into subfolders. MoveFile tries rename
 * first and, across file systems, falls back to CopyOver. CopyOver writes a replacement file from
 * CreateReplacement and renames it over the target, putting the failing step's errno back after
 * cleanup.
 */
#include "platform/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/File.h"

namespace tessary::platform {

namespace {

// Appends '/' only to a non-empty string lacking one: "" stays "", "a" becomes "a/", "a/" is
// unchanged.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Makes every missing folder of path, as the XDG rules ask: mode 0700.
void MakeFolders(const std::string& path) {
  // The search starts at index 1 so the leading '/' gives no empty prefix. For
  // "/h/u/.config/tessary/" this makes "/h", "/h/u", "/h/u/.config", "/h/u/.config/tessary" and
  // then the whole path; results are ignored.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    MakeFolder(path.substr(0, slash), 0700);
  MakeFolder(path, 0700);
}

// $<var>/tessary/ or $HOME/<fallback>/tessary/; the XDG rules ignore a
// relative value.
std::string XdgFolder(const char* var, const char* fallback) {
  const char* env = std::getenv(var);
  std::string base;
  // An unset, empty or relative value falls back to HOME, and a missing or empty HOME falls back
  // to /tmp.
  if (env && env[0] == '/') {
    base = env;
  } else {
    const char* home = std::getenv("HOME");
    base = WithSlash(home && *home ? home : "/tmp") + fallback;
  }
  std::string dir = WithSlash(base) + "tessary/";
  MakeFolders(dir);
  return dir;
}

int RetryOpenAt(int dirfd, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    // O_CLOEXEC is added to every open so the descriptor does not pass to child processes; an
    // EINTR interruption is retried.
    fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Empties the folder open as fd (which this call closes).
void RemoveEntries(int fd, const std::function<bool(std::string_view)>& descend) {
  // On success the DIR owns fd and closedir closes it; on failure fd is closed here, so the call
  // always consumes fd.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  // Read all names first: removing entries while reading may skip others.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int dfd = ::dirfd(dir);
  for (const std::string& name : names) {
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link to a folder show as a link, so it is unlinked and not
    // descended; an entry gone since listing is skipped.
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(dfd, name.c_str(), 0);
    } else if (descend(name)) {
      // A folder for which descend is false stays, so the later rmdir of its parent fails and the
      // parent stays too.
      int sub = RetryOpenAt(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (sub >= 0) {
        RemoveEntries(sub, descend);
        ::unlinkat(dfd, name.c_str(), AT_REMOVEDIR);
      }
    }
  }
  ::closedir(dir);
}

// Device and inode are compared, so two spellings or hard links of one file match; a missing file
// gives false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// write may take fewer bytes than asked, so the pointer advances past each partial write until all
// n are written.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies from into a new file beside to and renames it over to.
bool CopyOver(const std::string& from, const std::string& to) {
  int in;
  do {
    in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  } while (in < 0 && errno == EINTR);
  if (in < 0) return false;
  struct stat st;
  // A folder source fails with EISDIR; otherwise fstat's own errno is kept.
  int statError = ::fstat(in, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (statError != 0) {
    ::close(in);
    errno = statError;
    return false;
  }
  std::string tmp;
  // CreateReplacement fills tmp with the name of the new file placed beside to.
  int out = CreateReplacement(to, tmp);
  if (out < 0) {
    int err = errno;
    ::close(in);
    errno = err;
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !WriteAll(out, buf.data(), static_cast<size_t>(n)))) ok = false;
    if (n <= 0) break;
  }
  // The read or write errno is captured before the later calls can overwrite it.
  int err = ok ? 0 : errno;
  // Keep the source's permission bits, as a copy should.
  if (ok && ::fchmod(out, st.st_mode & 07777) != 0) ok = false, err = errno;
  // fsync runs before rename so the file that takes the target's name has its data on disk.
  if (ok && ::fsync(out) != 0) ok = false, err = errno;
  if (::close(out) != 0 && ok) ok = false, err = errno;
  ::close(in);
  // rename is attempted only after every earlier step succeeded.
  if (ok && ::rename(tmp.c_str(), to.c_str()) != 0) ok = false, err = errno;
  if (ok) {
    ForgetReplacement(tmp);
  } else {
    // On any failure the temporary is discarded (its descriptor is already closed, hence -1) and
    // err is restored for the caller.
    DiscardReplacement(-1, tmp);
    errno = err;
  }
  return ok;
}

}  // namespace

std::string ProgramFolder() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink adds no terminating zero and truncates silently; a result filling the whole buffer
    // may be truncated, so the buffer doubles and the call repeats.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      size_t slash = path.rfind('/');
      return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string ConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string CacheFolder() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }

bool MakeFolder(const std::string& path, unsigned mode) {
  // On EEXIST, lstat checks what is there; a link, even one to a folder, gives false.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creating files inside needs both write and search (execute) permission on the folder.
bool IsWritableFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path.c_str(), W_OK | X_OK) == 0;
}

void RemoveFolderTree(const std::string& folder,
                      const std::function<bool(std::string_view name)>& descend) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return;
  int fd = RetryOpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return;
  RemoveEntries(fd, descend);
  ::rmdir(path.c_str());
}

bool MoveFile(const std::string& from, const std::string& to) {
  // The same-file check comes first so that moving onto itself never copies over or unlinks the
  // only copy.
  if (SameFile(from, to)) return true;
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // Only a cross-file-system failure falls back to copying; other rename errors are returned with
  // errno as set.
  if (errno != EXDEV) return false;
  if (!CopyOver(from, to)) return false;
  if (::unlink(from.c_str()) != 0) {
    // The copy is complete but the source stays: report it, keep both.
    return false;
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
  if (SameFile(from, to)) return true;
  return CopyOver(from, to);
}

void RaiseOpenFileLimit() {
  struct rlimit lim;
  // Nothing is done when the soft limit already equals the hard limit or the limits cannot be
  // read.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0 && lim.rlim_max == RLIM_INFINITY) {
    // An unlimited hard limit is capped by the kernel's nr_open; try that.
    lim.rlim_cur = 1048576;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace tessary::platform
