// The collocation list: the result of every extraction. While an extraction
// runs it counts sequences of token IDs through a 65,536-bucket table; then the
// table is dropped and the list is cropped, filtered, scored and sorted.
//
// A record holds Span word IDs (-1 ends a shorter sequence, -2 is the slot of a
// phrase frame) and, when it carries tags, Span tag IDs (-1 = no tag). Lists of
// millions of records are normal, so a record is the fixed fields followed by
// its ID arrays in one arena of the list, and the match mask is a bit set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/EError.h"
#include "settings/Types.h"

namespace tessary {

// Raised by the list's accessors for an index outside 0..Count-1.
class ECollocListError : public EError {
 public:
  using EError::EError;
};

// A score that divides by zero (a word frequency of 0, an empty corpus).
class EZeroDivide : public EError {
 public:
  EZeroDivide() : EError("Floating point division by zero") {}
};

// Raised when a list would need more memory than the machine can spare; the
// list is left as it was before the failing step.
class ENotEnoughMemory : public EError {
 public:
  ENotEnoughMemory()
      : EError(
            "not enough memory to build this list; raise the minimum frequency or use a smaller "
            "corpus") {}
};

// The most negative finite double: the log-likelihood of a pair for which it
// does not exist (shown "N/A").
inline constexpr double kMissingLogLikelihood = -1.7976931348623157e308;

// Longest sequence a list can hold (the extractions use 2..12).
inline constexpr int kMaxCollocSpan = 32;

struct TCollocationRecord {
  double Score = 0;
  int32_t FoundInFiles = 0;
  // The fields a count touches sit last, next to the words, so that a count
  // mostly reads one cache line.
  int32_t Freq = 0;
  uint32_t MatchMask = 0;  // bit i set: window place i matched a pattern term
  // The record was counted in the file being scanned when this equals the
  // list's file generation (see TCollocationList::ResetFoundThisFile).
  uint16_t FoundGeneration = 0;
  int8_t TermStart = 0;  // a place of the window: below kMaxCollocSpan
  bool HasTags = false;

  // The ID arrays follow the record in the same block of memory (and after
  // them the record's object, in a list that holds objects: see
  // TCollocationList::SetObject).
  int32_t* Words() { return reinterpret_cast<int32_t*>(this + 1); }
  const int32_t* Words() const { return reinterpret_cast<const int32_t*>(this + 1); }
  // Span entries after the words; nullptr for a record without tags.
  int32_t* Tags(int span) { return HasTags ? Words() + span : nullptr; }
  const int32_t* Tags(int span) const { return HasTags ? Words() + span : nullptr; }
};
// Lists of tens of millions of records are normal: every byte of the fixed
// part counts.
static_assert(sizeof(TCollocationRecord) == 24);
static_assert(alignof(TCollocationRecord) == 8);
static_assert(sizeof(TCollocationRecord) % alignof(int32_t) == 0);
static_assert(std::is_trivially_copyable_v<TCollocationRecord>);

using PCollocationRecord = TCollocationRecord*;

namespace colloclist {

// Before the lists take a large piece of memory they ask for it here, so that
// a list too large for the machine ends with ENotEnoughMemory instead of the
// system stopping the program when it runs out: the memory the system has
// available must exceed ABytes by a reserve for the smaller allocations
// between two asks. Held is the memory the lists keep while they live.
void ReserveMemory(uint64_t ABytes);
void AddHeldMemory(int64_t ABytes);
// Makes the lists act as if the machine could spare them no more than ABytes
// in all; 0 lifts the limit.
void SetMemoryLimit(uint64_t ABytes);
// Lists of at least ARecords records sort by frequency alone (a crop) with a
// counting sort that needs 4 bytes per record, smaller ones with a radix sort
// of keys of 8 bytes (16 bytes per record while it runs), which is faster; 0
// sets the usual size again.
void SetCountingSortFrom(size_t ARecords);

// The list's records, allocated in large blocks: a record carries no
// allocation overhead of its own, and a 32-bit reference names it. Space of
// removed records is given back by copying the survivors to a new arena
// (TCollocationList::Compact).
class TRecordArena {
 public:
  TRecordArena() = default;
  TRecordArena(const TRecordArena&) = delete;
  TRecordArena& operator=(const TRecordArena&) = delete;
  ~TRecordArena();
  // Room for ABytes; ARef receives the reference of the place (never 0).
  void* Allocate(size_t ABytes, uint32_t& ARef);
  TCollocationRecord* At(uint32_t ARef) const {
    const uint32_t unit = ARef - 1;
    return reinterpret_cast<TCollocationRecord*>(FBlocks[unit >> kUnitsPerBlockBits].get() +
                                                 (size_t{unit & kUnitMask} << kUnitBits));
  }
  // The references of records of this arena, in the same order.
  std::vector<uint32_t> RefsOf(const std::vector<TCollocationRecord*>& ARecords) const;
  size_t Bytes() const { return FBytes; }

