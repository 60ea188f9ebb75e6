#include "colloc/CollocationList.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "platform/LargeMemory.h"
#include "platform/WorkerThreads.h"

namespace tessary {

namespace {

// Records Join merges as one part: enough that a part's start, found by a
// binary search in every share, costs nothing beside it.
constexpr size_t kJoinPartRecords = size_t{1} << 16;
size_t JoinPartRecords = kJoinPartRecords;

[[noreturn]] void RaiseIndexError(int AIndex) {
  throw ECollocListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

}  // namespace

using colloclist::ReserveMemory;
using colloclist::THashBucket;
using colloclist::TKeySketch;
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
  // The table names records by their place in FArena.
  if (!FJoinedArenas.empty()) MoveToNewArena({}, false, true);
  FSlotPool = std::make_unique<colloclist::TSlotPool>();
  FHashTable = std::make_unique<THashBucket[]>(size_t{FBucketMask} + 1);
  // A list filled by AddItem gets a table that knows its records.
  InsertAllIntoTable();
}

void TCollocationList::InsertAllIntoTable() {
  // While a part counts, the table holds its keys alone: of the records of
  // other parts none can be in it, of those counted before the parts began
  // the ones of this part.
  FArena->ForEachRef(
      FCollocations,
      [this](size_t AIndex) {
        return FParts == 1 || (AIndex < FBeforePartsCount && InPart(*FCollocations[AIndex]));
      },
      [this](size_t AIndex, uint32_t ARef) { InsertIntoTable(FCollocations[AIndex], ARef); });
}

void TCollocationList::DropHashTable() {
  // The pairs' counts go to their records, which are all the table knew.
  if (FPairs) SettlePairs(false);
  FHashTable.reset();
  FSlotPool.reset();
}

void TCollocationList::FreeHashTable() {
  // The table goes: the pairs' keys need not go into it first.
  if (FPairs) SettlePairs(false);
  CountPending();
  DropHashTable();
  FSketch.reset();
  FSketchMode = kNoSketch;
  if (FParts > 1) {
    MergePart();
    // The first windows' numbers held the place of the scores; a numbered
    // list keeps them for Join.
    if (!FNumbered) {
      for (TCollocationRecord* r : FCollocations) r->Score = 0;
    }
    FParts = 1;
    FPart = 0;
    FBeforePartsCount = 0;
    FBeforePartsOrder = 0;
  }
  platform::ReturnFreedMemory();
}

THashBucket* TCollocationList::BucketOf(const int32_t* AWords, const int32_t* ATags) const {
  if (!FHashTable) throw ECollocListError("TCollocationList: The list has no counting table.");
  return &FHashTable[CollocHash(AWords, ATags, FSpan) & FBucketMask];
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
    throw ECollocListError("TCollocationList: Invalid term place " + std::to_string(ATermStart) +
                           ".");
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
  TCollocationRecord* r = new (FArena->Allocate(RecordBytes(withTags), ARef)) TCollocationRecord;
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
  platform::AdviseHugePages(grown.data(), ACapacity * sizeof(void*));
  grown.assign(FCollocations.begin(), FCollocations.end());
  FCollocations.swap(grown);
}

void TCollocationList::Discard(const TCollocationRecord* ARecord) {
  FDiscardedBytes += RecordBytes(ARecord->HasTags);
}

size_t TCollocationList::ArenaBytes() const {
  size_t bytes = FArena->Bytes();
  for (const auto& a : FJoinedArenas) bytes += a->Bytes();
  return bytes;
}

void TCollocationList::Compact() {
  if (FDiscardedBytes * 2 <= ArenaBytes() || FDiscardedBytes < (1u << 20)) return;
  MoveToNewArena();
}

void TCollocationList::MoveToNewArena(const std::function<void()>& ATick, bool AAddObjects,
                                      bool ARaise) {
  auto arena = std::make_unique<TRecordArena>();
  const size_t n = FCollocations.size();
  // On huge pages from the start, as the list grown in NewRecord.
  std::vector<TCollocationRecord*> moved;
  moved.reserve(n);
  platform::AdviseHugePages(moved.data(), n * sizeof(void*));
  // Every record's new place first, in list order, by whether it has tags
  // (read on every core: the records of a sorted list lie all over memory);
  // then the copies, on every core.
  std::vector<uint8_t> tagged(n);
  platform::ForEachRange(n, size_t{1} << 16, [&](size_t AFrom, size_t ATo) {
    for (size_t i = AFrom; i < ATo; ++i) tagged[i] = FCollocations[i]->HasTags;
  });
  try {
    for (size_t i = 0; i < n; ++i) {
      const size_t bytes = RecordBytes(tagged[i]);
      // As RecordBytes counts it once FWithObjects is set.
      const size_t room = AAddObjects ? WithObjectRoom(bytes) : bytes;
      uint32_t ref = 0;
      moved.push_back(static_cast<TCollocationRecord*>(arena->Allocate(room, ref)));
    }
  } catch (const ENotEnoughMemory&) {
    // Neither giving space back nor the order in memory is worth failing
    // for: the records stay where they are.
    if (AAddObjects || ARaise) throw;
    return;
  }
  platform::ForEachRange(
      n, size_t{1} << 16,
      [&](size_t AFrom, size_t ATo) {
        for (size_t i = AFrom; i < ATo; ++i) {
          // The records of a sorted list lie all over the old arena: the
          // loads of those a few places ahead overlap this copy.
          if (i + 16 < ATo) __builtin_prefetch(FCollocations[i + 16]);
          const TCollocationRecord* r = FCollocations[i];
          const size_t bytes = RecordBytes(r->HasTags);
          const size_t room = AAddObjects ? WithObjectRoom(bytes) : bytes;
          std::memcpy(moved[i], r, bytes);
          std::memset(reinterpret_cast<std::byte*>(moved[i]) + bytes, 0, room - bytes);
        }
      },
      ATick);
  if (AAddObjects) FWithObjects = true;
  FCollocations = std::move(moved);
  FArena = std::move(arena);
  FJoinedArenas.clear();
  FDiscardedBytes = 0;
  if (FHashTable) {
    DropHashTable();
    AllocHashTable();
  }
  platform::ReturnFreedMemory();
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
  std::vector<TCollocationRecord*> part(
      FCollocations.begin() + static_cast<std::ptrdiff_t>(FPartFrom), FCollocations.end());
  size_t before = FPartFrom, left = part.size(), to = n;
  while (left > 0) {
    if (before > 0 && FCollocations[before - 1]->Score > part[left - 1]->Score)
      FCollocations[--to] = FCollocations[--before];
    else
      FCollocations[--to] = part[--left];
  }
  FPartFrom = n;
}

std::unique_ptr<TCollocationList> TCollocationList::Join(
    std::vector<std::unique_ptr<TCollocationList>>& AShares) {
  if (AShares.empty()) throw ECollocListError("TCollocationList: There are no shares to join.");
  auto joined = std::unique_ptr<TCollocationList>(
      new TCollocationList(AShares.front()->FSpan, false, scNone));
  // The generation of the file each share counted last; a record found in
  // it counts as found in the joined list's last file too.
  for (auto& share : AShares) {
    if (!share->FNumbered || share->FSpan != joined->FSpan) {
      throw ECollocListError("TCollocationList: Only numbered lists of one span can be joined.");
    }
  }
  // Each share merges the records of its parts, on the cores at once (the
  // room that takes is that of one part of a share).
  platform::ForEachRange(AShares.size(), 1, [&](size_t AFrom, size_t ATo) {
    // The caller gives back what the shares freed (see
    // platform::TKeepFreedMemory).
    const platform::TKeepFreedMemory keep;
    for (size_t k = AFrom; k < ATo; ++k) AShares[k]->FreeHashTable();
  });
  size_t total = 0;
  for (auto& share : AShares) {
    // The joined list holds every share's records: the room the shares kept
    // for more goes first, one share at a time.
    share->FCollocations.shrink_to_fit();
    total += share->FCollocations.size();
  }
  joined->GrowRecordList(total);
  const uint16_t generation = AShares.front()->FGeneration;
  joined->FGeneration = generation;
  // Each share's records are in the order of their first windows: the runs
  // merge by those numbers (in Score), which no two records share. The
  // numbers are cut into parts at the places of the largest share's records
  // at even steps (the shares hold keys by hash, so alike); each part merges
  // its runs into its own place of the joined list, on the cores at once.
  const size_t shares = AShares.size();
  auto order = [](const TCollocationRecord* r) { return r->Score; };
  const std::vector<TCollocationRecord*>& largest =
      std::max_element(AShares.begin(), AShares.end(), [](const auto& a, const auto& b) {
        return a->FCollocations.size() < b->FCollocations.size();
      })->get()->FCollocations;
  const size_t parts =
      std::max<size_t>(1, std::min(total / JoinPartRecords, largest.size()));
  // starts[p * shares + k]: where part p begins in share k; part `parts`
  // begins at each share's end.
  std::vector<size_t> starts((parts + 1) * shares, 0);
  for (size_t p = 1; p <= parts; ++p) {
    for (size_t k = 0; k < shares; ++k) {
      const std::vector<TCollocationRecord*>& run = AShares[k]->FCollocations;
      if (p == parts) {
        starts[p * shares + k] = run.size();
        continue;
      }
      const double bound = order(largest[p * largest.size() / parts]);
      starts[p * shares + k] = size_t(
          std::lower_bound(run.begin(), run.end(), bound,
                           [&](const TCollocationRecord* r, double o) { return order(r) < o; }) -
          run.begin());
    }
  }
  joined->FCollocations.resize(total);
  TCollocationRecord** out = joined->FCollocations.data();
  platform::ForEachRange(parts, 1, [&](size_t AFrom, size_t ATo) {
    struct THead {
      double Order;
      size_t Share;
    };
    auto later = [](const THead& a, const THead& b) { return a.Order > b.Order; };
    std::vector<THead> heads;
    std::vector<size_t> next(shares), stop(shares);
    for (size_t p = AFrom; p < ATo; ++p) {
      size_t at = 0;
      heads.clear();
      for (size_t k = 0; k < shares; ++k) {
        next[k] = starts[p * shares + k];
        stop[k] = starts[(p + 1) * shares + k];
        at += next[k];
        if (next[k] < stop[k]) heads.push_back({order(AShares[k]->FCollocations[next[k]]), k});
      }
      std::make_heap(heads.begin(), heads.end(), later);
      while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        const size_t k = heads.back().Share;
        const TCollocationList& share = *AShares[k];
        TCollocationRecord* r = share.FCollocations[next[k]++];
        r->Score = 0;
        r->FoundGeneration = r->FoundGeneration == share.FGeneration ? generation : 0;
        out[at++] = r;
        if (next[k] < stop[k]) {
          heads.back().Order = order(share.FCollocations[next[k]]);
          std::push_heap(heads.begin(), heads.end(), later);
        } else {
          heads.pop_back();
        }
      }
    }
  });
  for (auto& share : AShares) {
    joined->FJoinedArenas.push_back(std::move(share->FArena));
    for (auto& a : share->FJoinedArenas) joined->FJoinedArenas.push_back(std::move(a));
    share->FJoinedArenas.clear();
    share->FArena = std::make_unique<TRecordArena>();
    joined->FDiscardedBytes += share->FDiscardedBytes;
    share->FDiscardedBytes = 0;
    share->FCollocations = {};
  }
  return joined;
}

