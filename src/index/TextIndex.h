// The corpus index on disk: the page file ("PIND"), which keeps posting lists
// and tables as chains of extents, and the sequence file ("SIND"), which keeps
// one entry per token occurrence in corpus order. docs/formats.md describes
// both formats byte by byte.
//
// Every file read is checked against the file: a damaged or foreign file
// raises an EError naming the file, it never crashes or hangs the program.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "index/DWordList.h"
#include "platform/EError.h"
#include "platform/File.h"
#include "platform/Stream.h"

namespace tessary {

static_assert(std::endian::native == std::endian::little,
              "index files are little-endian and copied as blocks");

// File modes of the index files: create (or truncate) a new file, or open an
// existing one for reading and writing.
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenReadWrite = 2;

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

// The page file: 32-byte pages, storage handed out in extents of 1 or 8 pages,
// every stored object a chain of extents. Freed extents are reused for
// requests of the same size, in the order they were freed. The free chain is
// kept in memory as well, so that allocation never walks it on disk; the file
// is the same as if it did.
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

  // fmCreate makes a new file; fmOpenReadWrite opens and checks an existing one.
  TPageIndex(const std::string& AFileName, uint16_t AMode);
  TPageIndex(const TPageIndex&) = delete;
  TPageIndex& operator=(const TPageIndex&) = delete;

  // Writes the four page fields of the header (free chain, token table, pairs).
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
  // Reads one extent's whole data area (ADest holds 248 bytes); answers its next page.
  int32_t ReadExtent(int32_t APage, void* ADest, int32_t& ABytesRead);
  // Writes a new extent of AExtSize pages from the first AExtSize * 32 - 8 bytes
  // of ASrc, linked after ALastPage when that is > 0; answers its page.
  int32_t WriteExtent(TExtentType AExtType, uint8_t AExtSize, int32_t ALastPage, const void* ASrc);
  // Overwrites the data area of an existing extent, keeping its size and link.
  void RewriteExtent(int32_t APage, TExtentType AExtType, const void* ASrc);
  // The checked header of a data extent (not a free one).
  TExtentHeader ReadExtentHeader(int32_t APage);

  int32_t FirstWordsPage() const { return FFirstWordsPage; }
  void SetFirstWordsPage(int32_t AValue) { FFirstWordsPage = AValue; }
  // 0 or -1: no pair table.
  int32_t FirstPOSPairsPage() const { return FFirstPOSPairsPage; }
  void SetFirstPOSPairsPage(int32_t AValue) { FFirstPOSPairsPage = AValue; }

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
  bool ValidPage(int32_t APage) const;
  TExtentHeader ReadRawHeader(int32_t APage);
  TExtentHeader CheckExtentHeader(int32_t APage, const uint8_t* ARaw) const;
  void WriteHeaderAt(int32_t APage, const TExtentHeader& AHeader);
  void WriteNextPage(int32_t APage, int32_t ANext);
  void ReadAt(int64_t APos, void* ABuf, size_t ACount);
  void WriteAt(int64_t APos, const void* ABuf, size_t ACount);
  static int FreeQueue(uint8_t ASize) { return ASize == 1 ? 0 : 1; }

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
};

// A stream over one chain of the page file. A write stream builds a new chain
// of AExtType extents; its chain is complete after Finish (which the
// destructor calls when it was not called, swallowing its errors). A read
// stream reads the chain from its first extent. Only rewinding and asking the
// position are supported as seeks.
class TChunkStream : public platform::Stream {
 public:
  static std::unique_ptr<TChunkStream> CreateRead(TPageIndex& APageIndex, int32_t AStartPage);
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
  int64_t FExtentsRead = 0;
};

// ---- sequence file ----------------------------------------------------------

// The sequence file: one 12-byte entry (token ID, character position in its
// file, line number) per position of the corpus, and the first position of
// every corpus file. Entries are read and written through a window of 512
// entries; entries added since the last Flush may live in the window only.
class TSeqIndex {
 public:
  static constexpr int32_t kWindow = 512;
  static constexpr int32_t kEntrySize = 12;
  static constexpr int32_t kNewDataStart = 16384;
  static constexpr int32_t kFileStartsAt = 24;
  // Positions are Int32 in the header and UInt32 in posting lists.
  static constexpr int32_t kMaxEntries = 0x7FFFFFFF;

