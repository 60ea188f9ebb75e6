// The sliding-window extractions: n-grams, phrase frames and lexical bundles,
// counted over the token sequence of the corpus index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colloc/CollocationList.h"
#include "index/IntLists.h"
#include "index/TextIndex.h"

namespace tessary {

class TProgressForm;

// ---- N-gram collection ----

// How a scan tells how far it got and learns that it must stop: through the
// progress window on the calling thread, or, for a worker of a count on
// several threads, through the state that thread watches (the worker never
// touches the window).
class TScanWatch {
 public:
  virtual ~TScanWatch() = default;
  // The scan begins file AFile.
  virtual void FileBegins(int AFile) = 0;
  // The scans planned so far take ASteps steps in all.
  virtual void PlanSteps(int64_t ASteps) = 0;
  // One more step of 512 positions; false once the work must stop.
  virtual bool Step() = 0;
  // The work was told to stop (and stays so).
  virtual bool Stopped() const = 0;
};

// The watch of a scan on the calling thread: AForm's gauge and label, a step
// letting pending events through; nothing without a window.
class TProgressWatch : public TScanWatch {
 public:
  explicit TProgressWatch(TProgressForm* AForm) : FForm(AForm) {}
  void FileBegins(int AFile) override;
  void PlanSteps(int64_t ASteps) override;
  bool Step() override;
  bool Stopped() const override;

 private:
  TProgressForm* FForm;
};

// The token IDs of the corpus positions, read from the sequence file in large
// blocks into a buffer of its own, so that scans on several threads read side
// by side (the sequence file's window is not theirs to move). Fastest for
// positions that ascend; any position of the file may be asked.
class TTokenIdReader {
 public:
  int32_t At(int32_t APos) {
    if (static_cast<uint32_t>(APos - FStart) >= static_cast<uint32_t>(FCount)) Load(APos);
    return FEntries[static_cast<size_t>(APos - FStart)].TokenID;
  }

 private:
  void Load(int32_t APos);

  std::vector<TSeqIndex::TEntry> FEntries;
  int32_t FStart = 0;
  int32_t FCount = 0;
};

// Where positions mode records the occurrences of one counted sequence: the
// record's Obj points at its slice. Size is the number of entries the slice
// holds; a write beyond it raises instead of touching the next slice.
struct TPositionSlice {
  int32_t* Data = nullptr;
  int32_t Size = 0;
};

// One sliding-window scan over the corpus index, with every setting it reads
// taken when it is made, so that two scans of one extraction count alike.
// Window tokens are the tokens of the types in ATypes; other tokens neither
// enter nor break the window. A place is bad (no window holding it counts)
// when its word is a stop word, or below AMinFreq (not for phrase frames), or
// when its tag is below AMinFreq.
class TNGramScan {
 public:
  static constexpr int kMaxShareSpan = 12;
  // Odd constants, one for each place of a key (words, then tags).
  static constexpr uint64_t kPlaceFactors[2 * kMaxShareSpan] = {
      0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull, 0xD6E8FEB86659FD93ull,
      0xA0761D6478BD642Full, 0xE7037ED1A0B428DBull, 0x8EBC6AF09C88C6E3ull, 0x589965CC75374CC3ull,
      0x1D8E4E27C47D124Full, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x85EBCA77C2B2AE63ull,
      0x27D4EB2F165667C5ull, 0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull, 0x87C37B91114253D5ull,
      0x4CF5AD432745937Full, 0x52DCE729DA3ED7B5ull, 0x9FB21C651E98DF25ull, 0xCC9E2D51B7435A1Bull,
      0x1B873593E6546B65ull, 0xFF9F5A4D8C7B36A1ull, 0x2127599BF4325C37ull, 0x880355F21E6D1965ull};
  TNGramScan(int AN, bool ACountTags, int32_t AMinFreq, TIndexTokenTypes ATypes,
             const TDWordsList* AStopIDs, bool ATagBefore, bool APFrames, bool AInnerSlotsOnly);
  // Window types, stop words (when Config->useStopList) and tag-before from Config.
  static std::unique_ptr<TNGramScan> FromConfig(int AN, bool ACountTags, int32_t AMinFreq,
                                                bool APFrames, bool AInnerSlotsOnly);

