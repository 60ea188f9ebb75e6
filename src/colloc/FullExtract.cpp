#include "colloc/FullExtract.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "colloc/ExtensionTree.h"
#include "colloc/NGramCollection.h"
#include "colloc/PatternSearch.h"
#include "colloc/ScanHelpers.h"
#include "colloc/StopList.h"
#include "platform/EError.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/FileHelpers.h"
#include "settings/Messages.h"
#include "settings/Progress.h"

namespace tessary {

// ---- Full extract ----

namespace {

// The pair count of full extract goes on in one pass while its list takes at
// most this much memory (some seven million pairs, about the pairs of 25
// million words of varied text). Past it the rest of the corpus is counted in
// two passes, which keep only the pairs that can reach the minimum frequency:
// slower, but the memory stays bounded however large the corpus.
constexpr uint64_t kPairsOnePassBudget = uint64_t{512} << 20;
uint64_t PairsOnePassBudget = kPairsOnePassBudget;

// The kept pairs found by their words, for the record of where they occur:
// an open-addressing table of row numbers, at most half full, each slot with
// high bits of the key's hash so that most other keys are passed over
// without reading their words. Made for the one look-up per window of the
// whole corpus, which a table that fits the caches better makes cheaper.
class TRowLookup {
 public:
  static uint64_t BytesFor(int ARows, int ASpan) {
    return SlotsFor(ARows) * sizeof(TSlot) + uint64_t(ARows) * ASpan * sizeof(int32_t);
  }

  explicit TRowLookup(const TCollocationList& AList) : FSpan(AList.Span()) {
    const int rows = AList.Count();
    FSlots.assign(SlotsFor(rows), TSlot{0, -1});
    FMask = FSlots.size() - 1;
    // The rows' words side by side, so that a comparison reads no record.
    FWords.resize(static_cast<size_t>(rows) * FSpan);
    for (int r = 0; r < rows; ++r) {
      const int32_t* words = AList.Record(r).Words();
      std::copy_n(words, FSpan, FWords.data() + static_cast<size_t>(r) * FSpan);
      const uint64_t h = Hash(words);
      size_t i = h & FMask;
      while (FSlots[i].Row >= 0) i = (i + 1) & FMask;
      FSlots[i] = {static_cast<uint32_t>(h >> 32), r};
    }
  }

  uint64_t Hash(const int32_t* AWords) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < FSpan; ++i) {
      h = (h ^ static_cast<uint32_t>(AWords[i])) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return h * 0x94D049BB133111EBull;
  }
  void Prefetch(uint64_t AHash) const { __builtin_prefetch(&FSlots[AHash & FMask]); }
  // The row with these words; -1 when none.
  int Find(uint64_t AHash, const int32_t* AWords) const {
    const auto check = static_cast<uint32_t>(AHash >> 32);
    for (size_t i = AHash & FMask;; i = (i + 1) & FMask) {
      const TSlot slot = FSlots[i];
      if (slot.Row < 0) return -1;
      if (slot.Check == check && Same(slot.Row, AWords)) return slot.Row;
    }
  }

 private:
  struct TSlot {
    uint32_t Check;
    int32_t Row;
  };
  static size_t SlotsFor(int ARows) {
    size_t slots = 64;
    while (slots < 2 * static_cast<size_t>(ARows)) slots *= 2;
    return slots;
  }
  bool Same(int ARow, const int32_t* AWords) const {
    // Keys are a few words long: a plain loop beats a call to memcmp.
    const int32_t* w = FWords.data() + static_cast<size_t>(ARow) * FSpan;
    for (int i = 0; i < FSpan; ++i) {
      if (w[i] != AWords[i]) return false;
    }
    return true;
  }