void TCollocationList::CheckPart(uint32_t APart, uint32_t AParts) const {
  if (!FHashTable) throw ECollocListError("TCollocationList: The list has no counting table.");
  constexpr uint32_t kMaxParts = 256;  // the hash bits from kPartShift up to the sketch's cells
  if (AParts == 0 || AParts > kMaxParts || (AParts & (AParts - 1)) != 0 || APart >= AParts ||
      (FParts > 1 && AParts != FParts)) {
    throw ECollocListError("TCollocationList: Invalid part " + std::to_string(APart) + " of " +
                           std::to_string(AParts) + ".");
  }
}

void TCollocationList::BeginPart(uint32_t APart, uint32_t AParts) {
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
      const size_t counted = FCollocations.size() - FBeforePartsCount;
      GrowRecordList(FCollocations.size() + counted * (AParts - APart) / APart * 11 / 10);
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
      // The records counted so far: a numbered list's keep the numbers of
      // their first windows, which come before every window of the parts.
      FBeforePartsCount = FCollocations.size();
      FBeforePartsOrder = FNumbered && !FCollocations.empty() ? FCollocations.back()->Score : 0;
    }
    FPart = APart;
    FParts = AParts;
    // The table keeps only the records of this part.
    DropHashTable();
    AllocHashTable();
  }
}

