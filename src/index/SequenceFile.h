// The sequence file of the corpus index ("SIND"): one entry per token
// occurrence in corpus order and the first position of every corpus file.
// docs/formats.md describes the format byte by byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "index/IntLists.h"
#include "index/PageFile.h"
#include "platform/EError.h"
#include "platform/File.h"

namespace tessary {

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

  // As the page file: fmCreate makes a new file, never through a symbolic
  // link; fmOpenReadWrite opens and checks an existing one.
  // With ACheck, every byte read is checked against its sums first.
  TSeqIndex(const std::string& AFileName, uint16_t AMode,
            std::shared_ptr<TCheckedFile> ACheck = nullptr);
  // Makes a new sequence file in AFile, a new empty file the caller created.
  explicit TSeqIndex(platform::File&& AFile);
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
  struct TEntry;
  // Appends the entries of positions Count to Count + ACount - 1 of file
  // AFileIndex, as AddEntry appends them one by one; a run longer than a
  // window goes to the file in one write. Raises AddEntry's error, adding
  // nothing, when the run does not fit.
  void AddEntries(const TEntry* AEntries, int32_t ACount, int32_t AFileIndex);
  // Takes the places of ACount entries of file AFileIndex from Count on, as
  // AddEntries would add them, and answers where their bytes go in the file:
  // the caller writes them there by WriteEntries, on any thread, and nothing
  // adds to the file, reads it or flushes it until they are written.
  int64_t ReserveEntries(int32_t ACount, int32_t AFileIndex);
  // Writes the entries of places ReserveEntries answered AOffset for; calls
  // for different places may run at once.
  void WriteEntries(int64_t AOffset, const TEntry* AEntries, int32_t ACount);
  // Raises the error of AddEntry unless ACount more entries fit.
  void CheckRoomFor(int32_t ACount) const {
    if (ACount > kMaxEntries - FDataSize) RaiseFull();
  }
  // Registers the start of file AFileIndex at Count, and of every file before
  // it that has no start yet, so that a file without tokens keeps its place
  // and later files keep their index. Raises "SeqIndex: Max files limit
  // reached." (registering nothing) when the starts do not fit.
  void AddFile(int32_t AFileIndex);

  // One entry as the file holds it.
  struct TEntry {
    int32_t TokenID;
    uint32_t FilePos;
    int32_t LineNo;
  };
  static_assert(sizeof(TEntry) == kEntrySize);

  int32_t GetTokenID(int32_t AIndex) { return Entry(AIndex).TokenID; }
  // The token IDs of positions AStart .. AStart + ACount - 1 into AOut, read in
  // large sequential blocks: for callers that visit positions out of order.
  void ReadTokenIDs(int32_t AStart, int32_t ACount, int32_t* AOut);
  // The whole entries of positions AStart .. AStart + ACount - 1, in one read.
  void ReadEntries(int32_t AStart, int32_t ACount, TEntry* AOut);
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
  // Writes the window's entries that are not in the file yet, so that
  // ReadEntries and ReadTokenIDs, which then only read, may run on several
  // threads at once while nothing is added.
  void WriteWindow() { WriteBack(); }

  int32_t Count() const { return FDataSize; }
  int32_t FilesCount() const { return FFilesIndex.Count(); }
  // The most file starts that fit between the header and the entries.
  int32_t MaxFiles() const { return (FDataStart - 28) / 4; }
  const std::string& FileName() const { return FFileName; }
  // Token IDs read from the file must lie below this count (the size of the
  // token table); -1: not checked.
  void SetTokenLimit(int64_t ACount) { FTokenLimit = ACount; }

 private:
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
  void ReadHeader(bool AOpened);
  void WriteNewHeader();
  void CheckTokenIDs(const TEntry* AEntries, int32_t ACount) const;
  [[noreturn]] static void RaiseIndex();
  [[noreturn]] static void RaiseFull();
  [[noreturn]] void RaiseDamaged(const std::string& AWhat) const;
  void ReadAt(int64_t APos, void* ABuf, size_t ACount);
  void WriteAt(int64_t APos, const void* ABuf, size_t ACount);
  void CheckRead(int64_t APos, int64_t ACount);
  void BeforeChange();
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
  int64_t FTokenLimit = -1;
  std::shared_ptr<TCheckedFile> FCheck;
};

}  // namespace tessary
