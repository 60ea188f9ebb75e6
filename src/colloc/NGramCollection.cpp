#include "colloc/NGramCollection.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>

#include "colloc/ExtensionTree.h"
#include "colloc/PatternSearch.h"
#include "colloc/ScanHelpers.h"
#include "colloc/StopList.h"
#include "platform/EError.h"
#include "platform/LargeMemory.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"
#include "platform/WorkerThreads.h"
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

// Gives a key to AList as AUse says.
void GiveKey(TCollocationList& AList, TNGramScan::TWindowUse AUse, const int32_t* AWords,
             const int32_t* ATags, int ASpan, uint64_t AOrder) {
  const uint64_t hash = KeyHash64(AWords, ATags, ASpan);
  switch (AUse) {
    case TNGramScan::wuCount:
      AList.AddNumbered(AWords, ATags, hash, AOrder);
      break;
    case TNGramScan::wuNoteKey:
      AList.NoteHashedKey(AWords, ATags, hash);
      break;
    case TNGramScan::wuCountRepeated:
      AList.AddRepeatedNumbered(AWords, ATags, hash, AOrder);
      break;
  }
}

}  // namespace

// ---- Watching a scan ----

void TProgressWatch::FileBegins(int AFile) {
  if (!FForm) return;
  FForm->SetProgressLabel(AFile < static_cast<int>(CorpusFiles.size())
                              ? platform::Utf8ToUtf16(CorpusSourceName(CorpusFiles[AFile]))
                              : u"");
}

void TProgressWatch::PlanSteps(int64_t ASteps) {
  if (FForm) FForm->SetMaxValue(static_cast<int>(std::clamp<int64_t>(ASteps, 0, INT_MAX)));
}

bool TProgressWatch::Step() {
  if (!FForm) return true;
  FForm->AddProgress(1);
  FForm->Poll();
  return FForm->Tag() == 0;
}

bool TProgressWatch::Stopped() const { return FForm && FForm->Tag() != 0; }

// ---- Reading the token IDs ----

void TTokenIdReader::Load(int32_t APos) {
  TSeqIndex& seq = ScanIndex().SeqIndex();
  // A block reaches a few positions back, for the tag before the word at
  // its start. Every thread of a count has a block of its own (192 KB), so
  // that together they take little beside the shares' lists.
  constexpr int32_t kBlock = 1 << 14, kBack = 16;
  const int32_t count = seq.Count();
  if (APos < 0 || APos >= count) throw EError("SeqIndex: Position out of bounds.");
  FStart = std::max(0, APos - kBack);
  FCount = std::min(kBlock, count - FStart);
  FEntries.resize(static_cast<size_t>(kBlock));
  seq.ReadEntries(FStart, FCount, FEntries.data());
}

// ---- The scan ----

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
  TTextIndex& index = ScanIndex();
  const int32_t count = index.Count();
  std::vector<uint8_t> classes(static_cast<size_t>(count), 0);
  for (int32_t id = 0; id < count; ++id) {
    const TIndexToken& token = index.GetItem(id);
    uint8_t c = 0;
    if (ATypes.Contains(token.TokenType())) c |= kWindowToken;
    if (token.Frequency() < AMinFreq) c |= kLowFreq;
    if ((uint64_t{static_cast<uint32_t>(id)} * 0x9E3779B97F4A7C15ull) >> 63) c |= kSecondShare;
    classes[id] = c;
  }
  if (AStopIDs) {
    for (int32_t i = 0; i < AStopIDs->Count(); ++i) {
      const uint32_t id = AStopIDs->GetItem(i);
      if (id < classes.size()) classes[id] |= kStopWord;
    }
  }
  FClass = std::make_shared<const std::vector<uint8_t>>(std::move(classes));
}

void TNGramScan::SetShare(uint32_t AShare, uint32_t AShares) {
  if (AShares == 0 || AShares > 2 || AShare >= AShares) {
    throw EError("N-gram collection: A scan counts one of at most two shares of the keys.");
  }
  FShare = AShare;
  FShares = AShares;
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
  TProgressWatch watch(AProgress);
  return ScanFileWatched(AFileIndex, APositionsMode, AProgress ? &watch : nullptr, AList);
}

void TNGramScan::ScanCorpus(bool APositionsMode, TProgressForm* AProgress,
                            TCollocationList* AList) {
  TProgressWatch watch(AProgress);
  ScanCorpusWatched(APositionsMode, AProgress ? &watch : nullptr, AList);
}