void TCollocationList::PrecountKeys(uint64_t AExpectedKeys, uint32_t APart, uint32_t AParts) {
  CheckPart(APart, AParts);
  if (FNumbered && AParts > 1 && APart == 0 && !FCollocations.empty()) {
    throw ECollocListError("TCollocationList: Invalid part " + std::to_string(APart) + " of " +
                           std::to_string(AParts) + ".");
  }
  BeginPart(APart, AParts);
  // Marks take a bit for each window; in parts, where each part's sketch
  // is small, they are not worth that memory.
  FSketch = std::make_unique<TKeySketch>(AExpectedKeys, AParts == 1 ? AExpectedKeys : 0);
  FSketchMode = kSketching;
  FNoteSerial = 0;
}

void TCollocationList::CountPart(uint32_t APart, uint32_t AParts) {
  CheckPart(APart, AParts);
  BeginPart(APart, AParts);
  FSerial = 0;
  // Each part goes on with the file the parts began in (see BeginPart).
  if (FParts > 1) FGeneration = 1;
  FSketchMode = kFiltering;
  FSketchMin = 0;
  if (!FFilterKeys) FFilterKeys = std::make_unique<int32_t[]>(size_t{kQueued} * 2 * FSpan);
}

void TCollocationList::NoteKey(const int32_t* AWords, const int32_t* ATags) {
  NoteHashedKey(AWords, ATags, KeyHash64(AWords, ATags, FSpan));
}

