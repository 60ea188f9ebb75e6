#include "index/TextIndex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "index/RegExpr.h"
#include "settings/Config.h"
#include "settings/FileHelpers.h"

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

// An index file is never written through a symbolic link: a new one is
// created exclusively (an old file of the name is removed first, a link
// refused), an existing one is opened without following a link.
void OpenIndexFile(File& AFile, const char* AClass, const std::string& AFileName, uint16_t AMode) {
  const bool create = (AMode & 0xFF00) == 0xFF00;
  bool ok;
  if (create) {
    struct stat st;
    if (::lstat(AFileName.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) RaiseLink(AClass, AFileName);
      if (S_ISREG(st.st_mode)) ::unlink(AFileName.c_str());
    }
    ok = AFile.CreateExclusive(AFileName);
  } else {
    ok = AFile.OpenNoFollow(AFileName, (AMode & 3) != 0);
    if (!ok && AFile.Error() == ELOOP) RaiseLink(AClass, AFileName);
  }
  if (!ok) {
    throw EError(std::string(create ? "Cannot create file \"" : "Cannot open file \"") + AFileName +
                 "\". " + std::strerror(AFile.Error()));
  }
  if (!AFile.IsRegularFile()) {
    AFile.Close();
    throw EError(std::string(AClass) + ": The index file \"" + AFileName +
                 "\" is not a regular file.");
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

// ---- typed stream helpers -------------------------------------------------------

void WriteInt32(platform::Stream& AStream, int32_t AValue) {
  AStream.WriteBuffer(&AValue, sizeof AValue);
}
void WriteByte(platform::Stream& AStream, uint8_t AValue) {
  AStream.WriteBuffer(&AValue, sizeof AValue);
}
void WriteWord(platform::Stream& AStream, uint16_t AValue) {
  AStream.WriteBuffer(&AValue, sizeof AValue);
}
int32_t ReadInt32(platform::Stream& AStream) {
  int32_t v;
  AStream.ReadBuffer(&v, sizeof v);
  return v;
}
uint8_t ReadByte(platform::Stream& AStream) {
  uint8_t v;
  AStream.ReadBuffer(&v, sizeof v);
  return v;
}
uint16_t ReadWord(platform::Stream& AStream) {
  uint16_t v;
  AStream.ReadBuffer(&v, sizeof v);
  return v;
}

// ---- TPageIndex -------------------------------------------------------------------

TPageIndex::TPageIndex(const std::string& AFileName, uint16_t AMode) : FFileName(AFileName) {
  OpenIndexFile(FStream, "PageIndex", AFileName, AMode);
  if ((AMode & 0xFF00) == 0xFF00) WriteNewHeader();
  ReadHeader();
}

TPageIndex::TPageIndex(platform::File&& AFile) : FStream(std::move(AFile)) {
  FFileName = FStream.Path();
  if (!FStream.Truncate(0)) RaiseIo("PageIndex", "write", FStream);
  WriteNewHeader();
  ReadHeader();
}

void TPageIndex::WriteNewHeader() {
  uint8_t header[kPageHeaderBytes] = {};
  std::memcpy(header, kPageMagic, sizeof kPageMagic);
  PutWord(header + 8, 1);
  PutWord(header + 10, 1);
  PutInt32(header + 12, kPageHeaderBytes / kPageSize);
  PutInt32(header + 28, -1);
  WriteAt(0, header, sizeof header);
  WritePending();
}

void TPageIndex::RaiseDamaged(const std::string& AWhat) const {
  RaiseDamagedFile("PageIndex", FFileName, AWhat);
}

void TPageIndex::WritePending() {
  if (FPending.empty()) return;
  WriteFully(FStream, "PageIndex", PendingStart(), FPending.data(), FPending.size());
  FPending.clear();
}

void TPageIndex::ReadAt(int64_t APos, void* ABuf, size_t ACount) {
  const int64_t end = APos + static_cast<int64_t>(ACount);
  if (!FPending.empty() && end > PendingStart()) {
    if (APos >= PendingStart() && end <= FFileSize) {
      std::memcpy(ABuf, FPending.data() + (APos - PendingStart()), ACount);
      return;
    }
    WritePending();
  }
  ReadFully(FStream, "PageIndex", APos, ABuf, ACount);
}

void TPageIndex::WriteAt(int64_t APos, const void* ABuf, size_t ACount) {
  const int64_t end = APos + static_cast<int64_t>(ACount);
  const auto* src = static_cast<const uint8_t*>(ABuf);
  if (!FPending.empty() && APos >= PendingStart() && end <= FFileSize) {
    std::memcpy(FPending.data() + (APos - PendingStart()), src, ACount);
    return;
  }
  if (APos == FFileSize) {
    if (FPending.size() + ACount > kPendingMax) WritePending();
    FPending.insert(FPending.end(), src, src + ACount);
    FFileSize = end;
    return;
  }
  // Anything else goes to the file, after the pending bytes it could touch
  // or leave behind.
  if (end > PendingStart()) WritePending();
  WriteFully(FStream, "PageIndex", APos, ABuf, ACount);
  FFileSize = std::max(FFileSize, end);
}

void TPageIndex::ReadHeader() {
  FFileSize = FStream.Size();
  if (FFileSize < 0) RaiseIo("PageIndex", "read", FStream);
  uint8_t h[32] = {};
  const int64_t n = FStream.ReadAt(0, h, sizeof h);
  if (n < 0) RaiseIo("PageIndex", "read", FStream);
  if (n < 8 || std::memcmp(h, kPageMagic, sizeof kPageMagic) != 0) {
    throw EError("PageIndex: Invalid file type.");
  }
  if (n < 12) RaiseDamaged("the header is cut short");
  const uint16_t major = GetWord(h + 8);
  const uint16_t minor = GetWord(h + 10);
  if (major != 1 || minor > 1) throw EError("PageIndex: Invalid version.");
  if (FFileSize < kPageHeaderBytes) RaiseDamaged("the header is cut short");
  if (FFileSize % kPageSize != 0) RaiseDamaged("its length is not a whole number of pages");
  if (FFileSize / kPageSize > INT32_MAX) RaiseDamaged("it is longer than page numbers reach");
  FDataStart = GetInt32(h + 12);
  FFirstFreePage = GetInt32(h + 16);
  FLastFreePage = GetInt32(h + 20);
  FFirstWordsPage = GetInt32(h + 24);
  // Version 1.0 has no pair table field.
  FFirstPOSPairsPage = minor >= 1 ? GetInt32(h + 28) : 0;
  if (FDataStart < 1 || static_cast<int64_t>(FDataStart) * kPageSize > FFileSize) {
    RaiseDamaged("the data start lies outside the file");
  }
  if (FFirstWordsPage != 0 && !ValidPage(FFirstWordsPage)) {
    RaiseDamaged("the token table lies outside the file");
  }
  if (FFirstPOSPairsPage != 0 && FFirstPOSPairsPage != -1 && !ValidPage(FFirstPOSPairsPage)) {
    RaiseDamaged("the pair table lies outside the file");
  }
  LoadFreeChain();
}

bool TPageIndex::ValidPage(int32_t APage) const {
  return APage >= FDataStart && APage > 0 &&
         (static_cast<int64_t>(APage) + 1) * kPageSize <= FFileSize;
}

TPageIndex::TExtentHeader TPageIndex::ReadRawHeader(int32_t APage) {
  uint8_t raw[kHeaderSize];
  ReadAt(static_cast<int64_t>(APage) * kPageSize, raw, sizeof raw);
  return TExtentHeader{raw[0], raw[1], GetInt32(raw + 4)};
}

void TPageIndex::WriteHeaderAt(int32_t APage, const TExtentHeader& AHeader) {
  uint8_t raw[kHeaderSize] = {AHeader.Type, AHeader.Size, 0, 0};
  PutInt32(raw + 4, AHeader.NextPage);
  WriteAt(static_cast<int64_t>(APage) * kPageSize, raw, sizeof raw);
}

void TPageIndex::WriteNextPage(int32_t APage, int32_t ANext) {
  WriteAt(static_cast<int64_t>(APage) * kPageSize + 4, &ANext, sizeof ANext);
}

TPageIndex::TExtentHeader TPageIndex::CheckExtentHeader(int32_t APage, const uint8_t* ARaw) const {
  const TExtentHeader h{ARaw[0], ARaw[1], GetInt32(ARaw + 4)};
  if (h.Type == etNone || h.Type > etPOSPairs) RaiseDamaged("a chain leads into free space");
  if (h.Size != 1 && h.Size != 8) RaiseDamaged("an extent has an invalid size");
  if ((static_cast<int64_t>(APage) + h.Size) * kPageSize > FFileSize) {
    RaiseDamaged("an extent runs past the end of the file");
  }
  return h;
}

TPageIndex::TExtentHeader TPageIndex::ReadExtentHeader(int32_t APage) {
  if (!ValidPage(APage)) RaiseDamaged("a chain leads outside the file");
  uint8_t raw[kHeaderSize];
  ReadAt(static_cast<int64_t>(APage) * kPageSize, raw, sizeof raw);
  return CheckExtentHeader(APage, raw);
}

void TPageIndex::LoadFreeChain() {
  FFreeNodes.clear();
  for (auto& q : FFreeBySize) q.clear();
  if (FFirstFreePage == 0) {
    if (FLastFreePage != 0) RaiseDamaged("the free chain is inconsistent");
    return;
  }
  int32_t prev = 0;
  for (int32_t page = FFirstFreePage; page != 0;) {
    if (!ValidPage(page)) RaiseDamaged("the free chain leads outside the file");
    if (FFreeNodes.count(page) != 0) RaiseDamaged("the free chain loops");
    const TExtentHeader h = ReadRawHeader(page);
    if (h.Type != etNone) RaiseDamaged("the free chain holds an extent in use");
    if (h.Size != 1 && h.Size != 8) RaiseDamaged("an extent has an invalid size");
    if ((static_cast<int64_t>(page) + h.Size) * kPageSize > FFileSize) {
      RaiseDamaged("an extent runs past the end of the file");
    }
    FFreeNodes.emplace(page, TFreeNode{prev, h.NextPage, h.Size});
    FFreeBySize[FreeQueue(h.Size)].push_back(page);
    prev = page;
    page = h.NextPage;
  }
  if (prev != FLastFreePage) RaiseDamaged("the free chain is inconsistent");
}

void TPageIndex::Flush() {
  // The extents first: a header that names a table is written only once the
  // table is in the file.
  WritePending();
  uint8_t fields[16];
  PutInt32(fields, FFirstFreePage);
  PutInt32(fields + 4, FLastFreePage);
  PutInt32(fields + 8, FFirstWordsPage);
  PutInt32(fields + 12, FFirstPOSPairsPage);
  WriteAt(16, fields, sizeof fields);
}

int32_t TPageIndex::AllocExtent(uint8_t ASize) {
  auto& queue = FFreeBySize[FreeQueue(ASize)];
  if (queue.empty()) {
    const int64_t page = FFileSize / kPageSize;
    if (page + ASize > INT32_MAX) {
      throw EError("PageIndex: The file \"" + FFileName + "\" has reached its size limit.");
    }
    return static_cast<int32_t>(page);
  }
  const int32_t page = queue.front();
  const auto it = FFreeNodes.find(page);
  const TFreeNode node = it->second;
  if (node.Prev != 0) {
    WriteNextPage(node.Prev, node.Next);
    FFreeNodes[node.Prev].Next = node.Next;
    if (page == FLastFreePage) FLastFreePage = node.Prev;
  } else {
    FFirstFreePage = node.Next;
    if (FFirstFreePage == 0) FLastFreePage = 0;
  }
  if (node.Next != 0) FFreeNodes[node.Next].Prev = node.Prev;
  queue.pop_front();
  FFreeNodes.erase(it);
  return page;
}

void TPageIndex::AppendFree(int32_t APage, uint8_t ASize) {
  if (FLastFreePage != 0) {
    FFreeNodes[FLastFreePage].Next = APage;
  } else {
    FFirstFreePage = APage;
  }
  FFreeNodes[APage] = TFreeNode{FLastFreePage, 0, ASize};
  FFreeBySize[FreeQueue(ASize)].push_back(APage);
  FLastFreePage = APage;
}

void TPageIndex::FreeChain(int32_t AStartPage) {
  if (AStartPage <= 0) return;
  // Check the whole chain before changing anything, so that a damaged chain
  // leaves the free chain as it was.
  std::vector<std::pair<int32_t, TExtentHeader>> extents;
  std::unordered_set<int32_t> seen;
  for (int32_t page = AStartPage; page != 0;) {
    if (!seen.insert(page).second) RaiseDamaged("a chain loops");
    const TExtentHeader h = ReadExtentHeader(page);
    extents.emplace_back(page, h);
    page = h.NextPage;
  }
  if (FLastFreePage != 0) WriteNextPage(FLastFreePage, AStartPage);
  for (const auto& [page, h] : extents) {
    WriteHeaderAt(page, TExtentHeader{etNone, h.Size, h.NextPage});
    AppendFree(page, h.Size);
  }
}

void TPageIndex::Compact() {
  if (FFirstFreePage == 0) return;
  std::vector<std::pair<int32_t, uint8_t>> extents;
  extents.reserve(FFreeNodes.size());
  for (const auto& [page, node] : FFreeNodes) extents.emplace_back(page, node.Size);
  std::sort(extents.begin(), extents.end());
  int64_t size = FFileSize;
  while (!extents.empty() &&
         (static_cast<int64_t>(extents.back().first) + extents.back().second) * kPageSize == size) {
    size = static_cast<int64_t>(extents.back().first) * kPageSize;
    extents.pop_back();
  }
  if (size != FFileSize) {
    WritePending();
    if (!FStream.Truncate(size)) RaiseIo("PageIndex", "write", FStream);
    FFileSize = size;
  }
  FFreeNodes.clear();
  for (auto& q : FFreeBySize) q.clear();
  FFirstFreePage = 0;
  FLastFreePage = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    const int32_t next = i + 1 < extents.size() ? extents[i + 1].first : 0;
    WriteNextPage(extents[i].first, next);
    AppendFree(extents[i].first, extents[i].second);
  }
}

int32_t TPageIndex::ChainSize(int32_t AStartPage) {
  int64_t total = 0;
  std::unordered_set<int32_t> seen;
  for (int32_t page = AStartPage; page > 0;) {
    if (!seen.insert(page).second) RaiseDamaged("a chain loops");
    const TExtentHeader h = ReadExtentHeader(page);
    total += h.Size * kPageSize - kHeaderSize;
    if (total > INT32_MAX) RaiseDamaged("a chain is too long");
    page = h.NextPage;
  }
  return static_cast<int32_t>(total);
}

int32_t TPageIndex::ReadChain(int32_t AStartPage, void* ADest, int32_t ADestLen) {
  auto* dest = static_cast<uint8_t*>(ADest);
  int32_t copied = 0;
  uint8_t data[kLargeData];
  // Every extent yields data, so the walk ends after ADestLen bytes even when
  // a damaged chain loops.
  for (int32_t page = AStartPage; page > 0 && copied < ADestLen;) {
    int32_t got = 0;
    const int32_t next = ReadExtent(page, data, got);
    const int32_t n = std::min(got, ADestLen - copied);
    std::memcpy(dest + copied, data, static_cast<size_t>(n));
    copied += n;
    page = next;
  }
  return copied;
}

void TPageIndex::WriteChain(TExtentType AExtType, const void* ASrc, int32_t ASrcLen,
                            int32_t& AFirstPage, int32_t& ALastPage) {
  if (ASrcLen < 1) throw EError("PageIndex: Cannot write an empty chain.");
  const auto* src = static_cast<const uint8_t*>(ASrc);
  uint8_t size = ASrcLen > kSmallData ? 8 : 1;
  int32_t current = AllocExtent(size);
  AFirstPage = current;
  int32_t remaining = ASrcLen;
  uint8_t extent[8 * kPageSize];
  while (remaining > 0) {
    const int32_t area = size * kPageSize - kHeaderSize;
    const int32_t n = std::min(area, remaining);
    remaining -= n;
    uint8_t nextSize = 0;
    int32_t next = 0;
    if (remaining > 0) {
      nextSize = remaining > kSmallData ? 8 : 1;
      next = AllocExtent(nextSize);
      // A new extent at the end of the file is only taken once it is written.
      if (next == current) next = current + size;
    }
    ALastPage = current;
    std::memset(extent, 0, sizeof extent);
    extent[0] = AExtType;
    extent[1] = size;
    PutInt32(extent + 4, next);
    std::memcpy(extent + kHeaderSize, src, static_cast<size_t>(n));
    WriteAt(static_cast<int64_t>(current) * kPageSize, extent,
            static_cast<size_t>(size) * kPageSize);
    src += n;
    current = next;
    size = nextSize;
  }
}

int32_t TPageIndex::ReadExtent(int32_t APage, void* ADest, int32_t& ABytesRead,
                               TExtentType AExtType) {
  if (!ValidPage(APage)) RaiseDamaged("a chain leads outside the file");
  // One read for header and data: a 1-page extent may be the file's last page.
  uint8_t raw[8 * kPageSize];
  const int64_t pos = static_cast<int64_t>(APage) * kPageSize;
  ReadAt(pos, raw, static_cast<size_t>(std::min<int64_t>(sizeof raw, FFileSize - pos)));
  const TExtentHeader h = CheckExtentHeader(APage, raw);
  if (AExtType != etNone && h.Type != AExtType) {
    RaiseDamaged("a chain holds an extent of another kind");
  }
  ABytesRead = h.Size * kPageSize - kHeaderSize;
  std::memcpy(ADest, raw + kHeaderSize, static_cast<size_t>(ABytesRead));
  return h.NextPage;
}

void TPageIndex::ReadPostings(int32_t AFirstPage, int32_t ALastPage, bool ALastReplaced,
                              uint32_t* ADest, int32_t ACount) {
  uint8_t data[kLargeData];
  int32_t got = 0;
  int32_t page = 0;
  int32_t next = AFirstPage;
  // Every extent yields at least 6 positions, so the walk ends even on a
  // chain that loops; the caller finds a loop by the positions, which
  // ascend strictly and so cannot come from one extent twice.
  while (got < ACount) {
    if (next <= 0) RaiseDamaged("a posting list is shorter than its frequency");
    page = next;
    int32_t bytes = 0;
    next = ReadExtent(page, data, bytes, etPositions);
    const int32_t n = std::min(bytes / 4, ACount - got);
    std::memcpy(ADest + got, data, static_cast<size_t>(n) * 4);
    got += n;
  }
  const bool endsRight = ALastReplaced ? next == ALastPage : (page == ALastPage && next == 0);
  if (!endsRight) RaiseDamaged("a posting list does not end where its token says");
}

int64_t TPageIndex::PositionCount() const {
  return FPositions ? FPositions->Count() : int64_t{UINT32_MAX} + 1;
}

int32_t TPageIndex::WriteExtent(TExtentType AExtType, uint8_t AExtSize, int32_t ALastPage,
                                const void* ASrc) {
  if (AExtSize != 1 && AExtSize != 8) throw EError("PageIndex: Invalid extent size.");
  const int32_t page = AllocExtent(AExtSize);
  if (ALastPage > 0) {
    if (!ValidPage(ALastPage)) RaiseDamaged("a chain leads outside the file");
    WriteNextPage(ALastPage, page);
  }
  uint8_t extent[8 * kPageSize] = {AExtType, AExtSize, 0, 0};
  const size_t area = static_cast<size_t>(AExtSize) * kPageSize - kHeaderSize;
  std::memcpy(extent + kHeaderSize, ASrc, area);
  WriteAt(static_cast<int64_t>(page) * kPageSize, extent, area + kHeaderSize);
  return page;
}

void TPageIndex::RewriteExtent(int32_t APage, TExtentType AExtType, const void* ASrc) {
  const TExtentHeader h = ReadExtentHeader(APage);
  uint8_t extent[8 * kPageSize] = {AExtType, h.Size, 0, 0};
  PutInt32(extent + 4, h.NextPage);
  const size_t area = static_cast<size_t>(h.Size) * kPageSize - kHeaderSize;
  std::memcpy(extent + kHeaderSize, ASrc, area);
  WriteAt(static_cast<int64_t>(APage) * kPageSize, extent, area + kHeaderSize);
}

// ---- TChunkStream -----------------------------------------------------------------

TChunkStream::TChunkStream(TPageIndex& APageIndex, bool AWriteMode, int32_t AStartPage,
                           TExtentType AExtType)
    : FPageIndex(&APageIndex), FWriteMode(AWriteMode), FStartPage(AStartPage), FExtType(AExtType) {}

std::unique_ptr<TChunkStream> TChunkStream::CreateRead(TPageIndex& APageIndex, int32_t AStartPage,
                                                       TExtentType AExtType) {
  return std::unique_ptr<TChunkStream>(new TChunkStream(APageIndex, false, AStartPage, AExtType));
}

std::unique_ptr<TChunkStream> TChunkStream::CreateWrite(TPageIndex& APageIndex,
                                                        TExtentType AExtType) {
  return std::unique_ptr<TChunkStream>(new TChunkStream(APageIndex, true, 0, AExtType));
}

TChunkStream::~TChunkStream() {
  if (FWriteMode && !FFinished) {
    try {
      Finish();
    } catch (...) {
      // A destructor must not throw; callers that need to know call Finish.
    }
  }
}

void TChunkStream::RaiseNotSupported() { throw EError("TChunkStream: Operation not supported."); }

void TChunkStream::WriteBuffer() {
  // Bytes after the data are not part of the stream; write them as zeros.
  std::memset(FBuffer.data() + FBufferPos, 0, FBuffer.size() - static_cast<size_t>(FBufferPos));
  const uint8_t size = FBufferPos <= TPageIndex::kSmallData ? 1 : 8;
  FPage = FPageIndex->WriteExtent(FExtType, size, FPage, FBuffer.data());
  if (FStartPage == 0) FStartPage = FPage;
  FBufferPos = 0;
  FBufferSize = 0;
}

void TChunkStream::Finish() {
  if (!FWriteMode || FFinished) return;
  if (FBufferPos > 0) WriteBuffer();
  FFinished = true;
}

int64_t TChunkStream::Write(const void* ABuffer, int64_t ACount) {
  if (!FWriteMode || FFinished) RaiseNotSupported();
  const auto* src = static_cast<const uint8_t*>(ABuffer);
  int64_t remaining = ACount;
  while (remaining > 0) {
    if (FBufferPos == TPageIndex::kLargeData) WriteBuffer();
    const int64_t n = std::min<int64_t>(TPageIndex::kLargeData - FBufferPos, remaining);
    std::memcpy(FBuffer.data() + FBufferPos, src, static_cast<size_t>(n));
    FBufferPos += static_cast<int32_t>(n);
    FBufferSize = FBufferPos;
    src += n;
    remaining -= n;
  }
  FPosition += std::max<int64_t>(ACount, 0);
  return ACount;
}

int64_t TChunkStream::Read(void* ABuffer, int64_t ACount) {
  if (FWriteMode) RaiseNotSupported();
  auto* dest = static_cast<uint8_t*>(ABuffer);
  int64_t copied = 0;
  while (copied < ACount) {
    if (FBufferPos >= FBufferSize) {
      const int32_t page = FPage == 0 ? FStartPage : FNextPage;
      if (page <= 0) break;
      // A damaged chain that loops would never end.
      if (!FPagesRead.insert(page).second) FPageIndex->RaiseDamaged("a chain loops");
      FNextPage = FPageIndex->ReadExtent(page, FBuffer.data(), FBufferSize, FExtType);
      FPage = page;
      FBufferPos = 0;
    }
    const int64_t n = std::min<int64_t>(FBufferSize - FBufferPos, ACount - copied);
    std::memcpy(dest + copied, FBuffer.data() + FBufferPos, static_cast<size_t>(n));
    FBufferPos += static_cast<int32_t>(n);
    copied += n;
  }
  FPosition += copied;
  return copied;
}

int64_t TChunkStream::Seek(int64_t AOffset, platform::SeekOrigin AOrigin) {
  if (AOffset == 0 && AOrigin == platform::SeekOrigin::Current) return FPosition;
  if (AOffset != 0 || AOrigin != platform::SeekOrigin::Beginning) RaiseNotSupported();
  if (FWriteMode) {
    // Whatever was written so far goes back to the free chain.
    const int32_t start = FStartPage;
    FStartPage = 0;
    FFinished = false;
    FPageIndex->FreeChain(start);
  }
  FPosition = 0;
  FBufferPos = 0;
  FBufferSize = 0;
  FPage = 0;
  FNextPage = 0;
  FPagesRead.clear();
  return 0;
}

// ---- TSeqIndex --------------------------------------------------------------------

TSeqIndex::TSeqIndex(const std::string& AFileName, uint16_t AMode) : FFileName(AFileName) {
  OpenIndexFile(FStream, "SeqIndex", AFileName, AMode);
  const bool create = (AMode & 0xFF00) == 0xFF00;
  if (create) WriteNewHeader();
  ReadHeader(!create);
}

TSeqIndex::TSeqIndex(platform::File&& AFile) : FStream(std::move(AFile)) {
  FFileName = FStream.Path();
  WriteNewHeader();
  ReadHeader(false);
}

void TSeqIndex::WriteNewHeader() {
  uint8_t header[28] = {};
  std::memcpy(header, kSeqMagic, sizeof kSeqMagic);
  PutWord(header + 8, 1);
  PutWord(header + 10, 0);
  PutInt32(header + 12, kNewDataStart);
  if (!FStream.Truncate(0)) RaiseIo("SeqIndex", "write", FStream);
  WriteAt(0, header, sizeof header);
  if (!FStream.Truncate(kNewDataStart)) RaiseIo("SeqIndex", "write", FStream);
}

void TSeqIndex::CheckTokenIDs(const TEntry* AEntries, int32_t ACount) const {
  if (FTokenLimit < 0) return;
  for (int32_t i = 0; i < ACount; ++i) {
    if (AEntries[i].TokenID < 0 || AEntries[i].TokenID >= FTokenLimit) {
      RaiseDamaged("an entry names a token the token table does not hold");
    }
  }
}

void TSeqIndex::RaiseIndex() { throw EError("SeqIndex: Position out of bounds."); }

void TSeqIndex::RaiseDamaged(const std::string& AWhat) const {
  RaiseDamagedFile("SeqIndex", FFileName, AWhat);
}

void TSeqIndex::ReadAt(int64_t APos, void* ABuf, size_t ACount) {
  ReadFully(FStream, "SeqIndex", APos, ABuf, ACount);
}

void TSeqIndex::WriteAt(int64_t APos, const void* ABuf, size_t ACount) {
  WriteFully(FStream, "SeqIndex", APos, ABuf, ACount);
}

// AOpened: an existing file, which a Flush left ending right after its last
// entry.
void TSeqIndex::ReadHeader(bool AOpened) {
  const int64_t fileSize = FStream.Size();
  if (fileSize < 0) RaiseIo("SeqIndex", "read", FStream);
  uint8_t h[28] = {};
  const int64_t n = FStream.ReadAt(0, h, sizeof h);
  if (n < 0) RaiseIo("SeqIndex", "read", FStream);
  if (n < 8 || std::memcmp(h, kSeqMagic, sizeof kSeqMagic) != 0) {
    throw EError("SeqIndex: Invalid file type.");
  }
  if (n < 12) RaiseDamaged("the header is cut short");
  if (GetWord(h + 8) != 1 || GetWord(h + 10) != 0) throw EError("SeqIndex: Invalid version.");
  if (n < 28) RaiseDamaged("the header is cut short");
  const int32_t dataStart = GetInt32(h + 12);
  const int32_t dataSize = GetInt32(h + 16);
  const int32_t files = GetInt32(h + 24);
  if (dataStart < 28 || dataStart > fileSize) RaiseDamaged("the data start lies outside the file");
  if (dataStart % 4 != 0) RaiseDamaged("the data start does not fit the header");
  FDataStart = dataStart;
  if (files < 0 || files > MaxFiles()) RaiseDamaged("the number of files is out of range");
  if (dataSize < 0 || EntryOffset(dataSize) > fileSize) {
    RaiseDamaged("the number of entries runs past the end of the file");
  }
  if (AOpened && EntryOffset(dataSize) != fileSize) {
    RaiseDamaged("its length does not match the number of entries");
  }
  if (files == 0 && dataSize > 0) RaiseDamaged("it holds entries but no file");
  std::string starts(static_cast<size_t>(4 + 4 * files), '\0');
  ReadAt(kFileStartsAt, starts.data(), starts.size());
  platform::MemoryStream stream(std::move(starts));
  FFilesIndex.SetSorted(false);
  FFilesIndex.ReadFromStream(stream);
  const uint32_t* s = FFilesIndex.PData();
  if (files > 0 && s[0] != 0) RaiseDamaged("the first file does not start at position 0");
  for (int32_t i = 0; i < files; ++i) {
    if (s[i] > static_cast<uint32_t>(dataSize) || (i > 0 && s[i] < s[i - 1])) {
      RaiseDamaged("the file starts are out of order");
    }
  }
  FFilesIndex.SetSorted(true);
  FDataSize = dataSize;
  FBufferStart = 0;
  FBufferSize = 0;
  FBufferFlushed = true;
}

void TSeqIndex::WriteBack() {
  if (FBufferFlushed) return;
  WriteAt(EntryOffset(FBufferStart), FBuffer.data(), static_cast<size_t>(FBufferSize) * kEntrySize);
  FBufferFlushed = true;
}

void TSeqIndex::MoveWindow(int32_t AIndex) {
  WriteBack();
  FBufferStart = AIndex - AIndex % kWindow;
  FBufferSize = std::clamp(FDataSize - FBufferStart, 0, kWindow);
  if (FBufferSize > 0) {
    ReadAt(EntryOffset(FBufferStart), FBuffer.data(),
           static_cast<size_t>(FBufferSize) * kEntrySize);
    CheckTokenIDs(FBuffer.data(), FBufferSize);
  }
}

void TSeqIndex::ReadTokenIDs(int32_t AStart, int32_t ACount, int32_t* AOut) {
  if (AStart < 0 || ACount < 0 || ACount > FDataSize - AStart) RaiseIndex();
  // Entries added since the last Flush may live in the window only.
  WriteBack();
  constexpr int32_t kBlock = 64 * kWindow;
  std::vector<TEntry> block(static_cast<size_t>(std::min(ACount, kBlock)));
  for (int32_t done = 0; done < ACount;) {
    const int32_t n = std::min(ACount - done, kBlock);
    ReadAt(EntryOffset(int64_t{AStart} + done), block.data(), static_cast<size_t>(n) * kEntrySize);
    CheckTokenIDs(block.data(), n);
    for (int32_t i = 0; i < n; ++i) AOut[done + i] = block[i].TokenID;
    done += n;
  }
}

void TSeqIndex::MoveWindowForAppend() {
  if (FDataSize == kMaxEntries) throw EError("SeqIndex: Max positions limit reached.");
  MoveWindow(FDataSize);
}

void TSeqIndex::AddFile(int32_t AFileIndex) {
  if (AFileIndex < FilesCount()) return;
  if (AFileIndex >= MaxFiles()) throw EError("SeqIndex: Max files limit reached.");
  while (FilesCount() <= AFileIndex) FFilesIndex.Add(static_cast<uint32_t>(FDataSize));
}

int32_t TSeqIndex::GetFileIndex(int32_t AIndex) const {
  if (AIndex < 0) return -1;
  const uint32_t* first = FFilesIndex.PData();
  const uint32_t* last = first + FFilesIndex.Count();
  return static_cast<int32_t>(std::upper_bound(first, last, static_cast<uint32_t>(AIndex)) -
                              first) -
         1;
}

void TSeqIndex::GetFileRange(int32_t AFileInd, int32_t& AStartInd, int32_t& AStopInd) const {
  AStartInd = static_cast<int32_t>(FFilesIndex.GetItem(AFileInd));
  AStopInd = AFileInd < FilesCount() - 1 ? static_cast<int32_t>(FFilesIndex.GetItem(AFileInd + 1))
                                         : FDataSize;
}

void TSeqIndex::DeleteFile(int32_t AIndex) {
  const int32_t start = static_cast<int32_t>(FFilesIndex.GetItem(AIndex));
  WriteBack();
  if (AIndex < FilesCount() - 1) {
    const int32_t next = static_cast<int32_t>(FFilesIndex.GetItem(AIndex + 1));
    const int32_t removed = next - start;
    if (removed > 0) {
      std::vector<uint8_t> block(65536);
      int64_t from = EntryOffset(next);
      int64_t to = EntryOffset(start);
      const int64_t end = EntryOffset(FDataSize);
      while (from < end) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(block.size(), end - from));
        ReadAt(from, block.data(), n);
        WriteAt(to, block.data(), n);
        from += static_cast<int64_t>(n);
        to += static_cast<int64_t>(n);
      }
      uint32_t* s = FFilesIndex.PData();
      for (int32_t i = AIndex + 1; i < FilesCount(); ++i) s[i] -= static_cast<uint32_t>(removed);
    }
    FFilesIndex.Delete(AIndex, 1);
    FDataSize -= removed;
  } else {
    FDataSize = start;
    FFilesIndex.Delete(AIndex, 1);
  }
  if (!FStream.Truncate(EntryOffset(FDataSize))) RaiseIo("SeqIndex", "write", FStream);
  FBufferStart = 0;
  FBufferSize = 0;
  FBufferFlushed = true;
}