  // Scans one file into AList (counting, or in positions mode recording the
  // occurrences of the sequences AList already holds). Answers false when
  // AProgress was cancelled.
  bool ScanFile(int AFileIndex, bool APositionsMode, TProgressForm* AProgress,
                TCollocationList* AList);
  // Every file in index order, each named in AProgress's label.
  void ScanCorpus(bool APositionsMode, TProgressForm* AProgress, TCollocationList* AList);
  // The same, watched by AWatch (nullptr: not at all).
  bool ScanFileWatched(int AFileIndex, bool APositionsMode, TScanWatch* AWatch,
                       TCollocationList* AList);
  void ScanCorpusWatched(bool APositionsMode, TScanWatch* AWatch, TCollocationList* AList);

  // The keys of the windows that end in [AFrom, ATo), each put into the
  // batch of the share it falls into (ShareOf its ShareHash, of
  // ABatches.size() shares) with its number in the whole count, as a count
  // in shares wants them (TCollocationList::NumberWindows); a batch also
  // notes where a file that begins at APassStart or after it begins, for the
  // file spreads. AWatch steps every 512 positions. Blocks given one after
  // the other make, share by share, the windows one scan would give.
  struct TShareBatch {
    std::vector<int32_t> Keys;       // KeySize() entries each
    std::vector<uint64_t> Orders;    // the number of each key
    std::vector<size_t> FileStarts;  // the keys before each file start
    void Clear() {
      Keys.clear();
      Orders.clear();
      FileStarts.clear();
    }
  };
  void ShareBlock(int32_t AFrom, int32_t ATo, int32_t APassStart,
                  std::vector<TShareBatch>& ABatches, TScanWatch* AWatch);
  // ShareBlock gives only the keys of part APart of AParts
  // (TCollocationList::KeyInPart): a count in parts then hands on and
  // counts none of the others' keys.
  void SetKeyPart(uint32_t APart, uint32_t AParts) {
    FKeyPart = APart;
    FKeyParts = AParts;
  }
  // Later counting scans give the list only the keys of share AShare of
  // AShares (1 or 2): a count in two shares has each of two threads scan the
  // whole corpus for the keys of its own share. A key's share is a bit of a
  // hash of its first word (the first beside a phrase frame's slot), read
  // with the word's class.
  void SetShare(uint32_t AShare, uint32_t AShares);
  // Entries of a key: the words, then the tags when the scan counts them.
  int KeySize() const { return FCountTags ? 2 * FN : FN; }
  // The hash that decides a key's share: each entry times a constant of its
  // place, summed. It must cost little, since every key of the corpus is
  // hashed.
  static uint64_t ShareHash(const int32_t* AWords, const int32_t* ATags, int ASpan) {
    uint64_t h = 0;
    for (int i = 0; i < ASpan; ++i) h += PlaceTerm(AWords[i], i);
    if (ATags) {
      for (int i = 0; i < ASpan; ++i) h += PlaceTerm(ATags[i], kMaxShareSpan + i);
    }
    return h;
  }
  // The term of entry AValue at place APlace (tags from kMaxShareSpan on).
  static uint64_t PlaceTerm(int32_t AValue, int APlace) {
    return uint64_t{static_cast<uint32_t>(AValue)} * kPlaceFactors[APlace];
  }
  // The share of AShares a key of this ShareHash (or any other 64-bit hash)
  // falls into.
  static uint32_t ShareOf(uint64_t AHash, uint32_t AShares) {
    const uint64_t h = (AHash ^ (AHash >> 32)) * 0xD6E8FEB86659FD93ull;
    return static_cast<uint32_t>(((h >> 32) * AShares) >> 32);
  }