void TCollocationList::NoteHashedKey(const int32_t*, const int32_t*, uint64_t AHash64) {
  if (FSketchMode != kSketching) {
    throw ECollocListError("TCollocationList: The keys are not being counted.");
  }
  // Numbered as AddRepeated numbers the windows of the second pass.
  const uint64_t serial = FNoteSerial++;
  if (FParts > 1 && !InPart(AHash64)) return;
  FSketch->Add(AHash64, serial);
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
      return FParts == 1 || (r.Score <= FBeforePartsOrder && InPart(r));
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
  // The second pass asks the sketch only whether a key reached that.
  FSketch->KeepReached(FSketchMin);
  if (!FFilterKeys) FFilterKeys = std::make_unique<int32_t[]>(size_t{kQueued} * 2 * FSpan);
}

void TCollocationList::AddRepeated(const int32_t* AWords, const int32_t* ATags, int ATermStart,
                                   const int32_t* AMatchMask) {
  // Every window has its number, in whichever part it counts.
  const uint64_t serial = FSerial++;
  FilterWindow(AWords, ATags, ATermStart, AMatchMask, KeyHash64(AWords, ATags, FSpan), serial,
               serial);
}

void TCollocationList::AddRepeatedNumbered(const int32_t* AWords, const int32_t* ATags,
                                           uint64_t AHash64, uint64_t AOrder) {
  const uint64_t serial = FSerial++;
  FilterWindow(AWords, ATags, 0, nullptr, AHash64, serial, AOrder);
}

void TCollocationList::FilterWindow(const int32_t* AWords, const int32_t* ATags, int ATermStart,
                                    const int32_t* AMatchMask, uint64_t AHash64, uint64_t ASerial,
                                    uint64_t AOrder) {
  if (FSketchMode != kFiltering) {
    throw ECollocListError("TCollocationList: The keys were not counted first.");
  }
  CheckTermStart(ATermStart);
  const uint64_t serial = ASerial;
  const uint64_t hash = AHash64;
  if (FParts > 1 && !InPart(hash)) return;
  if (!FSketch) {
    // Counting a part of the keys, every one of them.
    AddWindow(AWords, ATags, ATermStart, MaskBits(AMatchMask, FSpan), AOrder,
              colloclist::FoldKeyHash(hash));
    return;
  }
  if (FFilterCount == kQueued) FilterOldest();
  const uint32_t at = (FFilterFirst + FFilterCount) % kQueued;
  int32_t* key = &FFilterKeys[size_t{at} * 2 * FSpan];
  std::copy_n(AWords, FSpan, key);
  if (ATags) std::copy_n(ATags, FSpan, key + FSpan);
  FFilterTags[at] = ATags != nullptr;
  FFilterTermStarts[at] = ATermStart;
  FFilterMasks[at] = MaskBits(AMatchMask, FSpan);
  FFilterSerials[at] = serial;
  FFilterOrders[at] = AOrder;
  FFilterHashes[at] = hash;
  if (!MarkedRepeat(serial)) FSketch->Prefetch(hash);
  ++FFilterCount;
}

