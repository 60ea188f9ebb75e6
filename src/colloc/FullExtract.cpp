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
        AProgress->ProcessMessages();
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

}  // namespace

void SetFullExtractOnePassBudget(uint64_t ABytes) {
  PairsOnePassBudget = ABytes ? ABytes : kPairsOnePassBudget;
}

std::unique_ptr<TCollocationList> MakeFullExtractList() {
  TBusyScope guard(BusyExtracting);
  // Everything both scans and the passes read, taken once.
  const TFullExtractSettings fe = FullExtractSettings;
  const int s = std::clamp<int>(fe.Min_Span, 2, kMaxTreeSpan - 1);
  const int maxSpan = std::clamp<int>(fe.Max_Span, s, kMaxTreeSpan);
  const bool usePOS = fe.UsePOSTags;
  const int32_t minFreq = Config->Min_Word_Freq;
  TSeqIndex& seq = Index().SeqIndex();
  const int32_t positions = seq.Count();
  const auto scan = TNGramScan::FromConfig(s, usePOS, minFreq, false, false);

  auto progress = ScanProgress(int64_t{positions} * Config->SpanRange, u"Extracting N-grams",
                               2 * (positions / 512));
  auto pairs = std::make_unique<TCollocationList>(s);
  // A cancel ends the run here: neither the question below nor the other
  // passes are for pairs the user no longer wants.
  auto cancelled = [&progress] { return progress && progress->Tag() != 0; };
  // Above a minimum frequency of 1 a list outgrowing its budget holds mostly
  // pairs that occur once and are filtered out below: the rest of the corpus
  // is noted in a compact sketch first and then only the pairs the sketch saw
  // often enough are counted (as MakeNGramList does). The kept pairs, their
  // counts and their order are those of one pass.
  if (minFreq > 1) scan->SetMemoryBudget(PairsOnePassBudget);
  scan->ScanCorpus(false, progress.get(), pairs.get());
  if (cancelled()) return nullptr;
  const int32_t switchAt = scan->StoppedAt();
  // How many pairs the corpus has, when they were all counted; else at least
  // how many: those seen before the switch, and those counted after it.
  int64_t seenPairs = pairs->Count();
  if (switchAt >= 0) {
    const int32_t rest = positions - switchAt;
    if (progress) progress->SetMaxValue(2 * (positions / 512) + 2 * (rest / 512));
    scan->SetMemoryBudget(0);
    scan->SetStart(switchAt);
    pairs->PrecountKeys(uint64_t(rest));
    scan->SetWindowUse(TNGramScan::wuNoteKey);
    scan->ScanCorpus(false, progress.get(), pairs.get());
    if (cancelled()) return nullptr;
    pairs->CountRepeatedKeys(minFreq);
    scan->SetWindowUse(TNGramScan::wuCountRepeated);
    scan->ScanCorpus(false, progress.get(), pairs.get());
    if (cancelled()) return nullptr;
    scan->SetWindowUse(TNGramScan::wuCount);
    scan->SetStart(0);
    seenPairs = std::max<int64_t>(seenPairs, pairs->Count());
  }
  // The rows are looked up again only after the filter: the table is made
  // anew for the few kept rows instead of giving up the others one by one.
  pairs->FreeHashTable();

  // Longer sequences can only be scored by mutual information.
  TCollocScore method = fe.IF_Score_Method;
  if (s > 2 && method != scMutualInformation) {
    method = scMutualInformation;
    FullExtractSettings.IF_Score_Method = scMutualInformation;
  }
  if (method != scNone) pairs->CalcScore(method);
  double minScore = 0;
  bool useScore = true;
  switch (method) {
    case scT_Score:
      minScore = fe.IFMin_T_Score;
      break;
    case scMutualInformation:
      minScore = fe.IFMin_Mutual_Info;
      break;
    case scLog_Likehood:
      minScore = fe.IFMin_Likehood;
      break;
    default:
      useScore = false;
  }
  pairs->Filter(minFreq, minScore, useScore);
  int64_t kept = pairs->Count();
  int64_t before = seenPairs;
  // More than 90 % kept, in integers so that exactly 90 % does not ask.
  auto mostKept = [&] { return before > 0 && kept * 10 > before * 9; };
  if (switchAt >= 0 && mostKept()) {
    // The pairs below the minimum frequency after the switch were not
    // counted, so whether the question is due is not known: the pairs are
    // counted again in one pass, as without the budget.
    pairs = std::make_unique<TCollocationList>(s);
    scan->SetMemoryBudget(0);
    scan->ScanCorpus(false, progress.get(), pairs.get());
    if (cancelled()) return nullptr;
    pairs->FreeHashTable();
    if (method != scNone) pairs->CalcScore(method);
    before = pairs->Count();
    pairs->Filter(minFreq, minScore, useScore);
    kept = pairs->Count();
  }
  pairs->AllocHashTable();
  if (mostKept() &&
      !MsgYesNo(u"Less than 10% of the bigrams were filtered. Full extract may take long time. "
                u"Do you want to continue?",
                true)) {
    return nullptr;
  }

  // Record where each kept pair occurs: one slice per row, rows in order.
  const int rows = pairs->Count();
  int64_t total = 0;
  for (int r = 0; r < rows; ++r) total += pairs->GetFrequency(r);
  colloclist::ReserveMemory(uint64_t(total) * sizeof(int32_t) +
                            uint64_t(positions) * sizeof(int32_t) +
                            (usePOS ? 0 : TRowLookup::BytesFor(rows, s)));
  // Not cleared first: the scan writes every entry that is read.
  const auto positionsArray = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(total));
  std::vector<TPositionSlice> slices(static_cast<size_t>(rows));
  {
    int64_t at = 0;
    for (int r = 0; r < rows; ++r) {
      slices[r].Data = positionsArray.get() + at;
      slices[r].Size = pairs->GetFrequency(r);
      at += slices[r].Size;
      pairs->SetObject(r, &slices[r]);
      pairs->SetFrequency(r, 0);
    }
  }
  // The occurrences are visited row by row below, in scattered corpus order:
  // the token IDs are read once, in order, rather than a window per
  // occurrence.
  const auto ids = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(positions));
  seq.ReadTokenIDs(0, positions, ids.get());
  if (usePOS) {
    scan->ScanCorpus(true, progress.get(), pairs.get());
  } else if (!FindPairPositions(ids.get(), *scan, *pairs, slices, progress.get())) {
    return nullptr;
  }
  if (cancelled()) return nullptr;

  TCollocationTree tree(std::move(pairs), usePOS, maxSpan);
  const TCollocationList& rowsList = tree.Bigrams();
  if (progress) {
    progress->SetCaption(u"Full Extract - Pass 1");
    progress->SetProgressLabel(u"");
    progress->SetMinValue(0);
    progress->SetMaxValue(static_cast<int>(std::min<int64_t>(total / 256, INT32_MAX)));
    progress->SetProgress(0);
  }
  const bool tagBefore = scan->TagBefore();
  auto idAt = [&](int32_t q) { return ids[q]; };
  // The part-of-speech tag value next to position AWordPos; -1 when none.
  auto tagOf = [&](int32_t AWordPos, int32_t AStart, int32_t AStop) {
    return FindPOSTagValueIn(idAt, AWordPos, AStart, AStop, tagBefore);
  };
  int32_t words[kMaxTreeSpan], tags[kMaxTreeSpan];
  int64_t count = 0;
  for (int r = 0; r < rows; ++r) {
    if (progress && progress->Tag() != 0) break;
    const TCollocationRecord& rec = rowsList.Record(r);
    const int32_t* rowTags = rec.Tags(s);
    // Only the entries the second scan filled.
    const int32_t filled = std::min(rec.Freq, slices[r].Size);
    for (int32_t k = 0; k < filled; ++k) {
      if (progress && count % 256 == 0) {
        progress->AddProgress(1);
        progress->ProcessMessages();
        if (progress->Tag() != 0) break;
      }
      ++count;
      // The words after an occurrence a few ahead are fetched meanwhile: the
      // occurrences lie scattered over the corpus.
      constexpr int32_t kAhead = 8;
      if (k + kAhead < filled) __builtin_prefetch(&ids[slices[r].Data[k + kAhead]]);
      const int32_t p = slices[r].Data[k];
      const int32_t file = seq.GetFileIndex(p);
      int32_t start = 0, stop = 0;
      seq.GetFileRange(file, start, stop);
      std::fill(std::begin(words), std::end(words), -1);
      std::fill(std::begin(tags), std::end(tags), -1);
      for (int i = 0; i < s; ++i) {
        words[i] = rec.Words()[i];
        if (rowTags) tags[i] = rowTags[i];
      }
      // Grow the occurrence by the window tokens that follow it in its file;
      // neither the minimum frequency nor the stop list applies to them.
      int length = s;
      for (int32_t q = p + 1; q < stop && length < maxSpan; ++q) {
        const int32_t id = ids[q];
        if (!scan->IsWindowToken(id)) continue;
        words[length] = id;
        if (usePOS) tags[length] = tagOf(q, start, stop);
        ++length;
      }
      tree.AddRow(r, words, usePOS ? tags : nullptr, length);
    }
  }
  if (cancelled()) return nullptr;
  tree.Flush();

  if (progress) {
    progress->SetCaption(u"Full Extract - Pass 2");
    progress->SetProgressLabel(u"");
    progress->SetMinValue(0);
    progress->SetMaxValue(rows / 16);
    progress->SetProgress(0);
  }
  // Sequences below the minimum frequency would be filtered out at once; most
  // are, so they are not listed at all.
  tree.SetMinFrequency(minFreq);
  std::unique_ptr<TCollocationList> result =
      fe.EF_Score_Method == scCost_Criterion
          ? tree.BuildCostCriteriaList(fe.EFMin_Cost_Criteria, progress.get())
          : tree.BuildMIList(fe.EFMin_Mutual_Info, progress.get());
  if (cancelled()) return nullptr;
  result->Filter(minFreq, 0, false);
  return result;
}

}  // namespace tessary