template <class TPace, class TWindow>
bool TNGramScan::Walk(int32_t AStart, int32_t AStop, int32_t AFrom, int32_t ATo, int32_t AGiven,
                      TPace&& APace, TWindow&& AWindow) {
  const int n = FN;
  int32_t words[kMaxTreeSpan], tags[kMaxTreeSpan];
  std::fill_n(words, n, -1);
  std::fill_n(tags, n, -1);
  // Bit 0 is the newest place; a window counts when no bit is set.
  const uint32_t full = (1u << n) - 1;
  uint32_t bad = full;
  const uint8_t badClass = kStopWord | (FPFrames ? 0 : kLowFreq);
  const uint8_t* cls = FClass->data();
  const size_t classes = FClass->size();
  // Back over the n - 1 window tokens before the start, which fill the
  // window as a walk from the file's start would have.
  int32_t from = std::min(AFrom, ATo);
  for (int seen = 0; from > AStart && seen < n - 1;) {
    const int32_t id = FIds.At(--from);
    if (IsWindowToken(id)) ++seen;
  }
  for (int32_t j = from; j < ATo; ++j) {
    if (!APace(j)) return false;
    const int32_t id = FIds.At(j);
    if (static_cast<uint32_t>(id) >= classes) {
      throw EError("N-gram collection: The index names a token that does not exist.");
    }
    const uint8_t c = cls[id];
    if (!(c & kWindowToken)) continue;
    // A loop of at most 11 moves beats a call to memmove.
    for (int i = 0; i + 1 < n; ++i) words[i] = words[i + 1];
    words[n - 1] = id;
    bad = ((bad << 1) | ((c & badClass) ? 1u : 0u)) & full;
    if (FCountTags) {
      for (int i = 0; i + 1 < n; ++i) tags[i] = tags[i + 1];
      tags[n - 1] = -1;
      if (!(bad & 1u)) {
        const int32_t tag = FindPOSTagValueIn([this](int32_t p) { return FIds.At(p); }, j, AStart,
                                              AStop, FTagBefore);
        if (tag >= 0) {
          tags[n - 1] = tag;
          if (static_cast<uint32_t>(tag) >= classes || (cls[tag] & kLowFreq)) bad |= 1u;
        }
      }
    }
    if (bad == 0 && j >= AGiven) AWindow(j, words, FCountTags ? tags : nullptr);
  }
  return true;
}

template <class TKey, class TKeep>
void TNGramScan::ForEachKey(const int32_t* AWords, const int32_t* ATags, int32_t APos,
                            int32_t* AFrame, int32_t* AFrameTags, TKey&& AKey,
                            TKeep&& AKeep) const {
  const int n = FN;
  // The number of a key in the whole count: its window's newest position's,
  // times the most keys a window gives, plus the key's place among them.
  const uint64_t order = static_cast<uint64_t>(APos) * (FPFrames ? static_cast<uint64_t>(n) : 1);
  if (!FPFrames) {
    if (AKeep(AWords, ATags, -1)) AKey(AWords, ATags, order);
    return;
  }
  for (int i = FInnerSlotsOnly ? 1 : 0, last = FInnerSlotsOnly ? n - 2 : n - 1; i <= last; ++i) {
    if (!AKeep(AWords, ATags, i)) continue;
    // Not a plain copy, which would be a call to memmove for a few words.
    for (int k = 0; k < n; ++k) AFrame[k] = k == i ? -2 : AWords[k];
    if (ATags) {
      for (int k = 0; k < n; ++k) AFrameTags[k] = k == i ? -2 : ATags[k];
    }
    AKey(AFrame, ATags ? AFrameTags : nullptr, order + static_cast<uint64_t>(i));
  }
}

bool TNGramScan::ScanFileWatched(int AFileIndex, bool APositionsMode, TScanWatch* AWatch,
                                 TCollocationList* AList) {
  TSeqIndex& seq = ScanIndex().SeqIndex();
  const int n = FN;
  int32_t frame[kMaxTreeSpan], frameTags[kMaxTreeSpan];
  int32_t start = 0, fileStop = 0;
  seq.GetFileRange(AFileIndex, start, fileStop);
  const int32_t stop = std::min(fileStop, FLimit);
  // The file spread matters only to counts; a file whose first part was
  // counted before goes on with it.
  const bool continued = FStart > start;
  if (AList && FUse != wuNoteKey && !continued) AList->ResetFoundThisFile();
  // A count in shares gives the list only the keys of its own share. Which
  // share a key falls into is as good as random, so that a branch on it would
  // be mistaken half the time: every key is copied into a short queue, and
  // the queue's end moves on only past a key of this share; the keys queued
  // go to the list every 512 positions (before the budget or a cancel is
  // looked at) and at the end of the file.
  const uint32_t shares = FShares;
  const bool second = FShare != 0;
  const uint8_t* cls = FClass->data();
  bool mine = true;
  constexpr int kQueued = 64;
  const int keySize = KeySize();
  int32_t queuedKeys[(kQueued + 1) * 2 * kMaxTreeSpan];
  uint64_t queuedOrders[kQueued + 1];
  int queued = 0;
  auto giveQueued = [&] {
    for (int i = 0; i < queued; ++i) {
      const int32_t* key = queuedKeys + i * keySize;
      GiveKey(*AList, FUse, key, FCountTags ? key + n : nullptr, n, queuedOrders[i]);
    }
    queued = 0;
  };
  auto pace = [&](int32_t j) {
    if (queued != 0 && j % 512 == 0) giveQueued();
    // Before the progress: the scan that goes on from here counts this step.
    if (FBudget != 0 && j % 4096 == 0 && AList && AList->MemoryBytes() > FBudget) {
      FStoppedAt = j;
      return false;
    }
    if (AWatch && j % 512 == 0 && !AWatch->Step()) {
      FCancelledAt = j;
      return false;
    }
    return true;
  };
  auto give = [this, AList, n](const int32_t* AWords, const int32_t* ATags, uint64_t AOrder) {
    GiveKey(*AList, FUse, AWords, ATags, n, AOrder);
  };
  auto queue = [&](const int32_t* AWords, const int32_t* ATags, uint64_t AOrder) {
    int32_t* key = queuedKeys + queued * keySize;
    for (int i = 0; i < n; ++i) key[i] = AWords[i];
    if (ATags) {
      for (int i = 0; i < n; ++i) key[n + i] = ATags[i];
    }
    queuedOrders[queued] = AOrder;
    queued += mine ? 1 : 0;
    if (queued == kQueued) giveQueued();
  };
  auto all = [](const int32_t*, const int32_t*, int) { return true; };
  // Notes the share of the key ForEachKey makes next, and lets it through.
  auto share = [&](const int32_t* AWords, const int32_t*, int AHole) {
    mine = ((cls[AWords[AHole == 0 ? 1 : 0]] & kSecondShare) != 0) == second;
    return true;
  };
  const bool counted =
      Walk(start, fileStop, continued ? FStart : start, stop, std::max(FStart, start), pace,
           [&](int32_t j, const int32_t* AWords, const int32_t* ATags) {
             if (!AList) return;
             if (APositionsMode && !FPFrames) {
               auto* slice = static_cast<TPositionSlice*>(AList->FindObject(AWords, ATags));
               if (!slice) return;
               const int freq = AList->IncFreq(AWords, ATags);
               if (freq < 1 || freq > slice->Size) RaiseSliceOverflow();
               slice->Data[freq - 1] = j;
               return;
             }
             if (shares > 1) {
               ForEachKey(AWords, ATags, j, frame, frameTags, queue, share);
             } else {
               ForEachKey(AWords, ATags, j, frame, frameTags, give, all);
             }
           });
  giveQueued();
  return counted;
}

