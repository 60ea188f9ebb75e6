#include "colloc/CollocationList.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "index/TextIndex.h"
#include "settings/Config.h"
#include "settings/Languages.h"

namespace tessary {

namespace {

// Scores closer than this count as equal when sorting and filtering.
constexpr double kScoreTolerance = 1e-8;

// Token IDs are those of the corpus index; without one there is nothing to
// read texts or frequencies from.
const TTextIndex& Index() {
  if (!CorpusIndex) throw EError("There is no corpus index.");
  return *CorpusIndex;
}

std::u16string TokenText(int32_t AID) { return Index().GetItem(AID).Token(); }

// f of one position: the word's own frequency, or that of the word with its
// tag in a tagged record.
int32_t WordFrequency(int32_t AWord, int32_t ATag) {
  return ATag < 0 ? Index().GetItem(AWord).Frequency() : Index().POSPairFrequency(AWord, ATag);
}

// The records and tables of a large list are many blocks of the heap, which
// the allocator keeps once freed; given back at once, they leave room for
// what the extraction makes next instead of adding to its peak.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

[[noreturn]] void RaiseIndexError(int AIndex) {
  throw ECollocListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

}  // namespace

// ---- Keys and buckets ----

uint32_t CollocHash(const int32_t* AWords, const int32_t* ATags, int ASpan) {
  // The sum wraps like 32-bit integers; its magnitude is taken without the
  // overflow that abs() of the smallest integer would be.
  uint32_t sum = 0;
  for (int i = 0; i < ASpan; ++i) {
    sum += static_cast<uint32_t>(AWords[i]);
    if (ATags) sum += static_cast<uint32_t>(ATags[i]);
  }
  const uint32_t magnitude = (sum & 0x80000000u) ? 0u - sum : sum;
  return magnitude % TCollocationList::kHashSize;
}

namespace {

// KeyHash64, in the body of the counting code's loops over every window.
[[gnu::always_inline]] inline uint64_t InlineKeyHash64(const int32_t* AWords, const int32_t* ATags,
                                                       int ASpan) {
  // A final mix of all 64 bits: the sketch uses the low bits for the line
  // and the high bits for the cells in it.
  uint64_t h = 0xD6E8FEB86659FD93ull;
  auto mix = [&h](int32_t v) {
    h = (h ^ static_cast<uint32_t>(v)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  };
  for (int i = 0; i < ASpan; ++i) mix(AWords[i]);
  if (ATags) {
    h ^= 0x94D049BB133111EBull;
    for (int i = 0; i < ASpan; ++i) mix(ATags[i]);
  }
  h ^= h >> 32;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 29;
  return h;
}

// KeyHash from KeyHash64: a window the sketch let through is looked up in
// the table without hashing its key again. Both halves take part, since the
// bits of a key's part are the same for all keys of one part.
inline uint32_t FoldKeyHash(uint64_t AHash64) {
  return static_cast<uint32_t>(AHash64 ^ (AHash64 >> 32));
}

[[gnu::always_inline]] inline uint32_t InlineKeyHash(const int32_t* AWords, const int32_t* ATags,
                                                     int ASpan) {
  return FoldKeyHash(InlineKeyHash64(AWords, ATags, ASpan));
}

}  // namespace

uint32_t KeyHash(const int32_t* AWords, const int32_t* ATags, int ASpan) {
  return InlineKeyHash(AWords, ATags, ASpan);
}

uint64_t KeyHash64(const int32_t* AWords, const int32_t* ATags, int ASpan) {
  return InlineKeyHash64(AWords, ATags, ASpan);
}

namespace colloclist {

namespace {

bool SameKey(const TCollocationRecord& R, const int32_t* AWords, const int32_t* ATags, int ASpan) {
  if (R.HasTags != (ATags != nullptr)) return false;
  // Keys are a few entries long: a plain loop beats a call to memcmp.
  const int32_t* w = R.Words();
  for (int i = 0; i < ASpan; ++i) {
    if (w[i] != AWords[i]) return false;
  }
  if (!ATags) return true;
  const int32_t* t = w + ASpan;
  for (int i = 0; i < ASpan; ++i) {
    if (t[i] != ATags[i]) return false;
  }
  return true;
}

}  // namespace

TCollocationRecord* THashBucket::Find(const int32_t* AWords, const int32_t* ATags, int ASpan,
                                      uint32_t AKeyHash, const TRecordArena& AArena) const {
  if (!FSlots) return nullptr;
  for (uint32_t i = AKeyHash & FMask;; i = (i + 1) & FMask) {
    const TSlot s = FSlots[i];
    if (s.Ref == 0) return nullptr;
    if (s.Hash == AKeyHash) {
      TCollocationRecord* r = AArena.At(s.Ref);
      if (SameKey(*r, AWords, ATags, ASpan)) return r;
    }
  }
}

void THashBucket::PrefetchSlots(uint32_t AKeyHash) const {
  if (FSlots) __builtin_prefetch(&FSlots[AKeyHash & FMask]);
}

const TCollocationRecord* THashBucket::Probable(uint32_t AKeyHash,
                                                const TRecordArena& AArena) const {
  if (!FSlots) return nullptr;
  // The run of a probe seldom goes far.
  for (uint32_t i = AKeyHash & FMask, n = 0; n < 4; i = (i + 1) & FMask, ++n) {
    const TSlot s = FSlots[i];
    if (s.Ref == 0) return nullptr;
    if (s.Hash == AKeyHash) return AArena.At(s.Ref);
  }
  return nullptr;
}

void THashBucket::Grow(TSlotPool& APool) {
  const uint32_t capacity = FSlots ? (FMask + 1) * 2 : 4;
  TSlot* slots = APool.Allocate(capacity);  // all empty
  const uint32_t mask = capacity - 1;
  if (FSlots) {
    for (uint32_t j = 0; j <= FMask; ++j) {
      const TSlot s = FSlots[j];
      if (s.Ref == 0) continue;
      uint32_t i = s.Hash & mask;
      while (slots[i].Ref != 0) i = (i + 1) & mask;
      slots[i] = s;
    }
    APool.Free(FSlots, FMask + 1);
  }
  FSlots = slots;
  FMask = mask;
}

void THashBucket::Insert(uint32_t ARef, uint32_t AKeyHash, TSlotPool& APool) {
  // At most three quarters full, so that a search soon meets an empty slot.
  if (!FSlots || uint64_t{FCount + 1} * 4 > uint64_t{FMask + 1} * 3) Grow(APool);
  uint32_t i = AKeyHash & FMask;
  while (FSlots[i].Ref != 0) i = (i + 1) & FMask;
  FSlots[i] = TSlot{AKeyHash, ARef};
  ++FCount;
}

void THashBucket::Remove(const TCollocationRecord* ARecord, uint32_t AKeyHash,
                         const TRecordArena& AArena, TSlotPool& APool) {
  if (!FSlots) return;
  uint32_t i = AKeyHash & FMask;
  for (;; i = (i + 1) & FMask) {
    const TSlot s = FSlots[i];
    if (s.Ref == 0) return;
    if (s.Hash == AKeyHash && AArena.At(s.Ref) == ARecord) break;
  }
  // Close the gap: move back every later entry of the run that may not sit
  // after an empty slot, so that searches still reach it.
  for (uint32_t j = (i + 1) & FMask; FSlots[j].Ref != 0; j = (j + 1) & FMask) {
    const uint32_t home = FSlots[j].Hash & FMask;
    if (((j - home) & FMask) >= ((j - i) & FMask)) {
      FSlots[i] = FSlots[j];
      i = j;
    }
  }
  FSlots[i] = TSlot{0, 0};
  if (--FCount == 0) {
    APool.Free(FSlots, FMask + 1);
    FSlots = nullptr;
    FMask = 0;
  }
}

namespace {

// ABytes of zeroed memory on a 2 MB boundary, which the kernel may back with
// huge pages: filling it then costs one page fault for 512, and scattered
// reads miss the address cache far less often. Counts of millions of keys
// spend a large part of their time on both.
std::byte* MapLarge(size_t ABytes) {
#if defined(__linux__)
  constexpr size_t kAlign = size_t{2} << 20;
  const size_t mapped = ABytes + kAlign;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t block = (start + kAlign - 1) & ~uintptr_t{kAlign - 1};
  if (block > start) munmap(p, block - start);
  if (const size_t tail = start + mapped - (block + ABytes); tail != 0) {
    munmap(reinterpret_cast<void*>(block + ABytes), tail);
  }
  madvise(reinterpret_cast<void*>(block), ABytes, MADV_HUGEPAGE);  // a hint only
  return reinterpret_cast<std::byte*>(block);
#else
  return new std::byte[ABytes]();
#endif
}

// Asks the kernel to back the 2 MB pieces of a large heap allocation with
// huge pages, as MapLarge does; a hint only, ignored where not supported.
void AdviseHugePages(void* AMemory, size_t ABytes) noexcept {
#if defined(__linux__)
  constexpr uintptr_t kAlign = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(AMemory);
  const uintptr_t first = (start + kAlign - 1) & ~(kAlign - 1);
  const uintptr_t last = (start + ABytes) & ~(kAlign - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)AMemory;
  (void)ABytes;
#endif
}

void UnmapLarge(std::byte* AMemory, size_t ABytes) noexcept {
#if defined(__linux__)
  munmap(AMemory, ABytes);
#else
  (void)ABytes;
  delete[] AMemory;
#endif
}

}  // namespace

TRecordArena::TBlock TRecordArena::NewBlock() { return TBlock(MapLarge(kBlockSize)); }

TSlotPool::~TSlotPool() {
  for (const auto& [memory, bytes] : FMappings) UnmapLarge(memory, bytes);
}

TSlot* TSlotPool::Allocate(uint32_t ACapacity) {
  const size_t bytes = size_t{ACapacity} * sizeof(TSlot);
  if (bytes > kLargeBytes) {
    ReserveMemory(bytes);
    FMappings.reserve(FMappings.size() + 1);
    std::byte* memory = MapLarge(bytes);  // all 0
    FMappings.emplace_back(memory, bytes);
    return reinterpret_cast<TSlot*>(memory);
  }
  const int size = std::countr_zero(bytes);
  if (TFreeArray* a = FFree[size]) {
    FFree[size] = a->Next;
    std::memset(static_cast<void*>(a), 0, bytes);
    return reinterpret_cast<TSlot*>(a);
  }
  if (FLeft < bytes) {
    FreeRange(FNext, FLeft);
    NewBlock(bytes);
  }
  std::byte* memory = FNext;  // never handed out: still 0
  FNext += bytes;
  FLeft -= bytes;
  return reinterpret_cast<TSlot*>(memory);
}

void TSlotPool::Free(TSlot* ASlots, uint32_t ACapacity) noexcept {
  const size_t bytes = size_t{ACapacity} * sizeof(TSlot);
  auto* memory = reinterpret_cast<std::byte*>(ASlots);
  if (bytes > kLargeBytes) {
    for (auto it = FMappings.begin(); it != FMappings.end(); ++it) {
      if (it->first == memory) {
        UnmapLarge(memory, bytes);
        FMappings.erase(it);
        return;
      }
    }
    return;
  }
  auto* a = reinterpret_cast<TFreeArray*>(memory);
  const int size = std::countr_zero(bytes);
  a->Next = FFree[size];
  FFree[size] = a;
}

void TSlotPool::FreeRange(std::byte* AFrom, size_t ABytes) noexcept {
  // The end of a block too small for the next array: pieces of the sizes
  // arrays have, for the arrays to come.
  constexpr size_t kSmallest = 4 * sizeof(TSlot);
  while (ABytes >= kSmallest) {
    const size_t piece = std::bit_floor(ABytes);
    auto* a = reinterpret_cast<TFreeArray*>(AFrom);
    const int size = std::countr_zero(piece);
    a->Next = FFree[size];
    FFree[size] = a;
    AFrom += piece;
    ABytes -= piece;
  }
}

void TSlotPool::NewBlock(size_t AAtLeast) {
  // A small table takes little: the blocks double up to the huge-page size.
  const size_t bytes = std::max(AAtLeast, FBlockBytes);
  ReserveMemory(bytes);
  FMappings.reserve(FMappings.size() + 1);
  std::byte* block = MapLarge(bytes);
  FMappings.emplace_back(block, bytes);
  FNext = block;
  FLeft = bytes;
  FBlockBytes = std::min(FBlockBytes * 2, kBlockBytes);
}

void TRecordArena::TBlockRelease::operator()(std::byte* ABlock) const noexcept {
  UnmapLarge(ABlock, kBlockSize);
}

void* TRecordArena::Allocate(size_t ABytes, uint32_t& ARef) {
  constexpr size_t kUnit = size_t{1} << kUnitBits;
  ABytes = (ABytes + kUnit - 1) & ~(kUnit - 1);
  if (FUsed + ABytes > kBlockSize) {
    if (FBlocks.size() == kMaxBlocks) throw EError("TCollocationList: Too many records.");
    ReserveMemory(kBlockSize);
    FBlocks.reserve(FBlocks.size() + 1);
    FBlocks.push_back(NewBlock());
    AddHeldMemory(kBlockSize);
    FUsed = 0;
  }
  ARef = static_cast<uint32_t>((((FBlocks.size() - 1) << kBlockBits) | FUsed) >> kUnitBits) + 1;
  void* p = FBlocks.back().get() + FUsed;
  FUsed += ABytes;
  FBytes += ABytes;
  return p;
}

namespace {

uint64_t MemoryLimit = 0;
uint64_t HeldMemory = 0;
// The keys of a list of this many records take 128 MB, and their sort as
// much again.
constexpr size_t kCountingSortFrom = size_t{1} << 24;
size_t CountingSortFrom = kCountingSortFrom;
// Asked for since the system's figure was last read.
uint64_t AskedSinceRead = 0;
constexpr uint64_t kReadEvery = uint64_t{16} << 20;

// A number from a line "Name: value kB" of /proc/meminfo, in bytes; 0 when
// there is none.
uint64_t MemInfoBytes(const std::string& AText, const char* AName) {
  const size_t at = AText.find(AName);
  if (at == std::string::npos) return 0;
  return std::strtoull(AText.c_str() + at + std::strlen(AName), nullptr, 10) * 1024;
}

std::string ReadSmallFile(const char* AName) {
  std::string text;
  if (FILE* f = std::fopen(AName, "re")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// What the system can still give without swapping, and what it keeps back:
// the smaller allocations of a list (its tables, its lists of records) are
// not asked for one by one.
void SystemMemory(uint64_t& AAvailable, uint64_t& AReserve) {
  const std::string info = ReadSmallFile("/proc/meminfo");
  AAvailable = MemInfoBytes(info, "MemAvailable:");
  const uint64_t total = MemInfoBytes(info, "MemTotal:");
  // A memory limit of the control group the program runs in counts too.
  const std::string max = ReadSmallFile("/sys/fs/cgroup/memory.max");
  if (!max.empty() && max[0] >= '0' && max[0] <= '9') {
    const uint64_t limit = std::strtoull(max.c_str(), nullptr, 10);
    const uint64_t used =
        std::strtoull(ReadSmallFile("/sys/fs/cgroup/memory.current").c_str(), nullptr, 10);
    AAvailable = std::min(AAvailable, limit > used ? limit - used : 0);
  }
  AReserve = std::max<uint64_t>(uint64_t{256} << 20, total / 16);
}

}  // namespace

void SetMemoryLimit(uint64_t ABytes) { MemoryLimit = ABytes; }

void SetCountingSortFrom(size_t ARecords) {
  CountingSortFrom = ARecords ? ARecords : kCountingSortFrom;
}

void AddHeldMemory(int64_t ABytes) { HeldMemory += static_cast<uint64_t>(ABytes); }

void ReserveMemory(uint64_t ABytes) {
  if (MemoryLimit != 0 && HeldMemory + ABytes > MemoryLimit) throw ENotEnoughMemory();
  AskedSinceRead += ABytes;
  if (AskedSinceRead < kReadEvery) return;
  AskedSinceRead = 0;
  uint64_t available = 0, reserve = 0;
  SystemMemory(available, reserve);
  // No figure (no /proc): nothing to go by.
  if (available != 0 && available < ABytes + reserve) throw ENotEnoughMemory();
}

TRecordArena::~TRecordArena() {
  AddHeldMemory(-static_cast<int64_t>(FBlocks.size() * kBlockSize));
}

TKeySketch::~TKeySketch() { AddHeldMemory(-static_cast<int64_t>(Bytes())); }

void TKeySketch::TUnmap::operator()(void* AMemory) const noexcept {
  UnmapLarge(static_cast<std::byte*>(AMemory), Bytes);
}

uint64_t TKeySketch::BytesFor(uint64_t AExpectedKeys) {
  // 256 cells a line; lines a power of two, at least one.
  constexpr uint64_t kMaxLines = uint64_t{1} << 26;  // 4 GiB
  const uint64_t wanted = std::max<uint64_t>(1, AExpectedKeys * 4 / 256);
  uint64_t lines = 1;
  while (lines < wanted && lines < kMaxLines) lines <<= 1;
  return lines * sizeof(TLine);
}

TKeySketch::TKeySketch(uint64_t AExpectedKeys, uint64_t AMarkedAdds) {
  const uint64_t lines = BytesFor(AExpectedKeys) / sizeof(TLine);
  const size_t markBytes = AMarkedAdds ? MarkBytes(AMarkedAdds) : 0;
  ReserveMemory(lines * sizeof(TLine) + markBytes);
  // Every count reads a scattered line: the table goes on huge pages.
  FLines = std::unique_ptr<TLine[], TUnmap>(
      reinterpret_cast<TLine*>(MapLarge(lines * sizeof(TLine))),  // all 0
      TUnmap{lines * sizeof(TLine)});
  if (markBytes != 0) {
    FMarks = std::unique_ptr<uint64_t[], TUnmap>(
        reinterpret_cast<uint64_t*>(MapLarge(markBytes)), TUnmap{markBytes});  // all 0
    FMarkedAdds = AMarkedAdds;
  }
  AddHeldMemory(static_cast<int64_t>(lines * sizeof(TLine) + markBytes));
  FLineCount = lines;
  FLineMask = lines - 1;
}

namespace {

// The three cells of a key in its line: 8-bit numbers from the hash's high
// bits, which the line number does not use.
inline void SketchCells(uint64_t AHash, unsigned (&ACells)[3]) {
  ACells[0] = static_cast<unsigned>(AHash >> 40) & 255u;
  ACells[1] = static_cast<unsigned>(AHash >> 48) & 255u;
  ACells[2] = static_cast<unsigned>(AHash >> 56) & 255u;
}

inline unsigned CellValue(const uint64_t* ALine, unsigned ACell) {
  return static_cast<unsigned>(ALine[ACell >> 5] >> ((ACell & 31u) * 2)) & 3u;
}

}  // namespace

void TKeySketch::Count(uint64_t AHash, uint64_t ANumber) {
  uint64_t* line = FLines[LineOf(AHash)].Cells;
  unsigned cells[3];
  SketchCells(AHash, cells);
  const unsigned low =
      std::min({CellValue(line, cells[0]), CellValue(line, cells[1]), CellValue(line, cells[2])});
  static_assert(kMarkedEstimate == 2, "a mark is set for an add after the key's first");
  if (low != 0 && ANumber < FMarkedAdds) FMarks[ANumber >> 6] |= uint64_t{1} << (ANumber & 63);
  if (low == kMaxEstimate) return;
  // Only the lowest cells rise (two places of a key may be one cell: it
  // rises once).
  for (int i = 0; i < 3; ++i) {
    if (CellValue(line, cells[i]) == low) {
      line[cells[i] >> 5] += uint64_t{1} << ((cells[i] & 31u) * 2);
    }
  }
}

void TKeySketch::Add(uint64_t AHash, uint64_t ANumber) {
  if (FQueueCount == kQueued) {
    Count(FQueue[FQueueFirst], FQueuedNumbers[FQueueFirst]);
    FQueueFirst = (FQueueFirst + 1) % kQueued;
    --FQueueCount;
  }
  Prefetch(AHash);
  const uint32_t at = (FQueueFirst + FQueueCount) % kQueued;
  FQueue[at] = AHash;
  FQueuedNumbers[at] = ANumber;
  ++FQueueCount;
}

void TKeySketch::Flush() {
  while (FQueueCount != 0) {
    Count(FQueue[FQueueFirst], FQueuedNumbers[FQueueFirst]);
    FQueueFirst = (FQueueFirst + 1) % kQueued;
    --FQueueCount;
  }
}

void TKeySketch::Saturate(uint64_t AHash) {
  Flush();
  uint64_t* line = FLines[LineOf(AHash)].Cells;
  unsigned cells[3];
  SketchCells(AHash, cells);
  for (unsigned c : cells) line[c >> 5] |= uint64_t{3} << ((c & 31u) * 2);
}

int TKeySketch::Estimate(uint64_t AHash) {
  Flush();
  const uint64_t* line = FLines[LineOf(AHash)].Cells;
  unsigned cells[3];
  SketchCells(AHash, cells);
  return static_cast<int>(
      std::min({CellValue(line, cells[0]), CellValue(line, cells[1]), CellValue(line, cells[2])}));
}

std::vector<uint32_t> TRecordArena::RefsOf(const std::vector<TCollocationRecord*>& ARecords) const {
  // The blocks by address, so that each record's block is a binary search.
  std::vector<std::pair<uintptr_t, size_t>> blocks;
  blocks.reserve(FBlocks.size());
  for (size_t b = 0; b < FBlocks.size(); ++b) {
    blocks.emplace_back(reinterpret_cast<uintptr_t>(FBlocks[b].get()), b);
  }
  std::sort(blocks.begin(), blocks.end());
  std::vector<uint32_t> refs;
  refs.reserve(ARecords.size());
  for (const TCollocationRecord* r : ARecords) {
    const auto p = reinterpret_cast<uintptr_t>(r);
    auto it = std::upper_bound(blocks.begin(), blocks.end(), p,
                               [](uintptr_t a, const auto& b) { return a < b.first; });
    const auto& [base, index] = *std::prev(it);
    refs.push_back(static_cast<uint32_t>(((index << kBlockBits) | (p - base)) >> kUnitBits) + 1);
  }
  return refs;
}

}  // namespace colloclist

using colloclist::THashBucket;
using colloclist::TKeySketch;
using colloclist::ReserveMemory;
using colloclist::TRecordArena;

// ---- Construction ----

TCollocationList::TCollocationList(int ASpan, bool AWithTable, TCollocScore AScore)
    : FSpan(ASpan), FScoreType(AScore) {
  if (ASpan < 1 || ASpan > kMaxCollocSpan) {
    throw ECollocListError("TCollocationList: Invalid span " + std::to_string(ASpan) + ".");
  }
  FQueuedKeys = std::make_unique<int32_t[]>(size_t{kQueued} * 2 * FSpan);
  if (AWithTable) AllocHashTable();
}

TCollocationList::TCollocationList(int ASpan) : TCollocationList(ASpan, true, scNone) {}

std::unique_ptr<TCollocationList> TCollocationList::CreateScore(int ASpan, TCollocScore AScore) {
  return std::unique_ptr<TCollocationList>(new TCollocationList(ASpan, false, AScore));
}

TCollocationList::~TCollocationList() = default;

void TCollocationList::AllocHashTable() {
  if (FHashTable) return;
  FSlotPool = std::make_unique<colloclist::TSlotPool>();
  FHashTable = std::make_unique<THashBucket[]>(kHashSize);
  // A list filled by AddItem gets a table that knows its records.
  InsertAllIntoTable();
}

void TCollocationList::InsertAllIntoTable() {
  const std::vector<uint32_t> refs = FArena->RefsOf(FCollocations);
  for (size_t i = 0; i < refs.size(); ++i) {
    // Keys of other parts do not come while a part counts.
    if (FParts > 1 && !InPart(*FCollocations[i])) continue;
    InsertIntoTable(FCollocations[i], refs[i]);
  }
}

void TCollocationList::DropHashTable() {
  FHashTable.reset();
  FSlotPool.reset();
}

void TCollocationList::FreeHashTable() {
  CountPending();
  DropHashTable();
  FSketch.reset();
  FSketchMode = kNoSketch;
  if (FParts > 1) {
    MergePart();
    // The first windows' numbers held the place of the scores.
    for (TCollocationRecord* r : FCollocations) r->Score = 0;
    FParts = 1;
    FPart = 0;
  }
  ReturnFreedMemory();
}

THashBucket* TCollocationList::BucketOf(const int32_t* AWords, const int32_t* ATags) const {
  if (!FHashTable) throw ECollocListError("TCollocationList: The list has no counting table.");
  return &FHashTable[CollocHash(AWords, ATags, FSpan)];
}

void TCollocationList::InsertIntoTable(const TCollocationRecord* ARecord, uint32_t ARef) {
  const int32_t* tags = ARecord->Tags(FSpan);
  BucketOf(ARecord->Words(), tags)
      ->Insert(ARef, KeyHash(ARecord->Words(), tags, FSpan), *FSlotPool);
}

void TCollocationList::RemoveFromTable(const TCollocationRecord* ARecord) {
  const int32_t* tags = ARecord->Tags(FSpan);
  BucketOf(ARecord->Words(), tags)
      ->Remove(ARecord, KeyHash(ARecord->Words(), tags, FSpan), *FArena, *FSlotPool);
}

namespace {

// A record of ABytes with room for an object: its IDs, up to the next
// pointer boundary, then the object.
size_t WithObjectRoom(size_t ABytes) {
  return (ABytes + alignof(void*) - 1) / alignof(void*) * alignof(void*) + sizeof(void*);
}

void CheckTermStart(int ATermStart) {
  if (ATermStart < -1 || ATermStart >= kMaxCollocSpan) {
    throw ECollocListError("TCollocationList: Invalid term place " + std::to_string(ATermStart) + ".");
  }
}

// The places of a window that matched, one bit each; AMatchMask nullptr or
// ASpan entries.
uint32_t MaskBits(const int32_t* AMatchMask, int ASpan) {
  uint32_t mask = 0;
  if (AMatchMask) {
    for (int i = 0; i < ASpan; ++i) {
      if (AMatchMask[i] != 0) mask |= 1u << i;
    }
  }
  return mask;
}

}  // namespace

size_t TCollocationList::RecordBytes(bool AWithTags) const {
  const size_t bytes = sizeof(TCollocationRecord) + sizeof(int32_t) * FSpan * (AWithTags ? 2 : 1);
  return FWithObjects ? WithObjectRoom(bytes) : bytes;
}

void** TCollocationList::ObjectOf(const TCollocationRecord& ARecord) const {
  const std::byte* end =
      reinterpret_cast<const std::byte*>(&ARecord) + RecordBytes(ARecord.HasTags);
  return reinterpret_cast<void**>(const_cast<std::byte*>(end) - sizeof(void*));
}

TCollocationRecord* TCollocationList::NewRecord(const int32_t* AWords, const int32_t* ATags,
                                                uint32_t& ARef) {
  const bool withTags = ATags != nullptr;
  if (FCollocations.size() == FCollocations.capacity()) {
    // The list of records doubles, past a few million records it grows by
    // a quarter: a large list would leave up to half of it unused.
    const size_t old = FCollocations.capacity();
    GrowRecordList(old < (size_t{1} << 22) ? std::max<size_t>(16, old * 2) : old + old / 4);
  }
  TCollocationRecord* r =
      new (FArena->Allocate(RecordBytes(withTags), ARef)) TCollocationRecord;
  r->HasTags = withTags;
  std::copy_n(AWords, FSpan, r->Words());
  if (withTags) std::copy_n(ATags, FSpan, r->Tags(FSpan));
  if (FWithObjects) *ObjectOf(*r) = nullptr;
  FCollocations.push_back(r);
  return r;
}

void TCollocationList::GrowRecordList(size_t ACapacity) {
  if (ACapacity <= FCollocations.capacity()) return;
  ReserveMemory(ACapacity * sizeof(void*));
  // Made before the records are copied in, so that the copy already lands
  // on huge pages: a list of millions of records would otherwise take
  // thousands of small page faults, which cost more than its count.
  std::vector<TCollocationRecord*> grown;
  grown.reserve(ACapacity);
  colloclist::AdviseHugePages(grown.data(), ACapacity * sizeof(void*));
  grown.assign(FCollocations.begin(), FCollocations.end());
  FCollocations.swap(grown);
}

void TCollocationList::Discard(const TCollocationRecord* ARecord) {
  FDiscardedBytes += RecordBytes(ARecord->HasTags);
}

void TCollocationList::Compact() {
  if (FDiscardedBytes * 2 <= FArena->Bytes() || FDiscardedBytes < (1u << 20)) return;
  MoveToNewArena();
}

void TCollocationList::MoveToNewArena(const std::function<void()>& ATick, bool AAddObjects) {
  auto arena = std::make_unique<TRecordArena>();
  // On huge pages from the start, as the list grown in NewRecord.
  std::vector<TCollocationRecord*> moved;
  moved.reserve(FCollocations.size());
  colloclist::AdviseHugePages(moved.data(), FCollocations.size() * sizeof(void*));
  try {
    for (size_t i = 0; i < FCollocations.size(); ++i) {
      if (ATick && (i & 0xFFFF) == 0xFFFF) ATick();
      // The records of a sorted list lie all over the old arena: the loads
      // of those a few places ahead overlap this copy.
      if (i + 16 < FCollocations.size()) __builtin_prefetch(FCollocations[i + 16]);
      const TCollocationRecord* r = FCollocations[i];
      const size_t bytes = RecordBytes(r->HasTags);
      // As RecordBytes counts it once FWithObjects is set.
      const size_t room = AAddObjects ? WithObjectRoom(bytes) : bytes;
      uint32_t ref = 0;
      void* p = arena->Allocate(room, ref);
      std::memcpy(p, r, bytes);
      std::memset(static_cast<std::byte*>(p) + bytes, 0, room - bytes);
      moved.push_back(static_cast<TCollocationRecord*>(p));
    }
  } catch (const ENotEnoughMemory&) {
    // Neither giving space back nor the order in memory is worth failing
    // for: the records stay where they are.
    if (AAddObjects) throw;
    return;
  }
  if (AAddObjects) FWithObjects = true;
  FCollocations = std::move(moved);
  FArena = std::move(arena);
  FDiscardedBytes = 0;
  if (FHashTable) {
    DropHashTable();
    AllocHashTable();
  }
  ReturnFreedMemory();
}

// ---- Filling ----

bool TCollocationList::InPart(const TCollocationRecord& ARecord) const {
  return InPart(KeyHash64(ARecord.Words(), ARecord.Tags(FSpan), FSpan));
}

void TCollocationList::MergePart() {
  // Each part adds its records in the order of their first windows, behind
  // those of the parts before, which are in that order already. The part's
  // records go aside and both runs merge from the back: the room this takes
  // is that of one part, not of the whole list.
  const size_t n = FCollocations.size();
  std::vector<TCollocationRecord*> part(FCollocations.begin() + static_cast<std::ptrdiff_t>(FPartFrom),
                                        FCollocations.end());
  size_t before = FPartFrom, left = part.size(), to = n;
  while (left > 0) {
    if (before > 0 && FCollocations[before - 1]->Score > part[left - 1]->Score)
      FCollocations[--to] = FCollocations[--before];
    else
      FCollocations[--to] = part[--left];
  }
  FPartFrom = n;
}

void TCollocationList::PrecountKeys(uint64_t AExpectedKeys, uint32_t APart, uint32_t AParts) {
  if (!FHashTable) throw ECollocListError("TCollocationList: The list has no counting table.");
  constexpr uint32_t kMaxParts = 256;  // the hash bits from kPartShift up to the sketch's cells
  if (AParts == 0 || AParts > kMaxParts || (AParts & (AParts - 1)) != 0 || APart >= AParts ||
      (FParts > 1 && AParts != FParts)) {
    throw ECollocListError("TCollocationList: Invalid part " + std::to_string(APart) + " of " +
                           std::to_string(AParts) + ".");
  }
  CountPending();
  // The sketch and table of the part before go before its records merge
  // and the next part's are made.
  FSketch.reset();
  if (FParts > 1) {
    DropHashTable();
    MergePart();
    // The parts before tell about how many records the others will add:
    // the list of records grows to that now, while memory is still free,
    // rather than later by steps that each need the old and the new list.
    if (APart > 0) {
      const size_t counted = FCollocations.size();
      GrowRecordList(counted + counted * (AParts - APart) / APart * 11 / 10);
    }
  }
  FPartFrom = FCollocations.size();
  if (AParts > 1) {
    if (FParts == 1) {
      // Every part goes on with the file the counting stopped in: its
      // generation becomes 1, which each part's count starts from.
      for (TCollocationRecord* r : FCollocations)
        r->FoundGeneration = r->FoundGeneration == FGeneration ? 1 : 0;
      FGeneration = 1;
    }
    FPart = APart;
    FParts = AParts;
    // The table keeps only the records of this part.
    DropHashTable();
    AllocHashTable();
  }
  // Marks take a bit for each window; in parts, where each part's sketch
  // is small, they are not worth that memory.
  FSketch = std::make_unique<TKeySketch>(AExpectedKeys, AParts == 1 ? AExpectedKeys : 0);
  FSketchMode = kSketching;
  FNoteSerial = 0;
}

void TCollocationList::NoteKey(const int32_t* AWords, const int32_t* ATags) {
  if (FSketchMode != kSketching) {
    throw ECollocListError("TCollocationList: The keys are not being counted.");
  }
  // Numbered as AddRepeated numbers the windows of the second pass.
  const uint64_t serial = FNoteSerial++;
  const uint64_t hash = InlineKeyHash64(AWords, ATags, FSpan);
  if (FParts > 1 && !InPart(hash)) return;
  FSketch->Add(hash, serial);
}

void TCollocationList::CountRepeatedKeys(int AMinFreq) {
  if (FSketchMode != kSketching) {
    throw ECollocListError("TCollocationList: The keys were not counted first.");
  }
  FSketch->Flush();
  if (!FCollocations.empty()) {
    // Records counted before the sketch began. Of a key the sketch saw fewer
    // than 3 times it saw every later window: when the record's count and
    // those fall short of AMinFreq, it goes. Should a later window of it pass
    // the filter, the new record counts fewer still and is cropped.
    auto laterWindows = [this](const TCollocationRecord& r) {
      return FSketch->Estimate(KeyHash64(r.Words(), r.Tags(FSpan), FSpan));
    };
    // In a count in parts these are the records counted before the parts
    // began (a record a part added has a window number); those of other
    // parts wait for their own sketch.
    auto judged = [this](const TCollocationRecord& r) {
      return FParts == 1 || (r.Score == 0 && InPart(r));
    };
    DeleteIf([&](const TCollocationRecord& r) {
      if (!judged(r)) return false;
      const int later = laterWindows(r);
      return later < TKeySketch::kMaxEstimate && int64_t{r.Freq} + later < AMinFreq;
    });
    // The others are counted on, whatever the sketch saw of them.
    for (const TCollocationRecord* r : FCollocations) {
      if (judged(*r)) FSketch->Saturate(KeyHash64(r->Words(), r->Tags(FSpan), FSpan));
    }
  }
  FSerial = 0;
  FPartFrom = FCollocations.size();
  if (FParts > 1) FGeneration = 1;
  FSketchMode = kFiltering;
  FSketchMin = std::clamp(AMinFreq, 0, TKeySketch::kMaxEstimate);
  if (!FFilterKeys) FFilterKeys = std::make_unique<int32_t[]>(size_t{kQueued} * 2 * FSpan);
}

void TCollocationList::AddRepeated(const int32_t* AWords, const int32_t* ATags, int ATermStart,
                                   const int32_t* AMatchMask) {
  if (FSketchMode != kFiltering) {
    throw ECollocListError("TCollocationList: The keys were not counted first.");
  }
  CheckTermStart(ATermStart);
  // Every window has its number, in whichever part it counts.
  const uint64_t serial = FSerial++;
  const uint64_t hash = InlineKeyHash64(AWords, ATags, FSpan);
  if (FParts > 1 && !InPart(hash)) return;
  if (FFilterCount == kQueued) FilterOldest();
  const uint32_t at = (FFilterFirst + FFilterCount) % kQueued;
  int32_t* key = &FFilterKeys[size_t{at} * 2 * FSpan];
  std::copy_n(AWords, FSpan, key);
  if (ATags) std::copy_n(ATags, FSpan, key + FSpan);
  FFilterTags[at] = ATags != nullptr;
  FFilterTermStarts[at] = ATermStart;
  FFilterMasks[at] = MaskBits(AMatchMask, FSpan);
  FFilterSerials[at] = serial;
  FFilterHashes[at] = hash;
  if (!MarkedRepeat(serial)) FSketch->Prefetch(hash);
  ++FFilterCount;
}

void TCollocationList::FilterOldest() {
  const uint32_t at = FFilterFirst;
  FFilterFirst = (FFilterFirst + 1) % kQueued;
  --FFilterCount;
  if (!MarkedRepeat(FFilterSerials[at]) && FSketch->Estimate(FFilterHashes[at]) < FSketchMin)
    return;
  const int32_t* key = &FFilterKeys[size_t{at} * 2 * FSpan];
  try {
    AddWindow(key, FFilterTags[at] ? key + FSpan : nullptr, FFilterTermStarts[at],
              FFilterMasks[at], FFilterSerials[at], FoldKeyHash(FFilterHashes[at]));
  } catch (...) {
    // As in CountOldest: the windows still waiting go with the failing one.
    FFilterCount = 0;
    throw;
  }
}

void TCollocationList::CountAll() {
  while (FFilterCount != 0) FilterOldest();
  while (FPendingCount != 0) CountOldest();
}

uint64_t TCollocationList::MemoryBytes() const {
  // A bucket's slots are between three eighths and three quarters full.
  return FArena->Bytes() + FCollocations.capacity() * sizeof(void*) +
         FCollocations.size() * 2 * sizeof(colloclist::TSlot) +
         (FHashTable ? size_t{kHashSize} * sizeof(THashBucket) : 0);
}

void TCollocationList::Add(const int32_t* AWords, const int32_t* ATags, int ATermStart,
                           const int32_t* MatchMask) {
  CheckTermStart(ATermStart);
  if (FParts > 1) {
    throw ECollocListError("TCollocationList: A count in parts takes its windows by AddRepeated.");
  }
  AddWindow(AWords, ATags, ATermStart, MaskBits(MatchMask, FSpan), 0,
            InlineKeyHash(AWords, ATags, FSpan));
}

void TCollocationList::AddWindow(const int32_t* AWords, const int32_t* ATags, int ATermStart,
                                 uint32_t AMatchMask, uint64_t ASerial, uint32_t AKeyHash) {
  if (!FHashTable) throw ECollocListError("TCollocationList: The list has no counting table.");
  if (FPendingCount == kQueued) CountOldest();
  const uint32_t at = (FPendingFirst + FPendingCount) % kQueued;
  TQueuedWindow& w = FQueue[at];
  int32_t* key = &FQueuedKeys[size_t{at} * 2 * FSpan];
  std::copy_n(AWords, FSpan, key);
  if (ATags) std::copy_n(ATags, FSpan, key + FSpan);
  w.HasTags = ATags != nullptr;
  w.Bucket = CollocHash(AWords, ATags, FSpan);
  w.Hash = AKeyHash;
  w.TermStart = ATermStart;
  w.MatchMask = AMatchMask;
  w.Serial = ASerial;
  __builtin_prefetch(&FHashTable[w.Bucket]);
  ++FPendingCount;
  if (FPendingCount > kSlotsAhead) {
    const TQueuedWindow& s = FQueue[(FPendingFirst + kSlotsAhead) % kQueued];
    FHashTable[s.Bucket].PrefetchSlots(s.Hash);
  }
  if (FPendingCount > kRecordAhead) {
    const TQueuedWindow& r = FQueue[(FPendingFirst + kRecordAhead) % kQueued];
    // Not a call that only prefetches: the compiler may drop one as pure.
    if (const TCollocationRecord* p = FHashTable[r.Bucket].Probable(r.Hash, *FArena)) {
      // The counted fields and the words may reach into the next line.
      __builtin_prefetch(&p->Freq);
      __builtin_prefetch(p->Words() + 2 * FSpan - 1);
    }
  }
}

void TCollocationList::CountOldest() {
  const TQueuedWindow& w = FQueue[FPendingFirst];
  const int32_t* key = &FQueuedKeys[size_t{FPendingFirst} * 2 * FSpan];
  // Taken off first: a window whose count fails is not counted again.
  FPendingFirst = (FPendingFirst + 1) % kQueued;
  --FPendingCount;
  try {
    CountWindow(key, w.HasTags ? key + FSpan : nullptr, w.Bucket, w.Hash, w.TermStart, w.MatchMask,
                w.Serial);
  } catch (...) {
    // Out of memory, the windows still waiting would fail the same way at
    // the next read of the list: they go with the failing one, and the list
    // holds the windows before them.
    FPendingCount = 0;
    FFilterCount = 0;
    throw;
  }
}

void TCollocationList::CountWindow(const int32_t* AWords, const int32_t* ATags, uint32_t ABucket,
                                   uint32_t AHash, int ATermStart, uint32_t AMatchMask,
                                   uint64_t ASerial) {
  THashBucket& b = FHashTable[ABucket];
  if (TCollocationRecord* found = b.Find(AWords, ATags, FSpan, AHash, *FArena)) {
    ++found->Freq;
    if (found->FoundGeneration != FGeneration) {
      found->FoundGeneration = FGeneration;
      ++found->FoundInFiles;
    }
    return;
  }
  uint32_t ref = 0;
  TCollocationRecord* r = NewRecord(AWords, ATags, ref);
  r->MatchMask = AMatchMask;
  r->Freq = 1;
  r->TermStart = static_cast<int8_t>(ATermStart);
  r->FoundGeneration = FGeneration;
  r->FoundInFiles = 1;
  if (FParts > 1) r->Score = static_cast<double>(ASerial + 1);
  try {
    b.Insert(ref, AHash, *FSlotPool);
  } catch (...) {
    FCollocations.pop_back();
    throw;
  }
}

void TCollocationList::AddItem(const int32_t* AWords, const int32_t* ATags, int AFreq,
                               double AScore) {
  CountPending();
  uint32_t ref = 0;
  TCollocationRecord* r = NewRecord(AWords, ATags, ref);
  r->Freq = AFreq;
  r->Score = AScore;
  if (FHashTable) {
    // Every record stays findable while there is a table.
    try {
      InsertIntoTable(r, ref);
    } catch (...) {
      FCollocations.pop_back();
      throw;
    }
  }
}

void* TCollocationList::FindObject(const int32_t* AWords, const int32_t* ATags) const {
  CountPending();
  const TCollocationRecord* r =
      BucketOf(AWords, ATags)->Find(AWords, ATags, FSpan, KeyHash(AWords, ATags, FSpan), *FArena);
  return r && FWithObjects ? *ObjectOf(*r) : nullptr;
}

void* TCollocationList::GetObject(int AInd) const {
  const TCollocationRecord& r = Rec(AInd);
  return FWithObjects ? *ObjectOf(r) : nullptr;
}

void TCollocationList::SetObject(int AInd, void* AObj) {
  Rec(AInd);  // raises for a bad index before anything moves
  if (!FWithObjects) {
    if (!AObj) return;
    // Most lists never hold an object and their records have no room for
    // one; the first object gives every record its room.
    MoveToNewArena({}, true);
  }
  *ObjectOf(Rec(AInd)) = AObj;
}

int TCollocationList::IncFreq(const int32_t* AWords, const int32_t* ATags) {
  CountPending();
  TCollocationRecord* r =
      BucketOf(AWords, ATags)->Find(AWords, ATags, FSpan, KeyHash(AWords, ATags, FSpan), *FArena);
  return r ? ++r->Freq : -1;
}

void TCollocationList::ResetFoundThisFile() {
  // The waiting windows belong to the file that ends here.
  CountPending();
  if (++FGeneration == 0) {
    // After 65,535 files the numbers would come round again: clear them
    // once. In a count in parts the records counted before the parts began
    // keep theirs until their part comes (see PrecountKeys).
    for (TCollocationRecord* r : FCollocations) {
      if (FParts > 1 && r->Score == 0 && !InPart(*r)) continue;
      r->FoundGeneration = 0;
    }
    FGeneration = 1;
  }
}

// ---- Accessors ----

TCollocationRecord& TCollocationList::Rec(int AInd) const {
  CountPending();
  if (AInd < 0 || AInd >= Count()) RaiseIndexError(AInd);
  return *FCollocations[AInd];
}

int TCollocationList::GetWord(int ACol, int ARow) const {
  const TCollocationRecord& r = Rec(ARow);
  if (ACol < 0 || ACol >= FSpan) RaiseIndexError(ACol);
  return r.Words()[ACol];
}

int TCollocationList::GetTag(int ACol, int ARow) const {
  const TCollocationRecord& r = Rec(ARow);
  if (ACol < 0 || ACol >= FSpan || !r.HasTags) RaiseIndexError(ACol);
  return r.Tags(FSpan)[ACol];
}

int TCollocationList::GetMatchMask(int ACol, int ARow) const {
  const TCollocationRecord& r = Rec(ARow);
  if (ACol < 0 || ACol >= FSpan) RaiseIndexError(ACol);
  return (r.MatchMask >> ACol) & 1u;
}

bool TCollocationList::GetFoundThisFile(int AInd) const {
  return Rec(AInd).FoundGeneration == FGeneration;
}

void TCollocationList::SetFoundThisFile(int AInd, bool Value) {
  Rec(AInd).FoundGeneration = Value ? FGeneration : 0;
}

bool TCollocationList::TagsExists(int Index) const {
  CountPending();
  return Index >= 0 && Index < Count() && FCollocations[Index]->HasTags;
}

// ---- Texts ----

std::u16string TCollocationList::CollocationText(const TCollocationRecord& R) const {
  std::u16string s;
  const int32_t* tags = R.Tags(FSpan);
  for (int i = 0; i < FSpan; ++i) {
    const int32_t w = R.Words()[i];
    if (w == -1) break;
    if (i > 0) s += u' ';
    if (w == -2) {
      s += u'*';
    } else {
      s += TokenText(w);
    }
    if (tags && tags[i] >= 0) {
      s += u' ';
      s += LangUpperCase(TokenText(tags[i]));
    }
  }
  return s;
}

std::u16string TCollocationList::TagsText(const TCollocationRecord& R) const {
  std::u16string s;
  const int32_t* tags = R.Tags(FSpan);
  for (int i = 0; i < FSpan; ++i) {
    if (i > 0) s += u' ';
    if (tags && tags[i] >= 0) s += TokenText(tags[i]);
  }
  return s;
}

std::u16string TCollocationList::GetCollocation(int AInd) const {
  return CollocationText(Rec(AInd));
}

std::u16string TCollocationList::CollocationTagsText(int AInd) const { return TagsText(Rec(AInd)); }

TCollocationTexts::TCollocationTexts(const TCollocationList& AList) : FList(AList) {
  FIds = CorpusIndex ? CorpusIndex->Count() : 0;
  FPlaces.assign(static_cast<size_t>(FIds) * 2, TPlace{0, kUnknown});
}

void TCollocationTexts::AppendToken(int32_t AID, bool AUpper, std::u16string& AOut) {
  if (AID < 0 || AID >= FIds) {
    // No such token: raises as the row's text does.
    AOut += AUpper ? LangUpperCase(TokenText(AID)) : TokenText(AID);
    return;
  }
  TPlace& place = FPlaces[static_cast<size_t>(AID) * 2 + (AUpper ? 1 : 0)];
  if (place.Length == kUnknown) {
    const std::u16string text = AUpper ? LangUpperCase(TokenText(AID)) : TokenText(AID);
    place.Start = static_cast<uint32_t>(FUnits.size());
    place.Length = static_cast<uint32_t>(text.size());
    FUnits += text;
  }
  AOut.append(FUnits, place.Start, place.Length);
}

void TCollocationTexts::Append(int AInd, std::u16string& AOut) {
  // The words and tags as CollocationText joins them.
  const int span = FList.Span();
  const TCollocationRecord& r = FList.Record(AInd);
  const int32_t* words = r.Words();
  const int32_t* tags = r.Tags(span);
  for (int i = 0; i < span; ++i) {
    const int32_t w = words[i];
    if (w == -1) break;
    if (i > 0) AOut += u' ';
    if (w == -2)
      AOut += u'*';
    else
      AppendToken(w, false, AOut);
    if (tags && tags[i] >= 0) {
      AOut += u' ';
      AppendToken(tags[i], true, AOut);
    }
  }
}

// ---- Sorting ----

namespace {

constexpr size_t kSortPiece = size_t{1} << 16;

// Sorts AItems as std::stable_sort (AStable) or std::sort does. With ATick
// the work goes in pieces, ATick running between two of them: runs of
// kSortPiece items are sorted one by one and then merged in pairs. Merging
// keeps equal items in their order, so a stable sort gives the same order
// either way; an unstable one may order equal items otherwise.
template <class T, class TLess>
void SortInPieces(std::vector<T>& AItems, TLess ALess, bool AStable,
                  const std::function<void()>& ATick) {
  const auto sortRange = [&](auto AFirst, auto ALast) {
    if (AStable)
      std::stable_sort(AFirst, ALast, ALess);
    else
      std::sort(AFirst, ALast, ALess);
  };
  const size_t n = AItems.size();
  if (!ATick || n <= kSortPiece) {
    sortRange(AItems.begin(), AItems.end());
    return;
  }
  const auto at = [&](size_t i) { return AItems.begin() + static_cast<std::ptrdiff_t>(i); };
  for (size_t i = 0; i < n; i += kSortPiece) {
    sortRange(at(i), at(std::min(i + kSortPiece, n)));
    ATick();
  }
  for (size_t width = kSortPiece; width < n; width *= 2) {
    for (size_t i = 0; i + width < n; i += 2 * width) {
      std::inplace_merge(at(i), at(i + width), at(std::min(i + 2 * width, n)), ALess);
      ATick();
    }
  }
}

// Runs ATick, when given, once every 65,536 calls.
class TTicker {
 public:
  explicit TTicker(const std::function<void()>& ATick) : FTick(ATick) {}
  void operator()() {
    if (FTick && (++FCalls & 0xFFFF) == 0) FTick();
  }

