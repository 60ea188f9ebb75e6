// The Qt-free parts of workspaces: names, the index folder beside the
// workspace file and its section "Corpus files".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index/IndexLifecycle.h"
#include "platform/File.h"

namespace tessary {

// What a corpus file was when it was loaded: a file overwritten in place since
// then no longer fits the index made from it. Size and time tell most
// changes; the content hash tells the rest (a file copied over with its old
// size and time kept, or restored from a backup).
struct TFileStamp {
  int64_t Size = -1;             // bytes; -1 when not known
  int64_t Time = 0;              // last modification, nanoseconds since 1970-01-01 UTC
  std::optional<uint64_t> Hash;  // XXH3-64 of the bytes; none when not known
  bool Known() const { return Size >= 0; }
  bool SameSizeAndTime(const TFileStamp& Other) const {
    return Size == Other.Size && Time == Other.Time;
  }
  bool operator==(const TFileStamp&) const = default;
};

// The size and time of the file now, without its hash; not Known when it
// cannot be looked at.
TFileStamp FileStampOf(const std::string& FileName);
// The same with the content hash (which reads the whole file).
TFileStamp FileStampWithHashOf(const std::string& FileName);
// Whether the file is no longer what Stamp says it was: its size or time
// differ, or, when they match and Stamp has a hash, its content does. A stamp
// or file that is not known tells nothing (false).
bool ChangedSince(const std::string& FileName, const TFileStamp& Stamp);

// The file reads as a workspace: it is a regular file holding the general
// settings section and the section "Corpus files", both of which every saved
// workspace has. Anything else (a text file chosen by mistake) must never be
// opened, and never overwritten, as one.
bool ReadsAsWorkspace(const std::string& FileName);

// The name has the workspace extension ".TWS", in any case.
bool IsWorkspaceFileName(const std::string& FileName);
// The workspace file's name without its extension: the folder of its index
// files (no trailing separator). Empty for an empty name.
std::string WorkspaceFolderOf(const std::string& WorkspaceFileName);
// The file name without folder and extension, A to Z in lower case, then the
// first letter upper case when it is a to z and the title is at least two long.
std::u16string WorkspaceTitle(const std::string& WorkspaceFileName);
// The folder of FileName with a trailing '/'; empty when it has none.
std::string FolderOf(const std::string& FileName);
// Makes Folder with its missing parents; false when it is not a folder after.
bool MakeFolders(const std::string& Folder);
// The full path of the running program.
std::string ExecutablePath();

// Reads the corpus file list of the workspace and its flags list into Flags,
// and, when Stamps is given, the stamp stored for each file (one per file;
// not Known where the workspace holds none, as in workspaces written before
// stamps were kept). Raises EError when the file cannot be read.
std::vector<std::string> ReadWorkspaceCorpus(const std::string& WorkspaceFileName,
                                             std::vector<std::u16string>& Flags,
                                             std::vector<TFileStamp>* Stamps = nullptr);
// Writes the section "Corpus files" into the workspace, replacing the file in
// one step; Stamps, one per file, are written when given, and the hashes of
// the workspace's index files when the open index is the one in its folder
// (flushed first), with the sums of their blocks beside them. Raises EError
// when it cannot be written. A name that
// cannot be stored (a line break in it) is left out and the rest written; the
// answer lists the names left out.
std::vector<std::string> WriteWorkspaceCorpus(const std::string& WorkspaceFileName,
                                              const std::vector<std::string>& Files,
                                              const std::vector<std::u16string>& Flags,
                                              const std::vector<TFileStamp>& Stamps = {});

// The names of a workspace's two index files in its folder, and of the file
// beside them that keeps the sums of their blocks.
std::string WorkspaceSeqIndexFile(const std::string& WorkspaceFileName);
std::string WorkspacePageIndexFile(const std::string& WorkspaceFileName);
std::string WorkspaceSumsFile(const std::string& WorkspaceFileName);
// The hashes of its index files that the workspace keeps; nothing when it
// keeps none (it was saved before they were kept, or without an index) or
// cannot be read.
std::optional<TIndexHashes> ReadWorkspaceIndexHashes(const std::string& WorkspaceFileName);

// Why the workspace cannot be saved where it is (the system's words: a
// read-only disk, no permission); empty when it can.
std::string WorkspaceWriteProblem(const std::string& WorkspaceFileName);

// The mark that a workspace is open in a running Tessary: an advisory lock on
// the workspace file itself and one on its index folder, each by what it is
// (its device and inode), not by its name, so that another name of either (a
// hard link, a link, a second workspace whose folder is a link to this one's)
// finds them locked. Both are held while the workspace is open, kept when this
// program saves the file anew, and released by the system when the program
// ends, however it ends. Two programs writing one workspace's index and file
// would damage both.
class TWorkspaceLock {
 public:
  enum TResult { wlLocked, wlOpenElsewhere, wlNoLock };
  // Locks the workspace for this program; a lock held before is released. A
  // workspace file that does not exist yet is locked when this program
  // writes it; its index folder is made, when missing, to be locked now.
  // wlOpenElsewhere when another program holds the workspace file; wlNoLock
  // when it cannot be locked, or another program holds its index folder
  // (FailureReason tells which): such a workspace is not used.
  TResult Lock(const std::string& WorkspaceFileName);
  void Unlock();
  // Whether this lock holds the workspace of that name (by whatever name).
  bool Holds(const std::string& WorkspaceFileName) const;
  // Why the last Lock answered wlNoLock, in the program's words.
  std::string FailureReason() const;

 private:
  TResult LockFolder(const std::string& Folder);

  platform::TFileLock FLock;
  platform::TFileLock FFolderLock;
  std::string FFolderInUse;  // the folder another program holds; empty when none
};

// The lock of the open workspace (WorkspaceFile).
TWorkspaceLock& OpenWorkspaceLock();

}  // namespace tessary