 private:
  // Records are placed on 8-byte units; a reference is the unit's number + 1.
  static constexpr unsigned kUnitBits = 3;
  // 2 MB: the size of a huge page (see NewBlock).
  static constexpr unsigned kBlockBits = 21;
  static constexpr size_t kBlockSize = size_t{1} << kBlockBits;
  static constexpr unsigned kUnitsPerBlockBits = kBlockBits - kUnitBits;
  static constexpr uint32_t kUnitMask = (1u << kUnitsPerBlockBits) - 1;
  static constexpr size_t kMaxBlocks = size_t{1} << (32 - kUnitsPerBlockBits);
  static_assert(alignof(TCollocationRecord) == 1u << kUnitBits);

  struct TBlockRelease {
    void operator()(std::byte* ABlock) const noexcept;
  };
  using TBlock = std::unique_ptr<std::byte[], TBlockRelease>;
  static TBlock NewBlock();

  std::vector<TBlock> FBlocks;
  size_t FUsed = kBlockSize;  // bytes used in the last block
  size_t FBytes = 0;          // bytes handed out
};

// One place of a bucket: the key's hash beside the record's reference (0:
// empty), so that a probe compares hashes before it reads any record.
struct TSlot {
  uint32_t Hash;
  uint32_t Ref;
};

// The slot arrays of the counting table's buckets: arrays of a power-of-two
// number of slots, cut from large blocks of memory. The heap would place the
// many small arrays of a large count on pages of its own, and on this kind of
// machine the first touch of each such page costs as much as counting a few
// hundred windows; blocks of 2 MB may be huge pages (one fault for 512). An
// array given back waits for the next array of its size. Every block is asked
// for (ReserveMemory), like the list of records, and kept until the pool goes.
class TSlotPool {
 public:
  TSlotPool() = default;
  TSlotPool(const TSlotPool&) = delete;
  TSlotPool& operator=(const TSlotPool&) = delete;
  ~TSlotPool();
  // ACapacity empty slots; ACapacity a power of two.
  TSlot* Allocate(uint32_t ACapacity);
  void Free(TSlot* ASlots, uint32_t ACapacity) noexcept;

 private:
  struct TFreeArray {
    TFreeArray* Next;
  };
  // Arrays above this many bytes get a mapping of their own.
  static constexpr size_t kLargeBytes = size_t{1} << 20;
  static constexpr size_t kBlockBytes = size_t{2} << 20;
  void NewBlock(size_t AAtLeast);
  void FreeRange(std::byte* AFrom, size_t ABytes) noexcept;

