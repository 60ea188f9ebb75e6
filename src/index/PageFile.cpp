/*
 * Stores data in a file of fixed-size pages, where the data sits in extents of 1 or 8 pages; each
 * extent begins with a header (type byte, size byte, next page at offset 4), and extents link into
 * chains. TPageIndex checks the file header on opening, holds the free chain in memory, and
 * allocates and frees extents. Bytes appended at the end wait in a pending buffer, and next-page
 * links far back wait in a list. ReadAt, WriteAt and Flush write both out before anything could
 * see them stale, and the header fields reach the file only at Flush. TChunkStream reads or writes
 * one chain as a sequential stream, one extent at a time.
 */
#include "index/PageFile.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "index/IndexChecksums.h"
#include "index/IndexFileAccess.h"
#include "index/SequenceFile.h"

namespace tessary {

// ---- typed stream helpers -------------------------------------------------------

void WriteInt32(platform::Stream& AStream, int32_t AValue) {
  // Writes the value's bytes as they lie in memory, with no byte-order conversion; the other five
  // helpers read or write the same way.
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

TPageIndex::TPageIndex(const std::string& AFileName, uint16_t AMode,
                       std::shared_ptr<TCheckedFile> ACheck)
    : FFileName(AFileName), FCheck(std::move(ACheck)) {
  // A given checker is attached before any header is written or read, so every later read and
  // change passes through it.
  OpenIndexFile(FStream, "PageIndex", AFileName, AMode);
  if (FCheck) FCheck->Attach(FStream, AFileName);
  // A mode whose high byte is all ones makes a new file: a fresh header is written, then read back
  // and checked like any other file's.
  if ((AMode & 0xFF00) == 0xFF00) WriteNewHeader();
  ReadHeader();
}

// Takes over an open file and starts it anew: its content is cut away and a fresh header written,
// with no checker attached.
TPageIndex::TPageIndex(platform::File&& AFile) : FStream(std::move(AFile)) {
  FFileName = FStream.Path();
  if (!FStream.Truncate(0)) RaiseIo("PageIndex", "write", FStream);
  WriteNewHeader();
  ReadHeader();
}

// Lays out a version 1.1 header: magic, version words at bytes 8 and 10, the data start at 12 as
// the first page after the header, zero free chain and token table fields, and -1 at 28 for no
// pair table.
void TPageIndex::WriteNewHeader() {
  uint8_t header[kPageHeaderBytes] = {};
  std::memcpy(header, kPageMagic, sizeof kPageMagic);
  PutWord(header + 8, 1);
  PutWord(header + 10, 1);
  PutInt32(header + 12, kPageHeaderBytes / kPageSize);
  PutInt32(header + 28, -1);
  WriteAt(0, header, sizeof header);
  // ReadHeader reads the stream directly rather than through ReadAt, so the header must reach the
  // file now instead of waiting in the pending buffer.
  WritePending();
}

void TPageIndex::RaiseDamaged(const std::string& AWhat) const {
  RaiseDamagedFile("PageIndex", FFileName, AWhat);
}

void TPageIndex::CheckRead(int64_t APos, int64_t ACount) {
  if (FCheck) FCheck->Check(FStream, APos, ACount);
}

void TPageIndex::BeforeChange() {
  if (FCheck) FCheck->CheckAll(FStream);
}

// Pending bytes are the tail of the logical file ending at FFileSize; they go to the file in one
// write.
void TPageIndex::WritePending() {
  if (FPending.empty()) return;
  BeforeChange();
  WriteFully(FStream, "PageIndex", PendingStart(), FPending.data(), FPending.size());
  FPending.clear();
}

// Links that lie close together are written in one run, with the bytes
// between them as the file holds them: a few kilobytes cost less to copy
// twice than a write each.
void TPageIndex::WriteLinks() {
  if (FLinks.empty()) return;
  constexpr int64_t kGap = 4096, kRunMax = 262144;
  // A link set twice keeps the later value: the sort keeps their order.
  std::stable_sort(FLinks.begin(), FLinks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Runs are formed over the sorted links, and each run costs one write, plus one read when it
  // holds more than one link.
  std::vector<uint8_t> run;
  for (size_t i = 0; i < FLinks.size();) {
    const int64_t start = FLinks[i].first;
    size_t j = i + 1;
    // A run grows while each link lies at most kGap bytes after the previous one and the run stays
    // within kRunMax bytes; for example, links at 8196 and 10244 make one run of 10244 + 4 - 8196
    // = 2052 bytes.
    while (j < FLinks.size() && FLinks[j].first - FLinks[j - 1].first <= kGap &&
           FLinks[j].first + 4 - start <= kRunMax) {
      ++j;
    }
    // The run spans from the first link to the end of the last link's four bytes; a run with a
    // single link is written without reading.
    run.resize(static_cast<size_t>(FLinks[j - 1].first + 4 - start));
    // Every byte of the run lies before the pending bytes, in the file.
    if (j - i > 1) ReadFully(FStream, "PageIndex", start, run.data(), run.size());
    for (size_t k = i; k < j; ++k) {
      PutInt32(run.data() + (FLinks[k].first - start), FLinks[k].second);
    }
    WriteFully(FStream, "PageIndex", start, run.data(), run.size());
    i = j;
  }
  FLinks.clear();
}

void TPageIndex::ReadAt(int64_t APos, void* ABuf, size_t ACount) {
  const int64_t end = APos + static_cast<int64_t>(ACount);
  // A read that lies wholly inside the pending bytes is served from memory; one that only overlaps
  // them flushes them first.
  if (!FPending.empty() && end > PendingStart()) {
    if (APos >= PendingStart() && end <= FFileSize) {
      std::memcpy(ABuf, FPending.data() + (APos - PendingStart()), ACount);
      return;
    }
    WritePending();
  }
  // Queued links go to the file before any file read, so the read sees their values.
  WriteLinks();
  CheckRead(APos, static_cast<int64_t>(ACount));
  ReadFully(FStream, "PageIndex", APos, ABuf, ACount);
}

void TPageIndex::WriteAt(int64_t APos, const void* ABuf, size_t ACount) {
  BeforeChange();
  const int64_t end = APos + static_cast<int64_t>(ACount);
  const auto* src = static_cast<const uint8_t*>(ABuf);
  // A write that lies wholly inside the pending bytes just patches them in memory.
  if (!FPending.empty() && APos >= PendingStart() && end <= FFileSize) {
    std::memcpy(FPending.data() + (APos - PendingStart()), src, ACount);
    return;
  }
  // A write exactly at the logical end grows the pending buffer, flushing it first if it would
  // pass kPendingMax; this is how pages that AllocExtent hands out at the file end come into
  // being.
  if (APos == FFileSize) {
    if (FPending.size() + ACount > kPendingMax) WritePending();
    FPending.insert(FPending.end(), src, src + ACount);
    FFileSize = end;
    return;
  }
  // Anything else goes to the file, after the pending bytes it could touch
  // or leave behind and the links set before.
  WriteLinks();
  if (end > PendingStart()) WritePending();
  WriteFully(FStream, "PageIndex", APos, ABuf, ACount);
  // A write starting past the logical end moves FFileSize to its end.
  FFileSize = std::max(FFileSize, end);
}

void TPageIndex::ReadHeader() {
  FFileSize = FStream.Size();
  if (FFileSize < 0) RaiseIo("PageIndex", "read", FStream);
  uint8_t h[32] = {};
  CheckRead(0, sizeof h);
  // Up to 32 bytes of fixed fields are read; the count n picks the error: nothing at all means
  // damaged, under 8 or a wrong magic means not a page file, under 12 means a cut-off header.
  const int64_t n = FStream.ReadAt(0, h, sizeof h);
  if (n < 0) RaiseIo("PageIndex", "read", FStream);
  // A file of our own name that holds nothing was cut off before its header.
  if (n == 0) RaiseDamaged("it is empty");
  if (n < 8 || std::memcmp(h, kPageMagic, sizeof kPageMagic) != 0) {
    RaiseInvalidType("PageIndex", FFileName, "the page file");
  }
  if (n < 12) RaiseDamaged("the header is cut short");
  const uint16_t major = GetWord(h + 8);
  const uint16_t minor = GetWord(h + 10);
  if (major != 1 || minor > 1) RaiseInvalidVersion("PageIndex", FFileName);
  if (FFileSize < kPageHeaderBytes) RaiseDamaged("the header is cut short");
  if (FFileSize % kPageSize != 0) RaiseDamaged("its length is not a whole number of pages");
  // Page numbers are int32_t, so the page count must fit in one.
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
  // Both 0 and -1 mean no pair table here; a new file writes -1.
  if (FFirstPOSPairsPage != 0 && FFirstPOSPairsPage != -1 && !ValidPage(FFirstPOSPairsPage)) {
    RaiseDamaged("the pair table lies outside the file");
  }
  LoadFreeChain();
}

// The page must lie at or after the data start, be positive, and have its whole first page inside
// FFileSize, pending bytes included; an extent's full length is checked by CheckExtentHeader.
bool TPageIndex::ValidPage(int32_t APage) const {
  return APage >= FDataStart && APage > 0 &&
         (static_cast<int64_t>(APage) + 1) * kPageSize <= FFileSize;
}

// Reads a header with no checks, for free extents, whose type etNone CheckExtentHeader would
// reject.
TPageIndex::TExtentHeader TPageIndex::ReadRawHeader(int32_t APage) {
  uint8_t raw[kHeaderSize];
  ReadAt(static_cast<int64_t>(APage) * kPageSize, raw, sizeof raw);
  return TExtentHeader{raw[0], raw[1], GetInt32(raw + 4)};
}

void TPageIndex::WriteHeaderAt(int32_t APage, const TExtentHeader& AHeader) {
  // Bytes 2 and 3 are written as zero; the next page goes at offset 4.
  uint8_t raw[kHeaderSize] = {AHeader.Type, AHeader.Size, 0, 0};
  PutInt32(raw + 4, AHeader.NextPage);
  WriteAt(static_cast<int64_t>(APage) * kPageSize, raw, sizeof raw);
}

void TPageIndex::WriteNextPage(int32_t APage, int32_t ANext) {
  const int64_t at = static_cast<int64_t>(APage) * kPageSize + 4;
  // A posting list's new extent is linked from one written long before: one
  // write of four bytes each would cost more than all the rest.
  if (at + 4 <= PendingStart()) {
    // Queuing counts as a change, so BeforeChange runs now even though the write comes later.
    BeforeChange();
    FLinks.emplace_back(at, ANext);
    // A full list is written out at once, which keeps it bounded by kLinksMax.
    if (FLinks.size() >= kLinksMax) WriteLinks();
    return;
  }
  // A field at or after the pending start goes through WriteAt, which patches the pending buffer
  // when the field lies inside it.
  WriteAt(at, &ANext, sizeof ANext);
}

// Accepted types lie above etNone and up to etPOSPairs in the enum's order; etNone reached from a
// chain means the chain points into free space.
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

// Walks the free chain from FFirstFreePage, recording each extent's neighbours and size in
// FFreeNodes and queuing it by size in chain order; the map also detects loops, and the walk must
// end at FLastFreePage.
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
  WriteLinks();
  WritePending();
  uint8_t fields[16];
  PutInt32(fields, FFirstFreePage);
  PutInt32(fields + 4, FLastFreePage);
  PutInt32(fields + 8, FFirstWordsPage);
  PutInt32(fields + 12, FFirstPOSPairsPage);
  // Rewrites the four header fields at bytes 16 to 31, leaving the version and data start as they
  // are; with the pending buffer empty by now, this goes straight to the file.
  WriteAt(16, fields, sizeof fields);
}

// With no free extent of this size, the page at the logical end is returned without growing the
// file; it becomes real when the caller writes it at FFileSize, so two such calls in a row return
// the same page.
int32_t TPageIndex::AllocExtent(uint8_t ASize) {
  auto& queue = FFreeBySize[FreeQueue(ASize)];
  if (queue.empty()) {
    const int64_t page = FFileSize / kPageSize;
    if (page + ASize > INT32_MAX) {
      throw EError("PageIndex: The file \"" + FFileName + "\" has reached its size limit.");
    }
    return static_cast<int32_t>(page);
  }
  // The queue's front is unlinked from the doubly linked free chain: the previous extent's next
  // field is rewritten, or the head moves if there is none; the extent's own header is left for
  // the caller to overwrite.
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

// Changes only the in-memory chain and the first and last free fields; the on-disk link from the
// old tail and the etNone header are the caller's job, and the header fields reach the file at
// Flush.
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
  // The chain is appended whole: one link from the free tail to its start is enough, since its
  // extents keep their own next pages and the last one's is 0.
  if (FLastFreePage != 0) WriteNextPage(FLastFreePage, AStartPage);
  for (const auto& [page, h] : extents) {
    // Each header becomes etNone, keeping its size and next page.
    WriteHeaderAt(page, TExtentHeader{etNone, h.Size, h.NextPage});
    AppendFree(page, h.Size);
  }
}

void TPageIndex::Compact() {
  if (FFirstFreePage == 0) return;
  // Queued links are written before the file may shrink, so none of them can land past the new end
  // later.
  WriteLinks();
  std::vector<std::pair<int32_t, uint8_t>> extents;
  extents.reserve(FFreeNodes.size());
  for (const auto& [page, node] : FFreeNodes) extents.emplace_back(page, node.Size);
  std::sort(extents.begin(), extents.end());
  int64_t size = FFileSize;
  // Free extents that end exactly at the current size are cut from the back one by one; for
  // example, in a 120-page file, 8-page free extents at 104 and 112 shrink it to 104 pages.
  while (!extents.empty() &&
         (static_cast<int64_t>(extents.back().first) + extents.back().second) * kPageSize == size) {
    size = static_cast<int64_t>(extents.back().first) * kPageSize;
    extents.pop_back();
  }
  if (size != FFileSize) {
    // Pending bytes sit in the tail that may be cut, so they go to the file before truncating.
    WritePending();
    BeforeChange();
    if (!FStream.Truncate(size)) RaiseIo("PageIndex", "write", FStream);
    FFileSize = size;
  }
  FFreeNodes.clear();
  for (auto& q : FFreeBySize) q.clear();
  FFirstFreePage = 0;
  FLastFreePage = 0;
  // The free chain is rebuilt in ascending page order, with every next field rewritten, so
  // afterwards each size's queue hands out its lowest free page first.
  for (size_t i = 0; i < extents.size(); ++i) {
    const int32_t next = i + 1 < extents.size() ? extents[i + 1].first : 0;
    WriteNextPage(extents[i].first, next);
    AppendFree(extents[i].first, extents[i].second);
  }
}

// Sums each extent's data area, Size * kPageSize - kHeaderSize, following next pages until 0 or a
// negative page; a loop or a total past INT32_MAX counts as damage.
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

// Accepts extents of any type and copies at most ADestLen bytes, returning fewer when the chain
// ends first.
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
  // Each extent's size depends on the bytes still to write: more than kSmallData takes 8 pages,
  // otherwise 1.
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
      // The next extent is allocated before the current one is written, so its page can go into
      // the current header; for example, at a 100-page end an 8-page extent and the one after it
      // both get page 100, and the second becomes 108.
      next = AllocExtent(nextSize);
      // A new extent at the end of the file is only taken once it is written.
      if (next == current) next = current + size;
    }
    ALastPage = current;
    // Zeroing first leaves bytes 2 and 3 and the unused tail of the last extent zero, and the
    // whole extent is written.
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
  // An AExtType of etNone accepts any type.
  if (AExtType != etNone && h.Type != AExtType) {
    RaiseDamaged("a chain holds an extent of another kind");
  }
  // ABytesRead is the whole data area, padding included, so ADest must hold up to 8 * kPageSize -
  // kHeaderSize bytes.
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
  // With ALastReplaced, the extent holding the last position must link to ALastPage; otherwise it
  // must be ALastPage itself and end the chain.
  const bool endsRight = ALastReplaced ? next == ALastPage : (page == ALastPage && next == 0);
  if (!endsRight) RaiseDamaged("a posting list does not end where its token says");
}

