#include "concordance/HitSearch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "colloc/PatternSearch.h"
#include "concordance/ConcordanceRows.h"
#include "concordance/SequenceBlocks.h"
#include "concordance/TokenLookup.h"
#include "index/TextIndex.h"
#include "platform/WorkerThreads.h"
#include "settings/Config.h"

namespace tessary::concordance {

namespace {

using THit = TConcordance::THit;

// The ranges the search is cut into; 0: as many as its size and the cores
// are worth.
std::atomic<int> GRanges{0};

// A range of every position is worth a core of its own from this many
// positions on (listed places count 8 each: each reads a block of its own
// more often than not), and from one a row, whose last line each range
// keeps on its own.
constexpr int64_t kRangeWork = int64_t{1} << 18, kRangeWorkPerRow = 1;
// A range tells how far it is after this many positions, or a sixteenth as
// many listed places: the walks move the block of the sequence file on
// themselves, so a block read does not come at a steady pace.
constexpr int32_t kTellEvery = 1 << 15;

// (position, word) pairs of the positions the index lists for the words, in
// position order.
std::vector<uint64_t> PositionsInOrder(TTextIndex& AIndex, const std::vector<int32_t>& AWords) {
  std::vector<uint64_t> pairs;
  std::vector<size_t> bounds{0};
  for (const int32_t w : AWords) {
    const std::unique_ptr<TDWordsList> l = AIndex.GetItem(w).MakePosList();
    for (int32_t k = 0; k < l->Count(); ++k)
      pairs.push_back(uint64_t{l->PData()[k]} << 32 | uint32_t(w));
    bounds.push_back(pairs.size());
  }
  for (size_t width = 1; width + 1 < bounds.size(); width *= 2)
    for (size_t a = 0; a + width + 1 < bounds.size(); a += 2 * width)
      std::inplace_merge(
          pairs.begin() + std::ptrdiff_t(bounds[a]),
          pairs.begin() + std::ptrdiff_t(bounds[a + width]),
          pairs.begin() + std::ptrdiff_t(bounds[std::min(a + 2 * width, bounds.size() - 1)]));
  return pairs;
}

// First words this frequent (together at least one in this many positions)
// are found by reading every position rather than their lists: the walks
// read nearly every block of the sequence file anyway, and the lists come
// from the page file a small piece at a time, on one thread.
constexpr int64_t kDenseEvery = 32;

// Where lines may start: the positions the index lists for the rows' first
// words, read in corpus order; the positions that hold a first word, found by
// reading every position, when those words are frequent; every position when
// a row starts with a gap.
struct TStartPlaces {
  enum class TWay { Listed, FirstWordsRead, EveryPosition };
  TWay Way = TWay::Listed;
  std::vector<int32_t> FirstWords;
  // Whether a token ID is a counted first word, by ID.
  std::vector<uint8_t> IsFirstWord;
  // The positions of the first words together.
  int64_t Frequency = 0;
  // With one first word its list itself; with several, (position, word)
  // pairs in position order.
  std::unique_ptr<TDWordsList> OneList;
  std::vector<uint64_t> Pairs;

  size_t Count() const { return OneList ? size_t(OneList->Count()) : Pairs.size(); }
  int32_t Position(size_t k) const {
    return static_cast<int32_t>(OneList ? OneList->PData()[k] : uint32_t(Pairs[k] >> 32));
  }
  int32_t Word(size_t k) const {
    return OneList ? FirstWords.front() : int32_t(uint32_t(Pairs[k]));
  }
  // The first place at or after position APos (places ascend).
  size_t FirstFrom(int32_t APos) const {
    if (OneList) {
      const uint32_t* places = OneList->PData();
      return size_t(std::lower_bound(places, places + Count(), uint32_t(APos)) - places);
    }
    return size_t(std::lower_bound(Pairs.begin(), Pairs.end(), uint64_t{uint32_t(APos)} << 32) -
                  Pairs.begin());
  }
};

// A row's last line that reaches past the end of the range that found it:
// the lines of the row in the next range must not overlap it.
struct TReaching {
  int Row;
  int32_t Last;  // the position of its last token
};

// The places where lines may start from From up to, not including, To; with
// listed places, those of them numbered FirstStart up to EndStart.
struct TRange {
  int32_t From = 0, To = 0;
  size_t FirstStart = 0, EndStart = 0;
};

class THitSearch;

// What a thread that walks ranges keeps from one range to the next, so that
// its memory is touched once: the block of the sequence file, the last line
// of each row, and the lines its ranges found, one range after the other.
// Memory touched for the first time is dear: each new page costs a fault.
struct TWalker {
  explicit TWalker(const THitSearch& ASearch);