  TSeqIndex(const std::string& AFileName, uint16_t AMode);
  TSeqIndex(const TSeqIndex&) = delete;
  TSeqIndex& operator=(const TSeqIndex&) = delete;

  // Appends the entry of position Count; the first entry of a file not yet
  // registered registers it (and any file before it that has none).
  void AddEntry(int32_t ATokenID, int32_t AFileIndex, uint32_t AFilePos, int32_t ALineNo) {
    if (FBufferStart + FBufferSize != FDataSize || FBufferSize == kWindow ||
        FDataSize == kMaxEntries) {
      MoveWindowForAppend();
    }
    if (AFileIndex >= FilesCount()) AddFile(AFileIndex);
    TEntry& e = FBuffer[FBufferSize];
    e.TokenID = ATokenID;
    e.FilePos = AFilePos;
    e.LineNo = ALineNo;
    ++FBufferSize;
    ++FDataSize;
    FBufferFlushed = false;
  }
  // Registers the start of file AFileIndex at Count, and of every file before
  // it that has no start yet, so that a file without tokens keeps its place
  // and later files keep their index. Raises "SeqIndex: Max files limit
  // reached." (registering nothing) when the starts do not fit.
  void AddFile(int32_t AFileIndex);

  int32_t GetTokenID(int32_t AIndex) { return Entry(AIndex).TokenID; }
  int64_t GetFilePos(int32_t AIndex) { return Entry(AIndex).FilePos; }
  int32_t GetLineNo(int32_t AIndex) { return Entry(AIndex).LineNo; }
  // The file of a position: the last file whose start is not greater than it
  // (an empty file shares its start with the next file and holds no position);
  // -1 when no file starts at or before it.
  int32_t GetFileIndex(int32_t AIndex) const;
  // The positions of file AFileInd: AStartInd up to, not including, AStopInd.
  void GetFileRange(int32_t AFileInd, int32_t& AStartInd, int32_t& AStopInd) const;
  // Removes the entries of one file; later positions move down.
  void DeleteFile(int32_t AIndex);
  // Writes the window and the header.
  void Flush();

  int32_t Count() const { return FDataSize; }
  int32_t FilesCount() const { return FFilesIndex.Count(); }
  // The most file starts that fit between the header and the entries.
  int32_t MaxFiles() const { return (FDataStart - 28) / 4; }
  const std::string& FileName() const { return FFileName; }

 private:
  struct TEntry {
    int32_t TokenID;
    uint32_t FilePos;
    int32_t LineNo;
  };
  static_assert(sizeof(TEntry) == kEntrySize);

  const TEntry& Entry(int32_t AIndex) {
    const int64_t offset = static_cast<int64_t>(AIndex) - FBufferStart;
    if (offset < 0 || offset >= FBufferSize) {
      if (static_cast<uint32_t>(AIndex) >= static_cast<uint32_t>(FDataSize)) RaiseIndex();
      MoveWindow(AIndex);
      return FBuffer[AIndex - FBufferStart];
    }
    return FBuffer[offset];
  }
  void MoveWindowForAppend();
  void MoveWindow(int32_t AIndex);
  void WriteBack();
  void ReadHeader();
  [[noreturn]] static void RaiseIndex();
  [[noreturn]] void RaiseDamaged(const std::string& AWhat) const;
  void ReadAt(int64_t APos, void* ABuf, size_t ACount);
  void WriteAt(int64_t APos, const void* ABuf, size_t ACount);
  int64_t EntryOffset(int64_t AIndex) const { return FDataStart + AIndex * kEntrySize; }

  platform::File FStream;
  TDWordsList FFilesIndex{256};
  int32_t FDataStart = kNewDataStart;
  int32_t FDataSize = 0;
  std::array<TEntry, kWindow> FBuffer{};
  bool FBufferFlushed = true;
  int32_t FBufferStart = 0;
  int32_t FBufferSize = 0;
  std::string FFileName;
};

}  // namespace tessary