  // Where the last scan stopped on a cancel: the first position it did not
  // look at; -1 when it was not cancelled.
  int32_t CancelledAt() const { return FCancelledAt; }
  // Later scans look only at the positions before ALimit.
  void SetLimit(int32_t ALimit) { FLimit = ALimit; }
  // Later scans give the list only the windows that end at AStart or after
  // it. The file of AStart, when AStart lies inside it, goes on with the
  // file spread the list has: its first part was counted before.
  void SetStart(int32_t AStart) { FStart = AStart; }

  // How the windows go to the list: counted (Add), noted in its sketch
  // (NoteKey) or counted when the sketch saw them often enough (AddRepeated).
  enum TWindowUse : uint8_t { wuCount, wuNoteKey, wuCountRepeated };
  void SetWindowUse(TWindowUse AUse) { FUse = AUse; }
  // A counting scan stops once the list takes more than ABytes (0: never);
  // StoppedAt then tells the first position whose window was not given to
  // the list, else it is -1.
  void SetMemoryBudget(uint64_t ABytes) { FBudget = ABytes; }
  int32_t StoppedAt() const { return FStoppedAt; }

  bool TagBefore() const { return FTagBefore; }
  bool IsWindowToken(int32_t AID) const {
    return static_cast<uint32_t>(AID) < FClass->size() && ((*FClass)[AID] & kWindowToken) != 0;
  }
  int Span() const { return FN; }
  bool CountsTags() const { return FCountTags; }
  bool PFrames() const { return FPFrames; }
  // Keys each window gives: n phrase frames (n - 2 with inner slots only), else 1.
  int KeysPerWindow() const { return FPFrames ? (FInnerSlotsOnly ? FN - 2 : FN) : 1; }