// Without FPositions the count is 2^32 = 4294967296, one past every uint32_t value.
int64_t TPageIndex::PositionCount() const {
  return FPositions ? FPositions->Count() : int64_t{UINT32_MAX} + 1;
}

int32_t TPageIndex::WriteExtent(TExtentType AExtType, uint8_t AExtSize, int32_t ALastPage,
                                const void* ASrc) {
  // The new extent's next field stays zero from the initializer, making it the chain's end; ASrc
  // must fill the whole data area of AExtSize pages, and a positive ALastPage is linked to the new
  // extent.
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

// Replaces the type and all data of an existing extent but keeps its size and next page, so the
// chain's shape is unchanged; ASrc must fill the whole area.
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

// Read streams start at AStartPage; write streams start empty and take their first page from the
// first extent they write.
std::unique_ptr<TChunkStream> TChunkStream::CreateRead(TPageIndex& APageIndex, int32_t AStartPage,
                                                       TExtentType AExtType) {
  return std::unique_ptr<TChunkStream>(new TChunkStream(APageIndex, false, AStartPage, AExtType));
}

std::unique_ptr<TChunkStream> TChunkStream::CreateWrite(TPageIndex& APageIndex,
                                                        TExtentType AExtType) {
  return std::unique_ptr<TChunkStream>(new TChunkStream(APageIndex, true, 0, AExtType));
}

TChunkStream::~TChunkStream() {
  // An unfinished write stream writes its buffered bytes on destruction, and any error there is
  // lost.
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
  // Up to kSmallData buffered bytes take one page and more take eight; WriteExtent links the
  // previous extent, FPage, to the new one.
  const uint8_t size = FBufferPos <= TPageIndex::kSmallData ? 1 : 8;
  FPage = FPageIndex->WriteExtent(FExtType, size, FPage, FBuffer.data());
  if (FStartPage == 0) FStartPage = FPage;
  FBufferPos = 0;
  FBufferSize = 0;
}

// Since writing is lazy, a stream that wrote nothing writes no extent and its FStartPage stays 0.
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
    // A full buffer is written only when more bytes arrive, so the last extent is left for Finish
    // and may be a 1-page one.
    if (FBufferPos == TPageIndex::kLargeData) WriteBuffer();
    const int64_t n = std::min<int64_t>(TPageIndex::kLargeData - FBufferPos, remaining);
    std::memcpy(FBuffer.data() + FBufferPos, src, static_cast<size_t>(n));
    FBufferPos += static_cast<int32_t>(n);
    FBufferSize = FBufferPos;
    src += n;
    remaining -= n;
  }
  // A negative count adds nothing to FPosition.
  FPosition += std::max<int64_t>(ACount, 0);
  return ACount;
}

int64_t TChunkStream::Read(void* ABuffer, int64_t ACount) {
  if (FWriteMode) RaiseNotSupported();
  auto* dest = static_cast<uint8_t*>(ABuffer);
  int64_t copied = 0;
  while (copied < ACount) {
    if (FBufferPos >= FBufferSize) {
      // FPage is 0 only before the first extent, so the walk starts at FStartPage and then follows
      // each next page; a page of 0 or less ends the stream with a short read.
      const int32_t page = FPage == 0 ? FStartPage : FNextPage;
      if (page <= 0) break;
      // A damaged chain that loops would never end.
      if (!FPagesRead.insert(page).second) FPageIndex->RaiseDamaged("a chain loops");
      // FBufferSize becomes the extent's whole data area, so the zero padding of a chain's last
      // extent is read back as stream bytes.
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

// Only reading the position (0 from Current) and rewinding (0 from Beginning) are supported.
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
  // A rewound write stream starts over: buffered bytes are dropped, and because FPage is reset,
  // its next extent is not linked to the freed chain.
  FPosition = 0;
  FBufferPos = 0;
  FBufferSize = 0;
  FPage = 0;
  FNextPage = 0;
  FPagesRead.clear();
  return 0;
}

}  // namespace tessary