 private:
  const std::function<void()>& FTick;
  uint32_t FCalls = 0;
};

// What one sort key compares. Scores and texts are worked out once per
// record, so that the comparison is a strict weak order whatever the key:
// std::stable_sort must never see the score tolerance directly, because
// "equal within 1e-8" is not transitive.
struct TSortKey {
  TCollocListSort Kind = csNone;
  // csScore: ascending rank, best score first; csAlpha, csPOSTag: rank of the
  // text in ordinal order. Equal ranks tie.
  std::vector<int64_t> Rank;
};

// Ranks of texts in ordinal order (by UTF-16 code unit, a text that ends
// first sorts first); equal texts share a rank. The texts lie one after the
// other in AUnits, text i from AStarts[i] to AStarts[i + 1]. The first eight
// units of each text, packed into two numbers, decide most comparisons
// without reading the texts.
std::vector<int64_t> TextRanks(const std::u16string& AUnits, const std::vector<size_t>& AStarts,
                               const std::function<void()>& ATick) {
  const size_t n = AStarts.size() - 1;
  auto text = [&](uint32_t i) {
    return std::u16string_view(AUnits).substr(AStarts[i], AStarts[i + 1] - AStarts[i]);
  };
  struct TEntry {
    uint64_t High, Low;
    uint32_t Index;
    bool SamePrefix(const TEntry& B) const { return High == B.High && Low == B.Low; }
    bool PrefixBelow(const TEntry& B) const {
      return High != B.High ? High < B.High : Low < B.Low;
    }
  };
  std::vector<TEntry> entries(n);
  for (size_t i = 0; i < n; ++i) {
    const std::u16string_view t = text(static_cast<uint32_t>(i));
    // A missing unit counts as 0, below every unit but 0 itself: a shorter
    // text never packs above a longer one that it begins.
    auto unit = [&](size_t k) -> uint64_t { return k < t.size() ? uint16_t(t[k]) : 0u; };
    const uint64_t high = unit(0) << 48 | unit(1) << 32 | unit(2) << 16 | unit(3);
    const uint64_t low = unit(4) << 48 | unit(5) << 32 | unit(6) << 16 | unit(7);
    entries[i] = TEntry{high, low, static_cast<uint32_t>(i)};
  }
  SortInPieces(
      entries,
      [&](const TEntry& a, const TEntry& b) {
        if (!a.SamePrefix(b)) return a.PrefixBelow(b);
        const int c = text(a.Index).compare(text(b.Index));
        return c != 0 ? c < 0 : a.Index < b.Index;
      },
      false, ATick);
  std::vector<int64_t> rank(n);
  int64_t r = 0;
  for (size_t k = 0; k < n; ++k) {
    if (k > 0 && (!entries[k].SamePrefix(entries[k - 1]) ||
                  text(entries[k].Index) != text(entries[k - 1].Index)))
      ++r;
    rank[entries[k].Index] = r;
  }
  return rank;
}

// The ranks TextRanks gives the texts of csAlpha (ATagsOnly false) or
// csPOSTag, worked out from the words instead: each text is a list of parts
// (words, "*", tags) joined by single spaces. When no part holds a unit at or
// below the space, two such texts compare as their lists do, part by part, a
// list that ends first coming first: where one part is a proper prefix of the
// other, the space or end after it is below any unit the longer part has
// there. So each distinct part is ranked once, and a record by the ranks of
// its parts packed into one number. False, with ARank untouched, where that
// does not hold or does not fit: the caller then compares the texts.
template <class TRecords>
bool PartRanks(const TRecords& ARecords, int ASpan, bool ATagsOnly, std::vector<int64_t>& ARank,
               const std::function<void()>& ATick) {
  TTicker tick(ATick);
  const int64_t ids = CorpusIndex ? CorpusIndex->Count() : 0;
  // Codes of the parts: 0 the empty text, 1 "*", 2 + ID the token's text,
  // 2 + ids + ID its text upper-cased (a tag after its word).
  const int64_t codes = 2 + 2 * ids;
  const int maxParts = ATagsOnly ? ASpan : 2 * ASpan;
  if (maxParts <= 0) return false;
  // Calls APart with the code of each part of a record in turn; false for
  // an ID that has no text, whose record then raises in the text compare.
  auto forParts = [&](const TCollocationRecord& R, auto&& APart) {
    const int32_t* words = R.Words();
    const int32_t* tags = R.Tags(ASpan);
    for (int i = 0; i < ASpan; ++i) {
      if (ATagsOnly) {
        if (!tags || tags[i] < 0) {
          APart(0);
          continue;
        }
        if (tags[i] >= ids) return false;
        APart(2 + int64_t{tags[i]});
        continue;
      }
      const int32_t w = words[i];
      if (w == -1) break;
      if (w == -2)
        APart(1);
      else if (w < 0 || w >= ids)
        return false;
      else
        APart(2 + int64_t{w});
      if (tags && tags[i] >= 0) {
        if (tags[i] >= ids) return false;
        APart(2 + ids + int64_t{tags[i]});
      }
    }
    return true;
  };
  std::vector<uint8_t> used(static_cast<size_t>(codes), 0);
  for (const TCollocationRecord* r : ARecords) {
    tick();
    if (!forParts(*r, [&](int64_t ACode) { used[static_cast<size_t>(ACode)] = 1; })) return false;
  }

  std::vector<std::u16string> texts(static_cast<size_t>(codes));
  std::vector<int64_t> byText;
  for (int64_t c = 0; c < codes; ++c) {
    if (!used[static_cast<size_t>(c)]) continue;
    std::u16string& t = texts[static_cast<size_t>(c)];
    if (c == 1)
      t = u"*";
    else if (c >= 2 && c < 2 + ids)
      t = TokenText(static_cast<int32_t>(c - 2));
    else if (c >= 2 + ids)
      t = LangUpperCase(TokenText(static_cast<int32_t>(c - 2 - ids)));
    for (const char16_t u : t)
      if (u <= u' ') return false;
    byText.push_back(c);
  }
  std::sort(byText.begin(), byText.end(), [&](int64_t a, int64_t b) {
    return texts[static_cast<size_t>(a)] < texts[static_cast<size_t>(b)];
  });
  // Rank 0 stands for the end of a list, below every part.
  std::vector<uint64_t> partRank(static_cast<size_t>(codes), 0);
  uint64_t top = 0;
  for (size_t k = 0; k < byText.size(); ++k) {
    if (k == 0 || texts[static_cast<size_t>(byText[k])] != texts[static_cast<size_t>(byText[k - 1])])
      ++top;
    partRank[static_cast<size_t>(byText[k])] = top;
  }
  const int bits = std::bit_width(top);
  if (bits * maxParts > 64) return false;

  struct TEntry {
    uint64_t Key;
    uint32_t Index;
  };
  std::vector<TEntry> entries;
  entries.reserve(ARecords.size());
  for (const TCollocationRecord* r : ARecords) {
    tick();
    uint64_t key = 0;
    int parts = 0;
    forParts(*r, [&](int64_t ACode) {
      key = key << bits | partRank[static_cast<size_t>(ACode)];
      ++parts;
    });
    if (parts < maxParts) key <<= bits * (maxParts - parts);
    entries.push_back(TEntry{key, static_cast<uint32_t>(entries.size())});
  }
  // Records of equal keys share their rank, whatever their order here.
  SortInPieces(
      entries, [](const TEntry& a, const TEntry& b) { return a.Key < b.Key; }, false, ATick);
  ARank.assign(entries.size(), 0);
  int64_t rank = 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (k > 0 && entries[k].Key != entries[k - 1].Key) ++rank;
    ARank[entries[k].Index] = rank;
  }
  return true;
}

// Ranks of the scores, highest first. Scores that lie within the tolerance of
// their neighbour in that order share a rank, so that records whose scores
// differ by at most 1e-8 tie and go on to the second key. NaN ranks last.
std::vector<int64_t> ScoreRanks(const std::vector<double>& AScores,
                                const std::function<void()>& ATick) {
  const size_t n = AScores.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  SortInPieces(
      order,
      [&](size_t a, size_t b) {
        const double x = AScores[a], y = AScores[b];
        if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
        return x > y;
      },
      true, ATick);
  std::vector<int64_t> rank(n);
  int64_t r = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      const double prev = AScores[order[i - 1]], cur = AScores[order[i]];
      const bool same = (std::isnan(prev) && std::isnan(cur)) ||
                        (!std::isnan(prev) && !std::isnan(cur) && prev - cur <= kScoreTolerance);
      if (!same) ++r;
    }
    rank[order[i]] = r;
  }
  return rank;
}

// A negative result puts record a (at list index a) first.
int CompareCollocReccords(const TSortKey& AKey, const std::vector<TCollocationRecord*>& ARecords,
                          uint32_t a, uint32_t b) {
  auto order = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  const TCollocationRecord& A = *ARecords[a];
  const TCollocationRecord& B = *ARecords[b];
  switch (AKey.Kind) {
    case csFreq:
      return order(B.Freq, A.Freq);
    case csScore:
    case csAlpha:
    case csPOSTag:
      return order(AKey.Rank[a], AKey.Rank[b]);
    case csTermPos:
      return order(A.TermStart, B.TermStart);
    case csReverseTermPos:
      return order(B.TermStart, A.TermStart);
    default:
      return 0;
  }
}

}  // namespace

void TCollocationList::Sort(TCollocListSort AFirstSort, TCollocListSort ASecondSort,
                            const std::function<void()>& ATick) {
  SortRecords(AFirstSort, ASecondSort, ATick);
  // Records put in the new order in memory: the saves, copies and sorts that
  // read a big list row by row then read its memory from start to end
  // instead of jumping about it. A list that counts keeps its records where
  // its table finds them.
  if (!FHashTable && FCollocations.size() >= 2) MoveToNewArena(ATick);
}

void TCollocationList::SortRecords(TCollocListSort AFirstSort, TCollocListSort ASecondSort,
                                   const std::function<void()>& ATick) {
  CountPending();
  TTicker tick(ATick);
  FFirstSort = AFirstSort;
  FSecondSort = ASecondSort;
  const size_t n = FCollocations.size();
  if (n < 2) return;
  if (AFirstSort == csNone) throw EError("csNone is not allowed in CompareCollocReccords");

  if (n > UINT32_MAX) throw EError("TCollocationList: Too many records to sort.");

  auto makeKey = [&](TCollocListSort AKind) {
    TSortKey k;
    k.Kind = AKind;
    switch (AKind) {
      case csNone:
      case csFreq:
      case csTermPos:
      case csReverseTermPos:
        break;
      case csAlpha:
      case csPOSTag: {
        if (PartRanks(FCollocations, FSpan, AKind == csPOSTag, k.Rank, ATick)) break;
        // The texts one after the other in one buffer rather than one string
        // each: a list of millions of records sorts without millions of
        // allocations.
        std::u16string units;
        std::vector<size_t> starts;
        starts.reserve(n + 1);
        units.reserve(n * 16);
        // The texts are those of CollocationText and TagsText, put
        // together here from texts of the tokens read once per ID rather
        // than once per record.
        const int32_t ids = CorpusIndex ? CorpusIndex->Count() : 0;
        std::vector<std::u16string> token(static_cast<size_t>(ids)), upperTag(static_cast<size_t>(ids));
        std::vector<uint8_t> known(static_cast<size_t>(ids), 0);  // bit 0: token, bit 1: upperTag
        auto tokenText = [&](int32_t AID) -> const std::u16string& {
          if (AID < 0 || AID >= ids) {
            // Raises, as the text of such a record does.
            static thread_local std::u16string odd;
            odd = TokenText(AID);
            return odd;
          }
          if (!(known[static_cast<size_t>(AID)] & 1)) {
            token[static_cast<size_t>(AID)] = TokenText(AID);
            known[static_cast<size_t>(AID)] |= 1;
          }
          return token[static_cast<size_t>(AID)];
        };
        auto upperTagText = [&](int32_t AID) -> std::u16string {
          if (AID < 0 || AID >= ids) return LangUpperCase(TokenText(AID));
          if (!(known[static_cast<size_t>(AID)] & 2)) {
            upperTag[static_cast<size_t>(AID)] = LangUpperCase(tokenText(AID));
            known[static_cast<size_t>(AID)] |= 2;
          }
          return upperTag[static_cast<size_t>(AID)];
        };
        for (const TCollocationRecord* r : FCollocations) {
          tick();
          starts.push_back(units.size());
          const int32_t* words = r->Words();
          const int32_t* tags = r->Tags(FSpan);
          for (int i = 0; i < FSpan; ++i) {
            if (AKind == csPOSTag) {
              if (i > 0) units += u' ';
              if (tags && tags[i] >= 0) units += tokenText(tags[i]);
              continue;
            }
            const int32_t w = words[i];
            if (w == -1) break;
            if (i > 0) units += u' ';
            if (w == -2)
              units += u'*';
            else
              units += tokenText(w);
            if (tags && tags[i] >= 0) {
              units += u' ';
              units += upperTagText(tags[i]);
            }
          }
        }
        starts.push_back(units.size());
        k.Rank = TextRanks(units, starts, ATick);
        break;
      }
      case csScore: {
        std::vector<double> scores(n);
        for (size_t i = 0; i < n; ++i) scores[i] = FCollocations[i]->Score;
        k.Rank = ScoreRanks(scores, ATick);
        break;
      }
      default:
        throw EError("TCollocationList: Invalid sort key " + std::to_string(AKind) + ".");
    }
    return k;
  };
  // Descending frequency, then list place: the complement of the
  // order-preserving unsigned image of the signed value, then the place.
  auto freqKey = [](int32_t AFreq, size_t AIndex) {
    const uint32_t descending = ~(static_cast<uint32_t>(AFreq) ^ 0x80000000u);
    return (uint64_t{descending} << 32) | AIndex;
  };
  if (AFirstSort == csFreq && ASecondSort == csNone && n < colloclist::CountingSortFrom) {
    // Every crop sorts so: one key of frequency and list place per record
    // sorts much faster than the general comparison, with the same order.
    colloclist::ReserveMemory(n * sizeof(uint64_t));
    std::vector<uint64_t> keys(n);
    for (size_t i = 0; i < n; ++i) {
      tick();
      keys[i] = freqKey(FCollocations[i]->Freq, i);
    }
    // The keys are in the order of their places: a stable sort by the
    // frequency halves alone sorts them whole. It goes byte by byte from the
    // lowest (a radix sort), in time linear in the records, and skips the
    // bytes all keys share (the high ones, for frequencies below 65,536).
    {
      constexpr int kDigits = 4;
      std::vector<std::array<size_t, 256>> counts(kDigits);
      for (const uint64_t k : keys) {
        tick();
        for (int d = 0; d < kDigits; ++d) ++counts[d][(k >> (32 + 8 * d)) & 255];
      }
      std::vector<uint64_t> other;
      for (int d = 0; d < kDigits; ++d) {
        const int shift = 32 + 8 * d;
        std::array<size_t, 256>& place = counts[d];
        if (place[(keys[0] >> shift) & 255] == n) continue;
        if (other.empty()) {
          colloclist::ReserveMemory(n * sizeof(uint64_t));
          other.resize(n);
        }
        size_t at = 0;
        for (size_t& c : place) at += std::exchange(c, at);
        for (const uint64_t k : keys) {
          tick();
          other[place[(k >> shift) & 255]++] = k;
        }
        keys.swap(other);
      }
    }
    // Each key makes way for its record: no second list of n records.
    static_assert(sizeof(uint64_t) >= sizeof(TCollocationRecord*));
    for (size_t i = 0; i < n; ++i)
      keys[i] = reinterpret_cast<uintptr_t>(FCollocations[keys[i] & 0xFFFFFFFFu]);
    for (size_t i = 0; i < n; ++i) FCollocations[i] = reinterpret_cast<TCollocationRecord*>(keys[i]);
    return;
  }
  if (AFirstSort == csFreq && ASecondSort == csNone) {
    // A crop of a very large list, at the end of a count where memory is
    // fullest: a stable counting sort by frequency gives the same order
    // with one number of 4 bytes per record. Frequencies above kDirect (few
    // records) or below 0 are sorted by a key each.
    constexpr int32_t kDirect = 1 << 16;
    std::vector<uint32_t> count(kDirect, 0);
    std::vector<uint64_t> high, low;
    for (size_t i = 0; i < n; ++i) {
      tick();
      const int32_t f = FCollocations[i]->Freq;
      if (f >= kDirect)
        high.push_back(freqKey(f, i));
      else if (f < 0)
        low.push_back(freqKey(f, i));
      else
        ++count[static_cast<size_t>(f)];
    }
    std::sort(high.begin(), high.end());
    std::sort(low.begin(), low.end());
    // order[k]: the place now of the record that goes to place k.
    std::vector<uint32_t> order(n);
    size_t at = 0;
    for (const uint64_t k : high) order[at++] = static_cast<uint32_t>(k);
    std::vector<size_t> next(kDirect);
    for (int32_t f = kDirect - 1; f >= 0; --f) {
      next[static_cast<size_t>(f)] = at;
      at += count[static_cast<size_t>(f)];
    }
    for (const uint64_t k : low) order[at++] = static_cast<uint32_t>(k);
    for (size_t i = 0; i < n; ++i) {
      tick();
      const int32_t f = FCollocations[i]->Freq;
      if (f >= 0 && f < kDirect) order[next[static_cast<size_t>(f)]++] = static_cast<uint32_t>(i);
    }
    // The records go to their places cycle by cycle, in the list itself; a
    // place done is marked by pointing at itself. No tick meanwhile: the
    // list is whole again only at the end.
    for (size_t k = 0; k < n; ++k) {
      if (order[k] == k) continue;
      TCollocationRecord* const first = FCollocations[k];
      size_t j = k;
      while (order[j] != k) {
        const size_t from = order[j];
        FCollocations[j] = FCollocations[from];
        order[j] = static_cast<uint32_t>(j);
        j = from;
      }
      FCollocations[j] = first;
      order[j] = static_cast<uint32_t>(j);
    }
    return;
  }

  const TSortKey first = makeKey(AFirstSort);
  const TSortKey second = makeKey(ASecondSort);
  if (second.Kind == csNone && !first.Rank.empty()) {
    // One key of ranks, which run from 0 without gaps: records go to their
    // places by counting, in list order within a rank, as the stable
    // comparison below would put them.
    const int64_t top = *std::max_element(first.Rank.begin(), first.Rank.end());
    std::vector<size_t> place(static_cast<size_t>(top) + 2, 0);
    for (const int64_t r : first.Rank) ++place[static_cast<size_t>(r) + 1];
    for (size_t r = 1; r < place.size(); ++r) place[r] += place[r - 1];
    std::vector<TCollocationRecord*> sorted(n);
    for (size_t i = 0; i < n; ++i)
      sorted[place[static_cast<size_t>(first.Rank[i])]++] = FCollocations[i];
    FCollocations = std::move(sorted);
    return;
  }

  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // Stable, so that records equal under both keys keep their list order.
  SortInPieces(
      order,
      [&](uint32_t a, uint32_t b) {
        int c = CompareCollocReccords(first, FCollocations, a, b);
        if (c == 0 && second.Kind != csNone) c = CompareCollocReccords(second, FCollocations, a, b);
        return c < 0;
      },
      true, ATick);
  std::vector<TCollocationRecord*> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = FCollocations[order[i]];
  FCollocations = std::move(sorted);
}

// ---- Removing records ----

void TCollocationList::DeleteIf(const std::function<bool(const TCollocationRecord&)>& ADrop) {
  CountPending();
  // The kept records move to the front in their order; the dropped ones
  // gather behind them.
  const size_t n = FCollocations.size();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!ADrop(*FCollocations[i])) std::swap(FCollocations[kept++], FCollocations[i]);
  }
  // Taking most records out of the table one by one costs more than filling
  // a new one with the others.
  const bool refill = FHashTable && n - kept > kept;
  for (size_t i = kept; i < n; ++i) {
    if (FHashTable && !refill) RemoveFromTable(FCollocations[i]);
    Discard(FCollocations[i]);
  }
  FCollocations.resize(kept);
  if (refill) DropHashTable();
  Compact();
  if (refill) AllocHashTable();
}