void TCollocationList::FilterOldest() {
  const uint32_t at = FFilterFirst;
  FFilterFirst = (FFilterFirst + 1) % kQueued;
  --FFilterCount;
  if (!MarkedRepeat(FFilterSerials[at]) && !FSketch->Reaches(FFilterHashes[at]))
    return;
  const int32_t* key = &FFilterKeys[size_t{at} * 2 * FSpan];
  try {
    AddWindow(key, FFilterTags[at] ? key + FSpan : nullptr, FFilterTermStarts[at], FFilterMasks[at],
              FFilterOrders[at], colloclist::FoldKeyHash(FFilterHashes[at]));
  } catch (...) {
    // As in CountOldest: the windows still waiting go with the failing one.
    FFilterCount = 0;
    throw;
  }
}

void TCollocationList::CountAll() {
  if (FPairs) SettlePairs(true);
  while (FFilterCount != 0) FilterOldest();
  while (FPendingCount != 0) CountOldest();
}

uint64_t TCollocationList::MemoryBytes() const {
  // A bucket's slots are between three eighths and three quarters full.
  // The table of pairs holds the records' keys in place of the slots.
  return ArenaBytes() + FCollocations.capacity() * sizeof(void*) +
         (FPairs ? FPairs->Bytes() : FCollocations.size() * 2 * sizeof(colloclist::TSlot)) +
         (FHashTable ? (size_t{FBucketMask} + 1) * sizeof(THashBucket) : 0);
}

void TCollocationList::Add(const int32_t* AWords, const int32_t* ATags, int ATermStart,
                           const int32_t* MatchMask) {
  CheckTermStart(ATermStart);
  if (FParts > 1) {
    throw ECollocListError("TCollocationList: A count in parts takes its windows by AddRepeated.");
  }
  AddWindow(AWords, ATags, ATermStart, MaskBits(MatchMask, FSpan), 0,
            KeyHash(AWords, ATags, FSpan));
}

void TCollocationList::NumberWindows() { FNumbered = true; }

void TCollocationList::ShareTable(uint32_t AShares) {
  CountPending();
  if (!FCollocations.empty() || AShares == 0) {
    throw ECollocListError("TCollocationList: Only an empty list can count a share of the keys.");
  }
  // A share's table keeps at least 32,768 buckets: with fewer, the buckets
  // of a large share grow into arrays whose spare room takes more than the
  // smaller table saves (measured on 8 shares: n-grams of 20 million words
  // took 1.2 times the memory of one list with 16,384, 1.16 times with
  // 32,768 or 65,536).
  constexpr uint32_t kFewest = 32768;
  FBucketMask = std::max(kFewest, uint32_t{kHashSize} / std::bit_floor(AShares)) - 1;
  if (FHashTable) {
    DropHashTable();
    AllocHashTable();
  }
}

void TCollocationList::AddNumbered(const int32_t* AWords, const int32_t* ATags, uint64_t AHash64,
                                   uint64_t AOrder) {
  if (FParts > 1) {
    throw ECollocListError("TCollocationList: A count in parts takes its windows by AddRepeated.");
  }
  if (FSpan == 2 && !ATags && colloclist::TPairTable::Fits(AWords)) {
    // A list that has counted nothing else yet counts its pairs in a table
    // of their own.
    if (!FPairs && FHashTable && FCollocations.empty() && FPendingCount == 0 && FFilterCount == 0 &&
        FSketchMode == kNoSketch) {
      FPairs = std::make_unique<colloclist::TPairTable>();
    }
    // Keys enough to fill it go on in the general table.
    if (FPairs && FPairs->Full(kPairsQueued + 1)) SettlePairs(true);
    if (FPairs) {
      AddPair(AWords, AHash64, AOrder);
      return;
    }
  } else if (FPairs) {
    SettlePairs(true);
  }
  AddWindow(AWords, ATags, 0, 0, AOrder, colloclist::FoldKeyHash(AHash64));
}

