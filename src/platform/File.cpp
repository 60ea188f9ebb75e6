/*
 * Wraps POSIX descriptors in a File with positioned reads and writes, replaces files atomically
 * and locks them with flock. Reads and writes loop over pread/pwrite, retrying EINTR and short
 * transfers. A replacement takes its steps in order: CreateReplacement makes a mkstemp file and
 * notes its name in a mutex-guarded set, the caller writes it, and then CommitReplacement renames
 * it over the target or DiscardReplacement removes it. Every TFileLock that holds or awaits a file
 * sits in a second mutex-guarded registry, which CommitReplacement searches so that the new file
 * is locked before it takes the name. Files named from outside are opened without blocking and
 * kept only when regular.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace tessary::platform {

File::~File() { Close(); }

// The source is left with descriptor -1, so its destructor closes nothing; error_ is copied, not
// reset.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closing first drops the descriptor held before; the self-check keeps an object from closing
    // its own descriptor.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    path_ = std::move(other.path_);
  }
  return *this;
}

// Create truncates an existing file; a file made new gets mode 0600 from OpenWithFlags.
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
    // error_ is EBADF when nothing is open, else the errno of fstat.
    error_ = fd_ < 0 ? EBADF : errno;
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

// pread may return fewer bytes than asked, so the loop goes on from pos + done; 0 means end of
// file. Reading 100 bytes at pos 950 of a 1000-byte file returns 50. A negative pos fails with
// EINVAL.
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
    // Each pass writes the rest at its own offset, so a partial write resumes where it stopped.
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
  // Closed first, so on failure the File is left closed; path_ and error_ change only on success.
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
  // O_EXCL with O_CREAT makes checking for the name and creating the file one step.
  return OpenWithFlags(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
}

bool File::OpenNoFollow(const std::string& path, bool write) {
  // O_NONBLOCK: a pipe opens at once instead of waiting for a writer, and is
  // then refused with the folders and devices.
  if (!OpenWithFlags(path, (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY))
    return false;
  struct stat st;
  // fstat looks at the descriptor just opened, not at the name again, so what is checked is what
  // was opened.
  const bool known = ::fstat(fd_, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    // A folder gives EISDIR, a pipe ESPIPE, and a socket or device ENODEV; a failed fstat keeps
    // its own errno.
    const int error = !known                 ? errno
                      : S_ISDIR(st.st_mode)  ? EISDIR
                      : S_ISFIFO(st.st_mode) ? ESPIPE
                                             : ENODEV;
    Close();
    error_ = error;
    return false;
  }
  // Reads of a regular file never block anyway; the flag goes for what else
  // the descriptor is used for.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

// Any descriptor held before is closed; error_ is reset since the adopted descriptor is good.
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

bool File::Stat(TFileStat& AStat) {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    error_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  AStat.Size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  AStat.ModifyTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  AStat.ChangeTime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  AStat.Device = st.st_dev;
  AStat.Inode = st.st_ino;
  return true;
}

File File::Duplicate() const {
  File copy;
  if (fd_ < 0) return copy;
  // The copy comes with close-on-exec; when no descriptor is left the copy stays closed with error
  // 0.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0) copy.Adopt(fd, path_);
  return copy;
}

// The priority value here is 3 << 13 = 24576; the result is not checked, so where the call fails
// nothing changes.
void ReadAfterOthers() {
  // ioprio_set has no wrapper in the C library. Who 1 is one thread (0: this
  // one); the class sits in the top bits, 3 being idle.
  constexpr int kWhoThread = 1, kClassShift = 13, kIdleClass = 3;
  ::syscall(SYS_ioprio_set, kWhoThread, 0, kIdleClass << kClassShift);
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  File f;
  if (!f.Open(path, OpenMode::Read)) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  // Sized first and then cut to the bytes read, so a file that shrank after Size yields only what
  // was read.
  out.resize(static_cast<size_t>(size));
  int64_t n = f.ReadAt(0, out.data(), out.size());
  if (n < 0) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

std::string WriteFailureReason(const TWriteFailure& AFailure) {
  // An Error of 0 falls back to EIO, so the reason is never the text for success.
  const std::string why = std::strerror(AFailure.Error != 0 ? AFailure.Error : EIO);
  switch (AFailure.Step) {
    case TWriteFailure::wsCreate:
      return "A new file cannot be made in its folder: " + why + ".";
    case TWriteFailure::wsWrite:
      return "Writing it failed at byte " + std::to_string(AFailure.Offset) + ": " + why + ".";
    case TWriteFailure::wsSync:
      return "Putting it on the disk failed: " + why + ".";
    case TWriteFailure::wsReplace:
      return "The new file could not take the old one's place: " + why + ".";
    case TWriteFailure::wsNone:
      break;
  }
  return why + ".";
}

std::string WriteFailureText(const std::string& AFileName, const TWriteFailure& AFailure) {
  // The create case quotes strerror of Error directly, without the EIO fallback.
  if (AFailure.Step == TWriteFailure::wsCreate)
    return "Cannot create file \"" + AFileName + "\". " + std::strerror(AFailure.Error);
  return "Cannot write file \"" + AFileName + "\". " + WriteFailureReason(AFailure);
}

namespace {

// The new files of replacements under way.
struct TReplacements {
  std::mutex Lock;
  std::set<std::string> Names;
};

TReplacements& Replacements() {
  // Allocated and never freed, so static destruction at exit cannot destroy the mutex while
  // another thread uses it.
  static TReplacements* replacements = new TReplacements;  // outlives every writer
  return *replacements;
}

}  // namespace

void ForgetReplacement(const std::string& tmp) {
  TReplacements& r = Replacements();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Names.erase(tmp);
}

int CreateReplacement(const std::string& path, std::string& tmp) {
  // mkstemp replaces the six X's in place, which is why tmp's own buffer is passed: "a.txt"
  // becomes "a.txt.XXXXXX" with random characters.
  tmp = path + ".XXXXXX";
  TReplacements& r = Replacements();
  // Made and noted under the lock, so that an exit removes it either way.
  std::lock_guard<std::mutex> guard(r.Lock);
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    // errno is restored after tmp is cleared, so the caller sees mkstemp's error.
    const int error = errno;
    tmp.clear();
    errno = error;
    return -1;
  }
  r.Names.insert(tmp);
  return fd;
}

void DiscardReplacement(int fd, const std::string& tmp) {
  if (fd >= 0) ::close(fd);
  // An empty name means nothing was created, as CreateReplacement clears it on failure.
  if (tmp.empty()) return;
  ::unlink(tmp.c_str());
  ForgetReplacement(tmp);
}

void RemoveReplacementsInProgress() {
  TReplacements& r = Replacements();
  std::lock_guard<std::mutex> guard(r.Lock);
  for (const std::string& name : r.Names) ::unlink(name.c_str());
  r.Names.clear();
}

TWriteFailure ReplaceFileContents(const std::string& path, const std::string& data) {
  std::string tmp;
  const int fd = CreateReplacement(path, tmp);
  // Offset 0: nothing was written.
  if (fd < 0) return {TWriteFailure::wsCreate, errno, 0};
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as ENOSPC. Offset is the first unwritten byte: failing after 4096
    // of 10000 bytes gives Offset 4096.
    if (n <= 0) {
      const TWriteFailure failure{TWriteFailure::wsWrite, n < 0 ? errno : ENOSPC,
                                  static_cast<int64_t>(done)};
      DiscardReplacement(fd, tmp);
      return failure;
    }
    done += static_cast<size_t>(n);
  }
  return CommitReplacement(fd, tmp, path);
}

bool WriteFileAtomically(const std::string& path, const std::string& data) {
  // A TWriteFailure is true when a step failed, hence the negation.
  return !ReplaceFileContents(path, data);
}

namespace {

// The locks of this process, so that a file replaced under a locked name
// hands its lock on to the new file.
struct TLockRegistry {
  std::mutex Lock;
  std::vector<TFileLock*> Locks;
};

TLockRegistry& LockRegistry() {
  static TLockRegistry registry;
  return registry;
}

// The absolute name a file of that name would have, links on the way
// followed; the name itself when it cannot be made.
std::string AbsoluteName(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves the part that exists and keeps the rest as written, so a name
  // awaited before the file exists matches the one computed at commit.
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

}  // namespace

TWriteFailure CommitReplacement(int fd, const std::string& tmp, const std::string& path) {
  // Renamed or removed below, it is then no longer the exit's to remove.
  struct TForget {
    const std::string& Name;
    ~TForget() { ForgetReplacement(Name); }
  } forget{tmp};
  // Keep the permissions of the file being replaced, or the usual ones for a new file.
  struct stat st;
  mode_t mode = 0644;
  const bool existed = ::stat(path.c_str(), &st) == 0;
  // mkstemp makes the file 0600, so fchmod gives it the old file's permission bits (masked to
  // 07777) or 0644.
  if (existed) mode = st.st_mode & 07777;
  // fsync before the rename puts the data on disk before the name points at it.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return {TWriteFailure::wsSync, error, 0};
  }
  TLockRegistry& registry = LockRegistry();
  // Held through the rename, so no lock can register, move or unlock while its heir is chosen and
  // served.
  std::lock_guard<std::mutex> guard(registry.Lock);
  // A file this process holds locked, or awaits, is locked anew before the
  // new file takes its name: no other program can lock it in between.
  TFileLock* heir = nullptr;
  std::string absolute;
  for (TFileLock* lock : registry.Locks) {
    // A held lock matches by the device and inode of the file now at path; an awaited one by
    // absolute name, computed once and only when needed.
    if (lock->fd_ >= 0 && existed && lock->device_ == st.st_dev && lock->inode_ == st.st_ino) {
      heir = lock;
    } else if (!lock->awaited_.empty()) {
      if (absolute.empty()) absolute = AbsoluteName(path);
      if (lock->awaited_ == absolute) heir = lock;
    }
    if (heir) break;
  }
  // A second descriptor is needed because fd is closed below. When flock fails, the rename still
  // goes on and the heir keeps what it had.
  int lockFd = heir ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) ::close(std::exchange(lockFd, -1));
  // A failing close is reported as wsSync, and tmp is removed.
  if (::close(fd) != 0) {
    const int error = errno;
    if (lockFd >= 0) ::close(lockFd);
    ::unlink(tmp.c_str());
    return {TWriteFailure::wsSync, error, 0};
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    if (lockFd >= 0) ::close(lockFd);
    ::unlink(tmp.c_str());
    return {TWriteFailure::wsReplace, error, 0};
  }
  // Only after a successful rename does the heir switch to the new file.
  if (lockFd >= 0) heir->TakeOver(lockFd);
  return {};
}

}  // namespace tessary::platform

// ---- Files named from outside ----

namespace tessary::platform {

OutsideFile OpenOutsideFile(File& f, const std::string& path) {
  // Closing first leaves f closed on every answer but Regular.
  f.Close();
  // O_NONBLOCK: a pipe without a writer opens at once instead of waiting;
  // O_NOCTTY: a terminal named by mistake does not become ours.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Only ENOENT is Missing; any other refusal, such as permissions or a loop of links, is
  // Unreadable.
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
  // The bound is checked before resizing, so an oversized file allocates nothing.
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
  // stat follows links; a regular file and a failing stat both give the empty text.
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
  return ContentHash(f);
}

// Reads go in 1 MiB blocks from offset 0, checking AStop before each; an empty file gives the
// digest of no bytes.
std::optional<uint64_t> ContentHash(File& f, std::stop_token AStop) {
  // The unique_ptr frees the state on every return.
  const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                       &XXH3_freeState);
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return std::nullopt;
  std::vector<char> block(size_t{1} << 20);
  for (int64_t pos = 0;;) {
    if (AStop.stop_requested()) return std::nullopt;
    const int64_t n = f.ReadAt(pos, block.data(), block.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    XXH3_64bits_update(state.get(), block.data(), static_cast<size_t>(n));
    pos += n;
  }
  return XXH3_64bits_digest(state.get());
}

void TFileLock::Register() {
  TLockRegistry& registry = LockRegistry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // Registering twice keeps a single entry.
  if (std::find(registry.Locks.begin(), registry.Locks.end(), this) == registry.Locks.end())
    registry.Locks.push_back(this);
}

void TFileLock::Unregister() {
  TLockRegistry& registry = LockRegistry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Locks.erase(std::remove(registry.Locks.begin(), registry.Locks.end(), this),
                       registry.Locks.end());
}

// The members start at their defaults, so the Unlock inside the assignment does nothing.
TFileLock::TFileLock(TFileLock&& other) noexcept { *this = std::move(other); }

TFileLock& TFileLock::operator=(TFileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    // Taken before the fields move. The registry keeps addresses, so the source leaves it and this
    // object enters in its place.
    const bool held = other.fd_ >= 0 || !other.awaited_.empty();
    other.Unregister();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    device_ = other.device_;
    inode_ = other.inode_;
    awaited_ = std::move(other.awaited_);
    // The moved-from string is cleared so the source holds nothing and is not taken for an
    // awaiting lock.
    other.awaited_.clear();
    if (held) Register();
  }
  return *this;
}

TFileLock::TResult TFileLock::Lock(const std::string& path) {
  Unlock();
  error_ = 0;
  // Read only: a file on a read-only disk locks as well as any other.
  int fd;
  do {
    // EINTR from open is retried; any other failure answers NoLock with errno kept.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    return NoLock;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error_ = errno;
    ::close(fd);
    return NoLock;
  }
  if (!S_ISREG(st.st_mode)) {
    // The same mapping as OpenNoFollow: a socket or device also gives ENODEV.
    error_ = S_ISDIR(st.st_mode) ? EISDIR : S_ISFIFO(st.st_mode) ? ESPIPE : ENODEV;
    ::close(fd);
    return NoLock;
  }
  return TakeLock(fd, st);
}

TFileLock::TResult TFileLock::TakeLock(int fd, const struct stat& st) {
  int locked;
  do {
    // LOCK_NB makes flock fail at once when the file is locked through another open, instead of
    // waiting.
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    error_ = errno;
    ::close(fd);
    // EWOULDBLOCK means the file is locked through another open; fd_ stays -1 on any failure.
    return error_ == EWOULDBLOCK ? HeldElsewhere : NoLock;
  }
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  Register();
  return Locked;
}

TFileLock::TResult TFileLock::LockFolder(const std::string& path) {
  Unlock();
  error_ = 0;
  int fd;
  do {
    // O_DIRECTORY makes the open fail with ENOTDIR for anything but a folder; the open follows
    // links, so the folder itself is locked.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // errno is from whichever of open or fstat failed.
    error_ = errno;
    if (fd >= 0) ::close(fd);
    return NoLock;
  }
  return TakeLock(fd, st);
}

TFileLock TFileLock::Share() const {
  TFileLock copy;
  if (fd_ < 0) return copy;
  // The duplicate shares the open of the file, and flock belongs to that open, so both objects
  // hold the same lock.
  copy.fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy.fd_ < 0) {
    copy.error_ = errno;
    return copy;
  }
  copy.device_ = device_;
  copy.inode_ = inode_;
  copy.Register();
  return copy;
}

void TFileLock::Await(const std::string& path) {
  Unlock();
  // The name is made absolute now, to match the name CommitReplacement computes from its own path.
  awaited_ = AbsoluteName(path);
  Register();
}

void TFileLock::TakeOver(int fd) {
  struct stat st;
  // If fstat fails, the old device and inode are kept.
  if (::fstat(fd, &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  // Closing the old descriptor releases the lock on the replaced file unless a Share still holds
  // it. Runs under the registry lock and stays registered; cleared awaited_ makes it a held lock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  awaited_.clear();
}

void TFileLock::Unlock() {
  // Only a lock that holds or awaits something is in the registry.
  if (fd_ >= 0 || !awaited_.empty()) Unregister();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  awaited_.clear();
}

bool TFileLock::Holds(const std::string& path) const {
  // An awaiting lock compares names; a held one compares the device and inode that path names now,
  // links followed.
  if (!awaited_.empty()) return awaited_ == AbsoluteName(path);
  struct stat st;
  return fd_ >= 0 && ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

}  // namespace tessary::platform