void TCollocationList::Delete(int Index) {
  TCollocationRecord& r = Rec(Index);
  if (FHashTable) RemoveFromTable(&r);
  Discard(&r);
  FCollocations.erase(FCollocations.begin() + Index);
  Compact();
}

void TCollocationList::Crop(int AMinFreq) {
  // Dropping first and then sorting the survivors stably gives the same list
  // as sorting everything and cutting the tail, at a fraction of the cost.
  DeleteIf([AMinFreq](const TCollocationRecord& r) { return r.Freq < AMinFreq; });
  SortRecords(csFreq, csNone);
}

void TCollocationList::Filter(int AMinFreq, double AMinScore, bool AUseScore) {
  DeleteIf([&](const TCollocationRecord& r) {
    return r.Freq < AMinFreq || (AUseScore && AMinScore - r.Score > kScoreTolerance);
  });
}

// ---- Scores ----

double TScoreOf(double O, double f1, double f2, double N) {
  if (N == 0 || O == 0) throw EZeroDivide();
  return (O - f1 * f2 / N) / std::sqrt(O);
}

double MutualInformationOf(double O, const double* f, int k, double N) {
  double c;
  if (k == 0) {
    if (N == 0) throw EZeroDivide();
    c = O / N;
  } else {
    if (f[0] == 0) throw EZeroDivide();
    c = O / f[0];
    for (int i = 1; i < k; ++i) {
      if (f[i] == 0) throw EZeroDivide();
      c = c / f[i] * N;
    }
  }
  // log2(0) is where the platform's arithmetic stopped with the same error.
  if (c == 0) throw EZeroDivide();
  return std::log2(c);
}

