// The page file of the corpus index ("PIND"): pages handed out in extents,
// every stored object a chain of extents, and the stream over one chain; also
// the typed helpers for the numbers of the index's stream forms.
// docs/formats.md describes the format byte by byte.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/EError.h"
#include "platform/File.h"
#include "platform/Stream.h"

namespace tessary {

static_assert(std::endian::native == std::endian::little,
              "index files are little-endian and copied as blocks");

// File modes of the index files: create (or truncate) a new file, or open an
// existing one for reading and writing, or for reading only.
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenReadWrite = 2;
inline constexpr uint16_t fmOpenRead = 0;

// Typed helpers for the little-endian numbers of the index's stream forms.
// Reads raise "Stream read error." when the stream ends early.
void WriteInt32(platform::Stream& AStream, int32_t AValue);
void WriteByte(platform::Stream& AStream, uint8_t AValue);
void WriteWord(platform::Stream& AStream, uint16_t AValue);
int32_t ReadInt32(platform::Stream& AStream);
uint8_t ReadByte(platform::Stream& AStream);
uint16_t ReadWord(platform::Stream& AStream);

// ---- page file --------------------------------------------------------------

enum TExtentType : uint8_t { etNone = 0, etPositions = 1, etWords = 2, etPOSPairs = 3 };

class TSeqIndex;
class TCheckedFile;

// The page file: 32-byte pages, storage handed out in extents of 1 or 8 pages,
// every stored object a chain of extents. Freed extents are reused for
// requests of the same size, in the order they were freed. The free chain is
// kept in memory as well, so that allocation never walks it on disk; the file
// is the same as if it did. Extents appended at the end of the file, and the
// links set in extents before them, may stay in memory until Flush; the
// destructor writes nothing.
class TPageIndex {
 public:
  static constexpr int32_t kPageSize = 32;
  static constexpr int32_t kHeaderSize = 8;                           // of an extent
  static constexpr int32_t kSmallData = 1 * kPageSize - kHeaderSize;  // 24
  static constexpr int32_t kLargeData = 8 * kPageSize - kHeaderSize;  // 248

  struct TExtentHeader {
    uint8_t Type;
    uint8_t Size;  // pages: 1 or 8
    int32_t NextPage;
  };

  // fmCreate makes a new file (replacing a file of that name, never through a
  // symbolic link); fmOpenReadWrite opens and checks an existing one, refusing
  // a symbolic link. With ACheck, every byte read from the file is checked
  // against its sums first (index/IndexChecksums.h).
  TPageIndex(const std::string& AFileName, uint16_t AMode,
             std::shared_ptr<TCheckedFile> ACheck = nullptr);
  // Makes a new page file in AFile, a new empty file the caller created.
  explicit TPageIndex(platform::File&& AFile);
  TPageIndex(const TPageIndex&) = delete;
  TPageIndex& operator=(const TPageIndex&) = delete;

  // Writes the four page fields of the header (free chain, token table,
  // pairs) and whatever is still gathered in memory.
  void Flush();
  // Appends the chain to the free chain, in its own order.
  void FreeChain(int32_t AStartPage);
  // Cuts free extents from the end of the file; relinks the rest by page.
  void Compact();
  // Sum of the data areas of the chain's extents.
  int32_t ChainSize(int32_t AStartPage);
  // Copies at most ADestLen bytes of the chain's data; answers the bytes copied.
  int32_t ReadChain(int32_t AStartPage, void* ADest, int32_t ADestLen);
  // Writes ASrcLen (>= 1) bytes as a new chain of 8-page extents ending with a
  // 1-page extent when 24 bytes or fewer are left.
  void WriteChain(TExtentType AExtType, const void* ASrc, int32_t ASrcLen, int32_t& AFirstPage,
                  int32_t& ALastPage);
  // Reads one extent's whole data area (ADest holds 248 bytes); answers its
  // next page. An extent of another type than AExtType (etNone: any) is damage.
  int32_t ReadExtent(int32_t APage, void* ADest, int32_t& ABytesRead,
                     TExtentType AExtType = etNone);
  // Reads the first ACount positions of the posting chain from AFirstPage into
  // ADest. The chain must consist of posting extents inside the file and end
  // where its token says: at ALastPage, or, when ALastReplaced (the token's
  // buffer takes the place of that extent), right before it.
  void ReadPostings(int32_t AFirstPage, int32_t ALastPage, bool ALastReplaced, uint32_t* ADest,
                    int32_t ACount);
  // Writes a new extent of AExtSize pages from the first AExtSize * 32 - 8 bytes
  // of ASrc, linked after ALastPage when that is > 0; answers its page.
  int32_t WriteExtent(TExtentType AExtType, uint8_t AExtSize, int32_t ALastPage, const void* ASrc);
  // Overwrites the data area of an existing extent, keeping its size and link.
  void RewriteExtent(int32_t APage, TExtentType AExtType, const void* ASrc);
  // The checked header of a data extent (not a free one).
  TExtentHeader ReadExtentHeader(int32_t APage);

  // The sequence file whose positions the posting lists hold: no posting
  // list may name a position at or past its Count. None: no such limit.
  void SetPositions(const TSeqIndex* ASeqIndex) { FPositions = ASeqIndex; }
  int64_t PositionCount() const;