  TFreeArray* FFree[32] = {};  // by log2 of the array's bytes
  std::vector<std::pair<std::byte*, size_t>> FMappings;  // blocks and large arrays
  std::byte* FNext = nullptr;
  size_t FLeft = 0;  // bytes free after FNext in the current block
  size_t FBlockBytes = size_t{64} << 10;  // of the next block
};

// One bucket of the counting table: a small open-addressing table of the
// records whose keys fall into the bucket, found by a second, strong hash of
// the key (KeyHash), so that counting costs a constant number of look-ups
// however many keys share the bucket. Its slots live in the table's pool.
class THashBucket {
 public:
  // The record with this key, nullptr when there is none. A key with tags
  // finds only a record with tags, a key without them only one without.
  TCollocationRecord* Find(const int32_t* AWords, const int32_t* ATags, int ASpan,
                           uint32_t AKeyHash, const TRecordArena& AArena) const;
  void Insert(uint32_t ARef, uint32_t AKeyHash, TSlotPool& APool);
  void Remove(const TCollocationRecord* ARecord, uint32_t AKeyHash, const TRecordArena& AArena,
              TSlotPool& APool);
  // For a look-up of this key soon: fetch the slots it will probe; once they
  // are there, the record they name first for the key's hash (or nullptr).
  void PrefetchSlots(uint32_t AKeyHash) const;
  const TCollocationRecord* Probable(uint32_t AKeyHash, const TRecordArena& AArena) const;

 private:
  void Grow(TSlotPool& APool);

  TSlot* FSlots = nullptr;  // in the pool
  uint32_t FMask = 0;       // capacity - 1
  uint32_t FCount = 0;
};

// At least how often each key was added, saturating at 3, in 2-bit cells:
// a small fraction of the memory of exact counts. A key's three cells share
// one 64-byte line, so that a count costs one cache miss, and a count raises
// only the lowest of them, so that other keys seldom raise all three. A key's
// estimate is never below its true count (capped at 3); it is above it only
// when other keys happened to fill all its cells.
//
// The sketch can also keep one bit for each of the first AMarkedAdds adds,
// numbered from 0 in the order they come: set when the key's estimate was at
// least 1 before that add, so that the add is at least the key's second. A
// second pass over the same adds then knows those keys reach an estimate of 2
// by reading the bits in order, without looking up the sketch's line.
class TKeySketch {
 public:
  static constexpr int kMaxEstimate = 3;
  // The estimate a marked add's key reaches at least.
  static constexpr int kMarkedEstimate = 2;
  static constexpr uint64_t kUnnumbered = ~uint64_t{0};
  // About four cells for each of AExpectedKeys keys.
  explicit TKeySketch(uint64_t AExpectedKeys, uint64_t AMarkedAdds = 0);
  // The memory a sketch of AExpectedKeys keys takes.
  static uint64_t BytesFor(uint64_t AExpectedKeys);
  ~TKeySketch();
  TKeySketch(const TKeySketch&) = delete;
  TKeySketch& operator=(const TKeySketch&) = delete;
  // AHash: the key's KeyHash64; ANumber: the add's number for its mark. The
  // count may wait in a short queue while its line is fetched; Estimate,
  // Flush and Repeated count what waits first.
  void Add(uint64_t AHash, uint64_t ANumber = kUnnumbered);
  int Estimate(uint64_t AHash);
  // Add ANumber was marked (false past the marked adds).
  bool Repeated(uint64_t ANumber) {
    if (FQueueCount != 0) Flush();
    return ANumber < FMarkedAdds && ((FMarks[ANumber >> 6] >> (ANumber & 63)) & 1u);
  }
  void Prefetch(uint64_t AHash) const { __builtin_prefetch(&FLines[LineOf(AHash)]); }
  void Flush();
  // Raises the key's estimate to the cap.
  void Saturate(uint64_t AHash);
  size_t Bytes() const { return FLineCount * sizeof(TLine) + MarkBytes(FMarkedAdds); }

 private:
  struct alignas(64) TLine {
    uint64_t Cells[8];
  };
  size_t LineOf(uint64_t AHash) const { return static_cast<size_t>(AHash & FLineMask); }
  static size_t MarkBytes(uint64_t AAdds) { return (AAdds + 63) / 64 * sizeof(uint64_t); }
  void Count(uint64_t AHash, uint64_t ANumber);

