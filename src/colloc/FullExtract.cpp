#include "colloc/FullExtract.h"

#include <algorithm>
#include <atomic>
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
#include "platform/OrderedPieces.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"
#include "platform/WorkerThreads.h"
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

// On several cores the record of where the kept pairs occur goes through the
// corpus in chunks of this many positions: what the workers found in a chunk
// (8 bytes a find) waits in memory until each row's positions are placed.
constexpr int64_t kRecordChunk = int64_t{1} << 20;
std::atomic<int64_t> RecordChunk{kRecordChunk};

// The kept pairs found by their words (and tags), for the record of where
// they occur: an open-addressing table of row numbers, at most half full,
// each slot with high bits of the key's hash so that most other keys are
// passed over without reading their words. Made for the one look-up per
// window of the whole corpus, which a table that fits the caches better
// makes cheaper. Only read once made, so scans on several threads share it.
class TRowLookup {
 public:
  static uint64_t BytesFor(int ARows, int ASpan, bool ATags) {
    return SlotsFor(ARows) * sizeof(TSlot) +
           uint64_t(ARows) * (ASpan * (ATags ? 2 : 1) * sizeof(int32_t) + sizeof(uint64_t));
  }

  TRowLookup(const TCollocationList& AList, bool ATags)
      : FSpan(AList.Span()), FKeySize(ATags ? 2 * FSpan : FSpan), FTags(ATags) {
    const int rows = AList.Count();
    FSlots.assign(SlotsFor(rows), TSlot{0, -1});
    FMask = FSlots.size() - 1;
    // The rows' keys side by side, so that a comparison reads no record;
    // read, and hashed, on every core.
    FKeys.resize(static_cast<size_t>(rows) * FKeySize);
    std::vector<uint64_t> hashes(static_cast<size_t>(rows));
    platform::ForEachRange(static_cast<size_t>(rows), size_t{1} << 14,
                           [&](size_t AFrom, size_t ATo) {
                             for (size_t r = AFrom; r < ATo; ++r) {
                               const TCollocationRecord& rec = AList.Record(static_cast<int>(r));
                               int32_t* key = FKeys.data() + r * FKeySize;
                               std::copy_n(rec.Words(), FSpan, key);
                               if (FTags) {
                                 const int32_t* tags = rec.Tags(FSpan);
                                 if (tags) {
                                   std::copy_n(tags, FSpan, key + FSpan);
                                 } else {
                                   std::fill_n(key + FSpan, FSpan, -1);
                                 }
                               }
                               hashes[r] = Hash(key);
                             }
                           });
    // The slots are filled in row order, a few rows' slots fetched ahead.
    constexpr int kAhead = 8;
    for (int r = 0; r < rows; ++r) {
      if (r + kAhead < rows) Prefetch(hashes[static_cast<size_t>(r + kAhead)]);
      const uint64_t h = hashes[static_cast<size_t>(r)];
      size_t i = h & FMask;
      while (FSlots[i].Row >= 0) i = (i + 1) & FMask;
      FSlots[i] = {static_cast<uint32_t>(h >> 32), r};
    }
  }