  int32_t FirstWordsPage() const { return FFirstWordsPage; }
  void SetFirstWordsPage(int32_t AValue) { FFirstWordsPage = AValue; }
  // 0 or -1: no pair table.
  int32_t FirstPOSPairsPage() const { return FFirstPOSPairsPage; }
  void SetFirstPOSPairsPage(int32_t AValue) { FFirstPOSPairsPage = AValue; }

  // A page that an extent could start at: past the header and inside the file.
  bool ValidPage(int32_t APage) const;

  int32_t DataStart() const { return FDataStart; }
  int32_t FirstFreePage() const { return FFirstFreePage; }
  int32_t LastFreePage() const { return FLastFreePage; }
  int64_t FileSize() const { return FFileSize; }
  const std::string& FileName() const { return FFileName; }

  [[noreturn]] void RaiseDamaged(const std::string& AWhat) const;

 private:
  struct TFreeNode {
    int32_t Prev;
    int32_t Next;
    uint8_t Size;
  };

  int32_t AllocExtent(uint8_t ASize);
  void ReadHeader();
  void LoadFreeChain();
  void AppendFree(int32_t APage, uint8_t ASize);
  TExtentHeader ReadRawHeader(int32_t APage);
  TExtentHeader CheckExtentHeader(int32_t APage, const uint8_t* ARaw) const;
  void WriteHeaderAt(int32_t APage, const TExtentHeader& AHeader);
  void WriteNextPage(int32_t APage, int32_t ANext);
  void ReadAt(int64_t APos, void* ABuf, size_t ACount);
  void WriteAt(int64_t APos, const void* ABuf, size_t ACount);
  // With sums: the bytes are checked before they are read, the whole file
  // before it is changed.
  void CheckRead(int64_t APos, int64_t ACount);
  void BeforeChange();
  void WritePending();
  void WriteLinks();
  int64_t PendingStart() const { return FFileSize - static_cast<int64_t>(FPending.size()); }
  static int FreeQueue(uint8_t ASize) { return ASize == 1 ? 0 : 1; }
  void WriteNewHeader();

  platform::File FStream;
  std::string FFileName;
  int32_t FDataStart = 8;
  int32_t FFirstFreePage = 0;
  int32_t FLastFreePage = 0;
  int32_t FFirstWordsPage = 0;
  int32_t FFirstPOSPairsPage = -1;
  int64_t FFileSize = 0;
  // The free chain as on disk: links by page, and per size the free extents
  // in chain order (allocation takes the first one of the size asked for).
  std::unordered_map<int32_t, TFreeNode> FFreeNodes;
  std::array<std::deque<int32_t>, 2> FFreeBySize;
  // Extents appended at the end of the file are gathered here and written in
  // blocks: the last FPending.size() bytes of the file. Reads and writes of
  // those bytes are served in memory.
  static constexpr size_t kPendingMax = 65536;
  std::vector<uint8_t> FPending;
  // Links (the next-page fields of extents before the pending bytes) as they
  // were set, in that order, gathered until kLinksMax of them are; every
  // read of the file and every write to it elsewhere writes them first.
  static constexpr size_t kLinksMax = 65536;
  std::vector<std::pair<int64_t, int32_t>> FLinks;
  const TSeqIndex* FPositions = nullptr;
  std::shared_ptr<TCheckedFile> FCheck;
};

// A stream over one chain of the page file. A write stream builds a new chain
// of AExtType extents; its chain is complete after Finish (which the
// destructor calls when it was not called, swallowing its errors). A read
// stream reads the chain from its first extent. Only rewinding and asking the
// position are supported as seeks.
class TChunkStream : public platform::Stream {
 public:
  // A read stream takes only extents of AExtType (etNone: any type) and
  // refuses a chain that comes back to an extent it has read.
  static std::unique_ptr<TChunkStream> CreateRead(TPageIndex& APageIndex, int32_t AStartPage,
                                                  TExtentType AExtType = etNone);
  static std::unique_ptr<TChunkStream> CreateWrite(TPageIndex& APageIndex, TExtentType AExtType);
  TChunkStream(const TChunkStream&) = delete;
  TChunkStream& operator=(const TChunkStream&) = delete;
  ~TChunkStream() override;

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, platform::SeekOrigin AOrigin) override;
  // Writes the pending buffer as the chain's last extent.
  void Finish();

  int32_t StartPage() const { return FStartPage; }

 private:
  TChunkStream(TPageIndex& APageIndex, bool AWriteMode, int32_t AStartPage, TExtentType AExtType);
  void WriteBuffer();
  [[noreturn]] static void RaiseNotSupported();

  TPageIndex* FPageIndex;
  bool FWriteMode;
  int32_t FStartPage;
  TExtentType FExtType;
  int64_t FPosition = 0;
  std::array<uint8_t, TPageIndex::kLargeData> FBuffer{};
  int32_t FBufferPos = 0;
  int32_t FBufferSize = 0;
  int32_t FPage = 0;
  int32_t FNextPage = 0;
  bool FFinished = false;
  std::unordered_set<int32_t> FPagesRead;
};

}  // namespace tessary
