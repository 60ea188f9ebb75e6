#include "colloc/NGramCollection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "colloc/ExtensionTree.h"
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

// ---- N-gram collection ----

namespace {

[[noreturn]] void RaiseSliceOverflow() {
  throw EError("N-gram collection: More occurrences were found than were counted before.");
}

}  // namespace

TNGramScan::TNGramScan(int AN, bool ACountTags, int32_t AMinFreq, TIndexTokenTypes ATypes,
                       const TDWordsList* AStopIDs, bool ATagBefore, bool APFrames,
                       bool AInnerSlotsOnly)
    : FN(AN),
      FCountTags(ACountTags),
      FTagBefore(ATagBefore),
      FPFrames(APFrames),
      FInnerSlotsOnly(AInnerSlotsOnly) {
  if (AN < 2 || AN > kMaxTreeSpan) {
    throw EError("N-gram collection: The span must lie between 2 and 12.");
  }
  // One class byte per token, so that the scan decides each place by one look-up.
  TTextIndex& index = Index();
  const int32_t count = index.Count();
  FClass.assign(static_cast<size_t>(count), 0);
  for (int32_t id = 0; id < count; ++id) {
    const TIndexToken& token = index.GetItem(id);
    uint8_t c = 0;
    if (ATypes.Contains(token.TokenType())) c |= kWindowToken;
    if (token.Frequency() < AMinFreq) c |= kLowFreq;
    FClass[id] = c;
  }
  if (AStopIDs) {
    for (int32_t i = 0; i < AStopIDs->Count(); ++i) {
      const uint32_t id = AStopIDs->GetItem(i);
      if (id < FClass.size()) FClass[id] |= kStopWord;
    }
  }
}

std::unique_ptr<TNGramScan> TNGramScan::FromConfig(int AN, bool ACountTags, int32_t AMinFreq,
                                                   bool APFrames, bool AInnerSlotsOnly) {
  const TIndexTokenTypes types = Config->Skip_Normal_Tags
                                     ? TIndexTokenTypes{ttWord}
                                     : TIndexTokenTypes{ttWord, ttTagStart, ttTag};
  std::unique_ptr<TDWordsList> stop;
  if (Config->useStopList && CorpusStopList) stop = CorpusStopList->GetStopWordIDS();
  const bool tagBefore = Config->WordTag == wtOutside && Config->wTagBefore;
  return std::make_unique<TNGramScan>(AN, ACountTags, AMinFreq, types, stop.get(), tagBefore,
                                      APFrames, AInnerSlotsOnly);
}

bool TNGramScan::ScanFile(int AFileIndex, bool APositionsMode, TProgressForm* AProgress,
                          TCollocationList* AList) {
  TSeqIndex& seq = Index().SeqIndex();
  const int n = FN;
  int32_t words[kMaxTreeSpan], tags[kMaxTreeSpan], frame[kMaxTreeSpan], frameTags[kMaxTreeSpan];
  std::fill_n(words, n, -1);
  std::fill_n(tags, n, -1);
  // Bit 0 is the newest place; a window counts when no bit is set.
  const uint32_t full = (1u << n) - 1;
  uint32_t bad = full;
  const uint8_t badClass = kStopWord | (FPFrames ? 0 : kLowFreq);
  const int first = FInnerSlotsOnly ? 1 : 0;
  const int last = FInnerSlotsOnly ? n - 2 : n - 1;
  const uint8_t* cls = FClass.data();
  const size_t classes = FClass.size();
  int32_t start = 0, stop = 0;
  seq.GetFileRange(AFileIndex, start, stop);
  stop = std::min(stop, FLimit);
  // The file spread matters only to counts; a file whose first part was
  // counted before goes on with it.
  const bool continued = FStart > start;
  if (AList && FUse != wuNoteKey && !continued) AList->ResetFoundThisFile();
  int32_t from = start;
  if (continued) {
    // Back over the n - 1 window tokens before the start, which fill the
    // window as a scan from the file's start would have.
    from = std::min(FStart, stop);
    for (int seen = 0; from > start && seen < n - 1;) {
      const int32_t id = seq.GetTokenID(--from);
      if (IsWindowToken(id)) ++seen;
    }
  }
  const int32_t given = std::max(FStart, start);
  for (int32_t j = from; j < stop; ++j) {
    // Before the progress: the scan that goes on from here counts this step.
    if (FBudget != 0 && j % 4096 == 0 && AList && AList->MemoryBytes() > FBudget) {
      FStoppedAt = j;
      return false;
    }
    if (AProgress && j % 512 == 0) {
      AProgress->AddProgress(1);
      AProgress->Poll();
      if (AProgress->Tag() != 0) {
        FCancelledAt = j;
        return false;
      }
    }
    const int32_t id = seq.GetTokenID(j);
    if (static_cast<uint32_t>(id) >= classes) {
      throw EError("N-gram collection: The index names a token that does not exist.");
    }
    const uint8_t c = cls[id];
    if (!(c & kWindowToken)) continue;
    std::memmove(words, words + 1, sizeof(int32_t) * (n - 1));
    words[n - 1] = id;
    bad = ((bad << 1) | ((c & badClass) ? 1u : 0u)) & full;
    if (FCountTags) {
      std::memmove(tags, tags + 1, sizeof(int32_t) * (n - 1));
      tags[n - 1] = -1;
      if (!(bad & 1u)) {
        const int32_t tag = FindPOSTagValue(j, AFileIndex, FTagBefore);
        if (tag >= 0) {
          tags[n - 1] = tag;
          if (static_cast<uint32_t>(tag) >= classes || (cls[tag] & kLowFreq)) bad |= 1u;
        }
      }
    }
    if (bad != 0 || !AList || j < given) continue;
    const int32_t* t = FCountTags ? tags : nullptr;
    auto give = [this, AList](const int32_t* AWords, const int32_t* ATags) {
      switch (FUse) {
        case wuCount:
          AList->Add(AWords, ATags, 0, nullptr);
          break;
        case wuNoteKey:
          AList->NoteKey(AWords, ATags);
          break;
        case wuCountRepeated:
          AList->AddRepeated(AWords, ATags);
          break;
      }
    };
    if (FPFrames) {
      for (int i = first; i <= last; ++i) {
        std::copy_n(words, n, frame);
        frame[i] = -2;
        if (t) {
          std::copy_n(tags, n, frameTags);
          frameTags[i] = -2;
        }
        give(frame, t ? frameTags : nullptr);
      }
    } else if (APositionsMode) {
      auto* slice = static_cast<TPositionSlice*>(AList->FindObject(words, t));
      if (!slice) continue;
      const int freq = AList->IncFreq(words, t);
      if (freq < 1 || freq > slice->Size) RaiseSliceOverflow();
      slice->Data[freq - 1] = j;
    } else {
      give(words, t);
    }
  }
  return true;
}