double LogL(double p, double n, double k) { return k * std::log(p) + (n - k) * std::log(1 - p); }

double LogLikelihoodOf(int64_t O, int64_t f1, int64_t f2, int64_t N) {
  if (N == 0 || f1 == 0 || N - f1 == 0) return kMissingLogLikelihood;
  const double p = double(f2) / double(N);
  const double p1 = double(O) / double(f1);
  const double p2 = double(f2 - O) / double(N - f1);
  auto inside = [](double x) { return x > 0 && x < 1; };
  if (!inside(p) || !inside(p1) || !inside(p2)) return kMissingLogLikelihood;
  const double n1 = double(f1), n2 = double(N - f1);
  const double k1 = double(O), k2 = double(f2 - O);
  const double ll = -2 * (LogL(p, n1, k1) + LogL(p, n2, k2) - LogL(p1, n1, k1) - LogL(p2, n2, k2));
  return std::isfinite(ll) ? ll : kMissingLogLikelihood;
}

double MutualInformation(const int32_t* AWords, const int32_t* ATags, int AFreq, int ASpan) {
  double f[kMaxCollocSpan];
  int k = 0;
  for (int i = 0; i < ASpan && i < kMaxCollocSpan; ++i) {
    if (AWords[i] < 0) continue;
    f[k++] = WordFrequency(AWords[i], ATags ? ATags[i] : -1);
  }
  return MutualInformationOf(AFreq, f, k, double(WordCount));
}

