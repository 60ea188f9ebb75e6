/*
 * Keeps a 28-byte header, the file starts from offset 24 (a count, then one 4-byte start per file)
 * and, from the data start on, 12-byte entries. Every read of the file goes through ReadAt, which
 * checks sums first, and every write through WriteAt, which checks the whole file first. A window
 * of 512 entries serves reads and gathers appends, so WriteBack must run before any read, move or
 * truncation of entries for the file to hold what the window holds. Flush writes the window, then
 * the entry count and the file starts into the header.
 */
#include "index/SequenceFile.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "index/IndexChecksums.h"
#include "index/IndexFileAccess.h"

namespace tessary {

// ---- TSeqIndex --------------------------------------------------------------------

TSeqIndex::TSeqIndex(const std::string& AFileName, uint16_t AMode,
                     std::shared_ptr<TCheckedFile> ACheck)
    : FFileName(AFileName), FCheck(std::move(ACheck)) {
  OpenIndexFile(FStream, "SeqIndex", AFileName, AMode);
  if (FCheck) FCheck->Attach(FStream, AFileName);
  // fmCreate is the only mode whose high byte is 0xFF00; a new file is still checked by
  // ReadHeader, but without the length rule of a flushed file.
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
  // Magic at 0, version 1.0 at 8 and 10, data start at 12; the entry count at 16 and the file
  // count at 24 stay zero.
  uint8_t header[28] = {};
  std::memcpy(header, kSeqMagic, sizeof kSeqMagic);
  PutWord(header + 8, 1);
  PutWord(header + 10, 0);
  PutInt32(header + 12, kNewDataStart);
  // Cutting to zero first leaves no old bytes; growing to 16384 afterwards reserves room for
  // (16384 - 28) / 4 = 4089 file starts.
  if (!FStream.Truncate(0)) RaiseIo("SeqIndex", "write", FStream);
  WriteAt(0, header, sizeof header);
  if (!FStream.Truncate(kNewDataStart)) RaiseIo("SeqIndex", "write", FStream);
}

void TSeqIndex::CheckTokenIDs(const TEntry* AEntries, int32_t ACount) const {
  // The limit is -1 until SetTokenLimit gives one.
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

void TSeqIndex::CheckRead(int64_t APos, int64_t ACount) {
  if (FCheck) FCheck->Check(FStream, APos, ACount);
}

void TSeqIndex::BeforeChange() {
  if (FCheck) FCheck->CheckAll(FStream);
}

void TSeqIndex::ReadAt(int64_t APos, void* ABuf, size_t ACount) {
  CheckRead(APos, static_cast<int64_t>(ACount));
  ReadFully(FStream, "SeqIndex", APos, ABuf, ACount);
}

void TSeqIndex::WriteAt(int64_t APos, const void* ABuf, size_t ACount) {
  BeforeChange();
  WriteFully(FStream, "SeqIndex", APos, ABuf, ACount);
}

// AOpened: an existing file, which a Flush left ending right after its last
// entry.
void TSeqIndex::ReadHeader(bool AOpened) {
  const int64_t fileSize = FStream.Size();
  if (fileSize < 0) RaiseIo("SeqIndex", "read", FStream);
  uint8_t h[28] = {};
  CheckRead(0, sizeof h);
  const int64_t n = FStream.ReadAt(0, h, sizeof h);
  if (n < 0) RaiseIo("SeqIndex", "read", FStream);
  // A file of our own name that holds nothing was cut off before its header.
  if (n == 0) RaiseDamaged("it is empty");
  if (n < 8 || std::memcmp(h, kSeqMagic, sizeof kSeqMagic) != 0) {
    RaiseInvalidType("SeqIndex", FFileName, "the sequence file");
  }
  if (n < 12) RaiseDamaged("the header is cut short");
  if (GetWord(h + 8) != 1 || GetWord(h + 10) != 0) RaiseInvalidVersion("SeqIndex", FFileName);
  if (n < 28) RaiseDamaged("the header is cut short");
  const int32_t dataStart = GetInt32(h + 12);
  const int32_t dataSize = GetInt32(h + 16);
  const int32_t files = GetInt32(h + 24);
  if (dataStart < 28 || dataStart > fileSize) RaiseDamaged("the data start lies outside the file");
  // The data start must leave whole 4-byte slots for the file starts.
  if (dataStart % 4 != 0) RaiseDamaged("the data start does not fit the header");
  FDataStart = dataStart;
  if (files < 0 || files > MaxFiles()) RaiseDamaged("the number of files is out of range");
  if (dataSize < 0 || EntryOffset(dataSize) > fileSize) {
    RaiseDamaged("the number of entries runs past the end of the file");
  }
  // Example: 100 entries from data start 16384 end at 16384 + 100 * 12 = 17584, which must be the
  // file's size.
  if (AOpened && EntryOffset(dataSize) != fileSize) {
    RaiseDamaged("its length does not match the number of entries");
  }
  if (files == 0 && dataSize > 0) RaiseDamaged("it holds entries but no file");
  // The count at 24 and the starts after it are read as one stream.
  std::string starts(static_cast<size_t>(4 + 4 * files), '\0');
  ReadAt(kFileStartsAt, starts.data(), starts.size());
  platform::MemoryStream stream(std::move(starts));
  FFilesIndex.SetSorted(false);
  FFilesIndex.ReadFromStream(stream);
  const uint32_t* s = FFilesIndex.PData();
  // Starts must begin at 0, never decrease, and not pass the entry count; equal starts mark empty
  // files.
  if (files > 0 && s[0] != 0) RaiseDamaged("the first file does not start at position 0");
  for (int32_t i = 0; i < files; ++i) {
    if (s[i] > static_cast<uint32_t>(dataSize) || (i > 0 && s[i] < s[i - 1])) {
      RaiseDamaged("the file starts are out of order");
    }
  }
  // The list is marked sorted only after the checks, since GetFileIndex searches it by halves.
  FFilesIndex.SetSorted(true);
  FDataSize = dataSize;
  FBufferStart = 0;
  FBufferSize = 0;
  FBufferFlushed = true;
}

void TSeqIndex::WriteBack() {
  // Writes the whole window back to its place, and only when AddEntry has changed it.
  if (FBufferFlushed) return;
  WriteAt(EntryOffset(FBufferStart), FBuffer.data(), static_cast<size_t>(FBufferSize) * kEntrySize);
  FBufferFlushed = true;
}

void TSeqIndex::MoveWindow(int32_t AIndex) {
  WriteBack();
  // Example: index 1300 gives a window from 1024; with 1300 entries it holds 276 of them, and
  // AddEntry continues at its slot 276.
  FBufferStart = AIndex - AIndex % kWindow;
  FBufferSize = std::clamp(FDataSize - FBufferStart, 0, kWindow);
  if (FBufferSize > 0) {
    ReadAt(EntryOffset(FBufferStart), FBuffer.data(),
           static_cast<size_t>(FBufferSize) * kEntrySize);
    CheckTokenIDs(FBuffer.data(), FBufferSize);
  }
}

void TSeqIndex::ReadTokenIDs(int32_t AStart, int32_t ACount, int32_t* AOut) {
  // Written as a difference so that AStart + ACount cannot overflow.
  if (AStart < 0 || ACount < 0 || ACount > FDataSize - AStart) RaiseIndex();
  // Entries added since the last Flush may live in the window only.
  WriteBack();
  // Blocks of 32768 entries, 393216 bytes each, bound the memory for a large request.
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

void TSeqIndex::ReadEntries(int32_t AStart, int32_t ACount, TEntry* AOut) {
  if (AStart < 0 || ACount < 0 || ACount > FDataSize - AStart) RaiseIndex();
  WriteBack();
  // One read straight into AOut, bypassing the window, which WriteBack has just saved.
  ReadAt(EntryOffset(AStart), AOut, static_cast<size_t>(ACount) * kEntrySize);
  CheckTokenIDs(AOut, ACount);
}

void TSeqIndex::RaiseFull() { throw EError("SeqIndex: Max positions limit reached."); }

void TSeqIndex::MoveWindowForAppend() {
  // AddEntry calls this at the limit too, so the error comes from here.
  if (FDataSize == kMaxEntries) RaiseFull();
  MoveWindow(FDataSize);
}

void TSeqIndex::AddEntries(const TEntry* AEntries, int32_t ACount, int32_t AFileIndex) {
  // Room is checked before anything is added, so a run that does not fit adds nothing.
  if (ACount <= 0) return;
  CheckRoomFor(ACount);
  // Short runs share the window with AddEntry; longer ones skip it.
  if (ACount < kWindow) {
    for (int32_t i = 0; i < ACount; ++i) {
      AddEntry(AEntries[i].TokenID, AFileIndex, AEntries[i].FilePos, AEntries[i].LineNo);
    }
    return;
  }
  // Registering before the count grows gives a new file its start at the run's first position.
  if (AFileIndex >= FilesCount()) AddFile(AFileIndex);
  // The window keeps what it holds, written; the next AddEntry moves it to
  // the end.
  WriteBack();
  WriteAt(EntryOffset(FDataSize), AEntries, static_cast<size_t>(ACount) * kEntrySize);
  FDataSize += ACount;
}

int64_t TSeqIndex::ReserveEntries(int32_t ACount, int32_t AFileIndex) {
  CheckRoomFor(ACount);
  if (AFileIndex >= FilesCount()) AddFile(AFileIndex);
  // Both steps run here, on the caller's thread, because WriteEntries writes without them.
  WriteBack();
  BeforeChange();
  const int64_t offset = EntryOffset(FDataSize);
  FDataSize += ACount;
  return offset;
}

void TSeqIndex::WriteEntries(int64_t AOffset, const TEntry* AEntries, int32_t ACount) {
  // Each call writes only its own reserved range, so calls for different ranges touch different
  // bytes.
  WriteFully(FStream, "SeqIndex", AOffset, AEntries, static_cast<size_t>(ACount) * kEntrySize);
}

void TSeqIndex::AddFile(int32_t AFileIndex) {
  if (AFileIndex < FilesCount()) return;
  // The limit is checked before any start is added, so a failure registers nothing.
  if (AFileIndex >= MaxFiles()) throw EError("SeqIndex: Max files limit reached.");
  while (FilesCount() <= AFileIndex) FFilesIndex.Add(static_cast<uint32_t>(FDataSize));
}

int32_t TSeqIndex::GetFileIndex(int32_t AIndex) const {
  if (AIndex < 0) return -1;
  const uint32_t* first = FFilesIndex.PData();
  const uint32_t* last = first + FFilesIndex.Count();
  // Example: starts {0, 10, 10, 25} and index 10 give upper_bound at slot 3, so file 2; the empty
  // file 1 is passed over.
  return static_cast<int32_t>(std::upper_bound(first, last, static_cast<uint32_t>(AIndex)) -
                              first) -
         1;
}

void TSeqIndex::GetFileRange(int32_t AFileInd, int32_t& AStartInd, int32_t& AStopInd) const {
  AStartInd = static_cast<int32_t>(FFilesIndex.GetItem(AFileInd));
  // The last file ends at Count.
  AStopInd = AFileInd < FilesCount() - 1 ? static_cast<int32_t>(FFilesIndex.GetItem(AFileInd + 1))
                                         : FDataSize;
}

void TSeqIndex::DeleteFile(int32_t AIndex) {
  const int32_t start = static_cast<int32_t>(FFilesIndex.GetItem(AIndex));
  // Unsaved entries go to the file first, since the move below reads from the file.
  WriteBack();
  if (AIndex < FilesCount() - 1) {
    const int32_t next = static_cast<int32_t>(FFilesIndex.GetItem(AIndex + 1));
    const int32_t removed = next - start;
    if (removed > 0) {
      std::vector<uint8_t> block(65536);
      int64_t from = EntryOffset(next);
      int64_t to = EntryOffset(start);
      const int64_t end = EntryOffset(FDataSize);
      // The target always lies below the source, so copying forward in 64 KiB blocks never
      // overwrites bytes not yet read.
      while (from < end) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(block.size(), end - from));
        ReadAt(from, block.data(), n);
        WriteAt(to, block.data(), n);
        from += static_cast<int64_t>(n);
        to += static_cast<int64_t>(n);
      }
      uint32_t* s = FFilesIndex.PData();
      // Later files move down by as many positions as were removed.
      for (int32_t i = AIndex + 1; i < FilesCount(); ++i) s[i] -= static_cast<uint32_t>(removed);
    }
    FFilesIndex.Delete(AIndex, 1);
    FDataSize -= removed;
  } else {
    FDataSize = start;
    FFilesIndex.Delete(AIndex, 1);
  }
  BeforeChange();
  // The file is cut right after the last entry, as a flushed file must end.
  if (!FStream.Truncate(EntryOffset(FDataSize))) RaiseIo("SeqIndex", "write", FStream);
  // The window's contents may have moved, so it is emptied rather than kept.
  FBufferStart = 0;
  FBufferSize = 0;
  FBufferFlushed = true;
}

void TSeqIndex::Flush() {
  WriteBack();
  platform::MemoryStream header;
  // The count goes to 16, four zero bytes to 20, and the file starts in their stream form from 24.
  WriteInt32(header, FDataSize);
  WriteInt32(header, 0);
  FFilesIndex.WriteToStream(header);
  WriteAt(16, header.Bytes().data(), header.Bytes().size());
}

}  // namespace tessary