void TNGramScan::ShareBlock(int32_t AFrom, int32_t ATo, int32_t APassStart,
                            std::vector<TShareBatch>& ABatches, TScanWatch* AWatch) {
  TSeqIndex& seq = ScanIndex().SeqIndex();
  const int n = FN;
  const auto shares = static_cast<uint32_t>(ABatches.size());
  for (TShareBatch& b : ABatches) b.Clear();
  int32_t frame[kMaxTreeSpan], frameTags[kMaxTreeSpan];
  auto pace = [AWatch](int32_t j) {
    if (AWatch && j % 512 == 0) AWatch->Step();
    return true;
  };
  auto put = [&](const int32_t* AWords, const int32_t* ATags, uint64_t AOrder) {
    TShareBatch& b = ABatches[ShareOf(ShareHash(AWords, ATags, n), shares)];
    b.Keys.insert(b.Keys.end(), AWords, AWords + n);
    if (ATags) b.Keys.insert(b.Keys.end(), ATags, ATags + n);
    b.Orders.push_back(AOrder);
  };
  const uint32_t part = FKeyPart, parts = FKeyParts;
  auto keep = [n, part, parts](const int32_t* AWords, const int32_t* ATags, int AHole) {
    return parts == 1 ||
           TCollocationList::KeyInPart(KeyHash64(AWords, ATags, n, AHole), part, parts);
  };
  if (AFrom >= ATo) return;
  const int files = seq.FilesCount();
  for (int f = seq.GetFileIndex(AFrom); f < files; ++f) {
    int32_t start = 0, stop = 0;
    seq.GetFileRange(f, start, stop);
    if (start >= ATo) break;
    if (start >= AFrom && start >= APassStart) {
      for (TShareBatch& b : ABatches) b.FileStarts.push_back(b.Orders.size());
    }
    const int32_t from = std::max(start, AFrom), to = std::min(stop, ATo);
    if (from >= to) continue;
    if (AWatch) AWatch->FileBegins(f);
    Walk(start, stop, from, to, from, pace,
         [&](int32_t j, const int32_t* AWords, const int32_t* ATags) {
           ForEachKey(AWords, ATags, j, frame, frameTags, put, keep);
         });
  }
}

