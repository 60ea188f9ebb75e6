// The collocation list: the result of every extraction. While an extraction
// runs it counts sequences of token IDs through a 65,536-bucket table; then the
// table is dropped and the list is cropped, filtered, scored and sorted.
//
// The list is built from units of their own: its records
// (colloc/CollocationRecord) live in an arena and are counted through the
// table of colloc/CountingTable; a count in two passes first notes the keys
// in a colloc/KeySketch. It sorts with colloc/ListSort, scores with
// colloc/Scores and makes the texts of its rows with colloc/CollocationTexts;
// every large piece of memory it takes is asked for as colloc/ListMemory says.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "colloc/CollocationRecord.h"
#include "colloc/CollocationTexts.h"
#include "colloc/CountingTable.h"
#include "colloc/KeySketch.h"
#include "colloc/ListMemory.h"
#include "colloc/ListSort.h"
#include "colloc/Scores.h"
#include "platform/EError.h"
#include "settings/Types.h"

namespace tessary {

// Raised by the list's accessors for an index outside 0..Count-1.
class ECollocListError : public EError {
 public:
  using EError::EError;
};

class TCollocationList {
 public:
  static constexpr int kHashSize = colloclist::kBucketCount;

  // An empty counting list with its table; ScoreType scNone.
  explicit TCollocationList(int ASpan);
  // An empty list without a table, filled with AddItem.
  static std::unique_ptr<TCollocationList> CreateScore(int ASpan, TCollocScore AScore);
  ~TCollocationList();
  TCollocationList(const TCollocationList&) = delete;
  TCollocationList& operator=(const TCollocationList&) = delete;

