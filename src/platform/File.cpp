#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace tessary::platform {

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    path_ = std::move(other.path_);
  }
  return *this;
}

bool File::Open(const std::string& path, OpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    case OpenMode::ReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::Create:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case OpenMode::OpenOrCreate:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  return OpenWithFlags(path, flags);
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int64_t File::Size() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    error_ = fd_ < 0 ? EBADF : errno;
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

int64_t File::ReadAt(int64_t pos, void* buf, size_t count) {
  if (fd_ < 0 || pos < 0) {
    error_ = fd_ < 0 ? EBADF : EINVAL;
    return -1;
  }
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::WriteAt(int64_t pos, const void* buf, size_t count) {
  if (fd_ < 0 || pos < 0) {
    error_ = fd_ < 0 ? EBADF : EINVAL;
    return -1;
  }
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool File::Truncate(int64_t size) {
  if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    error_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  return true;
}

bool File::Sync() {
  if (fd_ < 0 || ::fsync(fd_) != 0) {
    error_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  return true;
}

// ---- files the program makes and keeps -------------------------------------------

bool File::OpenWithFlags(const std::string& path, int flags) {
  Close();
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  fd_ = fd;
  error_ = 0;
  path_ = path;
  return true;
}

bool File::CreateExclusive(const std::string& path) {
  return OpenWithFlags(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
}

bool File::OpenNoFollow(const std::string& path, bool write) {
  return OpenWithFlags(path, (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW);
}

void File::Adopt(int fd, const std::string& path) {
  Close();
  fd_ = fd;
  error_ = 0;
  path_ = path;
}

bool File::IsRegularFile() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  File f;
  if (!f.Open(path, OpenMode::Read)) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  int64_t n = f.ReadAt(0, out.data(), out.size());
  if (n < 0) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& data) {
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (!ok) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  return CommitReplacement(fd, tmp, path) == 0;
}

int CommitReplacement(int fd, const std::string& tmp, const std::string& path) {
  // Keep the permissions of the file being replaced, or the usual ones for a new file.
  struct stat st;
  mode_t mode = 0644;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int error = 0;
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(tmp.c_str());
  return error;
}

}  // namespace tessary::platform

// ---- Files named from outside ----

namespace tessary::platform {

OutsideFile OpenOutsideFile(File& f, const std::string& path) {
  f.Close();
  // O_NONBLOCK: a pipe without a writer opens at once instead of waiting;
  // O_NOCTTY: a terminal named by mistake does not become ours.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? OutsideFile::Missing : OutsideFile::Unreadable;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return OutsideFile::Unreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return OutsideFile::NotRegular;
  }
  // Opened again through the descriptor, so that it is the very file just
  // looked at, even when the name was changed since.
  const bool opened = f.Open("/proc/self/fd/" + std::to_string(fd), OpenMode::Read);
  ::close(fd);
  return opened ? OutsideFile::Regular : OutsideFile::Unreadable;
}

OutsideFile ReadOutsideFile(const std::string& path, std::string& out, int64_t maxSize) {
  out.clear();
  File f;
  const OutsideFile opened = OpenOutsideFile(f, path);
  if (opened != OutsideFile::Regular) return opened;
  const int64_t size = f.Size();
  if (size < 0) return OutsideFile::Unreadable;
  if (size > maxSize) return OutsideFile::TooLarge;
  out.resize(static_cast<size_t>(size));
  const int64_t n = f.ReadAt(0, out.data(), out.size());
  if (n < 0) {
    out.clear();
    return OutsideFile::Unreadable;
  }
  out.resize(static_cast<size_t>(n));
  return OutsideFile::Regular;
}

std::string FileKindText(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a regular file";
}

std::optional<uint64_t> ContentHash(const std::string& path) {
  File f;
  if (OpenOutsideFile(f, path) != OutsideFile::Regular) return std::nullopt;
  const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                       &XXH3_freeState);
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return std::nullopt;
  std::vector<char> block(size_t{1} << 20);
  for (int64_t pos = 0;;) {
    const int64_t n = f.ReadAt(pos, block.data(), block.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    XXH3_64bits_update(state.get(), block.data(), static_cast<size_t>(n));
    pos += n;
  }
  return XXH3_64bits_digest(state.get());
}

TFileLock::TFileLock(TFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

TFileLock& TFileLock::operator=(TFileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

TFileLock::TResult TFileLock::Lock(const std::string& path) {
  Unlock();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NoLock;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return NoLock;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? HeldElsewhere : NoLock;
  }
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return Locked;
}

void TFileLock::Unlock() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool TFileLock::Holds(const std::string& path) const {
  struct stat st;
  return fd_ >= 0 && ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

}  // namespace tessary::platform