void TNGramScan::ScanCorpus(bool APositionsMode, TProgressForm* AProgress,
                            TCollocationList* AList) {
  TSeqIndex& seq = Index().SeqIndex();
  const int files = seq.FilesCount();
  FCancelledAt = -1;
  FStoppedAt = -1;
  for (int f = 0; f < files; ++f) {
    int32_t start = 0, stop = 0;
    seq.GetFileRange(f, start, stop);
    if (stop <= FStart && start < stop) continue;  // wholly before the start
    if (AProgress) {
      AProgress->SetProgressLabel(f < static_cast<int>(CorpusFiles.size())
                                      ? platform::Utf8ToUtf16(CorpusSourceName(CorpusFiles[f]))
                                      : u"");
    }
    if (!ScanFile(f, APositionsMode, AProgress, AList) || FStoppedAt >= 0) break;
    if (AProgress && AProgress->Tag() != 0) break;
  }
}

void CollectFileNGrams(int AN, bool ACountTags, int32_t AMinFreq, TIndexTokenTypes ATypes,
                       const TDWordsList* AStopIDs, int AFileIndex, bool APositionsMode,
                       TProgressForm* AProgress, TCollocationList* AList, bool APFrames,
                       bool AInnerSlotsOnly) {
  const bool tagBefore = Config->WordTag == wtOutside && Config->wTagBefore;
  TNGramScan scan(AN, ACountTags, AMinFreq, ATypes, AStopIDs, tagBefore, APFrames, AInnerSlotsOnly);
  scan.ScanFile(AFileIndex, APositionsMode, AProgress, AList);
}

void CollectCorpusNGrams(TCollocationList* AList, int AN, bool ACountTags, int32_t AMinFreq,
                         bool APositionsMode, TProgressForm* AProgress, bool APFrames,
                         bool AInnerSlotsOnly) {
  TNGramScan::FromConfig(AN, ACountTags, AMinFreq, APFrames, AInnerSlotsOnly)
      ->ScanCorpus(APositionsMode, AProgress, AList);
}

void DropNarrowItems(TCollocationList& AList, int AThreshold) {
  AList.DeleteIf([AThreshold](const TCollocationRecord& r) { return r.FoundInFiles < AThreshold; });
}

void DropLowScores(TCollocationList& AList, double AMinScore) {
  AList.DeleteIf([AMinScore](const TCollocationRecord& r) { return r.Score < AMinScore; });
}