void TSeqIndex::Flush() {
  WriteBack();
  platform::MemoryStream header;
  WriteInt32(header, FDataSize);
  WriteInt32(header, 0);
  FFilesIndex.WriteToStream(header);
  WriteAt(16, header.Bytes().data(), header.Bytes().size());
}

// ---- TIndexToken ------------------------------------------------------------------

TIndexToken::TIndexToken(TPageIndex* APageIndex, int32_t ATokenID, std::u16string_view AToken,
                         TIndexTokenType ATokenType)
    : FToken(AToken), FTokenType(ATokenType), FTokenID(ATokenID), FPageIndex(APageIndex) {}

TIndexToken::TIndexToken(TPageIndex* APageIndex, int32_t ATokenID)
    : FTokenID(ATokenID), FPageIndex(APageIndex) {}

void TIndexToken::WriteToStream(platform::Stream& AStream) const {
  if (FToken.size() > 0xFFFF) throw EError("TextIndex: Token too long to store.");
  WriteByte(AStream, FTokenType);
  WriteWord(AStream, static_cast<uint16_t>(FToken.size()));
  AStream.WriteBuffer(FToken.data(), static_cast<int64_t>(FToken.size() * sizeof(char16_t)));
  WriteInt32(AStream, FFrequency);
  WriteInt32(AStream, FFirstPage);
  WriteInt32(AStream, FLastPage);
}