  static constexpr uint32_t kQueued = 16;  // a power of two
  // Gives back memory of MapLarge, the lines' or the marks'.
  struct TUnmap {
    size_t Bytes;
    void operator()(void* AMemory) const noexcept;
  };
  std::unique_ptr<TLine[], TUnmap> FLines;
  size_t FLineCount = 0;
  uint64_t FLineMask = 0;
  std::unique_ptr<uint64_t[], TUnmap> FMarks;
  uint64_t FMarkedAdds = 0;
  uint64_t FQueue[kQueued] = {};
  uint64_t FQueuedNumbers[kQueued] = {};
  uint32_t FQueueFirst = 0;
  uint32_t FQueueCount = 0;
};

}  // namespace colloclist

// The bucket of a key: the sum of the words (and tags) modulo 65,536, taken in
// unsigned arithmetic. Sequences of the same IDs in another order share it.
uint32_t CollocHash(const int32_t* AWords, const int32_t* ATags, int ASpan);
// The hash that finds a key inside its bucket (both halves of KeyHash64).
uint32_t KeyHash(const int32_t* AWords, const int32_t* ATags, int ASpan);
// A wider hash of the key for the sketch of a two-pass count.
uint64_t KeyHash64(const int32_t* AWords, const int32_t* ATags, int ASpan);

class TCollocationList {
 public:
  static constexpr int kHashSize = 65536;

  // An empty counting list with its table; ScoreType scNone.
  explicit TCollocationList(int ASpan);
  // An empty list without a table, filled with AddItem.
  static std::unique_ptr<TCollocationList> CreateScore(int ASpan, TCollocScore AScore);
  ~TCollocationList();
  TCollocationList(const TCollocationList&) = delete;
  TCollocationList& operator=(const TCollocationList&) = delete;

  int Span() const { return FSpan; }
  int Count() const {
    CountPending();
    return static_cast<int>(FCollocations.size());
  }
  TCollocListSort FirstSort() const { return FFirstSort; }
  TCollocListSort SecondSort() const { return FSecondSort; }
  TCollocScore ScoreType() const { return FScoreType; }
  // The extraction that made the list was cancelled: it holds only what was
  // counted until then.
  bool Cancelled() const { return FCancelled; }
  void SetCancelled(bool AValue) { FCancelled = AValue; }
  bool HasHashTable() const { return FHashTable != nullptr; }

  void AllocHashTable();
  void FreeHashTable();

  // Counts one occurrence. AWords has Span entries; ATags and MatchMask are
  // nullptr or Span entries. Needs the table. The count itself may wait until
  // a few more windows are added (see CountPending); every other member
  // counts the waiting windows first, so nothing outside can tell.
  void Add(const int32_t* AWords, const int32_t* ATags, int ATermStart, const int32_t* MatchMask);
  // Counting in two passes over the same windows, for lists where most keys
  // occur once and only those of AMinFreq or more are wanted. PrecountKeys
  // starts a sketch of about AExpectedKeys keys, in which NoteKey notes each
  // window of the first pass; CountRepeatedKeys ends that pass, and
  // AddRepeated then counts, as Add, only the windows whose key the sketch
  // saw at least min(AMinFreq, 3) times. Every key of AMinFreq or more
  // occurrences is among them, so once the records below AMinFreq are dropped
  // the list is the one Add alone would give: same records, counts, file
  // spreads and order. The windows before PrecountKeys may have been counted
  // by Add: CountRepeatedKeys drops the records that cannot reach AMinFreq
  // with what the sketch saw after them, and the others go on being counted.
  // Needs the table.
  //
  // In one part, the first pass also marks each of its first AExpectedKeys
  // windows whose key it had seen before: when the second pass gives the
  // windows in the same order, a marked window is let through without a look
  // at the sketch, which on a large corpus is mostly a cache miss. A window
  // let through needlessly only adds a record that the crop drops, so the
  // marks can never change the list, whatever the order of the windows.
  //
  // On a large corpus the sketch of every key would take much memory: the
  // keys can then be counted in AParts parts (a power of two), the caller
  // giving all windows to both passes once per part, APart from 0 to
  // AParts - 1. Each part only notes and counts the keys that fall into it,
  // in a sketch and a table of its own; the records of all parts end up in
  // the order of their first windows, as one pass would give them, once
  // FreeHashTable ends the count. A count stopped in a part (a cancel) leaves
  // the records counted so far.
  void PrecountKeys(uint64_t AExpectedKeys, uint32_t APart = 0, uint32_t AParts = 1);
  void NoteKey(const int32_t* AWords, const int32_t* ATags);
  void CountRepeatedKeys(int AMinFreq);
  // ATermStart and AMatchMask as for Add.
  void AddRepeated(const int32_t* AWords, const int32_t* ATags, int ATermStart = 0,
                   const int32_t* AMatchMask = nullptr);
  // About the memory the records and the table take.
  uint64_t MemoryBytes() const;
  // Appends a record without counting; needs no table.
  void AddItem(const int32_t* AWords, const int32_t* ATags, int AFreq, double AScore);
  // The Obj of the record with this key, nullptr when there is none.
  void* FindObject(const int32_t* AWords, const int32_t* ATags) const;
  // Adds 1 to the record's Freq and answers it; -1 when there is no record.
  int IncFreq(const int32_t* AWords, const int32_t* ATags);