  int FSpan;
  std::vector<TSlot> FSlots;
  size_t FMask = 0;
  std::vector<int32_t> FWords;
};

// Fills each row's slice with the last positions of the row's windows in
// corpus order, as the positions scan of the n-gram collection does, from
// the token IDs in memory; each row's frequency becomes the number it found.
// Only for untagged pairs: a window of window tokens whose words are a kept
// row is always counted (its words were counted, so none is a stop word or
// too rare). Answers false on a cancel.
bool FindPairPositions(const int32_t* AIDs, const TNGramScan& AScan, TCollocationList& APairs,
                       std::vector<TPositionSlice>& ASlices, TProgressForm* AProgress) {
  TSeqIndex& seq = Index().SeqIndex();
  const uint32_t classes = static_cast<uint32_t>(Index().Count());
  const int s = APairs.Span();
  const TRowLookup lookup(APairs);
  std::vector<int32_t> found(ASlices.size(), 0);
  // The windows wait a few steps after their slot is fetched, so that the
  // look-ups of several windows overlap.
  constexpr int kAhead = 8;
  struct TWaiting {
    uint64_t Hash;
    int32_t Position;
    int32_t Words[kMaxTreeSpan];
  };
  TWaiting waiting[kAhead];
  int first = 0, count = 0;
  auto settle = [&](const TWaiting& AWindow) {
    const int row = lookup.Find(AWindow.Hash, AWindow.Words);
    if (row < 0) return;
    TPositionSlice& slice = ASlices[row];
    if (found[row] >= slice.Size) {
      throw EError("N-gram collection: More occurrences were found than were counted before.");
    }
    slice.Data[found[row]++] = AWindow.Position;
  };
  const int files = seq.FilesCount();
  for (int f = 0; f < files; ++f) {
    int32_t start = 0, stop = 0;
    seq.GetFileRange(f, start, stop);
    int32_t words[kMaxTreeSpan];
    int filled = 0;
    for (int32_t j = start; j < stop; ++j) {
      if (AProgress && j % 512 == 0) {
        AProgress->AddProgress(1);
        AProgress->Poll();
        if (AProgress->Tag() != 0) return false;
      }
      const int32_t id = AIDs[j];
      if (static_cast<uint32_t>(id) >= classes) {
        throw EError("N-gram collection: The index names a token that does not exist.");
      }
      if (!AScan.IsWindowToken(id)) continue;
      std::memmove(words, words + 1, sizeof(int32_t) * (s - 1));
      words[s - 1] = id;
      if (filled < s && ++filled < s) continue;
      if (count == kAhead) {
        settle(waiting[first]);
        first = (first + 1) % kAhead;
        --count;
      }
      TWaiting& w = waiting[(first + count) % kAhead];
      ++count;
      w.Hash = lookup.Hash(words);
      w.Position = j;
      std::copy_n(words, s, w.Words);
      lookup.Prefetch(w.Hash);
    }
    // A window never spans two files.
    for (; count > 0; --count, first = (first + 1) % kAhead) settle(waiting[first]);
  }
  for (size_t r = 0; r < ASlices.size(); ++r) APairs.SetFrequency(static_cast<int>(r), found[r]);
  return true;
}

// One run of full extract: its settings, taken once, and its state, shared
// by its steps.
class TFullExtract {
 public:
  TFullExtract();
  // nullptr when the user declined to go on or cancelled.
  std::unique_ptr<TCollocationList> Run();

 private:
  // A cancel ends the run at once: neither the question nor the other passes
  // are for pairs the user no longer wants.
  bool Cancelled() const { return FProgress && FProgress->Tag() != 0; }
  // Counts the pairs of the corpus into FPairs; false on a cancel.
  bool CountPairs();
  // The score the pairs are filtered by and its minimum.
  void ChooseScore();
  // Keeps the pairs of the minimum frequency and score, and asks whether to
  // go on when hardly any were filtered out; false when the user cancelled
  // or declined.
  bool FilterPairs();
  // Records where each kept pair occurs; false on a cancel.
  bool RecordOccurrences();
  // Pass 1: every occurrence of a kept pair, grown by the tokens after it,
  // goes into the tree.
  void GrowOccurrences(TCollocationTree& ATree);
  void GrowOccurrence(TCollocationTree& ATree, int ARow, const int32_t* ARowWords,
                      const int32_t* ARowTags, int32_t APos);
  // Pass 2: the sequences of the tree as a list.
  std::unique_ptr<TCollocationList> ListSequences(TCollocationTree& ATree);
  void StartPass(const std::u16string& ACaption, int AMax);