void TIndexToken::ReadFromStream(platform::Stream& AStream) {
  FTokenType = static_cast<TIndexTokenType>(ReadByte(AStream));
  FToken.resize(ReadWord(AStream));
  AStream.ReadBuffer(FToken.data(), static_cast<int64_t>(FToken.size() * sizeof(char16_t)));
  FFrequency = ReadInt32(AStream);
  FFirstPage = ReadInt32(AStream);
  FLastPage = ReadInt32(AStream);
  FBuffer.reset();
  FBufferSize = 0;
  FBufferIndex = 0;
  FReplaceLast = false;
}

void TIndexToken::AllocBuffer(int32_t ASize) {
  auto buffer = std::make_unique<uint32_t[]>(static_cast<size_t>(ASize));
  if (FBuffer) std::memcpy(buffer.get(), FBuffer.get(), static_cast<size_t>(FBufferIndex) * 4);
  FBuffer = std::move(buffer);
  FBufferSize = ASize;
}

void TIndexToken::MakeRoom() {
  if (!FBuffer) {
    if (FFrequency == 2) {
      // The third position: the two inline positions move into a buffer.
      AllocBuffer(kSmallBuffer);
      FBuffer[0] = static_cast<uint32_t>(FFirstPage);
      FBuffer[1] = static_cast<uint32_t>(FLastPage);
      FBufferIndex = 2;
      FFirstPage = 0;
      FLastPage = 0;
      FReplaceLast = false;
    } else {
      LoadLastExtent();
    }
  }
  if (FBufferIndex == FBufferSize) {
    if (FBufferSize == kSmallBuffer) {
      AllocBuffer(kLargeBuffer);
    } else {
      WriteBuffer();
      FBufferIndex = 0;
    }
  }
}

