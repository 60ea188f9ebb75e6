#include "textio/SharedFileStream.h"

#include <algorithm>

#include "platform/EError.h"
#include "settings/Config.h"

namespace tessary {

// Declared with the other corpus lists in the settings.
std::vector<std::unique_ptr<TFileSynchroStream>> FileStreams;

int64_t TSynchroStream::SynchroRead(void* ABuffer, int64_t ASize, int64_t& AInstancePos) {
  std::lock_guard<std::mutex> guard(FLock);
  if (Seek(AInstancePos, 0) != AInstancePos) return 0;
  int64_t n = Read(ABuffer, ASize);
  if (n <= 0) return 0;
  AInstancePos += n;
  return n;
}

int64_t TSynchroStream::SynchroSeek(int64_t ADistance, int AOrigin, int64_t& AInstancePos) {
  std::lock_guard<std::mutex> guard(FLock);
  // A relative seek is relative to this reader's position, not to wherever the
  // last reader left the handle.
  if (AOrigin == 1 && Seek(AInstancePos, 0) < 0) return AInstancePos;
  int64_t pos = Seek(ADistance, AOrigin);
  if (pos >= 0) AInstancePos = pos;
  return AInstancePos;
}

namespace {

std::string OpenError(const std::string& name) { return "Unable to open file: " + name + "."; }

}  // namespace

TFileSynchroStream::TFileSynchroStream(const std::string& AFileName, uint16_t AMode)
    : FFileName(AFileName), FFileMode(AMode) {
  OpenHandle(AFileName, FHandle);
  // A file shorter than its mark holds no text.
  FFileSize = std::max<int64_t>(Seek(0, 2) - 2, 0);
  Seek(0, 0);
}

void TFileSynchroStream::OpenHandle(const std::string& AFileName, platform::File& AHandle) const {
  // Linux has no share modes; only the access bits matter.
  platform::OpenMode mode =
      (FFileMode & 3) == 0 ? platform::OpenMode::Read : platform::OpenMode::ReadWrite;
  if (!AHandle.Open(AFileName, mode)) throw EError(OpenError(AFileName));
}

int64_t TFileSynchroStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  int64_t n = FHandle.ReadAt(FPosition, Buffer, static_cast<size_t>(Count));
  if (n <= 0) return 0;
  FPosition += n;
  return n;
}

int64_t TFileSynchroStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  int64_t n = FHandle.WriteAt(FPosition, Buffer, static_cast<size_t>(Count));
  if (n <= 0) return 0;
  FPosition += n;
  return n;
}

int64_t TFileSynchroStream::Seek(int64_t Offset, int Origin) {
  int64_t base = 0;
  if (Origin == 1) {
    base = FPosition;
  } else if (Origin == 2) {
    base = FHandle.Size();
    if (base < 0) return -1;
  }
  int64_t pos = base + Offset;
  if (pos < 0) return -1;
  FPosition = pos;
  return pos;
}

void TFileSynchroStream::SaveToFile(const std::string& AFileName) {
  std::lock_guard<std::mutex> guard(FLock);
  platform::File copy;
  if (!copy.Open(AFileName, platform::OpenMode::Create)) throw EError(OpenError(AFileName));
  constexpr int64_t kBlock = 8192;
  char block[kBlock];
  int64_t pos = 0;
  for (;;) {
    int64_t n = FHandle.ReadAt(pos, block, kBlock);
    // A copy cut short by a failed read or write must not pass for a good one.
    if (n < 0) throw EError("Unable to read file: " + FFileName + ".");
    if (n > 0 && copy.WriteAt(pos, block, static_cast<size_t>(n)) != n) {
      throw EError("Unable to write file: " + AFileName + ".");
    }
    pos += n;
    if (n < kBlock) break;
  }
  FPosition = pos;
}

platform::File TFileSynchroStream::DuplicateHandle() {
  std::lock_guard<std::mutex> guard(FLock);
  return FHandle.Duplicate();
}

void TFileSynchroStream::ChangeFileName(const std::string& AFileName) {
  std::lock_guard<std::mutex> guard(FLock);
  platform::File handle;
  OpenHandle(AFileName, handle);
  FHandle = std::move(handle);
  FFileName = AFileName;
}

}  // namespace tessary