  // Starts a new file for the file spread: afterwards no record counts as
  // found in this file. Costs nothing per record.
  void ResetFoundThisFile();

  std::u16string GetCollocation(int AInd) const;
  // The tag texts of a record, one blank between entries (sort key of csPOSTag).
  std::u16string CollocationTagsText(int AInd) const;
  int GetFrequency(int AInd) const { return Rec(AInd).Freq; }
  void SetFrequency(int AInd, int AFreq) { Rec(AInd).Freq = AFreq; }
  double GetScore(int AInd) const { return Rec(AInd).Score; }
  int GetWord(int ACol, int ARow) const;
  int GetTag(int ACol, int ARow) const;
  int GetMatchMask(int ACol, int ARow) const;
  int GetTermStart(int AInd) const { return Rec(AInd).TermStart; }
  // A pointer the caller keeps with a record (not owned); nullptr until set.
  // Most lists hold none, so a record has room for one only once the list's
  // first object is set: that copies the records into a new arena.
  void* GetObject(int AInd) const;
  void SetObject(int AInd, void* AObj);
  bool GetFoundThisFile(int AInd) const;
  void SetFoundThisFile(int AInd, bool Value);
  int GetFoundInFiles(int AInd) const { return Rec(AInd).FoundInFiles; }
  void SetFoundInFiles(int AInd, int Value) { Rec(AInd).FoundInFiles = Value; }
  bool TagsExists(int Index) const;
  const TCollocationRecord& Record(int AInd) const { return Rec(AInd); }

  // Sorts by the first key and, where it ties, by the second (csNone: none).
  // ATick, when given, runs now and then while a big list sorts (about every
  // 65,536 records worked on), so that a window can let events through; the
  // list stays whole and readable meanwhile, in its old order or its new one.
  void Sort(TCollocListSort AFirstSort, TCollocListSort ASecondSort,
            const std::function<void()>& ATick = {});
  // Sorts by frequency and drops the records below AMinFreq.
  void Crop(int AMinFreq);
  // Drops the records below AMinFreq and, with AUseScore, those whose score is
  // below AMinScore by more than 1e-8. Keeps the order and the table.
  void Filter(int AMinFreq, double AMinScore, bool AUseScore);
  // Drops every record for which ADrop answers true, in one pass that keeps
  // the order of the others; the table, when present, stays consistent.
  void DeleteIf(const std::function<bool(const TCollocationRecord&)>& ADrop);
  void Delete(int Index);

  // Scores every record (T-score and log-likelihood for pairs only).
  void CalcScore(TCollocScore AScoreType);