// Going on with a flushed posting list: the buffer starts with the positions
// of the chain's last extent when that one is not full, and replaces it.
void TIndexToken::LoadLastExtent() {
  const bool small = FFrequency <= kSmallBuffer;
  const int32_t used = small ? FFrequency : FFrequency % kLargeBuffer;
  FBufferIndex = 0;
  AllocBuffer(small ? kSmallBuffer : kLargeBuffer);
  if (used > 0) {
    uint32_t data[kLargeBuffer];
    int32_t got = 0;
    FPageIndex->ReadExtent(FLastPage, data, got, etPositions);
    if (got / 4 < used) FPageIndex->RaiseDamaged("a posting list is shorter than its frequency");
    std::memcpy(FBuffer.get(), data, static_cast<size_t>(used) * 4);
  }
  FBufferIndex = used;
  FReplaceLast = used > 0;
}

int32_t TIndexToken::PreviousExtent(int32_t APage) const {
  if (FFirstPage == APage) return 0;
  // A posting list has at most one extent per 6 positions.
  int32_t steps = FFrequency / kSmallBuffer + 2;
  for (int32_t page = FFirstPage; steps-- > 0;) {
    const int32_t next = FPageIndex->ReadExtentHeader(page).NextPage;
    if (next == APage) return page;
    if (next == 0) break;
    page = next;
  }
  FPageIndex->RaiseDamaged("a posting list's chain is broken");
}