void TCollocationList::CalcTScore(TCollocationRecord& R) const {
  const int32_t* tags = R.Tags(FSpan);
  const double f1 = WordFrequency(R.Words()[0], tags ? tags[0] : -1);
  const double f2 = WordFrequency(R.Words()[1], tags ? tags[1] : -1);
  R.Score = TScoreOf(R.Freq, f1, f2, double(WordCount));
}

void TCollocationList::CalcMI(TCollocationRecord& R) const {
  R.Score = MutualInformation(R.Words(), R.Tags(FSpan), R.Freq, FSpan);
}

// The cost criterion is given to the records when the collocation tree adds
// them; there is nothing to compute here.
void TCollocationList::CalcCostCriterion(TCollocationRecord&) const {}

void TCollocationList::CalcLogLikelihood(TCollocationRecord& R) const {
  try {
    const int32_t* tags = R.Tags(FSpan);
    const int64_t f1 = WordFrequency(R.Words()[0], tags ? tags[0] : -1);
    const int64_t f2 = WordFrequency(R.Words()[1], tags ? tags[1] : -1);
    R.Score = LogLikelihoodOf(R.Freq, f1, f2, double(WordCount));
  } catch (const std::exception&) {
    // The score of this record does not exist; the others are unaffected.
    R.Score = kMissingLogLikelihood;
  }
}

void TCollocationList::CalcScore(TCollocScore AScoreType) {
  CountPending();
  FScoreType = AScoreType;
  if (FSpan > 2 && AScoreType != scMutualInformation) FScoreType = scNone;
  if (FSpan < 2 && FScoreType != scMutualInformation) FScoreType = scNone;
  void (TCollocationList::*calc)(TCollocationRecord&) const = nullptr;
  switch (FScoreType) {
    case scT_Score:
      calc = &TCollocationList::CalcTScore;
      break;
    case scMutualInformation:
      calc = &TCollocationList::CalcMI;
      break;
    case scCost_Criterion:
      calc = &TCollocationList::CalcCostCriterion;
      break;
    case scLog_Likehood:
      calc = &TCollocationList::CalcLogLikelihood;
      break;
    default:
      return;
  }
  for (auto& r : FCollocations) (this->*calc)(*r);
}

}  // namespace tessary