void TNGramScan::ScanCorpusWatched(bool APositionsMode, TScanWatch* AWatch,
                                   TCollocationList* AList) {
  TSeqIndex& seq = ScanIndex().SeqIndex();
  const int files = seq.FilesCount();
  FCancelledAt = -1;
  FStoppedAt = -1;
  for (int f = 0; f < files; ++f) {
    int32_t start = 0, stop = 0;
    seq.GetFileRange(f, start, stop);
    if (stop <= FStart && start < stop) continue;  // wholly before the start
    if (AWatch) AWatch->FileBegins(f);
    if (!ScanFileWatched(f, APositionsMode, AWatch, AList) || FStoppedAt >= 0) break;
    if (AWatch && AWatch->Stopped()) break;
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

// ---- Counting the windows ----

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

// In parts, a share's sketch has room for twice its keys: in its second pass
// it keeps one bit a cell, and far fewer keys that occur once pass for
// repeated ones, each of which would keep a record to the end (on 8 cores,
// phrase frames of 4 words in 100 million tokens: 1.43 GB at the most
// against 1.47 GB). Without parts the room would cost more than it saves.
constexpr uint64_t kShareSketchRoom = 2;

// Parts for each of AShares shares of AKeys keys in all. The workers hand on
// only the keys of the part under way (TNGramScan::SetKeyPart), so that a
// part costs little more than reading the corpus: the shares take as few
// parts as keep their sketches (of kShareSketchRoom aside) together within
// half of what one sketch may take. (Measured on 8 cores, phrase frames of 4
// words in 100 million tokens: one part a share 25 s and 2.2 GB at the most,
// four 25-28 s and 1.43 GB.)
uint32_t ShareParts(const TWindowCount& ACount, uint64_t AKeys, uint32_t AShares) {
  if (ACount.Parts != 0) return ACount.Parts;
  if (ForcedKeyParts != 0) return ForcedKeyParts;
  const uint64_t shareKeys = AKeys / std::max<uint32_t>(1, AShares);
  uint32_t parts = 1;
  while (parts < 256 &&
         AShares * colloclist::TKeySketch::BytesFor(shareKeys / parts) > kOneSketchBytes / 2) {
    parts *= 2;
  }
  return parts;
}

// A list that keeps every key counts the rest of the corpus in parts of the
// keys once it outgrows its budget, so that its table holds the keys of one
// part at a time: the table takes up to some 32 bytes a record (slots
// between three eighths and three quarters full, and the arrays its buckets
// left as they grew; 24 measured on 70 million phrase frames), about half
// what the records take. As many parts as keep it under an eighth of what a
// record and its place in the list take; each part costs a scan of the rest
// of the corpus, which hands on only the part's keys.
constexpr uint64_t kTableBytesPerRecord = 32;

uint32_t KeepAllParts(const TWindowCount& ACount, int ASpan, bool ATags) {
  if (ACount.Parts != 0) return ACount.Parts;
  if (ForcedKeyParts != 0) return ForcedKeyParts;
  // Records lie on 8-byte boundaries.
  const uint64_t record =
      (sizeof(TCollocationRecord) + sizeof(int32_t) * uint64_t(ASpan) * (ATags ? 2 : 1) + 7) / 8 *
      8;
  const uint64_t row = record + sizeof(TCollocationRecord*);
  uint32_t parts = 1;
  while (parts < 256 && kTableBytesPerRecord * 8 > row * parts) parts *= 2;
  return parts;
}

// The rest of the corpus from ASwitchAt, for a list that keeps every key:
// in parts of the keys, each part one scan of the rest counting the windows
// of its keys. The records counted before stay and go on being counted in
// their parts. A cancel gives what was counted: the parts before counted
// the whole rest, the part under way the positions its scan saw.
template <class TScan>
void CountRestInParts(TScan& AScan, TScanWatch* AWatch, TWindowCount& ACount, int32_t ASwitchAt,
                      TCollocationList& AList) {
  const int32_t positions = ScanIndex().SeqIndex().Count();
  const uint32_t parts = KeepAllParts(ACount, AScan.Span(), AScan.CountsTags());
  const int32_t rest = positions - ASwitchAt;
  if (AWatch) {
    AWatch->PlanSteps(ACount.StepsBefore + ASwitchAt / 512 + int64_t{parts} * (rest / 512) +
                      ACount.StepsAfter);
  }
  AScan.SetMemoryBudget(0);
  AScan.SetStart(ASwitchAt);
  AScan.SetWindowUse(TNGramScan::wuCountRepeated);
  for (uint32_t part = 0; part < parts; ++part) {
    AList.CountPart(part, parts);
    AScan.SetKeyPart(part, parts);
    AScan.ScanCorpusWatched(false, AWatch, &AList);
    if (AScan.CancelledAt() >= 0) break;
  }
  AScan.SetWindowUse(TNGramScan::wuCount);
  AScan.SetKeyPart(0, 1);
  AScan.SetStart(0);
  ACount.Seen = std::max<int64_t>(ACount.Seen, AList.Count());
}

// The count of one list, of one share of the keys (AShares) or all: in one
// pass while it keeps within its budget, then in two over the rest (in one
// over each part of the keys where every key is kept).
// ANumbered: the list numbers its windows (and any list that replaces it).
// AScan: a TNGramScan, or a TShareScan that takes its share of the windows
// from the workers of a count in shares.
template <class TScan>
void CountOneList(TScan& AScan, TScanWatch* AWatch, TWindowCount& ACount, uint32_t AShares,
                  bool ANumbered, bool ARecountOnCancel, std::unique_ptr<TCollocationList>& AList) {
  const int32_t positions = ScanIndex().SeqIndex().Count();
  const int32_t minFreq = ACount.MinFreq;
  AScan.SetMemoryBudget(ACount.Budget == 0 ? 0 : std::max<uint64_t>(1, ACount.Budget / AShares));
  AScan.ScanCorpusWatched(false, AWatch, AList.get());
  const int32_t switchAt = AScan.StoppedAt();
  ACount.Seen = AList->Count();
  if (switchAt < 0) return;
  ACount.Switched = true;
  if (minFreq <= 1) {
    CountRestInParts(AScan, AWatch, ACount, switchAt, *AList);
    return;
  }
  const int slots = AScan.KeysPerWindow();
  int32_t from = switchAt;
  const uint64_t shareKeys =
      uint64_t(positions - from) * uint64_t(std::max(slots, 1)) / std::max<uint32_t>(1, AShares);
  const uint32_t parts = AShares > 1 ? ShareParts(ACount, shareKeys * AShares, AShares)
                                     : (ACount.Parts ? ACount.Parts : KeyParts(shareKeys));
  if (parts > 1) {
    // In parts the list starts again: most records of the first pass
    // would be dropped by one part or another, and the holes they left
    // would stay in the list's memory to the end.
    AList = std::make_unique<TCollocationList>(AScan.Span());
    if (ANumbered) {
      AList->NumberWindows();
      AList->ShareTable(AShares);
    }
    from = 0;
  }
  const int32_t rest = positions - from;
  const uint64_t keys =
      uint64_t(rest) * uint64_t(std::max(slots, 1)) / std::max<uint32_t>(1, AShares);
  // The first scan's steps up to the switch, then two scans of the rest for
  // each part, then what comes after the count.
  if (AWatch) {
    AWatch->PlanSteps(ACount.StepsBefore + switchAt / 512 + int64_t{2 * parts} * (rest / 512) +
                      ACount.StepsAfter);
  }
  AScan.SetMemoryBudget(0);
  AScan.SetStart(from);
  for (uint32_t part = 0; part < parts; ++part) {
    AList->PrecountKeys(keys / parts * (AShares > 1 && parts > 1 ? kShareSketchRoom : 1), part,
                        parts);
    AScan.SetKeyPart(part, parts);
    AScan.SetWindowUse(TNGramScan::wuNoteKey);
    AScan.ScanCorpusWatched(false, AWatch, AList.get());
    if (AScan.CancelledAt() >= 0 && !ARecountOnCancel) break;
    AList->CountRepeatedKeys(minFreq);
    AScan.SetWindowUse(TNGramScan::wuCountRepeated);
    if (AScan.CancelledAt() >= 0) {
      // A cancel gives what was counted: the positions the first scan of
      // this part saw, counted again without asking the watch, which stays
      // cancelled; the parts before it counted them all.
      AScan.SetLimit(AScan.CancelledAt());
      AScan.ScanCorpusWatched(false, nullptr, AList.get());
      break;
    }
    AScan.ScanCorpusWatched(false, AWatch, AList.get());
    if (AScan.CancelledAt() >= 0) break;
  }
  AScan.SetWindowUse(TNGramScan::wuCount);
  AScan.SetKeyPart(0, 1);
  AScan.SetStart(0);
  AScan.SetLimit(INT32_MAX);
  ACount.Seen = std::max<int64_t>(ACount.Seen, AList->Count());
}

// Set by tests: the positions each worker of a count in shares reads in a
// round.
std::atomic<int32_t> ForcedBlock{0};

// The windows of a count in shares, passed round among its workers. The
// corpus goes in rounds: in each, every worker reads a block of positions and
// sorts its windows' keys by share, and every worker counts the keys of its
// own share that all blocks of the round found, block by block, so in corpus
// order. Every worker reads a part of the corpus rather than all of it, and
// each key is hashed for its share once. A worker reads ahead of what it
// counts by up to kSlots - 1 rounds and waits only for what it needs (the
// blocks of the round it counts, a free slot for the round it reads), so
// that a worker the system holds back for a while holds the others back
// little. A pass ends early (the lists' budget together, a cancel, a failed
// worker) at the round after the last one any worker began to count, the
// same round for all: every share then switches to two passes at the same
// place, and all take the same passes. A barrier ends each pass.
class TShareExchange {
 public:
  TShareExchange(const TNGramScan& AScan, int AWorkers)
      : FScan(AScan),
        FKeySize(AScan.KeySize()),
        FWorkers(AWorkers),
        FListBytes(static_cast<size_t>(AWorkers)) {
    // Some 8,192 keys for each worker and round.
    FBlock = ForcedBlock > 0
                 ? ForcedBlock.load()
                 : std::max<int32_t>(512, std::bit_floor(8192u / AScan.KeysPerWindow()));
    for (auto& slot : FBatches) {
      slot.assign(static_cast<size_t>(AWorkers),
                  std::vector<TNGramScan::TShareBatch>(static_cast<size_t>(AWorkers)));
    }
    StartPass();
  }

  // Runs a worker's AWork, in which every worker must take the same passes.
  // When a worker fails, the others leave the count at once, and Run
  // answers false for them.
  bool Run(const std::function<void()>& AWork);
  // One pass of worker AWorker over the positions [AFrom, ALimit) in AUse,
  // counted into AList: ABudget (0: none) bounds the bytes the lists of all
  // shares may take together, AWatch (nullptr: not watched) cancels. Answers
  // where the pass stopped for the budget and where it was cancelled (-1: it
  // did not).
  void Pass(int AWorker, TNGramScan& AScan, TNGramScan::TWindowUse AUse, int32_t AFrom,
            int32_t ALimit, uint64_t ABudget, TScanWatch* AWatch, TCollocationList* AList,
            int32_t& AStoppedAt, int32_t& ACancelledAt);
  int Workers() const { return FWorkers; }

 private:
  static constexpr int kSlots = 4;
  // How a pass ends: the first round not counted, times 4, plus why.
  enum TEnd : int64_t { reGoOn, reBudget, reCancel };
  static constexpr int64_t kNoEnd = (INT64_MAX >> 2) << 2;
  // The state of a pass, set again at the barrier between passes.
  struct TPassDone {
    TShareExchange* FOwner;
    void operator()() noexcept { FOwner->StartPass(); }
  };
  // Raised in the workers whose partner failed, to leave the count.
  struct TPartnerFailed {};
  void StartPass() noexcept;
  // Ends the pass before the round after the last one a worker began to
  // count, for AWhy, unless it ends before that already.
  void EndPass(TEnd AWhy);
  // Wakes the workers that wait for another's step.
  void Stepped() {
    FSteps.fetch_add(1);
    FSteps.notify_all();
  }
  void CountBatches(int AWorker, int64_t ARound, TNGramScan::TWindowUse AUse,
                    TCollocationList& AList);

  const TNGramScan& FScan;
  const int FKeySize;
  const int FWorkers;
  int32_t FBlock = 512;
  // The rounds under way, in slots by round: each by the worker that read
  // it, then by share.
  std::vector<std::vector<TNGramScan::TShareBatch>> FBatches[kSlots];
  // Per slot, the blocks read into it and the shares counted from it in the
  // pass so far: round r is read once FRead[r % kSlots] reaches
  // FWorkers * (r / kSlots + 1), and counted likewise.
  std::atomic<int64_t> FRead[kSlots];
  std::atomic<int64_t> FCounted[kSlots];
  std::atomic<int64_t> FEnd{kNoEnd};
  // The last round a worker began to count; -1: none.
  std::atomic<int64_t> FBegun{-1};
  std::atomic<int64_t> FSteps{0};
  std::atomic<bool> FFailed{false};
  // What the list of each share took after its last round.
  std::vector<std::atomic<uint64_t>> FListBytes;
  std::barrier<TPassDone> FBarrier{FWorkers, TPassDone{this}};
};

void TShareExchange::StartPass() noexcept {
  for (int s = 0; s < kSlots; ++s) {
    FRead[s] = 0;
    FCounted[s] = 0;
  }
  FEnd = kNoEnd;
  FBegun = -1;
  for (auto& bytes : FListBytes) bytes = 0;
}

bool TShareExchange::Run(const std::function<void()>& AWork) {
  try {
    AWork();
    return true;
  } catch (const TPartnerFailed&) {
    FBarrier.arrive_and_drop();
    return false;
  } catch (...) {
    // The others wait for this worker no longer, and leave the count.
    FFailed = true;
    Stepped();
    FBarrier.arrive_and_drop();
    throw;
  }
}

void TShareExchange::EndPass(TEnd AWhy) {
  // A worker marks the round it begins before it looks at the end (and
  // this the other way round), so that no worker counts a round past the
  // end, and every worker counts every round before it.
  const int64_t end = ((FBegun.load() + 1) << 2) | AWhy;
  int64_t now = FEnd.load();
  while ((end >> 2) < (now >> 2) && !FEnd.compare_exchange_weak(now, end)) {
  }
  Stepped();
}

void TShareExchange::CountBatches(int AWorker, int64_t ARound, TNGramScan::TWindowUse AUse,
                                  TCollocationList& AList) {
  const int n = FScan.Span();
  const bool tags = FScan.CountsTags();
  for (const std::vector<TNGramScan::TShareBatch>& read : FBatches[ARound % kSlots]) {
    const TNGramScan::TShareBatch& b = read[static_cast<size_t>(AWorker)];
    auto file = b.FileStarts.begin();
    for (size_t i = 0;; ++i) {
      for (; file != b.FileStarts.end() && *file == i; ++file) {
        if (AUse != TNGramScan::wuNoteKey) AList.ResetFoundThisFile();
      }
      if (i == b.Orders.size()) break;
      const int32_t* key = b.Keys.data() + i * static_cast<size_t>(FKeySize);
      GiveKey(AList, AUse, key, tags ? key + n : nullptr, n, b.Orders[i]);
    }
  }
}

void TShareExchange::Pass(int AWorker, TNGramScan& AScan, TNGramScan::TWindowUse AUse,
                          int32_t AFrom, int32_t ALimit, uint64_t ABudget, TScanWatch* AWatch,
                          TCollocationList* AList, int32_t& AStoppedAt, int32_t& ACancelledAt) {
  AStoppedAt = ACancelledAt = -1;
  const int64_t width = int64_t{FBlock} * FWorkers;
  const int64_t from = AFrom, limit = std::max<int64_t>(from, ALimit);
  const int64_t rounds = (limit - from + width - 1) / width;
  auto bound = [&](int64_t APos) { return static_cast<int32_t>(std::min(APos, limit)); };
  auto lastRound = [&] { return std::min(rounds, FEnd.load() >> 2); };
  // The rounds read and counted by this worker.
  int64_t read = 0, counted = 0;
  auto readDone = [&](int64_t ARound, const std::atomic<int64_t>* ACounts) {
    return ACounts[ARound % kSlots].load() >= FWorkers * (ARound / kSlots + 1);
  };
  for (;;) {
    // What the others did is looked at after this count of their steps, so
    // that a step made meanwhile ends the wait below at once.
    const int64_t seen = FSteps.load();
    if (FFailed) throw TPartnerFailed();
    if (counted >= lastRound()) break;
    // Reading comes first: the others may wait for it.
    if (read < lastRound() && read < counted + kSlots &&
        (read < kSlots || readDone(read - kSlots, FCounted))) {
      const int64_t start = from + read * width + int64_t{FBlock} * AWorker;
      AScan.ShareBlock(bound(start), bound(start + FBlock), AFrom,
                       FBatches[read % kSlots][static_cast<size_t>(AWorker)], AWatch);
      FRead[read % kSlots].fetch_add(1);
      Stepped();
      ++read;
      continue;
    }
    if (readDone(counted, FRead)) {
      // A cancel ends the pass before the rounds no worker has begun.
      if (AWatch && AWatch->Stopped()) EndPass(reCancel);
      // The round is begun before the end is looked at (see EndPass).
      int64_t begun = FBegun.load();
      while (begun < counted && !FBegun.compare_exchange_weak(begun, counted)) {
      }
      if (counted >= lastRound()) break;
      CountBatches(AWorker, counted, AUse, *AList);
      FListBytes[static_cast<size_t>(AWorker)] = AList->MemoryBytes();
      FCounted[counted % kSlots].fetch_add(1);
      ++counted;
      uint64_t all = 0;
      for (const auto& bytes : FListBytes) all += bytes.load(std::memory_order_relaxed);
      if (ABudget != 0 && all > ABudget) EndPass(reBudget);
      Stepped();
      continue;
    }
    FSteps.wait(seen);
  }
  const int64_t end = FEnd.load();
  FBarrier.arrive_and_wait();
  if (FFailed) throw TPartnerFailed();
  if ((end >> 2) >= rounds) return;
  const int32_t at = bound(from + (end >> 2) * width);
  if ((end & 3) == reBudget) {
    AStoppedAt = at;
  } else if ((end & 3) == reCancel) {
    ACancelledAt = at;
  }
}

// One worker's view of a count in shares, with the members of a TNGramScan
// that CountOneList uses: its scans take the worker's share of the windows
// from the exchange.
class TShareScan {
 public:
  TShareScan(TShareExchange& AExchange, int AWorker, const TNGramScan& AScan)
      : FExchange(AExchange), FWorker(AWorker), FScan(AScan) {}
  void SetMemoryBudget(uint64_t ABytes) { FBudget = ABytes; }
  void SetStart(int32_t AStart) { FStart = AStart; }
  void SetLimit(int32_t ALimit) { FLimit = ALimit; }
  void SetWindowUse(TNGramScan::TWindowUse AUse) { FUse = AUse; }
  void SetKeyPart(uint32_t APart, uint32_t AParts) { FScan.SetKeyPart(APart, AParts); }
  int32_t StoppedAt() const { return FStoppedAt; }
  int32_t CancelledAt() const { return FCancelledAt; }
  int KeysPerWindow() const { return FScan.KeysPerWindow(); }
  int Span() const { return FScan.Span(); }
  bool CountsTags() const { return FScan.CountsTags(); }
  void ScanCorpusWatched(bool, TScanWatch* AWatch, TCollocationList* AList) {
    const int32_t limit = std::min(FLimit, ScanIndex().SeqIndex().Count());
    // CountOneList gives each share its part of the budget; the exchange
    // weighs the lists of all shares together.
    FExchange.Pass(FWorker, FScan, FUse, FStart, limit, FBudget * FExchange.Workers(), AWatch,
                   AList, FStoppedAt, FCancelledAt);
  }

 private:
  TShareExchange& FExchange;
  int FWorker;
  TNGramScan FScan;
  uint64_t FBudget = 0;
  int32_t FStart = 0;
  int32_t FLimit = INT32_MAX;
  TNGramScan::TWindowUse FUse = TNGramScan::wuCount;
  int32_t FStoppedAt = -1;
  int32_t FCancelledAt = -1;
};

// The lists the shares of a count counted (ACounts, AShares) joined into
// AList, and what they saw summed into ACount. A count that fills the gauge
// shows the joining as a stage of its own.
void JoinShares(TProgressForm* AProgress, const std::vector<TWindowCount>& ACounts,
                std::vector<std::unique_ptr<TCollocationList>>& AShares, TWindowCount& ACount,
                std::unique_ptr<TCollocationList>& AList) {
  if (ACount.StepsAfter == 0) ListStage(AProgress);
  ACount.Seen = 0;
  ACount.Switched = false;
  for (const TWindowCount& c : ACounts) {
    ACount.Seen += c.Seen;
    ACount.Switched = ACount.Switched || c.Switched;
  }
  AList = TCollocationList::Join(AShares);
  // What the workers freed goes back now, once (see TKeepFreedMemory).
  platform::ReturnFreedMemory();
}

// The count on ACount.Workers threads; false when the system gave none.
bool CountOnWorkers(const TNGramScan& AScan, TProgressForm* AProgress, TWindowCount& ACount,
                    std::unique_ptr<TCollocationList>& AList, bool ARecountOnCancel) {
  int workers = ACount.Workers;
  // The workers read the sequence file each through a buffer of its own.
  ScanIndex().SeqIndex().WriteWindow();
  std::vector<std::unique_ptr<TCollocationList>> shares(static_cast<size_t>(workers));
  std::vector<TWindowCount> counts(static_cast<size_t>(workers), ACount);
  const int32_t minFreq = ACount.MinFreq;
  // Made by the first worker, once the workers are known.
  std::unique_ptr<TShareExchange> exchange;
  std::once_flag made;
  workers = RunWatchedScans(
      workers, AProgress,
      [&](int AWorker, int AWorkers, TScanWatch& AWatch) {
        std::call_once(made, [&] { exchange = std::make_unique<TShareExchange>(AScan, AWorkers); });
        const auto all = static_cast<uint32_t>(AWorkers);
        std::unique_ptr<TCollocationList> list;
        TWindowCount& count = counts[static_cast<size_t>(AWorker)];
        const bool counted = exchange->Run([&] {
          list = std::make_unique<TCollocationList>(AScan.Span());
          list->NumberWindows();
          list->ShareTable(all);
          TShareScan scan(*exchange, AWorker, AScan);
          CountOneList(scan, &AWatch, count, all, true, ARecountOnCancel, list);
        });
        // Another worker's error ends the count.
        if (!counted) return;
        const platform::TKeepFreedMemory keep;
        list->FreeHashTable();
        // Records below the minimum frequency go now, on every core, rather
        // than one by one after the join.
        if (minFreq > 1) {
          list->DeleteIf([minFreq](const TCollocationRecord& r) { return r.Freq < minFreq; });
        }
        shares[static_cast<size_t>(AWorker)] = std::move(list);
      },
      /*AByRanges=*/true, /*ATogether=*/true);
  if (workers == 0) return false;
  shares.resize(static_cast<size_t>(workers));
  counts.resize(static_cast<size_t>(workers));
  JoinShares(AProgress, counts, shares, ACount, AList);
  return true;
}

// Up to this many threads, a count in shares has each thread scan the whole
// corpus and count the keys of its own share: a second walk of the token IDs
// costs less than passing the keys round (on two cores the exchange took 1.3
// to 1.6 times the CPU time of one thread's count; the scans about as much as
// one thread, since each share's smaller table stays in its core's cache),
// and the threads never wait for one another. With more threads the walks
// would add up to more than the exchange costs.
constexpr int kMostScanningWorkers = 2;

// The count in shares on ACount.Workers threads, each scanning the whole
// corpus for the keys of its share. Each share switches to two passes on its
// own once its list takes its part of the budget: the records it keeps are
// those one pass would count (see TCollocationList::PrecountKeys), so the
// joined list is the one thread's all the same.
void CountOnScanningWorkers(const TNGramScan& AScan, TProgressForm* AProgress, TWindowCount& ACount,
                            std::unique_ptr<TCollocationList>& AList, bool ARecountOnCancel) {
  const int workers = ACount.Workers;
  // The workers read the sequence file each through a buffer of its own.
  ScanIndex().SeqIndex().WriteWindow();
  std::vector<std::unique_ptr<TCollocationList>> shares(static_cast<size_t>(workers));
  std::vector<TWindowCount> counts(static_cast<size_t>(workers), ACount);
  const int32_t minFreq = ACount.MinFreq;
  RunWatchedScans(workers, AProgress, [&](int AWorker, int AWorkers, TScanWatch& AWatch) {
    const auto all = static_cast<uint32_t>(AWorkers);
    auto list = std::make_unique<TCollocationList>(AScan.Span());
    list->NumberWindows();
    list->ShareTable(all);
    TNGramScan scan = AScan;
    scan.SetShare(static_cast<uint32_t>(AWorker), all);
    CountOneList(scan, &AWatch, counts[static_cast<size_t>(AWorker)], all, true, ARecountOnCancel,
                 list);
    const platform::TKeepFreedMemory keep;
    list->FreeHashTable();
    // Records below the minimum frequency go now, on every core, rather
    // than one by one after the join.
    if (minFreq > 1) {
      list->DeleteIf([minFreq](const TCollocationRecord& r) { return r.Freq < minFreq; });
    }
    shares[static_cast<size_t>(AWorker)] = std::move(list);
  });
  JoinShares(AProgress, counts, shares, ACount, AList);
}

}  // namespace

void SetNGramOnePassBudget(uint64_t ABytes) { OnePassBudget = ABytes ? ABytes : kOnePassBudget; }

void SetNGramKeyParts(uint32_t AParts) { ForcedKeyParts = AParts; }

void SetCountingBlock(int32_t APositions) { ForcedBlock = std::max(0, APositions); }

namespace {

// Below this many positions for each worker of a count, the threads cost
// more than they save.
constexpr int64_t kPositionsPerWorker = int64_t{1} << 18;
std::atomic<int> ForcedWorkers{0};

}  // namespace

int CountingWorkers(int64_t APositions) {
  if (const int forced = ForcedWorkers.load(); forced > 0) return forced;
  return static_cast<int>(
      std::clamp<int64_t>(APositions / kPositionsPerWorker, 1, platform::CoresForWork()));
}

void SetCountingWorkers(int AWorkers) { ForcedWorkers = std::max(0, AWorkers); }

void CountWindows(const TNGramScan& AScan, TProgressForm* AProgress, TWindowCount& ACount,
                  std::unique_ptr<TCollocationList>& AList) {
  const bool recountOnCancel = ACount.KeepCancelled;
  // Without threads the count runs here.
  if (ACount.Workers > 1 && ACount.Workers <= kMostScanningWorkers) {
    CountOnScanningWorkers(AScan, AProgress, ACount, AList, recountOnCancel);
    return;
  }
  if (ACount.Workers > 1 && CountOnWorkers(AScan, AProgress, ACount, AList, recountOnCancel)) {
    return;
  }
  TNGramScan scan = AScan;
  TProgressWatch watch(AProgress);
  CountOneList(scan, AProgress ? &watch : nullptr, ACount, 1, false, recountOnCancel, AList);
  if (ACount.StepsAfter == 0) ListStage(AProgress);
  AList->FreeHashTable();
}

std::unique_ptr<TCollocationList> MakeNGramList(bool APFrames, bool AInnerSlotsOnly,
                                                bool ALexBundles) {
  TBusyScope guard(BusyExtracting);
  const int n = std::clamp<int>(FullExtractSettings.Max_Span, 2, kMaxTreeSpan);
  const int32_t minFreq = ALexBundles ? Config->LexBundleMinFreq : Config->Min_Word_Freq;
  const int32_t positions = ScanIndex().SeqIndex().Count();
  const char16_t* caption = APFrames      ? u"Extracting phrase frames"
                            : ALexBundles ? u"Extracting lexical bundles"
                                          : u"Extracting N-Grams";
  auto progress = ScanProgress(int64_t{positions} * n, caption, positions / 512);
  auto list = std::make_unique<TCollocationList>(n);
  const auto scan =
      TNGramScan::FromConfig(n, FullExtractSettings.UsePOSTags, minFreq, APFrames, AInnerSlotsOnly);
  // Above a minimum frequency of 1, once the list outgrows its budget, most
  // of its new records are sequences that occur once and are cropped at the
  // end. The rest of the corpus is then scanned twice: the first scan notes
  // every sequence in a compact sketch, the second counts only those the
  // sketch saw often enough. The list is the same, in a fraction of the
  // memory. At a minimum frequency of 1 every sequence stays, and the rest
  // is counted in parts of the keys instead, so that the counting table
  // holds a part of them at a time.
  TWindowCount count;
  count.MinFreq = minFreq;
  count.Budget = OnePassBudget;
  count.Workers = CountingWorkers(positions);
  CountWindows(*scan, progress.get(), count, list);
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