void TIndexToken::WriteBuffer() {
  // Slots not in use are written as zeros: the whole data area is written.
  std::fill(FBuffer.get() + FBufferIndex, FBuffer.get() + FBufferSize, 0u);
  const uint8_t size = FBufferSize == kSmallBuffer ? 1 : 8;
  if (FReplaceLast) {
    if (FPageIndex->ReadExtentHeader(FLastPage).Size == size) {
      FPageIndex->RewriteExtent(FLastPage, etPositions, FBuffer.get());
    } else {
      // A 1-page last extent gives way to an 8-page one.
      const int32_t previous = PreviousExtent(FLastPage);
      FPageIndex->FreeChain(FLastPage);
      FLastPage = FPageIndex->WriteExtent(etPositions, size, previous, FBuffer.get());
      if (previous == 0) FFirstPage = FLastPage;
    }
    FReplaceLast = false;
  } else {
    FLastPage = FPageIndex->WriteExtent(etPositions, size, FLastPage, FBuffer.get());
    if (FFirstPage == 0) FFirstPage = FLastPage;
  }
}

void TIndexToken::Flush() {
  if (!FBuffer) return;
  WriteBuffer();
  FBuffer.reset();
  FBufferSize = 0;
  FBufferIndex = 0;
}

void TIndexToken::AppendToPosList(TDWordsList& AList) const {
  if (FFrequency <= 0) return;
  const int32_t at = AList.Count();
  AList.SetCount(at + FFrequency);
  uint32_t* dest = AList.PData() + at;
  if (FFrequency <= 2 && !FBuffer) {
    dest[0] = static_cast<uint32_t>(FFirstPage);
    if (FFrequency == 2) dest[1] = static_cast<uint32_t>(FLastPage);
    return;
  }
  // The chain holds every position not in the buffer (and, when the buffer
  // replaces its last extent, the first of those in the buffer too).
  const int32_t chain = ChainPositions();
  if (chain > 0) FPageIndex->ReadPostings(FFirstPage, FLastPage, FReplaceLast, dest, chain);
  if (FBufferIndex > 0) {
    std::memcpy(dest + chain, FBuffer.get(), static_cast<size_t>(FBufferIndex) * 4);
  }
  // Positions ascend strictly and lie in the sequence file: anything else
  // comes from a damaged file and would give wrong results.
  for (int32_t i = 1; i < chain; ++i) {
    if (dest[i] <= dest[i - 1]) FPageIndex->RaiseDamaged("a posting list is out of order");
  }
  if (chain > 0) {
    // The buffer is this run's own and holds the later positions.
    const int64_t bound = FBufferIndex > 0 ? int64_t{dest[chain]} : FPageIndex->PositionCount();
    if (dest[chain - 1] >= bound) {
      FPageIndex->RaiseDamaged("a posting list names a position past the sequence file");
    }
  }
}

std::unique_ptr<TDWordsList> TIndexToken::MakePosList() const {
  auto list = std::make_unique<TDWordsList>(FFrequency);
  AppendToPosList(*list);
  list->SetIsSorted(true);
  return list;
}

void TIndexToken::DeleteRange(int32_t APosIndex1, int32_t APosIndex2) {
  if (FFrequency <= 0 || APosIndex2 < APosIndex1) return;
  const auto list = MakePosList();
  uint32_t* d = list->PData();
  const uint32_t first = static_cast<uint32_t>(APosIndex1);
  const uint32_t last = static_cast<uint32_t>(APosIndex2);
  const uint32_t removed = last - first + 1;
  int32_t kept = 0;
  bool changed = false;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const uint32_t v = d[i];
    if (v < first) {
      d[kept++] = v;
    } else if (v > last) {
      d[kept++] = v - removed;
      changed = true;
    } else {
      changed = true;
    }
  }
  if (!changed) return;
  if ((FFrequency > 2 || FBuffer) && FFirstPage > 0) FPageIndex->FreeChain(FFirstPage);
  FBuffer.reset();
  FBufferSize = 0;
  FBufferIndex = 0;
  FReplaceLast = false;
  FFrequency = kept;
  FFirstPage = kept >= 1 ? static_cast<int32_t>(d[0]) : 0;
  FLastPage = kept >= 2 ? static_cast<int32_t>(d[1]) : 0;
  if (kept > 2) FPageIndex->WriteChain(etPositions, d, kept * 4, FFirstPage, FLastPage);
}