  // Everything both scans and the passes read.
  const TFullExtractSettings FSettings = FullExtractSettings;
  const int FSpan = std::clamp<int>(FSettings.Min_Span, 2, kMaxTreeSpan - 1);
  const int FMaxSpan = std::clamp<int>(FSettings.Max_Span, FSpan, kMaxTreeSpan);
  const bool FUsePOS = FSettings.UsePOSTags;
  const int32_t FMinFreq = Config->Min_Word_Freq;
  TSeqIndex& FSeq = Index().SeqIndex();
  const int32_t FPositions = FSeq.Count();
  const std::unique_ptr<TNGramScan> FScan =
      TNGramScan::FromConfig(FSpan, FUsePOS, FMinFreq, false, false);
  const std::unique_ptr<TProgressForm> FProgress;

  std::unique_ptr<TCollocationList> FPairs;
  // Where the pair count switched to two passes, -1 when it did not.
  int32_t FSwitchAt = -1;
  // How many pairs the corpus has, when they were all counted; else at least
  // how many: those seen before the switch, and those counted after it.
  int64_t FSeenPairs = 0;
  TCollocScore FMethod = scNone;
  double FMinScore = 0;
  bool FUseScore = true;

  // The occurrences of the kept pairs, a slice of FOccurrences per row in
  // row order, and the token IDs of the whole corpus.
  int FRows = 0;
  int64_t FTotal = 0;
  std::unique_ptr<int32_t[]> FOccurrences;
  std::vector<TPositionSlice> FSlices;
  std::unique_ptr<int32_t[]> FIds;
};

TFullExtract::TFullExtract()
    : FProgress(ScanProgress(int64_t{FPositions} * Config->SpanRange, u"Extracting N-grams",
                             2 * (FPositions / 512))) {}

std::unique_ptr<TCollocationList> TFullExtract::Run() {
  if (!CountPairs()) return nullptr;
  // The rows are looked up again only after the filter: the table is made
  // anew for the few kept rows instead of giving up the others one by one.
  FPairs->FreeHashTable();
  ChooseScore();
  if (FMethod != scNone) FPairs->CalcScore(FMethod);
  if (!FilterPairs() || !RecordOccurrences()) return nullptr;
  TCollocationTree tree(std::move(FPairs), FUsePOS, FMaxSpan);
  GrowOccurrences(tree);
  if (Cancelled()) return nullptr;
  tree.Flush();
  return ListSequences(tree);
}

bool TFullExtract::CountPairs() {
  FPairs = std::make_unique<TCollocationList>(FSpan);
  // Above a minimum frequency of 1 a list outgrowing its budget holds mostly
  // pairs that occur once and are filtered out below: the rest of the corpus
  // is noted in a compact sketch first and then only the pairs the sketch saw
  // often enough are counted (as MakeNGramList does). The kept pairs, their
  // counts and their order are those of one pass.
  if (FMinFreq > 1) FScan->SetMemoryBudget(PairsOnePassBudget);
  FScan->ScanCorpus(false, FProgress.get(), FPairs.get());
  if (Cancelled()) return false;
  FSwitchAt = FScan->StoppedAt();
  FSeenPairs = FPairs->Count();
  if (FSwitchAt < 0) return true;
  const int32_t rest = FPositions - FSwitchAt;
  if (FProgress) FProgress->SetMaxValue(2 * (FPositions / 512) + 2 * (rest / 512));
  FScan->SetMemoryBudget(0);
  FScan->SetStart(FSwitchAt);
  FPairs->PrecountKeys(uint64_t(rest));
  FScan->SetWindowUse(TNGramScan::wuNoteKey);
  FScan->ScanCorpus(false, FProgress.get(), FPairs.get());
  if (Cancelled()) return false;
  FPairs->CountRepeatedKeys(FMinFreq);
  FScan->SetWindowUse(TNGramScan::wuCountRepeated);
  FScan->ScanCorpus(false, FProgress.get(), FPairs.get());
  if (Cancelled()) return false;
  FScan->SetWindowUse(TNGramScan::wuCount);
  FScan->SetStart(0);
  FSeenPairs = std::max<int64_t>(FSeenPairs, FPairs->Count());
  return true;
}

void TFullExtract::ChooseScore() {
  // Longer sequences can only be scored by mutual information.
  FMethod = FSettings.IF_Score_Method;
  if (FSpan > 2 && FMethod != scMutualInformation) {
    FMethod = scMutualInformation;
    FullExtractSettings.IF_Score_Method = scMutualInformation;
  }
  switch (FMethod) {
    case scT_Score:
      FMinScore = FSettings.IFMin_T_Score;
      break;
    case scMutualInformation:
      FMinScore = FSettings.IFMin_Mutual_Info;
      break;
    case scLog_Likehood:
      FMinScore = FSettings.IFMin_Likehood;
      break;
    default:
      FUseScore = false;
  }
}

bool TFullExtract::FilterPairs() {
  FPairs->Filter(FMinFreq, FMinScore, FUseScore);
  int64_t kept = FPairs->Count();
  int64_t before = FSeenPairs;
  // More than 90 % kept, in integers so that exactly 90 % does not ask.
  auto mostKept = [&] { return before > 0 && kept * 10 > before * 9; };
  if (FSwitchAt >= 0 && mostKept()) {
    // The pairs below the minimum frequency after the switch were not
    // counted, so whether the question is due is not known: the pairs are
    // counted again in one pass, as without the budget.
    FPairs = std::make_unique<TCollocationList>(FSpan);
    FScan->SetMemoryBudget(0);
    FScan->ScanCorpus(false, FProgress.get(), FPairs.get());
    if (Cancelled()) return false;
    FPairs->FreeHashTable();
    if (FMethod != scNone) FPairs->CalcScore(FMethod);
    before = FPairs->Count();
    FPairs->Filter(FMinFreq, FMinScore, FUseScore);
    kept = FPairs->Count();
  }
  FPairs->AllocHashTable();
  return !mostKept() ||
         MsgYesNo(
             u"Less than 10% of the bigrams were filtered. Full extract may take long time. "
             u"Do you want to continue?",
             true);
}

bool TFullExtract::RecordOccurrences() {
  // One slice per row, rows in order.
  FRows = FPairs->Count();
  for (int r = 0; r < FRows; ++r) FTotal += FPairs->GetFrequency(r);
  colloclist::ReserveMemory(uint64_t(FTotal) * sizeof(int32_t) +
                            uint64_t(FPositions) * sizeof(int32_t) +
                            (FUsePOS ? 0 : TRowLookup::BytesFor(FRows, FSpan)));
  // Not cleared first: the scan writes every entry that is read.
  FOccurrences = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(FTotal));
  FSlices.resize(static_cast<size_t>(FRows));
  int64_t at = 0;
  for (int r = 0; r < FRows; ++r) {
    FSlices[r].Data = FOccurrences.get() + at;
    FSlices[r].Size = FPairs->GetFrequency(r);
    at += FSlices[r].Size;
    FPairs->SetObject(r, &FSlices[r]);
    FPairs->SetFrequency(r, 0);
  }
  // The occurrences are visited row by row in pass 1, in scattered corpus
  // order: the token IDs are read once, in order, rather than a window per
  // occurrence.
  FIds = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(FPositions));
  FSeq.ReadTokenIDs(0, FPositions, FIds.get());
  if (FUsePOS) {
    FScan->ScanCorpus(true, FProgress.get(), FPairs.get());
  } else if (!FindPairPositions(FIds.get(), *FScan, *FPairs, FSlices, FProgress.get())) {
    return false;
  }
  return !Cancelled();
}