  int KeySize() const { return FKeySize; }
  // AKey: the words, then (in a tagged lookup) the tags.
  uint64_t Hash(const int32_t* AKey) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < FKeySize; ++i) {
      h = (h ^ static_cast<uint32_t>(AKey[i])) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return h * 0x94D049BB133111EBull;
  }
  void Prefetch(uint64_t AHash) const { __builtin_prefetch(&FSlots[AHash & FMask]); }
  // The row with this key; -1 when none.
  int Find(uint64_t AHash, const int32_t* AKey) const {
    const auto check = static_cast<uint32_t>(AHash >> 32);
    for (size_t i = AHash & FMask;; i = (i + 1) & FMask) {
      const TSlot slot = FSlots[i];
      if (slot.Row < 0) return -1;
      if (slot.Check == check && Same(slot.Row, AKey)) return slot.Row;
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
  bool Same(int ARow, const int32_t* AKey) const {
    // Keys are a few words long: a plain loop beats a call to memcmp.
    const int32_t* k = FKeys.data() + static_cast<size_t>(ARow) * FKeySize;
    for (int i = 0; i < FKeySize; ++i) {
      if (k[i] != AKey[i]) return false;
    }
    return true;
  }

  int FSpan;
  int FKeySize;
  bool FTags;
  std::vector<TSlot> FSlots;
  size_t FMask = 0;
  std::vector<int32_t> FKeys;
};

// Where the kept rows occur among the windows whose last positions lie in
// [AFrom, ATo): AFound(row, position) for each, in corpus order, from the
// token IDs in memory. A window of window tokens whose words (and tags) are a
// kept row is always counted: its words were counted, so none is a stop word
// or too rare, and neither is a tag of it. AWatch steps every 512 positions;
// false on a cancel.
template <class TFound>
bool FindPairPositions(const int32_t* AIDs, const TNGramScan& AScan, const TRowLookup& ALookup,
                       int32_t AFrom, int32_t ATo, TScanWatch* AWatch, TFound&& AFound) {
  TSeqIndex& seq = ScanIndex().SeqIndex();
  const uint32_t classes = static_cast<uint32_t>(ScanIndex().Count());
  const int s = AScan.Span();
  const bool tagged = AScan.CountsTags();
  const bool tagBefore = AScan.TagBefore();
  const int keySize = ALookup.KeySize();
  // The windows wait a few steps after their slot is fetched, so that the
  // look-ups of several windows overlap.
  constexpr int kAhead = 8;
  struct TWaiting {
    uint64_t Hash;
    int32_t Position;
    int32_t Key[2 * kMaxTreeSpan];
  };
  TWaiting waiting[kAhead];
  int first = 0, count = 0;
  auto settle = [&](const TWaiting& AWindow) {
    const int row = ALookup.Find(AWindow.Hash, AWindow.Key);
    if (row >= 0) AFound(row, AWindow.Position);
  };
  if (AFrom >= ATo) return true;
  const int files = seq.FilesCount();
  for (int f = seq.GetFileIndex(AFrom); f < files; ++f) {
    int32_t start = 0, stop = 0;
    seq.GetFileRange(f, start, stop);
    if (start >= ATo) break;
    const int32_t from = std::max(start, AFrom), to = std::min(stop, ATo);
    if (from >= to) continue;
    if (AWatch) AWatch->FileBegins(f);
    // A range that starts inside the file goes back over the s - 1 window
    // tokens before it, which fill the window as a scan from the file's
    // start would have.
    int32_t j = from;
    for (int seen = 0; j > start && seen < s - 1;) {
      const int32_t id = AIDs[--j];
      if (AScan.IsWindowToken(id)) ++seen;
    }
    // The key of the newest window: words, then tags.
    int32_t key[2 * kMaxTreeSpan];
    int filled = 0;
    for (; j < to; ++j) {
      if (AWatch && j % 512 == 0 && j >= from && !AWatch->Step()) return false;
      const int32_t id = AIDs[j];
      if (static_cast<uint32_t>(id) >= classes) {
        throw EError("N-gram collection: The index names a token that does not exist.");
      }
      if (!AScan.IsWindowToken(id)) continue;
      // A loop of a few moves beats a call to memmove.
      for (int i = 0; i + 1 < s; ++i) key[i] = key[i + 1];
      key[s - 1] = id;
      if (tagged) {
        for (int i = 0; i + 1 < s; ++i) key[s + i] = key[s + i + 1];
        key[2 * s - 1] =
            FindPOSTagValueIn([AIDs](int32_t p) { return AIDs[p]; }, j, start, stop, tagBefore);
      }
      if ((filled < s && ++filled < s) || j < from) continue;
      if (count == kAhead) {
        settle(waiting[first]);
        first = (first + 1) % kAhead;
        --count;
      }
      TWaiting& w = waiting[(first + count) % kAhead];
      ++count;
      w.Hash = ALookup.Hash(key);
      w.Position = j;
      std::copy_n(key, keySize, w.Key);
      ALookup.Prefetch(w.Hash);
    }
    // A window never spans two files.
    for (; count > 0; --count, first = (first + 1) % kAhead) settle(waiting[first]);
  }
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
  bool CountPairs(uint64_t ABudget);
  // The score the pairs are filtered by and its minimum.
  void ChooseScore();
  // Keeps the pairs of the minimum frequency and score, and asks whether to
  // go on when hardly any were filtered out; false when the user cancelled
  // or declined.
  bool FilterPairs();
  // Records where each kept pair occurs; false on a cancel.
  bool RecordOccurrences();
  // The look-ups of the record, APlace(row, position) for each find in
  // corpus order: on one thread over the whole corpus, or on several over
  // the corpus in chunks. False on a cancel.
  template <class TPlace>
  bool FindOneRange(const TRowLookup& ALookup, TPlace& APlace);
  template <class TPlace>
  bool FindInChunks(const TRowLookup& ALookup, TPlace& APlace);
  // Pass 1: every occurrence of a kept pair, grown by the tokens after it,
  // goes into the tree; false on a cancel.
  bool GrowOccurrences(TCollocationTree& ATree);
  // The tree of one row, from its occurrences, in AGrowth.
  template <class TNode>
  void GrowRow(int ARow, colloctree::TTreeGrowth& AGrowth) const;
  // Pass 2: the sequences of the tree as a list.
  std::unique_ptr<TCollocationList> ListSequences(TCollocationTree& ATree);
  void StartPass(const std::u16string& ACaption, int AMax);

  // Everything both scans and the passes read.
  const TFullExtractSettings FSettings = FullExtractSettings;
  const int FSpan = std::clamp<int>(FSettings.Min_Span, 2, kMaxTreeSpan - 1);
  const int FMaxSpan = std::clamp<int>(FSettings.Max_Span, FSpan, kMaxTreeSpan);
  const bool FUsePOS = FSettings.UsePOSTags;
  const int32_t FMinFreq = Config->Min_Word_Freq;
  TSeqIndex& FSeq = ScanIndex().SeqIndex();
  const int32_t FPositions = FSeq.Count();
  const int FWorkers = CountingWorkers(FPositions);
  const std::unique_ptr<TNGramScan> FScan =
      TNGramScan::FromConfig(FSpan, FUsePOS, FMinFreq, false, false);
  const std::unique_ptr<TProgressForm> FProgress;

  std::unique_ptr<TCollocationList> FPairs;
  // Whether the pair count switched to two passes.
  bool FSwitched = false;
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
    : FProgress(ScanProgress(int64_t{FPositions} * Config->SpanRange, u"Extracting the full list",
                             2 * (FPositions / 512))) {}

std::unique_ptr<TCollocationList> TFullExtract::Run() {
  // Above a minimum frequency of 1 a list outgrowing its budget holds mostly
  // pairs that occur once and are filtered out below: the rest of the corpus
  // is noted in a compact sketch first and then only the pairs the sketch saw
  // often enough are counted (as MakeNGramList does). The kept pairs, their
  // counts and their order are those of one pass.
  if (!CountPairs(FMinFreq > 1 ? PairsOnePassBudget : 0)) return nullptr;
  ChooseScore();
  if (FMethod != scNone) FPairs->CalcScore(FMethod);
  if (!FilterPairs() || !RecordOccurrences()) return nullptr;
  TCollocationTree tree(std::move(FPairs), FUsePOS, FMaxSpan);
  if (!GrowOccurrences(tree)) return nullptr;
  tree.Flush();
  return ListSequences(tree);
}

bool TFullExtract::CountPairs(uint64_t ABudget) {
  FPairs = std::make_unique<TCollocationList>(FSpan);
  TWindowCount count;
  count.MinFreq = FMinFreq;
  count.Budget = ABudget;
  count.Parts = 1;
  count.Workers = FWorkers;
  // The scan that records the occurrences comes after.
  count.StepsAfter = FPositions / 512;
  count.KeepCancelled = false;
  CountWindows(*FScan, FProgress.get(), count, FPairs);
  if (Cancelled()) return false;
  FSwitched = count.Switched;
  FSeenPairs = count.Seen;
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
  if (FSwitched && mostKept()) {
    // The pairs below the minimum frequency after the switch were not
    // counted, so whether the question is due is not known: the pairs are
    // counted again in one pass, as without the budget.
    if (!CountPairs(0)) return false;
    if (FMethod != scNone) FPairs->CalcScore(FMethod);
    before = FSeenPairs;
    FPairs->Filter(FMinFreq, FMinScore, FUseScore);
    kept = FPairs->Count();
  }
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
  // On several cores the finds of a chunk wait in lists that may have grown
  // to twice what they hold.
  const uint64_t chunkFinds =
      FWorkers > 1 ? 2 * static_cast<uint64_t>(RecordChunk.load()) * 2 * sizeof(int32_t) : 0;
  colloclist::ReserveMemory(uint64_t(FTotal) * sizeof(int32_t) +
                            uint64_t(FPositions) * sizeof(int32_t) +
                            TRowLookup::BytesFor(FRows, FSpan, FUsePOS) + chunkFinds);
  // Not cleared first: the scan writes every entry that is read.
  FOccurrences = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(FTotal));
  FSlices.resize(static_cast<size_t>(FRows));
  int64_t at = 0;
  for (int r = 0; r < FRows; ++r) {
    FSlices[r].Data = FOccurrences.get() + at;
    FSlices[r].Size = FPairs->GetFrequency(r);
    at += FSlices[r].Size;
  }
  // The occurrences are visited row by row in pass 1, in scattered corpus
  // order: the token IDs are read once, in order, rather than a window per
  // occurrence; each worker reads a range of them.
  FIds = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(FPositions));
  FSeq.WriteWindow();
  platform::RunWorkers(
      FWorkers,
      [&](int AWorker, std::stop_token) {
        const int64_t from = int64_t{FPositions} * AWorker / FWorkers;
        const int64_t to = int64_t{FPositions} * (AWorker + 1) / FWorkers;
        FSeq.ReadTokenIDs(static_cast<int32_t>(from), static_cast<int32_t>(to - from),
                          FIds.get() + from);
      },
      [] { return true; });
  const TRowLookup lookup(*FPairs, FUsePOS);
  std::vector<int32_t> found(static_cast<size_t>(FRows), 0);
  // The next place in row ARow's slice takes position APos.
  auto place = [&](int ARow, int32_t APos) {
    TPositionSlice& slice = FSlices[static_cast<size_t>(ARow)];
    int32_t& at = found[static_cast<size_t>(ARow)];
    if (at >= slice.Size) {
      throw EError("N-gram collection: More occurrences were found than were counted before.");
    }
    slice.Data[at++] = APos;
  };
  const bool done = FWorkers == 1 ? FindOneRange(lookup, place) : FindInChunks(lookup, place);
  for (int r = 0; r < FRows; ++r) FPairs->SetFrequency(r, found[r]);
  return done && !Cancelled();
}