// ---- THashBucket ------------------------------------------------------------------

namespace textindex {

void THashBucket::Insert(TIndexToken* AIndexToken, int32_t AInd) {
  FList.insert(FList.begin() + AInd, TEntry{TTextIndex::HashOf(AIndexToken->Token()),
                                            AIndexToken->TokenType(), AIndexToken});
}

TIndexToken* THashBucket::FindItem(std::u16string_view AToken, TIndexTokenType ATokenType,
                                   int32_t& AIndex) const {
  int32_t low = 0;
  int32_t high = Count() - 1;
  while (low <= high) {
    const int32_t middle = (low + high) >> 1;
    const TIndexToken* t = FList[static_cast<size_t>(middle)].Token;
    int c = std::u16string_view(t->Token()).compare(AToken);
    if (c == 0) c = static_cast<int>(t->TokenType()) - static_cast<int>(ATokenType);
    if (c == 0) {
      AIndex = middle;
      return FList[static_cast<size_t>(middle)].Token;
    }
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  AIndex = low;
  return nullptr;
}

}  // namespace textindex

// ---- TTextIndex -------------------------------------------------------------------

std::unique_ptr<TTextIndex> CorpusIndex;

namespace {

// The groups of the settings' equal-characters text ("a=b=c;e=f"): the
// characters at the odd places of each group. A text the settings would
// refuse gives no group.
TCharSetArray EqualCharSetsOf() {
  TCharSetArray sets;
  if (Config && ParseEqualChars()) {
    std::u16string text = TrimSpaces(Config->equalchars);
    std::erase(text, u' ');
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(u';', start);
      if (end == std::u16string::npos) end = text.size();
      TCharSet set;
      for (size_t k = start; k < end; k += 2) {
        set.Include(text[k]);
      }
      sets.push_back(set);
      start = end + 1;
    }
  }
  if (sets.empty()) sets.resize(1);
  return sets;
}

bool SameChars(const TPatternChars& a, const TPatternChars& b) {
  return a.Wild0orMore == b.Wild0orMore && a.Wild0or1 == b.Wild0or1 &&
         a.WildExactly1 == b.WildExactly1 && a.UseEqualChars == b.UseEqualChars &&
         a.EqualCharSets == b.EqualCharSets;
}

}  // namespace

TTextIndex::TTextIndex(const std::string& APageIndex, const std::string& ASeqIndex, bool APOSMarked,
                       bool APOSTagBefore, uint16_t AMode,
                       const TTextIndexProgressCalback& AProgressCallback)
    : FHashTable(kBuckets),
      FPOSMarked(APOSMarked),
      FPOSTagBefore(APOSTagBefore),
      FPOSPairsCollected(false),
      FPOSPairsHashTable(kBuckets) {
  const bool create = (AMode & 0xFF00) == 0xFF00;
  FPageIndex = std::make_unique<TPageIndex>(APageIndex, AMode);
  // Before the sequence file, whose header an unfinished run left stale.
  if (!create) CheckFinished();
  FSeqIndex = std::make_unique<TSeqIndex>(ASeqIndex, AMode);
  Init(create, AProgressCallback);
}

TTextIndex::TTextIndex(platform::File&& APageFile, platform::File&& ASeqFile, bool APOSMarked,
                       bool APOSTagBefore)
    : FHashTable(kBuckets),
      FPOSMarked(APOSMarked),
      FPOSTagBefore(APOSTagBefore),
      FPOSPairsCollected(false),
      FPOSPairsHashTable(kBuckets) {
  FPageIndex = std::make_unique<TPageIndex>(std::move(APageFile));
  FSeqIndex = std::make_unique<TSeqIndex>(std::move(ASeqFile));
  Init(true, nullptr);
}

void TTextIndex::Init(bool ACreated, const TTextIndexProgressCalback& AProgressCallback) {
  FPageIndex->SetPositions(FSeqIndex.get());
  if (ACreated) {
    FModified = true;
    FPOSPairsCollected = FPOSMarked;
  } else {
    ReadStoredTables(AProgressCallback);
  }
  FSeqIndex->SetTokenLimit(Count());
}

TTextIndex::~TTextIndex() = default;

void TTextIndex::RaiseDamaged(const std::string& AWhat) const {
  throw EError("TextIndex: The index file \"" + FPageIndex->FileName() + "\" is damaged (" + AWhat +
               ").");
}

// Every Flush stores a token table, so a header without one belongs to an
// index that was never finished, or that was being changed when its program
// stopped.
void TTextIndex::CheckFinished() const {
  if (FPageIndex->FirstWordsPage() <= 0) {
    throw EError("TextIndex: The index in file \"" + FPageIndex->FileName() +
                 "\" was not finished; it cannot be used.");
  }
}

void TTextIndex::ReadStoredTables(const TTextIndexProgressCalback& AProgressCallback) {
  CheckFinished();
  try {
    {
      auto stream = TChunkStream::CreateRead(*FPageIndex, FPageIndex->FirstWordsPage(), etWords);
      ReadFromStream(*stream, AProgressCallback);
    }
    CheckPostingLists();
    if (FPOSMarked && FPageIndex->FirstPOSPairsPage() > 0) {
      auto stream =
          TChunkStream::CreateRead(*FPageIndex, FPageIndex->FirstPOSPairsPage(), etPOSPairs);
      POSPairsReadFromStream(*stream);
      FPOSPairsCollected = true;
    }
  } catch (const platform::EReadError&) {
    RaiseDamaged("a table ends early");
  }
}

// Every posting-list head must point into the files, and the frequencies
// must add up to the positions of the sequence file.
void TTextIndex::CheckPostingLists() const {
  const int64_t positions = FSeqIndex->Count();
  int64_t total = 0;
  for (const auto& token : FOriginalList) {
    const int32_t f = token->Frequency();
    total += f;
    const int32_t a = token->FirstPage();
    const int32_t b = token->LastPage();
    const bool ok = f == 0 || (f == 1 && a >= 0 && a < positions) ||
                    (f == 2 && a >= 0 && a < b && b < positions) ||
                    (f > 2 && FPageIndex->ValidPage(a) && FPageIndex->ValidPage(b));
    if (!ok) RaiseDamaged("a posting list lies outside the files");
  }
  if (total != positions) RaiseDamaged("the token table does not match the sequence file");
}

TIndexToken& TTextIndex::GetItem(int32_t AIndex) const {
  if (static_cast<uint32_t>(AIndex) >= FOriginalList.size()) {
    throw EError("List index out of bounds (" + std::to_string(AIndex) + ")");
  }
  return *FOriginalList[static_cast<size_t>(AIndex)];
}

// The stored token table is out of date from the first change on; the next
// Flush writes it anew. So is a stored pair table that is not kept up to date.
void TTextIndex::BeginChange() {
  if (!FModified) {
    // The header on disk says "not finished" before anything changes.
    const int32_t words = FPageIndex->FirstWordsPage();
    FPageIndex->SetFirstWordsPage(0);
    FPageIndex->Flush();
    if (words > 0) FPageIndex->FreeChain(words);
    if (!(FPOSMarked && FPOSPairsCollected) && FPageIndex->FirstPOSPairsPage() > 0) {
      FPageIndex->FreeChain(FPageIndex->FirstPOSPairsPage());
      FPageIndex->SetFirstPOSPairsPage(-1);
    }
  }
  FModified = true;
}

TIndexToken* TTextIndex::NewToken(textindex::THashBucket& ABucket, std::u16string_view AToken,
                                  TIndexTokenType ATokenType) {
  int32_t at;
  ABucket.FindItem(AToken, ATokenType, at);
  FOriginalList.push_back(
      std::make_unique<TIndexToken>(FPageIndex.get(), Count(), AToken, ATokenType));
  TIndexToken* token = FOriginalList.back().get();
  ABucket.Insert(token, at);
  FSeqIndex->SetTokenLimit(Count());
  return token;
}

