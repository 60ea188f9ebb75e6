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
    return static_cast<uint32_t>(AID) < FClass.size() && (FClass[AID] & kWindowToken) != 0;
  }

 private:
  static constexpr uint8_t kWindowToken = 1, kLowFreq = 2, kStopWord = 4;
  std::vector<uint8_t> FClass;  // per token ID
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

// N-grams (all flags false), phrase frames (APFrames, with AInnerSlotsOnly
// keeping the slot away from both ends) or lexical bundles (ALexBundles: only
// sequences found in at least WidespreadThresold files). The caller owns the
// list; a cancel gives what was counted.
std::unique_ptr<TCollocationList> MakeNGramList(bool APFrames, bool AInnerSlotsOnly,
                                                bool ALexBundles);
// Deletes the records found in fewer than AThreshold files.
void DropNarrowItems(TCollocationList& AList, int AThreshold);
// Deletes the records whose score is below AMinScore.
void DropLowScores(TCollocationList& AList, double AMinScore);

}  // namespace tessary