template <class TPlace>
bool TFullExtract::FindOneRange(const TRowLookup& ALookup, TPlace& APlace) {
  TProgressWatch watch(FProgress.get());
  return FindPairPositions(FIds.get(), *FScan, ALookup, 0, FPositions, FProgress ? &watch : nullptr,
                           APlace);
}

template <class TPlace>
bool TFullExtract::FindInChunks(const TRowLookup& ALookup, TPlace& APlace) {
  const int workers = FWorkers;
  // The rows in shares of about as many occurrences each: bounds[s] is the
  // first row of share s + 1.
  std::vector<int> bounds;
  int64_t before = 0;
  for (int r = 0; r < FRows; ++r) {
    while (static_cast<int>(bounds.size()) + 1 < workers &&
           before >= FTotal * static_cast<int64_t>(bounds.size() + 1) / workers) {
      bounds.push_back(r);
    }
    before += FSlices[static_cast<size_t>(r)].Size;
  }
  bounds.resize(static_cast<size_t>(workers - 1), FRows);
  auto shareOf = [&](int ARow) {
    return static_cast<size_t>(std::upper_bound(bounds.begin(), bounds.end(), ARow) -
                               bounds.begin());
  };
  struct TFoundAt {
    int32_t Row;
    int32_t Position;
  };
  // What the range of each worker found, by share: finds[range * workers + share].
  std::vector<std::vector<TFoundAt>> finds(static_cast<size_t>(workers) * workers);
  const int64_t chunk = RecordChunk.load();
  for (int64_t from = 0; from < FPositions; from += chunk) {
    const int64_t to = std::min<int64_t>(from + chunk, FPositions);
    RunWatchedScans(
        workers, FProgress.get(),
        [&](int AWorker, int, TScanWatch& AWatch) {
          std::vector<TFoundAt>* mine = &finds[static_cast<size_t>(AWorker) * workers];
          for (int share = 0; share < workers; ++share) mine[share].clear();
          FindPairPositions(FIds.get(), *FScan, ALookup,
                            static_cast<int32_t>(from + (to - from) * AWorker / workers),
                            static_cast<int32_t>(from + (to - from) * (AWorker + 1) / workers),
                            &AWatch, [&](int ARow, int32_t APos) {
                              mine[shareOf(ARow)].push_back({ARow, APos});
                            });
        },
        /*AByRanges=*/true);
    if (Cancelled()) return false;
    // Each row gets its positions from the ranges in order, so in corpus
    // order; the rows of a share are one worker's alone.
    platform::RunWorkers(
        workers,
        [&](int AShare, std::stop_token) {
          for (int range = 0; range < workers; ++range) {
            for (const TFoundAt& f : finds[static_cast<size_t>(range) * workers + AShare]) {
              APlace(f.Row, f.Position);
            }
          }
        },
        [] { return true; });
  }
  return true;
}