void TTextIndex::AddTokenID(int32_t ATokenID, int32_t AFileInd, int64_t AFilePos) {
  TIndexToken& token = GetItem(ATokenID);
  BeginChange();
  const int32_t position = FSeqIndex->Count();
  FSeqIndex->AddEntry(ATokenID, AFileInd, static_cast<uint32_t>(AFilePos), 0);
  token.AddPosition(position);
}

void TTextIndex::AddFile(int32_t AFileInd) {
  if (AFileInd < FSeqIndex->FilesCount()) return;
  BeginChange();
  FSeqIndex->AddFile(AFileInd);
}

void TTextIndex::Flush() {
  if (!FModified) return;
  for (const auto& token : FOriginalList) token->Flush();
  // Left by a Flush that failed half-way.
  if (FPageIndex->FirstWordsPage() > 0) {
    FPageIndex->FreeChain(FPageIndex->FirstWordsPage());
    FPageIndex->SetFirstWordsPage(0);
  }
  {
    auto stream = TChunkStream::CreateWrite(*FPageIndex, etWords);
    WriteToStream(*stream);
    stream->Finish();
    FPageIndex->SetFirstWordsPage(stream->StartPage());
  }
  if (FPOSMarked && FPOSPairsCollected) {
    // The previous pair table goes once the new one is complete.
    const int32_t old = FPageIndex->FirstPOSPairsPage();
    auto stream = TChunkStream::CreateWrite(*FPageIndex, etPOSPairs);
    POSPairsWriteToStream(*stream);
    stream->Finish();
    FPageIndex->SetFirstPOSPairsPage(stream->StartPage());
    if (old > 0) FPageIndex->FreeChain(old);
  }
  FSeqIndex->Flush();
  FPageIndex->Flush();
  FModified = false;
}

void TTextIndex::CountWordsTypes(TIndexTokenTypes AIncludedTypes, int32_t& AWords,
                                 int32_t& ATypes) const {
  AWords = 0;
  ATypes = 0;
  for (const auto& token : FOriginalList) {
    if (token->Frequency() > 0 && AIncludedTypes.Contains(token->TokenType())) {
      ++ATypes;
      AWords += token->Frequency();
    }
  }
}

TIndexToken* TTextIndex::FindToken(std::u16string_view AToken, TIndexTokenType ATokenType) const {
  const uint32_t hash = HashOf(AToken);
  return FHashTable[hash & 0xFFFF].Lookup(hash, AToken, ATokenType);
}

int32_t TTextIndex::FrequencyOfToken(std::u16string_view AToken,
                                     TIndexTokenTypes ATokenTypes) const {
  const textindex::THashBucket& bucket = FHashTable[BucketOf(AToken)];
  int32_t total = 0;
  for (int32_t i = 0; i < bucket.Count(); ++i) {
    const TIndexToken* token = bucket.GetItem(i);
    if (token->Token() == AToken && ATokenTypes.Contains(token->TokenType())) {
      total += token->Frequency();
    }
  }
  return total;
}

int32_t TTextIndex::PrevTokenInd(int32_t ATokenInd, TIndexTokenTypes ATokenType) const {
  if (static_cast<uint32_t>(ATokenInd) >= static_cast<uint32_t>(FSeqIndex->Count())) {
    throw EError("List index out of bounds (" + std::to_string(ATokenInd) + ")");
  }
  const int32_t file = FSeqIndex->GetFileIndex(ATokenInd);
  int32_t start = 0, stop = 0;
  if (file >= 0) FSeqIndex->GetFileRange(file, start, stop);
  for (int32_t p = ATokenInd - 1; p >= start; --p) {
    if (ATokenType.Contains(GetItem(FSeqIndex->GetTokenID(p)).TokenType())) return p;
  }
  return -1;
}

int32_t TTextIndex::NextTokenInd(int32_t ATokenInd, TIndexTokenTypes ATokenType) const {
  if (static_cast<uint32_t>(ATokenInd) >= static_cast<uint32_t>(FSeqIndex->Count())) {
    throw EError("List index out of bounds (" + std::to_string(ATokenInd) + ")");
  }
  const int32_t file = FSeqIndex->GetFileIndex(ATokenInd);
  int32_t start = 0, stop = FSeqIndex->Count();
  if (file >= 0) {
    FSeqIndex->GetFileRange(file, start, stop);
  } else if (FSeqIndex->FilesCount() > 0) {
    int32_t ignored;
    FSeqIndex->GetFileRange(0, stop, ignored);
  }
  for (int32_t p = ATokenInd + 1; p < stop; ++p) {
    if (ATokenType.Contains(GetItem(FSeqIndex->GetTokenID(p)).TokenType())) return p;
  }
  return -1;
}

void TTextIndex::WriteToStream(platform::Stream& AStream) const {
  WriteInt32(AStream, Count());
  for (const auto& token : FOriginalList) token->WriteToStream(AStream);
}

void TTextIndex::ReadFromStream(platform::Stream& AStream,
                                const TTextIndexProgressCalback& AProgressCallback) {
  if (Count() != 0) throw EError("TextIndex: The token table is already loaded.");
  const int32_t n = ReadInt32(AStream);
  if (n < 0) RaiseDamaged("the token count is negative");
  if (AProgressCallback) AProgressCallback(true, n);
  // Reserve no more than a damaged count could make us regret.
  FOriginalList.reserve(static_cast<size_t>(std::min(n, 1 << 20)));
  for (int32_t i = 0; i < n; ++i) {
    auto token = std::make_unique<TIndexToken>(FPageIndex.get(), i);
    token->ReadFromStream(AStream);
    if (token->TokenType() > kLastTokenType) RaiseDamaged("a token has an unknown type");
    if (token->Frequency() < 0) RaiseDamaged("a token has a negative frequency");
    textindex::THashBucket& bucket = FHashTable[BucketOf(token->Token())];
    int32_t at;
    if (bucket.FindItem(token->Token(), token->TokenType(), at)) {
      RaiseDamaged("a token is stored twice");
    }
    bucket.Insert(token.get(), at);
    FOriginalList.push_back(std::move(token));
    if (AProgressCallback) AProgressCallback(false, i);
  }
}

void TTextIndex::AddPOSPair(int32_t AWord, int32_t ATag) {
  const int64_t key = static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(ATag)) << 32) | static_cast<uint32_t>(AWord));
  auto& list = FPOSPairsHashTable[static_cast<size_t>(
      std::llabs(static_cast<int64_t>(AWord) + ATag) % kBuckets)];
  if (!list) {
    list = std::make_unique<TPOSPairsList>(64);
    list->SetSorted(true);
    list->SetHasObjects(true);
    // Grow by a quarter, not by thousands of slots: 65,536 buckets.
    list->SetDynamicDelta(true);
  }
  int32_t at;
  if (!list->Find(key, at)) at = list->Add(key);
  list->PObjects()[at] += 1;
}

int32_t TTextIndex::POSPairFrequency(int32_t AWord, int32_t ATag) const {
  if (ATag < 0 || !FPOSPairsCollected) return GetItem(AWord).Frequency();
  const int64_t key = static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(ATag)) << 32) | static_cast<uint32_t>(AWord));
  const auto& list = FPOSPairsHashTable[static_cast<size_t>(
      std::llabs(static_cast<int64_t>(AWord) + ATag) % kBuckets)];
  if (!list) return 0;
  const int32_t at = list->IndexOf(key);
  return at < 0 ? 0 : list->GetObject(at);
}

void TTextIndex::POSPairsWriteToStream(platform::Stream& AStream) const {
  WriteInt32(AStream, kBuckets);
  for (const auto& list : FPOSPairsHashTable) {
    const int32_t n = list ? list->Count() : 0;
    WriteInt32(AStream, n);
    if (n > 0) {
      AStream.WriteBuffer(list->PData(), static_cast<int64_t>(n) * 8);
      AStream.WriteBuffer(list->PObjects(), static_cast<int64_t>(n) * 4);
    }
  }
}