 private:
  static constexpr uint8_t kWindowToken = 1, kLowFreq = 2, kStopWord = 4, kSecondShare = 8;
  // Walks the positions [AFrom, ATo) of the file that holds [AStart, AStop),
  // its window filled first from the window tokens before AFrom: APace(j)
  // before each position (false: stop, and Walk answers false), AWindow(j,
  // words, tags or nullptr) for each window at AGiven or after it that has
  // no bad place.
  template <class TPace, class TWindow>
  bool Walk(int32_t AStart, int32_t AStop, int32_t AFrom, int32_t ATo, int32_t AGiven,
            TPace&& APace, TWindow&& AWindow);
  // AKey(keyWords, keyTags, number) for each key of the window that ends at
  // APos that AKeep(AWords, ATags, hole) lets through, hole the slot of the
  // phrase frame (-1 for an n-gram); the phrase frames' keys in AFrame and
  // AFrameTags.
  template <class TKey, class TKeep>
  void ForEachKey(const int32_t* AWords, const int32_t* ATags, int32_t APos, int32_t* AFrame,
                  int32_t* AFrameTags, TKey&& AKey, TKeep&& AKeep) const;
  // Per token ID; shared by the copies of a scan that count side by side.
  std::shared_ptr<const std::vector<uint8_t>> FClass;
  TTokenIdReader FIds;
  int FN;
  bool FCountTags;
  bool FTagBefore;
  bool FPFrames;
  bool FInnerSlotsOnly;
  int32_t FLimit = INT32_MAX;
  int32_t FCancelledAt = -1;
  int32_t FStart = 0;
  TWindowUse FUse = wuCount;
  uint64_t FBudget = 0;
  int32_t FStoppedAt = -1;
  uint32_t FKeyPart = 0;
  uint32_t FKeyParts = 1;
  uint32_t FShare = 0;
  uint32_t FShares = 1;
};

// One file, with the window types and stop words given; and the whole corpus,
// with both taken from Config. Both count into AList (nullptr: scan only).
void CollectFileNGrams(int AN, bool ACountTags, int32_t AMinFreq, TIndexTokenTypes ATypes,
                       const TDWordsList* AStopIDs, int AFileIndex, bool APositionsMode,
                       TProgressForm* AProgress, TCollocationList* AList, bool APFrames,
                       bool AInnerSlotsOnly);
void CollectCorpusNGrams(TCollocationList* AList, int AN, bool ACountTags, int32_t AMinFreq,
                         bool APositionsMode, TProgressForm* AProgress, bool APFrames,
                         bool AInnerSlotsOnly);

// MakeNGramList above a minimum frequency of 1 counts in one pass while its
// list takes at most this much memory, and the rest of the corpus in two
// passes once it takes more. ABytes 0 sets the usual budget again.
void SetNGramOnePassBudget(uint64_t ABytes);
// The number of parts the keys of those two passes go in (a power of two up
// to 256); 0 lets the size of the rest of the corpus decide again.
void SetNGramKeyParts(uint32_t AParts);

// The count of an extraction's windows into a list: in one pass while the
// list takes at most ABudget bytes (0: no limit), then in two passes over the
// rest of the corpus (see TCollocationList::PrecountKeys), in parts of the
// keys when a sketch of them all would be large; AParts forces the number of
// parts (0: chosen by size). With AWorkers above 1 the windows are counted
// on that many threads, each counting its share of the keys into a list of
// its own: on two threads each scans the whole corpus for the keys of its
// share and switches to two passes on its own, when its list takes its part
// of ABudget; on more (as many as the system gives) each reads a part of the
// corpus and hands each key to the thread of its share, and the switch to
// two passes comes for all at once, when the lists take ABudget together.
// The lists are joined: the list, its counts, file spreads and order are
// those of one thread. The count on one thread is watched through AProgress
// as the scans have always been; on several, the calling thread
// follows the workers' steps on AProgress and reads its cancel state while
// they work. A cancel gives what each share counted until then. The records
// below AMinFreq are left in, except that a count on several threads may
// drop them (the caller crops); AList receives the count without a table.
struct TWindowCount {
  int32_t MinFreq = 1;
  uint64_t Budget = 0;
  uint32_t Parts = 0;
  int Workers = 1;
  // The steps of AProgress's gauge before and after this count. A count
  // with none after ends the gauge: what follows it (its lists joined, the
  // crop and scores of the caller) then shows as a stage of its own.
  int64_t StepsBefore = 0;
  int64_t StepsAfter = 0;
  // A cancelled count gives what was counted (else it just stops).
  bool KeepCancelled = true;
  // Records counted in all before any was dropped, and whether any count
  // switched to two passes, for a caller that needs to know.
  int64_t Seen = 0;
  bool Switched = false;
};
void CountWindows(const TNGramScan& AScan, TProgressForm* AProgress, TWindowCount& ACount,
                  std::unique_ptr<TCollocationList>& AList);

// The threads a count over APositions positions takes: one per core the
// process may run on, fewer for a small corpus, on which threads would gain
// nothing.
int CountingWorkers(int64_t APositions);
// AWorkers above 0 makes every count take that many threads, however small
// its corpus; 0 lets the corpus and the cores decide again.
void SetCountingWorkers(int AWorkers);
// The positions each thread of a count on several threads reads at a time
// (some 8,192 keys' worth unless set); 0 sets the usual size again.
void SetCountingBlock(int32_t APositions);

// N-grams (all flags false), phrase frames (APFrames, with AInnerSlotsOnly
// keeping the slot away from both ends) or lexical bundles (ALexBundles: only
// sequences found in at least WidespreadThresold files, cropped to
// LexBundleMinFreq instead of Min_Word_Freq). The caller owns the list; a
// cancel gives what was counted.
std::unique_ptr<TCollocationList> MakeNGramList(bool APFrames, bool AInnerSlotsOnly,
                                                bool ALexBundles);
// Deletes the records found in fewer than AThreshold files.
void DropNarrowItems(TCollocationList& AList, int AThreshold);
// Deletes the records whose score is below AMinScore.
void DropLowScores(TCollocationList& AList, double AMinScore);

}  // namespace tessary