  TSeqBlocks Blocks;
  // The position of the last token of each row's last line: the row's next
  // line starts after it. A line of a file before lies before every place
  // of this file, so the position alone tells.
  std::vector<int32_t> LastHit;
  TLargeList<THit> Hits;
  TLargeList<uint32_t> RowOf;  // with several rows
  // Positions of the counted tokens matched so far from the place under test.
  std::vector<int32_t> Places;
};

// What a range found, kept apart until the ranges before it are in place:
// where its lines stand among those of the walker that walked it.
struct TRangeFound {
  const TLargeList<THit>* Hits = nullptr;
  const TLargeList<uint32_t>* RowOf = nullptr;  // with several rows
  size_t HitsFrom = 0, RowsFrom = 0, Count = 0;
  std::vector<TReaching> Reaching;
  // The walker of a range walked again on its own.
  std::unique_ptr<TWalker> Again;

  const THit& Hit(size_t k) const { return (*Hits)[HitsFrom + k]; }
  uint32_t Row(size_t k) const { return RowOf ? (*RowOf)[RowsFrom + k] : 0; }
};

class TRangeWalk;

// One run of the search, what its ranges share. Its corpus is cut into
// ranges of positions, walked side by side, each as if no line came before
// it; a range that a line of the range before it reaches into is walked
// again, after it, when that line overlaps one it found of the same row.
class THitSearch {
 public:
  friend struct TWalker;

  THitSearch(const TCollocationList& AList, const std::vector<int32_t>& AFileStarts,
             const THitLists& AOut, const TWorkProgress& AProgress)
      : FList(AList),
        FRows(AList.Count()),
        FIndex(*CorpusIndex),
        FSeq(FIndex.SeqIndex()),
        FFileStarts(AFileStarts),
        FOut(AOut),
        FProgress(AProgress),
        FTree(FIndex.Count()) {}

  bool Run();

 private:
  friend class TRangeWalk;

  void AddRows();
  void FindStartPlaces();
  void ReserveHits();
  std::vector<TRange> Ranges() const;
  bool WalkSideBySide(const std::vector<TRange>& ARanges, std::vector<TRangeFound>& AFound);
  // Makes room in AWalker for about the lines of ARanges of AOf ranges.
  void ReserveWalker(TWalker& AWalker, size_t ARanges, size_t AOf) const;
  // Makes AFound the lines of ARange after those before it, walking it again
  // when a line of the range before, in AReaching, decides which count; then
  // AReaching holds ARange's lines that reach past it.
  bool FitRange(const TRange& ARange, TRangeFound& AFound, std::vector<TReaching>& AReaching);
  bool Overlaps(const TRange& ARange, const TRangeFound& AFound,
                const std::vector<TReaching>& AReaching) const;
  // Puts the lines of the ranges after the first after its lines, in range
  // order, and with several rows the hit of each line in row order: on
  // every core.
  void JoinRanges(std::vector<TRangeFound>& AFound);
  // AStarts: where each range's lines begin among all.
  void PutInRowOrder(const std::vector<TRangeFound>& AFound, const std::vector<size_t>& AStarts);
  // Lets the caller see the lines so far; false when it stops the search.
  bool Going(int64_t ADone, int64_t ATotal);
  bool GoingOn() { return Going(FDone.load(std::memory_order_acquire), FTotal); }

  // Whether a token ID is counted, asked of the index once per ID by
  // whichever range meets it first.
  bool IsCounted(int32_t AID) const {
    if (AID < 0 || AID >= FIndex.Count()) return false;
    std::atomic<uint8_t>& c = FCounted[static_cast<size_t>(AID)];
    uint8_t v = c.load(std::memory_order_relaxed);
    if (v == 0) {
      v = FCountedTypes.Contains(FIndex.GetItem(AID).TokenType()) ? 2 : 1;
      c.store(v, std::memory_order_relaxed);
    }
    return v == 2;
  }

  const TCollocationList& FList;
  const int FRows;
  TTextIndex& FIndex;
  TSeqIndex& FSeq;
  const std::vector<int32_t>& FFileStarts;
  const THitLists FOut;
  const TWorkProgress& FProgress;

  TRowTree FTree;
  // Whether a row's tags take part, apart from the rows themselves so that
  // the search reads little memory for a row without them.
  std::vector<uint8_t> FHasTags;
  const TIndexTokenTypes FCountedTypes = CountedTypes();
  // 0 unknown, 1 no, 2 yes
  const std::unique_ptr<std::atomic<uint8_t>[]> FCounted =
      std::make_unique<std::atomic<uint8_t>[]>(size_t(FIndex.Count()));
  const bool FTagBefore = TagBefore();
  TStartPlaces FStarts;