 private:
  TCollocationList(int ASpan, bool AWithTable, TCollocScore AScore);
  TCollocationRecord& Rec(int AInd) const;
  size_t RecordBytes(bool AWithTags) const;
  // Room in FCollocations for ACapacity records.
  void GrowRecordList(size_t ACapacity);
  // Where a record keeps its object; the list must hold objects.
  void** ObjectOf(const TCollocationRecord& ARecord) const;
  TCollocationRecord* NewRecord(const int32_t* AWords, const int32_t* ATags, uint32_t& ARef);
  colloclist::THashBucket* BucketOf(const int32_t* AWords, const int32_t* ATags) const;
  void InsertIntoTable(const TCollocationRecord* ARecord, uint32_t ARef);
  void InsertAllIntoTable();
  // The table and its slots go; the records stay.
  void DropHashTable();
  void RemoveFromTable(const TCollocationRecord* ARecord);
  // Counts the space of a removed record and copies the records to a new
  // arena once more than half of the old one is unused.
  void Discard(const TCollocationRecord* ARecord);
  void Compact();
  // Copies the records, in list order, to a new arena and drops the old one;
  // they stay where they are when memory runs short.
  // AAddObjects: the records get room for an object on the way (set to
  // nullptr), and a shortage of memory raises instead.
  void MoveToNewArena(const std::function<void()>& ATick = {}, bool AAddObjects = false);
  // Sort without moving the records.
  void SortRecords(TCollocListSort AFirstSort, TCollocListSort ASecondSort,
                   const std::function<void()>& ATick = {});
  // Counts the windows Add and AddRepeated have queued, oldest first.
  // Counting them changes nothing a caller can see of the list, so const
  // members call it too.
  void CountPending() const {
    if (FPendingCount != 0 || FFilterCount != 0) const_cast<TCollocationList*>(this)->CountAll();
  }
  void CountAll();
  void FilterOldest();
  // The window of the second pass with this number goes on to be counted
  // by its mark alone.
  bool MarkedRepeat(uint64_t ASerial) {
    return FSketchMin <= colloclist::TKeySketch::kMarkedEstimate && FSketch->Repeated(ASerial);
  }
  void CountOldest();
  // Add with the mask as bits and the key's KeyHash; ASerial numbers the
  // window in a count in parts.
  void AddWindow(const int32_t* AWords, const int32_t* ATags, int ATermStart, uint32_t AMatchMask,
                 uint64_t ASerial, uint32_t AKeyHash);
  void CountWindow(const int32_t* AWords, const int32_t* ATags, uint32_t ABucket, uint32_t AHash,
                   int ATermStart, uint32_t AMatchMask, uint64_t ASerial);
  bool InPart(uint64_t AKeyHash64) const {
    return ((AKeyHash64 >> kPartShift) & (FParts - 1)) == FPart;
  }
  bool InPart(const TCollocationRecord& ARecord) const;
  // Puts the records of the part just counted among the others in the
  // order of their first windows.
  void MergePart();
  std::u16string CollocationText(const TCollocationRecord& R) const;
  std::u16string TagsText(const TCollocationRecord& R) const;

  void CalcTScore(TCollocationRecord& R) const;
  void CalcMI(TCollocationRecord& R) const;
  void CalcCostCriterion(TCollocationRecord& R) const;
  void CalcLogLikelihood(TCollocationRecord& R) const;

  int FSpan;
  // Owns the records.
  std::unique_ptr<colloclist::TRecordArena> FArena = std::make_unique<colloclist::TRecordArena>();
  size_t FDiscardedBytes = 0;
  std::vector<TCollocationRecord*> FCollocations;
  std::unique_ptr<colloclist::THashBucket[]> FHashTable;
  // The slots of FHashTable's buckets; goes with the table.
  std::unique_ptr<colloclist::TSlotPool> FSlotPool;
  TCollocListSort FFirstSort = csNone;
  TCollocListSort FSecondSort = csNone;
  TCollocScore FScoreType = scNone;
  bool FCancelled = false;
  uint16_t FGeneration = 1;
  bool FWithObjects = false;  // records have room for an object

  // Windows given to Add wait in a ring of kQueued places before they are
  // counted. Meanwhile the memory their count will read is fetched in steps
  // (bucket, slots, record), so the cache misses of many windows overlap
  // instead of following one another.
  struct TQueuedWindow {
    uint32_t Bucket;
    uint32_t Hash;
    int32_t TermStart;
    uint32_t MatchMask;
    bool HasTags;
    uint64_t Serial;
  };
  // Places in the queue, 0 being the next window to count: a window's bucket
  // is fetched as it joins at the back, its slots at kSlotsAhead, its record
  // at kRecordAhead. Longer distances measured no faster.
  static constexpr uint32_t kQueued = 16;  // a power of two
  static constexpr uint32_t kSlotsAhead = 11;
  static constexpr uint32_t kRecordAhead = 5;
  TQueuedWindow FQueue[kQueued] = {};
  std::unique_ptr<int32_t[]> FQueuedKeys;  // kQueued keys of 2 * Span entries
  uint32_t FPendingFirst = 0;
  uint32_t FPendingCount = 0;