void TFullExtract::StartPass(const std::u16string& ACaption, int AMax) {
  if (!FProgress) return;
  FProgress->SetCaption(ACaption);
  FProgress->SetProgressLabel(u"");
  FProgress->SetMinValue(0);
  FProgress->SetMaxValue(AMax);
  FProgress->SetProgress(0);
}

void TFullExtract::GrowOccurrences(TCollocationTree& ATree) {
  StartPass(u"Full Extract - Pass 1", static_cast<int>(std::min<int64_t>(FTotal / 256, INT32_MAX)));
  const TCollocationList& rowsList = ATree.Bigrams();
  int64_t count = 0;
  for (int r = 0; r < FRows; ++r) {
    const TCollocationRecord& rec = rowsList.Record(r);
    const int32_t* rowTags = rec.Tags(FSpan);
    const TPositionSlice& slice = FSlices[r];
    // Only the entries the second scan filled.
    const int32_t filled = std::min(rec.Freq, slice.Size);
    for (int32_t k = 0; k < filled; ++k) {
      if (FProgress && count % 256 == 0) {
        FProgress->AddProgress(1);
        FProgress->Poll();
        if (Cancelled()) return;
      }
      ++count;
      // The words after an occurrence a few ahead are fetched meanwhile: the
      // occurrences lie scattered over the corpus.
      constexpr int32_t kAhead = 8;
      if (k + kAhead < filled) __builtin_prefetch(&FIds[slice.Data[k + kAhead]]);
      GrowOccurrence(ATree, r, rec.Words(), rowTags, slice.Data[k]);
    }
    if (Cancelled()) return;
  }
}