void TCollocationList::AddPair(const int32_t* AWords, uint64_t AHash64, uint64_t AOrder) {
  if (FPairCount == kPairsQueued) CountOldestPair();
  TQueuedPair& p = FPairQueue[(FPairFirst + FPairCount) % kPairsQueued];
  p.Key = colloclist::TPairTable::KeyOf(AWords);
  p.Order = AOrder;
  p.Hash = colloclist::FoldKeyHash(AHash64);
  FPairs->Prefetch(p.Hash);
  ++FPairCount;
}

void TCollocationList::CountOldestPair() {
  const TQueuedPair p = FPairQueue[FPairFirst];
  // Taken off first, as in CountOldest.
  FPairFirst = (FPairFirst + 1) % kPairsQueued;
  --FPairCount;
  colloclist::TPairTable::TEntry* e = FPairs->Find(p.Key, p.Hash);
  const uint64_t keyNow = p.Key | FGeneration;
  if (e->Freq != 0) {
    ++e->Freq;
    if (e->Key != keyNow) {
      e->Key = keyNow;
      ++e->Files;
    }
    return;
  }
  try {
    // The table grows before the record is made, and its entries move.
    FPairs->MakeRoom();
    e = FPairs->Find(p.Key, p.Hash);
    const int32_t words[2] = {colloclist::TPairTable::Word(p.Key, 0),
                              colloclist::TPairTable::Word(p.Key, 1)};
    uint32_t ref = 0;
    // Room first: a record is never left without its reference.
    if (FPairRefs.size() == FPairRefs.capacity()) FPairRefs.reserve(2 * FPairRefs.size() + 1024);
    TCollocationRecord* r = NewRecord(words, nullptr, ref);
    FPairRefs.push_back(ref);
    r->Freq = 1;
    r->FoundGeneration = FGeneration;
    r->FoundInFiles = 1;
    if (FParts > 1 || FNumbered) r->Score = static_cast<double>(p.Order + 1);
    *e = colloclist::TPairTable::TEntry{keyNow, 1, 1};
    FPairs->Added();
  } catch (...) {
    // As in CountOldest: the windows still waiting go with the failing one.
    FPairCount = 0;
    throw;
  }
}

void TCollocationList::SettlePairs(bool AIntoTable) {
  CountQueuedPairs();
  // Every record is a pair's, found by its key.
  for (TCollocationRecord* r : FCollocations) {
    const int32_t* words = r->Words();
    const colloclist::TPairTable::TEntry* e =
        FPairs->Find(colloclist::TPairTable::KeyOf(words),
                     colloclist::FoldKeyHash(KeyHash64(words, nullptr, 2)));
    r->Freq = static_cast<int32_t>(e->Freq);
    r->FoundInFiles = static_cast<int32_t>(e->Files);
    r->FoundGeneration = static_cast<uint16_t>(e->Key & colloclist::TPairTable::kGenerationBits);
  }
  FPairs.reset();
  std::vector<uint32_t> refs = std::move(FPairRefs);
  FPairRefs = {};
  // Every record is a pair's: none is in the table yet.
  if (AIntoTable && FHashTable) {
    for (size_t i = 0; i < refs.size(); ++i) InsertIntoTable(FCollocations[i], refs[i]);
  }
}