void TTextIndex::POSPairsReadFromStream(platform::Stream& AStream) {
  FreePOSPairsTable();
  if (ReadInt32(AStream) != kBuckets) throw EError("TextIndex: POSHashTable size diffres.");
  for (auto& list : FPOSPairsHashTable) {
    const int32_t n = ReadInt32(AStream);
    if (n < 0) RaiseDamaged("a pair count is negative");
    if (n == 0) continue;
    // Read in blocks, so that a damaged count cannot allocate more than the
    // stream holds.
    constexpr int32_t kBlock = 65536;
    list = std::make_unique<TPOSPairsList>(std::min(n, kBlock));
    list->SetHasObjects(true);
    list->SetDynamicDelta(true);
    for (int32_t done = 0; done < n;) {
      const int32_t step = std::min(kBlock, n - done);
      list->SetCount(done + step);
      AStream.ReadBuffer(list->PData() + done, static_cast<int64_t>(step) * 8);
      done += step;
    }
    AStream.ReadBuffer(list->PObjects(), static_cast<int64_t>(n) * 4);
    const int64_t* keys = list->PData();
    for (int32_t i = 1; i < n; ++i) {
      if (keys[i - 1] >= keys[i]) RaiseDamaged("the pair table is out of order");
    }
    list->SetIsSorted(true);
    list->SetSorted(true);
  }
}

void TTextIndex::FreePOSPairsTable() {
  for (auto& list : FPOSPairsHashTable) list.reset();
}

void TTextIndex::TrackPOSPair(int32_t AFileInd, const TIndexToken& AToken) {
  if (AFileInd != FPOSLastFileInd) {
    // Pairs never cross files.
    FPOSLastFileInd = AFileInd;
    FPOSLastWID = -1;
    FPOSLastTID = -1;
  }
  if (AToken.TokenType() == ttWord) {
    if (FPOSTagBefore && FPOSLastTID >= 0) {
      AddPOSPair(AToken.TokenID(), FPOSLastTID);
      FPOSLastTID = -1;
    } else {
      FPOSLastWID = AToken.TokenID();
    }
  } else if (AToken.TokenType() == ttPOSTagValue) {
    if (FPOSTagBefore || FPOSLastWID < 0) {
      FPOSLastTID = AToken.TokenID();
    } else {
      AddPOSPair(FPOSLastWID, AToken.TokenID());
      FPOSLastWID = -1;
    }
  }
}

void TTextIndex::CollectPOSPairs(const TTextIndexProgressCalback& AProgressCallback) {
  FreePOSPairsTable();
  const int32_t count = FSeqIndex->Count();
  if (AProgressCallback) AProgressCallback(true, count / 1024);
  FPOSLastFileInd = -1;
  FPOSLastWID = -1;
  FPOSLastTID = -1;
  int32_t file = -1;
  int32_t fileEnd = 0;  // the first position after the current file
  for (int32_t p = 0; p < count; ++p) {
    if (p % 1024 == 0 && AProgressCallback) AProgressCallback(false, p / 1024);
    if (p >= fileEnd) {
      file = FSeqIndex->GetFileIndex(p);
      int32_t start = 0;
      fileEnd = count;
      if (file >= 0) {
        FSeqIndex->GetFileRange(file, start, fileEnd);
      } else if (FSeqIndex->FilesCount() > 0) {
        int32_t ignored;
        FSeqIndex->GetFileRange(0, fileEnd, ignored);
      }
    }
    TrackPOSPair(file, GetItem(FSeqIndex->GetTokenID(p)));
  }
  FPOSPairsCollected = true;
}

void TTextIndex::DeleteFile(int32_t AFileIndex) {
  int32_t start, stop;
  FSeqIndex->GetFileRange(AFileIndex, start, stop);
  BeginChange();
  if (stop > start) {
    for (const auto& token : FOriginalList) token->DeleteRange(start, stop - 1);
  }
  FSeqIndex->DeleteFile(AFileIndex);
  // The pair counts are gone; a stored table would come back stale.
  if (FPageIndex->FirstPOSPairsPage() > 0) {
    FPageIndex->FreeChain(FPageIndex->FirstPOSPairsPage());
    FPageIndex->SetFirstPOSPairsPage(-1);
  }
  FPageIndex->Compact();
  FreePOSPairsTable();
  FPOSPairsCollected = false;
}

// ---- token pattern search -----------------------------------------------------------

const TPatternChars& TTextIndex::SearchChars() {
  TPatternChars& c = FSearchChars;
  c.Wild0orMore = FPatternChars.Wild0orMore;
  c.Wild0or1 = FPatternChars.Wild0or1;
  c.WildExactly1 = FPatternChars.WildExactly1;
  c.UseEqualChars = FPatternChars.UseEqualChars;
  const TCharSetArray* sets = &FPatternChars.EqualCharSets;
  if (Config) {
    // A wildcard the settings leave unset (0) stays the index's own.
    if (Config->wild0orMore != 0) c.Wild0orMore = Config->wild0orMore;
    if (Config->wild0or1 != 0) c.Wild0or1 = Config->wild0or1;
    if (Config->wildExactly1 != 0) c.WildExactly1 = Config->wildExactly1;
    c.UseEqualChars = Config->useEqual;
    if (FConfigSets.empty() || Config->equalchars != FSearchEqualChars) {
      FSearchEqualChars = Config->equalchars;
      FConfigSets = EqualCharSetsOf();
    }
    sets = &FConfigSets;
  }
  if (c.EqualCharSets != *sets) c.EqualCharSets = *sets;
  return c;
}

bool TTextIndex::MatchPattern(std::u16string_view AWord, const char16_t* APattern) {
  return APattern == nullptr || MatchPattern(AWord, std::u16string_view(APattern));
}

bool TTextIndex::MatchPattern(std::u16string_view AWord, std::u16string_view APattern) {
  const TPatternChars& chars = SearchChars();
  if (!FCachedMatcher || APattern != FCachedPattern || !SameChars(chars, FCachedChars)) {
    FCachedMatcher = std::make_unique<TWildcardPattern>(APattern, chars);
    FCachedPattern = APattern;
    FCachedChars = chars;
  }
  return FCachedMatcher->Matches(AWord);
}

std::vector<TIndexToken*> TTextIndex::FilterTokens(std::u16string_view APattern, bool AIsRegexp,
                                                   TIndexTokenTypes ATokenTypes) {
  std::vector<TIndexToken*> result;
  if (AIsRegexp) {
    // Compiled when the first token of an included type is tested, so a bad
    // expression raises only when there is something to test.
    std::optional<TRegExpr> expression;
    for (const auto& token : FOriginalList) {
      if (!ATokenTypes.Contains(token->TokenType())) continue;
      if (!expression) expression.emplace(APattern, Config && Config->ignoreCase);
      if (expression->MatchToken(token->Token())) result.push_back(token.get());
    }
  } else {
    const TWildcardPattern pattern(APattern, SearchChars());
    for (const auto& token : FOriginalList) {
      if (ATokenTypes.Contains(token->TokenType()) && pattern.Matches(token->Token())) {
        result.push_back(token.get());
      }
    }
  }
  return result;
}

int32_t TTextIndex::FreqOfPattern(std::u16string_view APattern, bool AIsRegexp,
                                  TIndexTokenTypes ATokenTypes) {
  int32_t total = 0;
  for (const TIndexToken* token : FilterTokens(APattern, AIsRegexp, ATokenTypes)) {
    total += token->Frequency();
  }
  return total;
}

std::unique_ptr<TDWordsList> TTextIndex::CollectPositions(
    const std::vector<std::vector<TIndexToken*>>& AMatches) {
  int64_t capacity = 0;
  size_t tokens = 0;
  for (const auto& match : AMatches) {
    tokens += match.size();
    for (const TIndexToken* token : match) capacity += token->Frequency();
  }
  if (capacity > INT32_MAX) throw EError("TextIndex: Too many positions for one list.");
  auto list = std::make_unique<TDWordsList>(static_cast<int32_t>(capacity));
  for (const auto& match : AMatches) {
    for (const TIndexToken* token : match) token->AppendToPosList(*list);
  }
  // One token's positions are ascending already; several are merged by sorting.
  list->SetIsSorted(tokens == 1 && AMatches.size() == 1);
  list->Sort();
  return list;
}

std::unique_ptr<TDWordsList> TTextIndex::SearchPattern(std::u16string_view APattern, bool AIsRegexp,
                                                       TIndexTokenTypes ATokenTypes) {
  return CollectPositions({FilterTokens(APattern, AIsRegexp, ATokenTypes)});
}

std::unique_ptr<TDWordsList> TTextIndex::SearchPatterns(
    const std::vector<std::u16string>& APatterns, bool AIsRegexp, TIndexTokenTypes ATokenTypes) {
  // Each pattern is filtered once; the list is still allocated once, at its
  // final size.
  std::vector<std::vector<TIndexToken*>> matches;
  matches.reserve(APatterns.size());
  for (const auto& pattern : APatterns) {
    matches.push_back(FilterTokens(pattern, AIsRegexp, ATokenTypes));
  }
  return CollectPositions(matches);
}

}  // namespace tessary