  // The two-pass count: kSketching while the first pass runs, then
  // kFiltering with the estimate a key needs to be counted. AddRepeated's
  // windows wait in a ring of their own while their line of the sketch is
  // fetched; those the sketch lets through go on to Add.
  enum TSketchMode : uint8_t { kNoSketch, kSketching, kFiltering };
  TSketchMode FSketchMode = kNoSketch;
  int FSketchMin = 0;
  std::unique_ptr<colloclist::TKeySketch> FSketch;
  uint64_t FFilterHashes[kQueued] = {};
  bool FFilterTags[kQueued] = {};
  int32_t FFilterTermStarts[kQueued] = {};
  uint32_t FFilterMasks[kQueued] = {};  // bit i: place i matched
  uint64_t FFilterSerials[kQueued] = {};
  std::unique_ptr<int32_t[]> FFilterKeys;  // kQueued keys of 2 * Span entries
  uint32_t FFilterFirst = 0;
  uint32_t FFilterCount = 0;

  // A count in parts: the part being counted, of FParts. The sketch's cells
  // and lines use the other bits of a key's hash. While a part counts, the
  // table holds only the records of that part, and a new record keeps the
  // number of its first window (from 1; 0 for a record counted before the
  // parts began) where its score will go. FPartFrom: where the records the
  // current part added begin.
  static constexpr unsigned kPartShift = 32;
  uint32_t FPart = 0;
  uint32_t FParts = 1;
  uint64_t FSerial = 0;
  // The number of the first pass's next window, as FSerial numbers it in
  // the second.
  uint64_t FNoteSerial = 0;
  size_t FPartFrom = 0;
};

// The display texts of many rows of one list in a row, as a save or a copy
// makes them: each token's text is taken from the index once, kept in one
// block, and a row's text is appended to the caller's buffer, so that a list
// of millions of rows costs no string of its own per row or per word. Made
// for one such pass: the list's rows and the index must stay as they are
// while it lives.
class TCollocationTexts {
 public:
  explicit TCollocationTexts(const TCollocationList& AList);
  // Appends AList.GetCollocation(AInd) to AOut; raises as it does.
  void Append(int AInd, std::u16string& AOut);

 private:
  // AUpper: the text upper-cased, as a tag after its word shows.
  void AppendToken(int32_t AID, bool AUpper, std::u16string& AOut);

  struct TPlace {
    uint32_t Start;
    uint32_t Length;  // kUnknown until the text is taken
  };
  static constexpr uint32_t kUnknown = UINT32_MAX;
  const TCollocationList& FList;
  int32_t FIds = 0;             // IDs of the index
  std::vector<TPlace> FPlaces;  // 2 per ID: the text, the text upper-cased
  std::u16string FUnits;
};

// ---- Association scores of counts (O observed, f word frequencies, N corpus
// size). They raise EZeroDivide where a divisor is 0. ----

// (O - f1 * f2 / N) / sqrt(O).
double TScoreOf(double O, double f1, double f2, double N);
// log2(O * N^(k-1) / (f_1 * ... * f_k)), computed from left to right.
double MutualInformationOf(double O, const double* f, int k, double N);
// k * ln(x) + (n - k) * ln(1 - x).
double LogL(double p, double n, double k);
// Dunning's log-likelihood ratio of a pair; kMissingLogLikelihood unless the
// three ratios f2/N, O/f1 and (f2-O)/(N-f1) all lie in (0, 1).
double LogLikelihoodOf(int64_t O, int64_t f1, int64_t f2, int64_t N);

// Mutual information of one sequence of ASpan positions, frequencies from the
// corpus index; positions whose word is -1 or -2 are left out.
double MutualInformation(const int32_t* AWords, const int32_t* ATags, int AFreq, int ASpan);

}  // namespace tessary
