// A file handle with positioned reads and writes (pread/pwrite) and 64-bit
// offsets. Several readers can share one File: each passes its own offset, so
// there is no shared file position to race on. Failures are reported through
// return values; callers raise the error their format calls for.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/EError.h"

namespace tessary::platform {

// What a file is and when it last changed, as fstat tells it.
struct TFileStat {
  int64_t Size = -1;
  int64_t ModifyTime = 0;  // nanoseconds since 1970-01-01 UTC
  int64_t ChangeTime = 0;  // of the inode: every write, rename or change of its times
  uint64_t Device = 0;
  uint64_t Inode = 0;
};

enum class OpenMode {
  Read,         // existing file, read only
  ReadWrite,    // existing file, read and write
  Create,       // create or truncate, read and write, mode 0600
  OpenOrCreate  // keep the contents when it exists, read and write
};

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens the file; false with Error() set on failure.
  bool Open(const std::string& path, OpenMode mode);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // errno of the last failed call.
  int Error() const { return error_; }

  // Size in bytes, -1 on failure.
  int64_t Size();
  // Reads up to count bytes at pos; stops early only at the end of the file.
  // Returns the bytes read, or -1 on failure.
  int64_t ReadAt(int64_t pos, void* buf, size_t count);
  // Writes all count bytes at pos. Returns count, or -1 on failure.
  int64_t WriteAt(int64_t pos, const void* buf, size_t count);
  bool Truncate(int64_t size);
  bool Sync();

  // ---- files the program makes and keeps: never through a symbolic link ----
  // Creates a new file for reading and writing, mode 0600. Fails (EEXIST)
  // when anything of that name exists, a symbolic link included, so a link
  // planted there is never followed.
  bool CreateExclusive(const std::string& path);
  // Opens an existing regular file for reading (and writing), never
  // waiting: fails with ELOOP when the name is a symbolic link, with EISDIR,
  // ESPIPE or ENODEV when it is a folder, a pipe or a device.
  bool OpenNoFollow(const std::string& path, bool write);
  // Takes over a descriptor that is already open (the one mkstemp gave), so
  // that the file is never opened again by its name. The File closes it.
  void Adopt(int fd, const std::string& path);
  // Whether the open file is a regular file (not a device, pipe or folder).
  bool IsRegularFile() const;
  // The open file's size, times and identity; false (Error() set) on failure.
  bool Stat(TFileStat& AStat);
  // Another handle on the very same open file, whatever its name has become
  // since; not open when the system has no descriptor to spare.
  File Duplicate() const;

 private:
  bool OpenWithFlags(const std::string& path, int flags);

  int fd_ = -1;
  int error_ = 0;
  std::string path_;
};

// The calling thread's reads of the disk go after everyone else's (the idle
// class of the disk's scheduler): for reading that nobody waits for. Where
// the system cannot, nothing changes.
void ReadAfterOthers();

// Whole-file helpers for small files (settings, lists). ReadWholeFile returns
// false when the file cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);

// Which step of replacing a file failed, and what the system said.
struct TWriteFailure {
  enum TStep { wsNone, wsCreate, wsWrite, wsSync, wsReplace };
  TStep Step = wsNone;
  int Error = 0;       // errno
  int64_t Offset = 0;  // wsWrite: the first byte that could not be written
  explicit operator bool() const { return Step != wsNone; }
};
// The failure in a sentence that names the step and the system's reason,
// without the file's name: "Writing it failed at byte 4096: No space left on
// device."
std::string WriteFailureReason(const TWriteFailure& AFailure);
// The failure as the user reads it: "Cannot create file "<name>". <the
// system's words>" when the new file could not be made, else "Cannot write
// file "<name>". <WriteFailureReason>".
std::string WriteFailureText(const std::string& AFileName, const TWriteFailure& AFailure);

// A file that could not be written, and why.
class EWriteError : public EError {
 public:
  EWriteError(const std::string& AFileName, const TWriteFailure& AFailure)
      : EError(WriteFailureText(AFileName, AFailure)), Failure(AFailure) {}
  TWriteFailure Failure;
};

// Writes data to a new file beside path and renames it over path, so that a
// failed write leaves the old file as it was. Answers the failure, if any.
TWriteFailure ReplaceFileContents(const std::string& path, const std::string& data);
// The same; false on any failure.
bool WriteFileAtomically(const std::string& path, const std::string& data);

// Begins an atomic replacement: a new private file beside path (path and six
// random characters), open for writing. Answers its descriptor, with its name
// in tmp, or -1 with errno set. CommitReplacement puts it in place, or
// DiscardReplacement removes it; until then RemoveReplacementsInProgress
// (the program's exit when it cannot go on) removes it too.
int CreateReplacement(const std::string& path, std::string& tmp);
// Closes fd (unless it is -1) and removes the new file tmp.
void DiscardReplacement(int fd, const std::string& tmp);
// For a writer that put tmp in place itself: it is no longer to be removed.
void ForgetReplacement(const std::string& tmp);
// Removes every new file of CreateReplacement that is neither committed nor
// discarded yet, from any thread: for an exit that cannot wait for the work
// that writes them, so that nothing half-written is left beside its target.
void RemoveReplacementsInProgress();