namespace {

// Lists up to this size count fastest in one pass: their table stays small.
// Past it most new records are keys that occur once, and two passes save the
// memory and the time they take. (The switch comes after as many records as
// with 256 MB when a record took 16 bytes more.)
constexpr uint64_t kOnePassBudget = uint64_t{200} << 20;
uint64_t OnePassBudget = kOnePassBudget;

// The two passes over the rest of a large corpus go in parts of the keys
// once the sketch of all of them would take more than kOneSketchBytes: each
// part has a sketch (of at most kSketchPartBytes) and a table of its own, of
// a fraction of the keys, and the memory left for the list's records grows by
// the difference. Each part scans the corpus twice: below that size one
// sketch costs less time.
constexpr uint64_t kOneSketchBytes = uint64_t{256} << 20;
constexpr uint64_t kSketchPartBytes = uint64_t{64} << 20;
uint32_t ForcedKeyParts = 0;

uint32_t KeyParts(uint64_t AKeys) {
  if (ForcedKeyParts != 0) return ForcedKeyParts;
  uint32_t parts = 1;
  if (colloclist::TKeySketch::BytesFor(AKeys) <= kOneSketchBytes) return parts;
  while (parts < 256 && colloclist::TKeySketch::BytesFor(AKeys / parts) > kSketchPartBytes)
    parts *= 2;
  return parts;
}

}  // namespace

void SetNGramOnePassBudget(uint64_t ABytes) { OnePassBudget = ABytes ? ABytes : kOnePassBudget; }

void SetNGramKeyParts(uint32_t AParts) { ForcedKeyParts = AParts; }

std::unique_ptr<TCollocationList> MakeNGramList(bool APFrames, bool AInnerSlotsOnly,
                                                bool ALexBundles) {
  TBusyScope guard(BusyExtracting);
  const int n = std::clamp<int>(FullExtractSettings.Max_Span, 2, kMaxTreeSpan);
  const int32_t minFreq = Config->Min_Word_Freq;
  const int32_t positions = Index().SeqIndex().Count();
  auto progress = ScanProgress(int64_t{positions} * n, u"Extracting N-Grams", positions / 512);
  auto list = std::make_unique<TCollocationList>(n);
  const auto scan = TNGramScan::FromConfig(n, FullExtractSettings.UsePOSTags, minFreq, APFrames,
                                           AInnerSlotsOnly);
  // Above a minimum frequency of 1, once the list outgrows its budget, most
  // of its new records are sequences that occur once and are cropped at the
  // end. The rest of the corpus is then scanned twice: the first scan notes
  // every sequence in a compact sketch, the second counts only those the
  // sketch saw often enough. The list is the same, in a fraction of the
  // memory.
  if (minFreq > 1) scan->SetMemoryBudget(OnePassBudget);
  scan->ScanCorpus(false, progress.get(), list.get());
  const int32_t switchAt = scan->StoppedAt();
  if (switchAt >= 0) {
    const int slots = APFrames ? (AInnerSlotsOnly ? n - 2 : n) : 1;
    int32_t from = switchAt;
    uint32_t parts = KeyParts(uint64_t(positions - from) * uint64_t(std::max(slots, 1)));
    if (parts > 1) {
      // In parts the list starts again: most records of the first pass
      // would be dropped by one part or another, and the holes they left
      // would stay in the list's memory to the end.
      list = std::make_unique<TCollocationList>(n);
      from = 0;
    }
    const int32_t rest = positions - from;
    const uint64_t keys = uint64_t(rest) * uint64_t(std::max(slots, 1));
    // The first scan's steps up to the switch, then two scans of the rest
    // for each part.
    if (progress) {
      progress->SetMaxValue(static_cast<int>(switchAt / 512 + int64_t{2 * parts} * (rest / 512)));
    }
    scan->SetMemoryBudget(0);
    scan->SetStart(from);
    for (uint32_t part = 0; part < parts; ++part) {
      list->PrecountKeys(keys / parts, part, parts);
      scan->SetWindowUse(TNGramScan::wuNoteKey);
      scan->ScanCorpus(false, progress.get(), list.get());
      list->CountRepeatedKeys(minFreq);
      scan->SetWindowUse(TNGramScan::wuCountRepeated);
      if (scan->CancelledAt() >= 0) {
        // A cancel gives what was counted: the positions the first scan of
        // this part saw, counted again without asking the progress window,
        // which stays cancelled; the parts before it counted them all.
        scan->SetLimit(scan->CancelledAt());
        scan->ScanCorpus(false, nullptr, list.get());
        break;
      }
      scan->ScanCorpus(false, progress.get(), list.get());
      if (scan->CancelledAt() >= 0) break;
    }
  }
  list->FreeHashTable();
  // Every scan stops at a cancel, and the progress window stays cancelled.
  list->SetCancelled(progress && progress->Tag() != 0);
  list->Crop(minFreq);
  if (ALexBundles) DropNarrowItems(*list, Config->WidespreadThresold);
  if (Config->LexBundleUseMI) {
    list->CalcScore(scMutualInformation);
    DropLowScores(*list, Config->LexBundleMinMI);
  }
  if (!(Config->LexBundleUseMI && Config->Last_Method_Selected == scMutualInformation)) {
    try {
      list->CalcScore(Config->Last_Method_Selected);
    } catch (const std::exception& e) {
      MsgError(platform::Utf8ToUtf16(e.what()));
    }
  }
  return list;
}

}  // namespace tessary
