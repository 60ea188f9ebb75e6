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
                            uint64_t(positions) * sizeof(int32_t));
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
  scan->ScanCorpus(true, progress.get(), pairs.get());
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
  // The occurrences are visited row by row, in scattered corpus order: the
  // token IDs are read once, in order, rather than a window per occurrence.
  const auto ids = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(positions));
  seq.ReadTokenIDs(0, positions, ids.get());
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