void TCollocationList::AddWindow(const int32_t* AWords, const int32_t* ATags, int ATermStart,
                                 uint32_t AMatchMask, uint64_t AOrder, uint32_t AKeyHash) {
  if (!FHashTable) throw ECollocListError("TCollocationList: The list has no counting table.");
  if (FPendingCount == kQueued) CountOldest();
  const uint32_t at = (FPendingFirst + FPendingCount) % kQueued;
  TQueuedWindow& w = FQueue[at];
  int32_t* key = &FQueuedKeys[size_t{at} * 2 * FSpan];
  std::copy_n(AWords, FSpan, key);
  if (ATags) std::copy_n(ATags, FSpan, key + FSpan);
  w.HasTags = ATags != nullptr;
  w.Bucket = CollocHash(AWords, ATags, FSpan) & FBucketMask;
  w.Hash = AKeyHash;
  w.TermStart = ATermStart;
  w.MatchMask = AMatchMask;
  w.Order = AOrder;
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
                w.Order);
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
                                   uint64_t AOrder) {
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
  if (FParts > 1 || FNumbered) r->Score = static_cast<double>(AOrder + 1);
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
  // The waiting windows belong to the file that ends here; the pairs go on
  // being counted in their table until the numbers come round.
  if (FPairs) {
    CountQueuedPairs();
    if (FGeneration != UINT16_MAX) {
      ++FGeneration;
      return;
    }
  }
  CountPending();
  if (++FGeneration == 0) {
    // After 65,535 files the numbers would come round again: clear them
    // once. In a count in parts the records counted before the parts began
    // keep theirs until their part comes (see PrecountKeys).
    for (TCollocationRecord* r : FCollocations) {
      if (FParts > 1 && r->Score <= FBeforePartsOrder && !InPart(*r)) continue;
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

std::u16string TCollocationList::GetCollocation(int AInd) const {
  std::u16string s;
  colloclist::AppendRowText(Rec(AInd), FSpan, colloclist::AppendTokenText, s);
  return s;
}

std::u16string TCollocationList::CollocationTagsText(int AInd) const {
  std::u16string s;
  colloclist::AppendTagsText(Rec(AInd), FSpan, colloclist::AppendTokenText, s);
  return s;
}

// ---- Sorting ----

void TCollocationList::Sort(TCollocListSort AFirstSort, TCollocListSort ASecondSort,
                            const std::function<void()>& ATick) {
  SortRecords(AFirstSort, ASecondSort, ATick);
  MoveAfterSort(ATick);
}

void TCollocationList::MoveAfterSort(const std::function<void()>& ATick) {
  // Records put in the new order in memory: the saves, copies and sorts that
  // read a big list row by row then read its memory from start to end
  // instead of jumping about it. A list that counts keeps its records where
  // its table finds them. The copy needs the records' memory twice at once:
  // a list whose records take more than kMoveAfterSortBytes stays where it
  // is, since the copy would raise the peak of its extraction by all of its
  // records' memory, for reads that are only somewhat faster.
  if (FHashTable || FCollocations.size() < 2 || ArenaBytes() > kMoveAfterSortBytes) return;
  // What the sort took is given back first, so that the copy does not come
  // on top of it.
  platform::ReturnFreedMemory();
  MoveToNewArena(ATick);
}

bool TCollocationList::SortUnlessStopped(TCollocListSort AFirstSort, TCollocListSort ASecondSort,
                                         const std::function<bool()>& AGoOn) {
  CountPending();
  // The new order is made beside the old one, which the list keeps until the
  // new one is whole: a stop leaves it as it was.
  struct TStopped {};
  try {
    colloclist::SortByKeys(FCollocations, FSpan, AFirstSort, ASecondSort, [&AGoOn] {
      if (!AGoOn()) throw TStopped();
    });
  } catch (const TStopped&) {
    return false;
  }
  FFirstSort = AFirstSort;
  FSecondSort = ASecondSort;
  MoveAfterSort();
  return true;
}

void TCollocationList::SortRecords(TCollocListSort AFirstSort, TCollocListSort ASecondSort,
                                   const std::function<void()>& ATick) {
  CountPending();
  FFirstSort = AFirstSort;
  FSecondSort = ASecondSort;
  colloclist::SortByKeys(FCollocations, FSpan, AFirstSort, ASecondSort, ATick);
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
  // What the dropped records and the sort took goes back before the list's
  // next work (its scores, its first sort) takes memory of its own.
  platform::ReturnFreedMemory();
}

void TCollocationList::Filter(int AMinFreq, double AMinScore, bool AUseScore) {
  DeleteIf([&](const TCollocationRecord& r) {
    return r.Freq < AMinFreq || (AUseScore && AMinScore - r.Score > colloclist::kScoreTolerance);
  });
}

// ---- Scores ----

void TCollocationList::CalcScore(TCollocScore AScoreType) {
  CountPending();
  FScoreType = AScoreType;
  if (FSpan > 2 && AScoreType != scMutualInformation) FScoreType = scNone;
  if (FSpan < 2 && FScoreType != scMutualInformation) FScoreType = scNone;
  colloclist::ScoreRecords(FCollocations, FSpan, FScoreType);
}

void SetJoinPartRecords(size_t ARecords) {
  JoinPartRecords = ARecords ? ARecords : kJoinPartRecords;
}

}  // namespace tessary