  int Span() const { return FSpan; }
  int Count() const {
    // A pair's record is made with its first window; its counts may wait.
    if (FPairs) {
      const_cast<TCollocationList*>(this)->CountQueuedPairs();
    } else {
      CountPending();
    }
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
  // Counting in parts without a sketch, for lists that keep every key: the
  // caller gives all windows once per part, by AddRepeated (or
  // AddRepeatedNumbered), APart from 0 to AParts - 1, and each part counts
  // every window whose key falls into it, in a table of its own. The
  // table then holds the keys of one part at a time, while the records of
  // all parts end up as one count would give them, once FreeHashTable ends
  // the count. The windows before the first part may have been counted by
  // Add (or AddNumbered); they go on being counted in their parts.
  void CountPart(uint32_t APart, uint32_t AParts);
  // Whether a key of this KeyHash64 falls into part APart of AParts: a
  // caller may leave out the windows of the other parts before they come.
  static bool KeyInPart(uint64_t AKeyHash64, uint32_t APart, uint32_t AParts) {
    return ((AKeyHash64 >> kPartShift) & (AParts - 1)) == APart;
  }
  void NoteKey(const int32_t* AWords, const int32_t* ATags);
  void CountRepeatedKeys(int AMinFreq);
  // ATermStart and AMatchMask as for Add.
  void AddRepeated(const int32_t* AWords, const int32_t* ATags, int ATermStart = 0,
                   const int32_t* AMatchMask = nullptr);
  // Counting in shares, on several threads at once: each of a few lists
  // counts the windows whose keys fall into its share (the caller decides by
  // their KeyHash64), each window given with that hash and its number in the
  // whole count, a number that grows from window to window and is the same
  // in every share. A numbered list's records keep the number of their first
  // window, so that Join can put the records of all shares in the order one
  // list counting every window would have made them. A numbered list counts
  // in parts (PrecountKeys) only from its start.
  void NumberWindows();
  // A list that counts one of AShares shares of the keys gets a table of
  // about that fraction of the buckets, each as full as one list's would
  // be: the tables of many shares then take together what one list's does.
  // Only before the first window.
  void ShareTable(uint32_t AShares);
  void AddNumbered(const int32_t* AWords, const int32_t* ATags, uint64_t AHash64, uint64_t AOrder);
  void NoteHashedKey(const int32_t* AWords, const int32_t* ATags, uint64_t AHash64);
  void AddRepeatedNumbered(const int32_t* AWords, const int32_t* ATags, uint64_t AHash64,
                           uint64_t AOrder);
  // One list without a table of the records of the numbered lists of every
  // share, in the order of their first windows; their memory passes to it
  // and the lists are left empty. Their file spreads and counts are kept
  // (each key was counted in one share only); the scores are 0. What the
  // shares free is not given back to the system: that is the caller's.
  static std::unique_ptr<TCollocationList> Join(
      std::vector<std::unique_ptr<TCollocationList>>& AShares);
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
  // ATick, when given, runs now and then while a big list sorts, so that a
  // window can let events through; the list stays whole and readable
  // meanwhile, in its old order until its new one is whole.
  void Sort(TCollocListSort AFirstSort, TCollocListSort ASecondSort,
            const std::function<void()>& ATick = {});
  // Sort for work that may be stopped: AGoOn is asked as ATick would run, and
  // once it answers false the sort ends with false and the list keeps its old
  // order and keys.
  bool SortUnlessStopped(TCollocListSort AFirstSort, TCollocListSort ASecondSort,
                         const std::function<bool()>& AGoOn);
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
  // Copies the records, in list order, to a new arena and drops the old ones;
  // they stay where they are when memory runs short, unless ARaise.
  // AAddObjects: the records get room for an object on the way (set to
  // nullptr), and a shortage of memory raises.
  void MoveToNewArena(const std::function<void()>& ATick = {}, bool AAddObjects = false,
                      bool ARaise = false);
  // The bytes handed out by every arena that holds records of the list.
  size_t ArenaBytes() const;
  // After a sort: the records, when they take at most kMoveAfterSortBytes,
  // move to a new arena in their new order.
  static constexpr size_t kMoveAfterSortBytes = size_t{256} << 20;
  void MoveAfterSort(const std::function<void()>& ATick = {});
  // Sort without moving the records.
  void SortRecords(TCollocListSort AFirstSort, TCollocListSort ASecondSort,
                   const std::function<void()>& ATick = {});
  // Counts the windows Add and AddRepeated have queued, oldest first.
  // Counting them changes nothing a caller can see of the list, so const
  // members call it too.
  void CountPending() const {
    if (FPendingCount != 0 || FFilterCount != 0 || FPairs) {
      const_cast<TCollocationList*>(this)->CountAll();
    }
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
                 uint64_t AOrder, uint32_t AKeyHash);
  void CountWindow(const int32_t* AWords, const int32_t* ATags, uint32_t ABucket, uint32_t AHash,
                   int ATermStart, uint32_t AMatchMask, uint64_t AOrder);
  // AddRepeated of a window whose KeyHash64 and number are known; ASerial
  // numbers it among this list's windows, for the sketch's marks.
  void FilterWindow(const int32_t* AWords, const int32_t* ATags, int ATermStart,
                    const int32_t* AMatchMask, uint64_t AHash64, uint64_t ASerial, uint64_t AOrder);
  bool InPart(uint64_t AKeyHash64) const { return KeyInPart(AKeyHash64, FPart, FParts); }
  // A window of AddNumbered counted in the table of pairs.
  void AddPair(const int32_t* AWords, uint64_t AHash64, uint64_t AOrder);
  void CountOldestPair();
  void CountQueuedPairs() {
    while (FPairCount != 0) CountOldestPair();
  }
  // The records take the counts of the table of pairs, which goes: with
  // AIntoTable their keys go into the counting table, which counts on.
  void SettlePairs(bool AIntoTable);
  // Raises for a part that cannot follow the parts so far.
  void CheckPart(uint32_t APart, uint32_t AParts) const;
  // What PrecountKeys and CountPart have in common: the part before merged
  // and its table dropped, a table for this part's keys.
  void BeginPart(uint32_t APart, uint32_t AParts);
  bool InPart(const TCollocationRecord& ARecord) const;
  // Puts the records of the part just counted among the others in the
  // order of their first windows.
  void MergePart();

  int FSpan;
  // Owns the records.
  std::unique_ptr<colloclist::TRecordArena> FArena = std::make_unique<colloclist::TRecordArena>();
  // The arenas of the shares a joined list was made of, which hold its
  // records too until they move to FArena; the table needs them there.
  std::vector<std::unique_ptr<colloclist::TRecordArena>> FJoinedArenas;
  // Records keep the number of their first window in Score (NumberWindows).
  bool FNumbered = false;
  size_t FDiscardedBytes = 0;
  std::vector<TCollocationRecord*> FCollocations;
  std::unique_ptr<colloclist::THashBucket[]> FHashTable;
  // The buckets of FHashTable less 1 (a power of two less 1).
  uint32_t FBucketMask = kHashSize - 1;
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
    uint64_t Order;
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

  // A list of keys of two words counted by AddNumbered alone counts them in
  // a table of pairs (see colloclist::TPairTable) from its first window
  // until anything else is asked of it. Its windows wait in a ring of
  // their own while their entries are fetched.
  struct TQueuedPair {
    uint64_t Key;
    uint64_t Order;
    uint32_t Hash;
  };
  static constexpr uint32_t kPairsQueued = 16;  // a power of two
  std::unique_ptr<colloclist::TPairTable> FPairs;
  // The references of the pairs' records, for the counting table.
  std::vector<uint32_t> FPairRefs;
  TQueuedPair FPairQueue[kPairsQueued] = {};
  uint32_t FPairFirst = 0;
  uint32_t FPairCount = 0;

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
  uint64_t FFilterOrders[kQueued] = {};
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
  // The records counted before the first part, and the highest number of
  // their first windows (0 unless the list numbers its windows): a record
  // whose number is no higher was counted before the parts began.
  size_t FBeforePartsCount = 0;
  double FBeforePartsOrder = 0;
};

// Join merges the shares in parts of about this many records each, on the
// cores at once; 0 sets the usual size again.
void SetJoinPartRecords(size_t ARecords);

}  // namespace tessary