void TFullExtract::StartPass(const std::u16string& ACaption, int AMax) {
  if (!FProgress) return;
  FProgress->SetCaption(ACaption);
  FProgress->SetProgressLabel(u"");
  FProgress->SetMinValue(0);
  FProgress->SetMaxValue(AMax);
  FProgress->SetProgress(0);
}

// Grows the occurrences of row ARow by the window tokens that follow each in
// its file; neither the minimum frequency nor the stop list applies to them.
template <class TNode>
void TFullExtract::GrowRow(int ARow, colloctree::TTreeGrowth& AGrowth) const {
  const TPositionSlice& slice = FSlices[static_cast<size_t>(ARow)];
  const bool tagBefore = FScan->TagBefore();
  AGrowth.Start();
  int32_t words[kMaxTreeSpan], tags[kMaxTreeSpan];
  for (int32_t k = 0; k < slice.Size; ++k) {
    // The words after an occurrence a few ahead are fetched meanwhile: the
    // occurrences lie scattered over the corpus.
    constexpr int32_t kAhead = 8;
    if (k + kAhead < slice.Size) __builtin_prefetch(&FIds[slice.Data[k + kAhead]]);
    const int32_t pos = slice.Data[k];
    const int32_t file = FSeq.GetFileIndex(pos);
    int32_t start = 0, stop = 0;
    FSeq.GetFileRange(file, start, stop);
    int length = 0;
    for (int32_t q = pos + 1; q < stop && FSpan + length < FMaxSpan; ++q) {
      const int32_t id = FIds[q];
      if (!FScan->IsWindowToken(id)) continue;
      words[length] = id;
      // The part-of-speech tag value next to the word; -1 when none.
      if (FUsePOS) {
        tags[length] =
            FindPOSTagValueIn([this](int32_t p) { return FIds[p]; }, q, start, stop, tagBefore);
      }
      ++length;
    }
    AGrowth.AddPath<TNode>(words, FUsePOS ? tags : nullptr, length);
  }
}