  // With several rows, the first row's lines at the front of the order once
  // the ranges are joined; while they are walked, all of the order so far.
  size_t FFirstRowLines = SIZE_MAX;
  // Positions or listed places walked so far, by every range together.
  std::atomic<int64_t> FDone{0};
  // Lines the ranges' first walks have found so far, each added before the
  // places walked to find it: once FDone reaches the end, all are counted.
  std::atomic<int64_t> FFound{0};
  int64_t FTotal = 0;
  // The walkers of the ranges, whose lines stay with them until the ranges
  // are joined.
  std::vector<std::unique_ptr<TWalker>> FWalkers;
};

// The walk over one range, with the blocks of the sequence file and the last
// line of each row of its walker.
class TRangeWalk {
 public:
  // The lines go to AHits (the walker's own when not given), their rows to
  // the walker's. AKeepGoing(done) is told how many more positions or places
  // were walked; false stops the walk. AHitOfOrder, when given, gets the
  // first row's lines as they are found. With ACounted the lines found are
  // added to the search's count as the walk goes (a walk done again adds
  // none).
  TRangeWalk(THitSearch& ASearch, const TRange& ARange, TWalker& AWalker,
             TLargeList<THit>* AHits, TLargeList<uint32_t>* AHitOfOrder,
             std::function<bool(int64_t)> AKeepGoing, bool ACounted = true)
      : FSearch(ASearch),
        FRange(ARange),
        FHits(AHits ? *AHits : AWalker.Hits),
        FRowOf(AWalker.RowOf),
        FHitOfOrder(AHitOfOrder),
        FKeepGoing(std::move(AKeepGoing)),
        FCounted(ACounted),
        FHitsTold(FHits.size()),
        FBlocks(AWalker.Blocks),
        FLastHit(AWalker.LastHit),
        FPlaces(AWalker.Places) {}

  // Walks the range after the lines of the range before it that reach into
  // it; false when stopped.
  bool Walk(const std::vector<TReaching>& AIncoming);
  // What the walk found: its lines and the rows' last lines that reach past
  // the range's end, in row order.
  TRangeFound Found();

 private:
  // Calls ATry(position) at every position of the range, the block of the
  // sequence file holding it; false when stopped.
  template <class TTry>
  bool ScanPositions(TTry ATry);
  bool ScanEveryPosition();
  bool ScanFirstWords();
  bool ScanListed();
  // Tells how many more positions or places were walked, after adding the
  // lines found since the last time to the search's count.
  bool Tell(int64_t ADone) {
    if (FCounted) {
      FSearch.FFound.fetch_add(int64_t(FHits.size() - FHitsTold), std::memory_order_relaxed);
      FHitsTold = FHits.size();
    }
    return FKeepGoing(ADone);
  }
  void LoadBlockAt(size_t k);
  // Goes on from ANode with the counted token after the last place.
  void WalkOn(int32_t ANode);
  // For a walk soon from ANode on to AWord: fetches the last lines of the
  // rows that end there.
  void PrefetchLastHits(int32_t ANode, int32_t AWord) const;
  void AddHitsEndingAt(int32_t ANode);
  bool RowMatches(int ARow);
  void AddHit(int ARow);

  int32_t IdAt(int32_t APos) { return FBlocks.IdAt(APos, FPlaces.front()); }
  void EnterFile(int32_t AFile) {
    FFileNo = AFile;
    FSearch.FSeq.GetFileRange(FFileNo, FFileStart, FFileStop);
  }
  // The file that holds position APos.
  int32_t FileOf(int32_t APos) const { return std::max(0, FSearch.FSeq.GetFileIndex(APos)); }