// Grows the occurrence of row ARow at APos by the window tokens that follow it
// in its file; neither the minimum frequency nor the stop list applies to
// them.
void TFullExtract::GrowOccurrence(TCollocationTree& ATree, int ARow, const int32_t* ARowWords,
                                  const int32_t* ARowTags, int32_t APos) {
  const int32_t file = FSeq.GetFileIndex(APos);
  int32_t start = 0, stop = 0;
  FSeq.GetFileRange(file, start, stop);
  int32_t words[kMaxTreeSpan], tags[kMaxTreeSpan];
  std::fill(std::begin(words), std::end(words), -1);
  std::fill(std::begin(tags), std::end(tags), -1);
  for (int i = 0; i < FSpan; ++i) {
    words[i] = ARowWords[i];
    if (ARowTags) tags[i] = ARowTags[i];
  }
  const bool tagBefore = FScan->TagBefore();
  int length = FSpan;
  for (int32_t q = APos + 1; q < stop && length < FMaxSpan; ++q) {
    const int32_t id = FIds[q];
    if (!FScan->IsWindowToken(id)) continue;
    words[length] = id;
    // The part-of-speech tag value next to the word; -1 when none.
    if (FUsePOS)
      tags[length] =
          FindPOSTagValueIn([&](int32_t p) { return FIds[p]; }, q, start, stop, tagBefore);
    ++length;
  }
  ATree.AddRow(ARow, words, FUsePOS ? tags : nullptr, length);
}

std::unique_ptr<TCollocationList> TFullExtract::ListSequences(TCollocationTree& ATree) {
  StartPass(u"Full Extract - Pass 2", FRows / 16);
  // Sequences below the minimum frequency would be filtered out at once; most
  // are, so they are not listed at all.
  ATree.SetMinFrequency(FMinFreq);
  std::unique_ptr<TCollocationList> result =
      FSettings.EF_Score_Method == scCost_Criterion
          ? ATree.BuildCostCriteriaList(FSettings.EFMin_Cost_Criteria, FProgress.get())
          : ATree.BuildMIList(FSettings.EFMin_Mutual_Info, FProgress.get());
  if (Cancelled()) return nullptr;
  result->Filter(FMinFreq, 0, false);
  return result;
}

}  // namespace

void SetFullExtractOnePassBudget(uint64_t ABytes) {
  PairsOnePassBudget = ABytes ? ABytes : kPairsOnePassBudget;
}

std::unique_ptr<TCollocationList> MakeFullExtractList() {
  TBusyScope guard(BusyExtracting);
  TFullExtract extract;
  return extract.Run();
}

}  // namespace tessary
