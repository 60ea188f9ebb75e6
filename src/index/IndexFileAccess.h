// How the page file and the sequence file open, read and write their files:
// never through a symbolic link, every short read counted as damage, every
// failure raised with the file's name. Included only by PageFile.cpp and
// SequenceFile.cpp, which share these helpers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/EError.h"
#include "platform/File.h"

namespace tessary {

namespace {

using platform::File;
using platform::OpenMode;

// "PIND" and "SIND" in UTF-16LE.
constexpr char kPageMagic[8] = {'P', 0, 'I', 0, 'N', 0, 'D', 0};
constexpr char kSeqMagic[8] = {'S', 0, 'I', 0, 'N', 0, 'D', 0};

constexpr int32_t kPageHeaderBytes = 256;

int32_t GetInt32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint16_t GetWord(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void PutInt32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }
void PutWord(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

[[noreturn]] void RaiseLink(const char* AClass, const std::string& AFileName) {
  throw EError(std::string(AClass) + ": The index file \"" + AFileName +
               "\" is a symbolic link; it is not used.");
}

// What a name that is no regular file holds, in the words of the messages.
std::string NotRegularKind(const std::string& AFileName, int AError) {
  std::string kind = platform::FileKindText(AFileName);
  if (kind.empty()) {
    kind = AError == EISDIR ? "a folder" : AError == ESPIPE ? "a pipe" : "not a regular file";
  }
  return kind;
}

[[noreturn]] void RaiseNotRegular(const char* AClass, const std::string& AFileName, int AError) {
  const std::string kind = NotRegularKind(AFileName, AError);
  throw EError(std::string(AClass) + ": The index file \"" + AFileName + "\" is not used. It is " +
               (kind == "not a regular file" ? kind + "." : kind + ", not a regular file."));
}

// An index file is never written through a symbolic link: a new one is
// created exclusively (an old file of the name, or a pipe or device node left
// there, is removed first; a link or a folder refused), an existing one is
// opened without following a link. What is there is looked at before it is
// opened: a folder, a pipe or a device is refused at once, never read, and a
// pipe never waited for.
void OpenIndexFile(File& AFile, const char* AClass, const std::string& AFileName, uint16_t AMode) {
  const bool create = (AMode & 0xFF00) == 0xFF00;
  struct stat st;
  if (::lstat(AFileName.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) RaiseLink(AClass, AFileName);
    if (S_ISDIR(st.st_mode) || (!create && !S_ISREG(st.st_mode)))
      RaiseNotRegular(AClass, AFileName, 0);
  }
  bool ok;
  if (create) {
    // Why the old file stays (a read-only disk) says more than that the new
    // one finds it there.
    if (::unlink(AFileName.c_str()) != 0 && errno != ENOENT) {
      throw EError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
    }
    ok = AFile.CreateExclusive(AFileName);
  } else {
    ok = AFile.OpenNoFollow(AFileName, (AMode & 3) != 0);
    if (!ok && AFile.Error() == ELOOP) RaiseLink(AClass, AFileName);
    if (!ok && (AFile.Error() == EISDIR || AFile.Error() == ESPIPE || AFile.Error() == ENODEV))
      RaiseNotRegular(AClass, AFileName, AFile.Error());
  }
  if (!ok) {
    throw EError(std::string(create ? "Cannot create file \"" : "Cannot open file \"") + AFileName +
                 "\". " + std::strerror(AFile.Error()));
  }
  if (!AFile.IsRegularFile()) {
    AFile.Close();
    RaiseNotRegular(AClass, AFileName, 0);
  }
}

[[noreturn]] void RaiseIo(const char* AClass, const char* AWhat, const File& AFile) {
  throw EError(std::string(AClass) + ": Unable to " + AWhat + " file \"" + AFile.Path() +
               "\": " + std::strerror(AFile.Error()) + ".");
}

[[noreturn]] void RaiseDamagedFile(const char* AClass, const std::string& AFileName,
                                   const std::string& AWhat) {
  throw EError(std::string(AClass) + ": The file \"" + AFileName + "\" is damaged (" + AWhat +
               ").");
}

// The errors of a file that is no index file of ours: the message the
// classes have always given, and the file's name.
[[noreturn]] void RaiseInvalidType(const char* AClass, const std::string& AFileName,
                                   const char* AKind) {
  throw EError(std::string(AClass) + ": Invalid file type. The file \"" + AFileName + "\" is not " +
               AKind + " of an index.");
}

[[noreturn]] void RaiseInvalidVersion(const char* AClass, const std::string& AFileName) {
  throw EError(std::string(AClass) + ": Invalid version. The file \"" + AFileName +
               "\" holds an index of a version this program cannot read.");
}

// Reads exactly ACount bytes of an index file: a failed read raises, a short
// one (the file ends early) is damage.
void ReadFully(File& AFile, const char* AClass, int64_t APos, void* ABuf, size_t ACount) {
  const int64_t n = AFile.ReadAt(APos, ABuf, ACount);
  if (n < 0) RaiseIo(AClass, "read", AFile);
  if (static_cast<size_t>(n) != ACount) RaiseDamagedFile(AClass, AFile.Path(), "it ends early");
}

void WriteFully(File& AFile, const char* AClass, int64_t APos, const void* ABuf, size_t ACount) {
  if (AFile.WriteAt(APos, ABuf, ACount) < 0) RaiseIo(AClass, "write", AFile);
}

}  // namespace

}  // namespace tessary