  THitSearch& FSearch;
  const TRange FRange;
  TLargeList<THit>& FHits;
  TLargeList<uint32_t>& FRowOf;
  TLargeList<uint32_t>* const FHitOfOrder;
  const std::function<bool(int64_t)> FKeepGoing;
  const bool FCounted;
  // Where the range's lines begin in FHits and FRowOf.
  const size_t FHitsFrom = FHits.size(), FRowsFrom = FRowOf.size();
  // Lines of FHits already added to the search's count.
  size_t FHitsTold;
  TSeqBlocks& FBlocks;
  std::vector<int32_t>& FLastHit;
  std::vector<int32_t>& FPlaces;
  // Rows some of whose lines reached past the range's end.
  std::vector<int> FReachingRows;
  int32_t FFileNo = 0, FFileStart = 0, FFileStop = 0;
};

bool THitSearch::Run() {
  AddRows();
  FindStartPlaces();
  ReserveHits();
  const std::vector<TRange> ranges = Ranges();
  std::vector<TRangeFound> found(ranges.size());
  if (!WalkSideBySide(ranges, found)) return false;
  std::vector<TReaching> reaching = std::move(found.front().Reaching);
  for (size_t r = 1; r < ranges.size(); ++r)
    if (!FitRange(ranges[r], found[r], reaching)) return false;
  JoinRanges(found);
  if (!Going(1, 1)) return false;
  TLargeList<THit>& hits = FOut.Hits;
  if (hits.size() < hits.capacity() / 2) hits.shrink_to_fit();
  TLargeList<uint32_t>& hitOfOrder = FOut.HitOfOrder;
  if (hitOfOrder.size() < hitOfOrder.capacity() / 2) hitOfOrder.shrink_to_fit();
  FOut.Ready = FOut.Found = static_cast<int>(hits.size());
  return true;
}

void THitSearch::AddRows() {
  // The rows' words are read where the list keeps them: a copy of each row
  // would cost more than the tree.
  size_t words = 0;
  for (int row = 0; row < FRows; ++row) words += RowWords(FList, row).size();
  FTree.Reserve(static_cast<size_t>(FRows), words);
  FHasTags.resize(static_cast<size_t>(FRows));
  for (int row = 0; row < FRows; ++row) {
    const std::span<const int32_t> w = RowWords(FList, row);
    if (!w.empty()) FTree.Add(w, row);
    FHasTags[size_t(row)] = FList.Record(row).HasTags;
  }
  FTree.Finish();
}

void THitSearch::FindStartPlaces() {
  using TWay = TStartPlaces::TWay;
  TStartPlaces& s = FStarts;
  if (FTree.Gap(0) != TRowTree::kNone) {
    s.Way = TWay::EveryPosition;
  } else {
    s.IsFirstWord.assign(static_cast<size_t>(FIndex.Count()), 0);
    for (int row = 0; row < FRows; ++row) {
      const std::span<const int32_t> words = RowWords(FList, row);
      if (words.empty()) continue;
      const int32_t w = words.front();
      if (w < 0 || w >= FIndex.Count() || !IsCounted(w) || s.IsFirstWord[size_t(w)]) continue;
      s.IsFirstWord[size_t(w)] = 1;
      s.FirstWords.push_back(w);
      s.Frequency += FIndex.GetItem(w).Frequency();
    }
    if (s.Frequency * kDenseEvery >= FSeq.Count() && s.Frequency > 0)
      s.Way = TWay::FirstWordsRead;
    else if (s.FirstWords.size() == 1)
      s.OneList = FIndex.GetItem(s.FirstWords.front()).MakePosList();
    else
      s.Pairs = PositionsInOrder(FIndex, s.FirstWords);
  }
  FTotal = s.Way == TWay::Listed ? int64_t(s.Count()) : FSeq.Count();
}

void THitSearch::ReserveHits() {
  TLargeList<THit>& hits = FOut.Hits;
  // No more lines than places where they may start. Searched at every
  // position, the rows' frequencies tell about how many there are: the
  // room is made once rather than grown step by step, each step copying
  // what was found and touching new memory page by page.
  size_t lines = 0;
  switch (FStarts.Way) {
    case TStartPlaces::TWay::EveryPosition:
      for (int row = 0; row < FRows; ++row) lines += size_t(std::max(0, FList.GetFrequency(row)));
      lines = std::min(lines, size_t(FSeq.Count()));
      break;
    case TStartPlaces::TWay::FirstWordsRead:
      lines = size_t(FStarts.Frequency);
      break;
    case TStartPlaces::TWay::Listed:
      lines = FStarts.Count();
      break;
  }
  hits.reserve(lines);
  if (FRows > 1) FOut.HitOfOrder.reserve(lines);
}

std::vector<TRange> THitSearch::Ranges() const {
  const int64_t positions = FSeq.Count();
  const bool listed = FStarts.Way == TStartPlaces::TWay::Listed;
  const int64_t work = listed ? 8 * int64_t(FStarts.Count()) : positions;
  int64_t count = GRanges.load();
  if (count <= 0) {
    const int64_t worth = std::max(kRangeWork, kRangeWorkPerRow * FRows);
    count = platform::CoresForWork() == 1
                ? 1
                : std::clamp<int64_t>(work / worth, 1, 4 * int64_t{platform::CoresForWork()});
  }
  count = std::clamp<int64_t>(count, 1, std::max<int64_t>(positions, 1));
  std::vector<TRange> ranges(static_cast<size_t>(count));
  for (size_t r = 0; r < ranges.size(); ++r) {
    TRange& range = ranges[r];
    range.From = static_cast<int32_t>(positions * int64_t(r) / count);
    range.To = static_cast<int32_t>(positions * int64_t(r + 1) / count);
    if (listed) {
      range.FirstStart = r == 0 ? 0 : ranges[r - 1].EndStart;
      range.EndStart = r + 1 == ranges.size() ? FStarts.Count() : FStarts.FirstFrom(range.To);
    }
  }
  return ranges;
}

TWalker::TWalker(const THitSearch& ASearch)
    : Blocks(ASearch.FSeq, ASearch.FFileStarts),
      LastHit(static_cast<size_t>(ASearch.FRows), -1) {}

void THitSearch::ReserveWalker(TWalker& AWalker, size_t ARanges, size_t AOf) const {
  // The whole search made room for the lines of all ranges; a walker finds
  // more or fewer, and grows its lists as it must.
  const size_t lines = FOut.Hits.capacity() * ARanges / std::max<size_t>(1, AOf);
  AWalker.Hits.reserve(AWalker.Hits.size() + lines);
  if (FRows > 1) AWalker.RowOf.reserve(AWalker.RowOf.size() + lines);
}

bool THitSearch::WalkSideBySide(const std::vector<TRange>& ARanges,
                                std::vector<TRangeFound>& AFound) {
  // The first range's lines go straight into the concordance, which shows
  // them while the search goes on; the calling thread walks it and alone
  // tells the caller how far the search is.
  const std::function<bool(int64_t)> tellCaller = [this](int64_t ADone) {
    FDone.fetch_add(ADone, std::memory_order_release);
    return GoingOn();
  };
  const int ranges = static_cast<int>(ARanges.size());
  const int workers = ranges == 1 ? 1 : platform::WorkersFor(ranges);
  // The calling thread's walker is the first; each worker's is made on its
  // own thread. The ranges' lines stay where their walkers put them until
  // they are joined.
  std::vector<std::unique_ptr<TWalker>>& walkers = FWalkers;
  walkers.resize(static_cast<size_t>(workers));
  walkers.front() = std::make_unique<TWalker>(*this);
  if (FRows > 1) walkers.front()->RowOf.reserve(FOut.Hits.capacity());
  auto walkFirst = [&] {
    TRangeWalk walk(*this, ARanges.front(), *walkers.front(), &FOut.Hits,
                    FRows > 1 ? &FOut.HitOfOrder : nullptr, tellCaller);
    if (!walk.Walk({})) return false;
    AFound.front() = walk.Found();
    return true;
  };
  if (ranges == 1) return walkFirst();

  // Read only from here on, by every range at once.
  FSeq.WriteWindow();
  std::atomic<int> next{1};
  std::mutex lock;
  std::condition_variable ended;
  int taken = 1;  // ranges walked, the calling thread's first one included
  bool failed = false, stopped = false;
  // Walks the ranges not yet taken until none is left; AKeepGoing as for
  // TRangeWalk.
  auto walkNext = [&](TWalker& AWalker, const std::function<bool(int64_t)>& AKeepGoing) {
    bool reserved = false;
    for (int r; (r = next++) < ranges;) {
      bool walked = false;
      try {
        if (!reserved)
          ReserveWalker(AWalker, size_t(ranges + workers - 1) / size_t(workers), size_t(ranges));
        reserved = true;
        TRangeWalk walk(*this, ARanges[size_t(r)], AWalker, nullptr, nullptr, AKeepGoing);
        walked = walk.Walk({});
        if (walked) AFound[size_t(r)] = walk.Found();
      } catch (...) {
        {
          std::lock_guard guard(lock);
          failed = true;
        }
        ended.notify_one();
        throw;
      }
      if (!walked) return false;
      {
        std::lock_guard guard(lock);
        ++taken;
      }
      ended.notify_one();
    }
    return true;
  };
  platform::RunWorkersBeside(
      workers - 1,
      [&](int AWorker, std::stop_token AStop) {
        std::unique_ptr<TWalker>& walker = walkers[size_t(AWorker) + 1];
        walker = std::make_unique<TWalker>(*this);
        walkNext(*walker, [&](int64_t ADone) {
          FDone.fetch_add(ADone, std::memory_order_release);
          return !AStop.stop_requested();
        });
      },
      [&](int) {
        if (!walkFirst() || !walkNext(*walkers.front(), tellCaller)) {
          stopped = true;
          return;
        }
        for (;;) {
          {
            std::unique_lock guard(lock);
            if (ended.wait_for(guard, std::chrono::milliseconds(25),
                               [&] { return taken == ranges || failed; }))
              return;
          }
          if (!GoingOn()) {
            stopped = true;
            return;
          }
        }
      });
  return !stopped;
}

bool THitSearch::Overlaps(const TRange& ARange, const TRangeFound& AFound,
                          const std::vector<TReaching>& AReaching) const {
  if (AReaching.empty()) return false;
  int32_t furthest = -1;
  for (const TReaching& r : AReaching) furthest = std::max(furthest, r.Last);
  // A line that reaches over the whole range would decide about the next.
  if (furthest >= ARange.To) return true;
  for (size_t k = 0; k < AFound.Count && AFound.Hit(k).First <= furthest; ++k) {
    const int row = int(AFound.Row(k));
    // A line of the range starts within the line before: both lie in one file.
    for (const TReaching& r : AReaching)
      if (r.Row == row && AFound.Hit(k).First <= r.Last) return true;
  }
  return false;
}

bool THitSearch::FitRange(const TRange& ARange, TRangeFound& AFound,
                          std::vector<TReaching>& AReaching) {
  // The range was walked as if no line came before it: where a line of the
  // range before reaches into it and overlaps a line of the same row it
  // found, it is walked again after that line.
  if (Overlaps(ARange, AFound, AReaching)) {
    auto walker = std::make_unique<TWalker>(*this);
    TRangeWalk walk(
        *this, ARange, *walker, nullptr, nullptr, [this](int64_t) { return GoingOn(); }, false);
    if (!walk.Walk(AReaching)) return false;
    TRangeFound again = walk.Found();
    FFound.fetch_add(int64_t(again.Count) - int64_t(AFound.Count), std::memory_order_relaxed);
    again.Again = std::move(walker);
    AFound = std::move(again);
  }
  AReaching = std::move(AFound.Reaching);
  return true;
}

void THitSearch::JoinRanges(std::vector<TRangeFound>& AFound) {
  TLargeList<THit>& hits = FOut.Hits;
  // The first range's lines are in place already.
  std::vector<size_t> starts{0};
  for (const TRangeFound& f : AFound) starts.push_back(starts.back() + f.Count);
  hits.resize(starts.back());
  auto copy = [&](size_t ARange) {
    const TRangeFound& f = AFound[ARange];
    std::copy_n(f.Hits->begin() + std::ptrdiff_t(f.HitsFrom), f.Count,
                hits.begin() + std::ptrdiff_t(starts[ARange]));
  };
  // Each walker's lines are copied in the order it found them, on every
  // core, and their memory is given back as the copy goes, so that the lines
  // are not held twice.
  platform::ForEachRange(FWalkers.size(), 1, [&](size_t AFrom, size_t ATo) {
    for (size_t w = AFrom; w < ATo; ++w) {
      TLargeList<THit>& own = FWalkers[w]->Hits;
      for (size_t r = 1; r < AFound.size(); ++r) {
        if (AFound[r].Hits != &own) continue;
        copy(r);
        GiveBackBefore(own, AFound[r].HitsFrom + AFound[r].Count);
      }
      TLargeList<THit>().swap(own);
    }
  });
  for (size_t r = 1; r < AFound.size(); ++r)
    if (AFound[r].Again) copy(r);
  if (FRows > 1) PutInRowOrder(AFound, starts);
}

void THitSearch::PutInRowOrder(const std::vector<TRangeFound>& AFound,
                               const std::vector<size_t>& AStarts) {
  // The lines go in row order, then file and position order: the order in
  // which a scan row by row finds them. A row's lines were found in that
  // order, so counting them per row gives every line its Order. Each core
  // takes the lines of some of the rows, looking at the row of every line:
  // a count of each row for each core would take more memory than the lines
  // with many rows.
  const size_t lines = AStarts.back();
  const size_t rows = static_cast<size_t>(FRows);
  std::vector<uint32_t> place(rows + 1, 0);
  auto eachLine = [&](auto AVisit) {
    for (size_t r = 0; r < AFound.size(); ++r) {
      const TRangeFound& f = AFound[r];
      const uint32_t* rowOf = f.RowOf->data() + f.RowsFrom;
      for (size_t k = 0; k < f.Count; ++k) AVisit(AStarts[r] + k, rowOf[k]);
    }
  };
  // The lines of a search in one range, a small one, are put in order on
  // the calling thread alone.
  const size_t atLeast = AFound.size() > 1 ? 1 : rows;
  platform::ForEachRange(rows, atLeast, [&](size_t AFrom, size_t ATo) {
    eachLine([&](size_t, uint32_t ARow) {
      if (ARow >= AFrom && ARow < ATo) ++place[ARow + 1];
    });
  });
  for (size_t r = 1; r < place.size(); ++r) place[r] += place[r - 1];
  TLargeList<uint32_t>& hitOfOrder = FOut.HitOfOrder;
  hitOfOrder.resize(lines);
  platform::ForEachRange(rows, atLeast, [&](size_t AFrom, size_t ATo) {
    eachLine([&](size_t AHit, uint32_t ARow) {
      if (ARow >= AFrom && ARow < ATo) hitOfOrder[place[ARow]++] = uint32_t(AHit);
    });
  });
  // Each place now stands where its row's lines end: the first row's lines
  // are those before place[0].
  FFirstRowLines = place[0];
}

bool THitSearch::Going(int64_t ADone, int64_t ATotal) {
  FOut.Ready = static_cast<int>(
      FRows > 1 ? std::min(FOut.HitOfOrder.size(), FFirstRowLines) : FOut.Hits.size());
  FOut.Found = static_cast<int>(FFound.load(std::memory_order_relaxed));
  return !FProgress || FProgress(ADone, ATotal);
}

// ---- one range ----

bool TRangeWalk::Walk(const std::vector<TReaching>& AIncoming) {
  std::fill(FLastHit.begin(), FLastHit.end(), -1);
  for (const TReaching& r : AIncoming) {
    FLastHit[static_cast<size_t>(r.Row)] = r.Last;
    FReachingRows.push_back(r.Row);
  }
  switch (FSearch.FStarts.Way) {
    case TStartPlaces::TWay::EveryPosition:
      return ScanEveryPosition();
    case TStartPlaces::TWay::FirstWordsRead:
      return ScanFirstWords();
    case TStartPlaces::TWay::Listed:
      break;
  }
  return ScanListed();
}

TRangeFound TRangeWalk::Found() {
  TRangeFound found;
  found.Hits = &FHits;
  found.HitsFrom = FHitsFrom;
  found.Count = FHits.size() - FHitsFrom;
  if (FSearch.FRows > 1) {
    found.RowOf = &FRowOf;
    found.RowsFrom = FRowsFrom;
  }
  std::sort(FReachingRows.begin(), FReachingRows.end());
  FReachingRows.erase(std::unique(FReachingRows.begin(), FReachingRows.end()), FReachingRows.end());
  for (const int row : FReachingRows)
    if (FLastHit[static_cast<size_t>(row)] >= FRange.To)
      found.Reaching.push_back({row, FLastHit[static_cast<size_t>(row)]});
  return found;
}

// How far ahead of the place being walked ScanEveryPosition fetches the
// first node of a walk, the node after it, and the last lines of its rows.
constexpr int32_t kNodeAhead = 16, kNextAhead = 8, kRowsAhead = 4;

void TRangeWalk::PrefetchLastHits(int32_t ANode, int32_t AWord) const {
  if (ANode == TRowTree::kNone || AWord < 0) return;
  const int32_t next = FSearch.FTree.Child(ANode, AWord);
  if (next == TRowTree::kNone) return;
  for (const int row : FSearch.FTree.Rows(next))
    __builtin_prefetch(&FLastHit[static_cast<size_t>(row)]);
}

template <class TTry>
bool TRangeWalk::ScanPositions(TTry ATry) {
  int32_t told = FRange.From;
  for (int32_t f = FileOf(FRange.From); f < FSearch.FSeq.FilesCount(); ++f) {
    EnterFile(f);
    if (FFileStart >= FRange.To) break;
    const int32_t stop = std::min(FFileStop, FRange.To);
    for (int32_t i = std::max(FFileStart, FRange.From); i < stop; ++i) {
      if (i - told >= kTellEvery) {
        if (!Tell(i - told)) return false;
        told = i;
      }
      // Up to the range's end and a little past it, where its last lines end.
      if (!FBlocks.Has(i)) FBlocks.Load(i, std::min(TSeqBlocks::kLarge, FRange.To - i + 256));
      ATry(i);
    }
  }
  return Tell(FRange.To - told);
}

bool TRangeWalk::ScanEveryPosition() {
  const TRowTree& tree = FSearch.FTree;
  return ScanPositions([&](int32_t i) {
    // The nodes the walks from a few places ahead begin with, and what
    // they lead to, are fetched meanwhile: the walks of many places take
    // one word each, from nodes all over the tree.
    if (i + kNodeAhead < FFileStop && FBlocks.Has(i + kNodeAhead)) {
      tree.PrefetchNode(tree.Child(0, FBlocks.At(i + kNodeAhead).TokenID));
    }
    if (i + kNextAhead + 1 < FFileStop && FBlocks.Has(i + kNextAhead + 1)) {
      // Mostly the next place holds the next counted token.
      tree.PrefetchNext(tree.Child(0, FBlocks.At(i + kNextAhead).TokenID),
                        FBlocks.At(i + kNextAhead + 1).TokenID);
    }
    if (i + kRowsAhead + 1 < FFileStop && FBlocks.Has(i + kRowsAhead + 1)) {
      PrefetchLastHits(tree.Child(0, FBlocks.At(i + kRowsAhead).TokenID),
                       FBlocks.At(i + kRowsAhead + 1).TokenID);
    }
    const int32_t id = FBlocks.At(i).TokenID;
    if (!FSearch.IsCounted(id)) return;
    for (const int32_t node : {tree.Child(0, id), tree.Gap(0)}) {
      if (node == TRowTree::kNone) continue;
      FPlaces.assign(1, i);
      WalkOn(node);
    }
  });
}

bool TRangeWalk::ScanFirstWords() {
  const std::vector<uint8_t>& isFirst = FSearch.FStarts.IsFirstWord;
  return ScanPositions([&](int32_t i) {
    const int32_t id = FBlocks.At(i).TokenID;
    if (uint32_t(id) >= isFirst.size() || !isFirst[size_t(id)]) return;
    FPlaces.assign(1, i);
    WalkOn(FSearch.FTree.Child(0, id));
  });
}

bool TRangeWalk::ScanListed() {
  const TStartPlaces& starts = FSearch.FStarts;
  size_t told = FRange.FirstStart;
  EnterFile(FileOf(FRange.From));
  for (size_t k = FRange.FirstStart; k < FRange.EndStart; ++k) {
    const int32_t p = starts.Position(k);
    const int32_t w = starts.Word(k);
    if (p < 0 || p >= FSearch.FSeq.Count()) FSearch.FIndex.RaisePostingMismatch(w, p);
    while (p >= FFileStop && FFileNo + 1 < FSearch.FSeq.FilesCount()) EnterFile(FFileNo + 1);
    if (k - told >= kTellEvery / 16) {
      if (!Tell(int64_t(k - told))) return false;
      told = k;
    }
    if (!FBlocks.Has(p)) LoadBlockAt(k);
    // The line is read anyway: the index must hold the listed token there.
    if (FBlocks.At(p).TokenID != w) FSearch.FIndex.RaisePostingMismatch(w, p);
    FPlaces.assign(1, p);
    WalkOn(FSearch.FTree.Child(0, w));
  }
  return Tell(int64_t(FRange.EndStart - told));
}

void TRangeWalk::LoadBlockAt(size_t k) {
  // The block reaches over the range's next places while they are near, so
  // that frequent words are read in large blocks and rare ones in small ones.
  const TStartPlaces& starts = FSearch.FStarts;
  const int32_t p = starts.Position(k);
  size_t j = k;
  while (j + 1 < FRange.EndStart && starts.Position(j + 1) - starts.Position(j) <= 1024 &&
         starts.Position(j + 1) - p < TSeqBlocks::kLarge)
    ++j;
  FBlocks.Load(p, starts.Position(j) - p + 256);
}

void TRangeWalk::WalkOn(int32_t ANode) {
  AddHitsEndingAt(ANode);
  if (!FSearch.FTree.HasChildren(ANode)) return;
  int32_t q = FPlaces.back() + 1;
  while (q < FFileStop && !FSearch.IsCounted(IdAt(q))) ++q;
  if (q >= FFileStop) return;
  const int32_t id = IdAt(q);
  for (const int32_t next : {FSearch.FTree.Child(ANode, id), FSearch.FTree.Gap(ANode)}) {
    if (next == TRowTree::kNone) continue;
    FPlaces.push_back(q);
    WalkOn(next);
    FPlaces.pop_back();
  }
}

// The rows whose sequence ends at ANode, each unless its tags differ or its
// line before reaches over this one.
void TRangeWalk::AddHitsEndingAt(int32_t ANode) {
  for (const int row : FSearch.FTree.Rows(ANode)) {
    int32_t& last = FLastHit[static_cast<size_t>(row)];
    if (FPlaces.front() <= last) continue;
    if (FSearch.FHasTags[size_t(row)] && !RowMatches(row)) continue;
    last = FPlaces.back();
    if (last >= FRange.To) FReachingRows.push_back(row);
    AddHit(row);
  }
}

bool TRangeWalk::RowMatches(int ARow) {
  // A row's words were matched at the places so far, one each.
  const TCollocationRecord& record = FSearch.FList.Record(ARow);
  const int32_t* words = record.Words();
  const int32_t* tags = record.Tags(FSearch.FList.Span());
  for (size_t c = 0; c < FPlaces.size(); ++c) {
    if (words[c] == -2) continue;
    try {
      if (FindPOSTagValueIn([this](int32_t APos) { return IdAt(APos); }, FPlaces[c], FFileStart,
                            FFileStop, FSearch.FTagBefore) != tags[c])
        return false;
    } catch (const EIndexDamaged&) {
      throw;
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

void TRangeWalk::AddHit(int ARow) {
  const int32_t first = FPlaces.front(), last = FPlaces.back();
  FBlocks.Cover(last, first);
  const TSeqIndex::TEntry& a = FBlocks.At(first);
  const TSeqIndex::TEntry& z = FBlocks.At(last);
  const int64_t end = int64_t{z.FilePos} + int64_t(TokenText(z.TokenID).size());
  if (ARow == 0 && FHitOfOrder) FHitOfOrder->push_back(static_cast<uint32_t>(FHits.size()));
  FHits.push_back(THit{first, last, a.FilePos, static_cast<uint32_t>(end - a.FilePos), a.LineNo});
  if (FSearch.FRows > 1) FRowOf.push_back(static_cast<uint32_t>(ARow));
}

}  // namespace

void SetHitSearchRanges(int ARanges) { GRanges = std::max(0, ARanges); }

bool FindRowHits(const TCollocationList& AList, const std::vector<int32_t>& AFileStarts,
                 const THitLists& AOut, const TWorkProgress& AProgress) {
  THitSearch search(AList, AFileStarts, AOut, AProgress);
  return search.Run();
}

}  // namespace tessary::concordance