// Ends an atomic replacement: gives the temporary file fd (named tmp, written
// in full) the permissions of the file at path (0644 for a new one), syncs and
// closes it and renames it over path. On failure tmp is removed. A file of
// this process's TFileLocks keeps its lock: the new file is locked before it
// takes the name. Answers the failure, if any (wsSync or wsReplace).
TWriteFailure CommitReplacement(int fd, const std::string& tmp, const std::string& path);

}  // namespace tessary::platform

// ---- Files named from outside ----
// Corpus files, stop lists, settings and workspaces are named by the user or
// by a file the user wrote. A plain open of a pipe waits for a writer for
// good, and a folder or a device reads as nonsense or never ends, so these
// open without blocking and keep only a regular file.

namespace tessary::platform {

enum class OutsideFile {
  Regular,     // opened (or read)
  Missing,     // no such file
  NotRegular,  // a folder, pipe, socket or device
  TooLarge,    // larger than the bound the caller gave
  Unreadable   // any other failure to open or read
};

// Opens path for reading without blocking; when it is a regular file, f holds
// it open and the answer is Regular, else f stays closed.
OutsideFile OpenOutsideFile(File& f, const std::string& path);
// Reads the whole of a regular file of at most maxSize bytes into out.
OutsideFile ReadOutsideFile(const std::string& path, std::string& out, int64_t maxSize);
// What path is when it is not a regular file: "a folder", "a pipe", "a
// device", "a socket"; empty for a regular or missing file.
std::string FileKindText(const std::string& path);

// The 64-bit XXH3 hash of the bytes of a regular file; nothing when it is not
// one or cannot be read. Fast enough to run over a whole corpus when a
// workspace is opened.
std::optional<uint64_t> ContentHash(const std::string& path);
// The same for an open file, read through its handle; nothing when a read
// fails or AStop is asked to stop.
std::optional<uint64_t> ContentHash(File& f, std::stop_token AStop = {});

// An advisory lock (flock) that marks a file as in use by this process. It
// locks the file itself, what it is (its device and inode) and not its name:
// every other name of it (a hard link, a link) finds it locked. The system
// releases it when the lock is destroyed or the process ends, however it
// ends. A file replaced through CommitReplacement (the way this program
// saves files) keeps its lock: the new file is locked before it takes the
// name, so that no other program can take it in between.
class TFileLock {
 public:
  enum TResult {
    Locked,         // this lock holds it now
    HeldElsewhere,  // another open of the file holds it: another process
    NoLock          // the file cannot be opened, is no regular file, or the
                    // system cannot lock it (Error() tells why)
  };
  TFileLock() = default;
  ~TFileLock() { Unlock(); }
  TFileLock(TFileLock&& other) noexcept;
  TFileLock& operator=(TFileLock&& other) noexcept;
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Opens the existing file path (for reading only, never blocking) and
  // locks it without waiting. A lock held before is released first.
  TResult Lock(const std::string& path);
  // Locks the folder path, what it is: a link to a folder locks the folder
  // it leads to, so that every way to it finds it locked. Read only, never
  // waiting; a lock held before is released first. NoLock with ENOTDIR for
  // anything but a folder.
  TResult LockFolder(const std::string& path);
  // Another lock on what this one holds, through the same open of it: the
  // system keeps the lock while either holds it. Holds nothing when this one
  // holds nothing or no descriptor is left.
  TFileLock Share() const;
  // For a file that does not exist yet: the file that CommitReplacement puts
  // under that name first is locked by this lock before it appears. A lock
  // held before is released first.
  void Await(const std::string& path);
  void Unlock();
  // Whether this lock holds the very file (or folder) path names, by
  // whatever name, or awaits a file of that name.
  bool Holds(const std::string& path) const;
  // The errno of the last Lock that answered NoLock; EISDIR, ESPIPE or ENODEV
  // for a folder, pipe or device.
  int Error() const { return error_; }

 private:
  friend TWriteFailure CommitReplacement(int, const std::string&, const std::string&);
  // The lock now held on fd, a file that took the name of the one held or
  // awaited.
  void TakeOver(int fd);
  // Locks fd (open on the file or folder st describes) and keeps it, or
  // closes it and answers why not.
  TResult TakeLock(int fd, const struct stat& st);
  void Register();
  void Unregister();

  int fd_ = -1;
  int error_ = 0;
  uint64_t device_ = 0, inode_ = 0;
  std::string awaited_;  // the absolute name awaited; empty when none
};

}  // namespace tessary::platform