bool TFullExtract::GrowOccurrences(TCollocationTree& ATree) {
  StartPass(u"Full Extract - Pass 1", static_cast<int>(std::min<int64_t>(FTotal / 256, INT32_MAX)));
  const TCollocationList& rowsList = ATree.Bigrams();
  // The rows' occurrences as the second scan filled them.
  for (int r = 0; r < FRows; ++r) {
    FSlices[r].Size = std::min(rowsList.Record(r).Freq, FSlices[r].Size);
  }
  // Pieces of whole rows with some thousands of occurrences each, grown on
  // every core and stored in row order.
  constexpr int64_t kPieceOccurrences = 16384;
  std::vector<int> pieceRows{0};
  std::vector<int64_t> pieceCounts{0};  // occurrences before each piece
  int64_t inPiece = 0, total = 0;
  for (int r = 0; r < FRows; ++r) {
    inPiece += FSlices[r].Size;
    total += FSlices[r].Size;
    if (inPiece >= kPieceOccurrences || r + 1 == FRows) {
      pieceRows.push_back(r + 1);
      pieceCounts.push_back(total);
      inPiece = 0;
    }
  }
  struct TGrown {
    std::string Bytes;
    std::vector<size_t> Sizes;  // of each row's tree, in order
  };
  std::vector<std::unique_ptr<colloctree::TTreeGrowth>> growths;
  for (int w = 0; w < FWorkers; ++w) growths.push_back(std::make_unique<colloctree::TTreeGrowth>());
  auto make = [&](int APiece, int AWorker, TGrown& AOut) {
    AOut.Bytes.clear();
    AOut.Sizes.clear();
    colloctree::TTreeGrowth& growth = *growths[static_cast<size_t>(AWorker)];
    for (int r = pieceRows[APiece]; r < pieceRows[APiece + 1]; ++r) {
      const size_t before = AOut.Bytes.size();
      if (FSlices[r].Size > 0) {
        if (FUsePOS) {
          GrowRow<TQNode>(r, growth);
          growth.AppendStored<TQNode>(AOut.Bytes);
        } else {
          GrowRow<TDNode>(r, growth);
          growth.AppendStored<TDNode>(AOut.Bytes);
        }
      }
      AOut.Sizes.push_back(AOut.Bytes.size() - before);
    }
  };
  auto take = [&](int APiece, const TGrown& AIn) {
    if (FProgress) {
      // A step every 256 occurrences, as many as began in this piece.
      const int64_t from = pieceCounts[APiece], to = pieceCounts[APiece + 1];
      FProgress->AddProgress(static_cast<int>((to + 255) / 256 - (from + 255) / 256));
      FProgress->Poll();
      if (Cancelled()) return false;
    }
    size_t at = 0;
    for (int r = pieceRows[APiece]; r < pieceRows[APiece + 1]; ++r) {
      const size_t size = AIn.Sizes[static_cast<size_t>(r - pieceRows[APiece])];
      ATree.StoreTree(r, std::string_view(AIn.Bytes).substr(at, size));
      at += size;
    }
    return true;
  };
  const int pieces = static_cast<int>(pieceRows.size()) - 1;
  return platform::MakeTypedPiecesInOrder<TGrown>(pieces, FWorkers, make, take) && !Cancelled();
}

std::unique_ptr<TCollocationList> TFullExtract::ListSequences(TCollocationTree& ATree) {
  StartPass(u"Full Extract - Pass 2", FRows / 16);
  // Sequences below the minimum frequency would be filtered out at once; most
  // are, so they are not listed at all.
  ATree.SetMinFrequency(FMinFreq);
  ATree.SetWorkers(FWorkers);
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

void SetFullExtractRecordChunk(int32_t APositions) {
  RecordChunk = APositions > 0 ? APositions : kRecordChunk;
}

std::unique_ptr<TCollocationList> MakeFullExtractList() {
  TBusyScope guard(BusyExtracting);
  TFullExtract extract;
  return extract.Run();
}

}  // namespace tessary
