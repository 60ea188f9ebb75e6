#include "concordance/HitSearch.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "colloc/PatternSearch.h"
#include "concordance/ConcordanceRows.h"
#include "concordance/SequenceBlocks.h"
#include "concordance/TokenLookup.h"
#include "index/TextIndex.h"
#include "platform/LargeMemory.h"
#include "settings/Config.h"

namespace tessary::concordance {

namespace {

using THit = TConcordance::THit;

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

// Where lines may start: the positions the index lists for the rows' first
// words, read in corpus order; every position when a row starts with a gap
// or the first words are so frequent that reading all costs no more.
struct TStartPlaces {
  bool EveryPosition = false;
  std::vector<int32_t> FirstWords;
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
};

// One run of the search, its state shared by its steps.
class THitSearch {
 public:
  THitSearch(const TCollocationList& AList, const std::vector<int32_t>& AFileStarts,
             const THitLists& AOut, const TWorkProgress& AProgress)
      : FList(AList),
        FRows(AList.Count()),
        FIndex(*CorpusIndex),
        FSeq(FIndex.SeqIndex()),
        FOut(AOut),
        FProgress(AProgress),
        FTree(FIndex.Count()),
        FBlocks(FSeq, AFileStarts) {}

  bool Run();

 private:
  // Each row's last line, so that its lines never overlap.
  struct TLast {
    int32_t File = -1, First = -1, Last = -1;
  };

  void AddRows();
  TStartPlaces StartPlaces();
  void ReserveHits(const TStartPlaces& AStarts);
  bool ScanEveryPosition();
  bool ScanListed(const TStartPlaces& AStarts);
  void LoadBlockAt(const TStartPlaces& AStarts, size_t k);
  // Goes on from ANode with the counted token after the last place.
  void Walk(int32_t ANode);
  // For a walk soon from ANode on to AWord: fetches the last lines of the
  // rows that end there.
  void PrefetchLastHits(int32_t ANode, int32_t AWord) const;
  void AddHitsEndingAt(int32_t ANode);
  bool RowMatches(const TRowPattern& P);
  void AddHit(int ARow);
  void PutInRowOrder();
  // Lets the caller see the lines so far; false when it stops the search.
  bool Going(int64_t ADone, int64_t ATotal);

  // Whether a token ID is counted, asked of the index once per ID.
  bool IsCounted(int32_t AID) {
    if (AID < 0 || static_cast<size_t>(AID) >= FCounted.size()) return false;
    uint8_t& c = FCounted[static_cast<size_t>(AID)];
    if (c == 0) c = FCountedTypes.Contains(FIndex.GetItem(AID).TokenType()) ? 2 : 1;
    return c == 2;
  }
  int32_t IdAt(int32_t APos) { return FBlocks.IdAt(APos, FPlaces.front()); }
  void EnterFile(int32_t AFile) {
    FFileNo = AFile;
    FSeq.GetFileRange(FFileNo, FFileStart, FFileStop);
  }

  const TCollocationList& FList;
  const int FRows;
  TTextIndex& FIndex;
  TSeqIndex& FSeq;
  const THitLists FOut;
  const TWorkProgress& FProgress;

  std::vector<TRowPattern> FPatterns;
  TRowTree FTree;
  // Whether a row's tags take part, apart from the rows themselves so that
  // the search reads little memory for a row without them.
  std::vector<uint8_t> FHasTags;
  const TIndexTokenTypes FCountedTypes = CountedTypes();
  std::vector<uint8_t> FCounted =
      std::vector<uint8_t>(size_t(FIndex.Count()), 0);  // 0 unknown, 1 no, 2 yes
  const bool FTagBefore = TagBefore();

  std::vector<uint32_t> FRowOf;  // the row of each hit, with several rows
  TSeqBlocks FBlocks;
  std::vector<TLast> FLastHit = std::vector<TLast>(static_cast<size_t>(FRows));
  // Positions of the counted tokens matched so far from the place under test.
  std::vector<int32_t> FPlaces;
  int32_t FFileNo = 0, FFileStart = 0, FFileStop = 0;
};

bool THitSearch::Run() {
  AddRows();
  const TStartPlaces starts = StartPlaces();
  ReserveHits(starts);
  if (!(starts.EveryPosition ? ScanEveryPosition() : ScanListed(starts))) return false;
  if (!Going(1, 1)) return false;
  std::vector<THit>& hits = FOut.Hits;
  if (hits.size() < hits.capacity() / 2) hits.shrink_to_fit();
  PutInRowOrder();
  FOut.Ready = static_cast<int>(hits.size());
  return true;
}

void THitSearch::AddRows() {
  FPatterns.reserve(static_cast<size_t>(FRows));
  for (int row = 0; row < FRows; ++row) {
    FPatterns.push_back(PatternOf(FList, row));
    if (!FPatterns.back().Words.empty()) FTree.Add(FPatterns.back().Words, row);
  }
  FTree.Finish();
  FHasTags.resize(FPatterns.size());
  for (size_t r = 0; r < FPatterns.size(); ++r) FHasTags[r] = FPatterns[r].HasTags;
}

TStartPlaces THitSearch::StartPlaces() {
  TStartPlaces s;
  s.EveryPosition = FTree.Gap(0) != TRowTree::kNone;
  if (s.EveryPosition) return s;
  std::vector<uint8_t> isFirstWord(static_cast<size_t>(FIndex.Count()), 0);
  int64_t listed = 0;
  for (const TRowPattern& p : FPatterns) {
    if (p.Words.empty()) continue;
    const int32_t w = p.Words.front();
    if (w < 0 || w >= FIndex.Count() || !IsCounted(w) || isFirstWord[size_t(w)]) continue;
    isFirstWord[size_t(w)] = 1;
    s.FirstWords.push_back(w);
    listed += FIndex.GetItem(w).Frequency();
  }
  if (listed > FSeq.Count() / 4)
    s.EveryPosition = true;
  else if (s.FirstWords.size() == 1)
    s.OneList = FIndex.GetItem(s.FirstWords.front()).MakePosList();
  else
    s.Pairs = PositionsInOrder(FIndex, s.FirstWords);
  return s;
}

void THitSearch::ReserveHits(const TStartPlaces& AStarts) {
  std::vector<THit>& hits = FOut.Hits;
  // No more lines than places where they may start. Searched at every
  // position, the rows' frequencies tell about how many there are: the
  // room is made once rather than grown step by step, each step copying
  // what was found and touching new memory page by page.
  size_t lines = 0;
  if (AStarts.EveryPosition) {
    for (int row = 0; row < FRows; ++row) lines += size_t(std::max(0, FList.GetFrequency(row)));
    lines = std::min(lines, size_t(FSeq.Count()));
  } else {
    lines = AStarts.Count();
  }
  hits.reserve(lines);
  platform::AdviseHugePages(hits.data(), hits.capacity() * sizeof(THit));
  if (FRows > 1) {
    FOut.HitOfOrder.reserve(AStarts.EveryPosition ? 0 : lines);
    FRowOf.reserve(hits.capacity());
    platform::AdviseHugePages(FRowOf.data(), FRowOf.capacity() * sizeof(uint32_t));
  }
}

// How far ahead of the place being walked ScanEveryPosition fetches the
// first node of a walk, the node after it, and the last lines of its rows.
constexpr int32_t kNodeAhead = 16, kNextAhead = 8, kRowsAhead = 4;

void THitSearch::PrefetchLastHits(int32_t ANode, int32_t AWord) const {
  if (ANode == TRowTree::kNone || AWord < 0) return;
  const int32_t next = FTree.Child(ANode, AWord);
  if (next == TRowTree::kNone) return;
  for (const int row : FTree.Rows(next)) __builtin_prefetch(&FLastHit[static_cast<size_t>(row)]);
}

bool THitSearch::ScanEveryPosition() {
  const int64_t total = FSeq.Count();
  for (int32_t f = 0; f < FSeq.FilesCount(); ++f) {
    EnterFile(f);
    for (int32_t i = FFileStart; i < FFileStop; ++i) {
      if (!FBlocks.Has(i)) {
        FBlocks.Load(i, TSeqBlocks::kLarge);
        if (!Going(i, total)) return false;
      }
      // The nodes the walks from a few places ahead begin with, and what
      // they lead to, are fetched meanwhile: the walks of many places take
      // one word each, from nodes all over the tree.
      if (i + kNodeAhead < FFileStop && FBlocks.Has(i + kNodeAhead)) {
        FTree.PrefetchNode(FTree.Child(0, FBlocks.At(i + kNodeAhead).TokenID));
      }
      if (i + kNextAhead + 1 < FFileStop && FBlocks.Has(i + kNextAhead + 1)) {
        // Mostly the next place holds the next counted token.
        FTree.PrefetchNext(FTree.Child(0, FBlocks.At(i + kNextAhead).TokenID),
                           FBlocks.At(i + kNextAhead + 1).TokenID);
      }
      if (i + kRowsAhead + 1 < FFileStop && FBlocks.Has(i + kRowsAhead + 1)) {
        PrefetchLastHits(FTree.Child(0, FBlocks.At(i + kRowsAhead).TokenID),
                         FBlocks.At(i + kRowsAhead + 1).TokenID);
      }
      const int32_t id = FBlocks.At(i).TokenID;
      if (!IsCounted(id)) continue;
      for (const int32_t node : {FTree.Child(0, id), FTree.Gap(0)}) {
        if (node == TRowTree::kNone) continue;
        FPlaces.assign(1, i);
        Walk(node);
      }
    }
  }
  return true;
}

bool THitSearch::ScanListed(const TStartPlaces& AStarts) {
  const size_t candidates = AStarts.Count();
  EnterFile(0);
  for (size_t k = 0; k < candidates; ++k) {
    const int32_t p = AStarts.Position(k);
    const int32_t w = AStarts.Word(k);
    if (p < 0 || p >= FSeq.Count()) FIndex.RaisePostingMismatch(w, p);
    while (p >= FFileStop && FFileNo + 1 < FSeq.FilesCount()) EnterFile(FFileNo + 1);
    if (!FBlocks.Has(p)) {
      LoadBlockAt(AStarts, k);
      if (!Going(int64_t(k), int64_t(candidates))) return false;
    }
    // The line is read anyway: the index must hold the listed token there.
    if (FBlocks.At(p).TokenID != w) FIndex.RaisePostingMismatch(w, p);
    FPlaces.assign(1, p);
    Walk(FTree.Child(0, w));
  }
  return true;
}

void THitSearch::LoadBlockAt(const TStartPlaces& AStarts, size_t k) {
  // The block reaches over the next places while they are near, so that
  // frequent words are read in large blocks and rare ones in small ones.
  const size_t candidates = AStarts.Count();
  const int32_t p = AStarts.Position(k);
  size_t j = k;
  while (j + 1 < candidates && AStarts.Position(j + 1) - AStarts.Position(j) <= 1024 &&
         AStarts.Position(j + 1) - p < TSeqBlocks::kLarge)
    ++j;
  FBlocks.Load(p, AStarts.Position(j) - p + 256);
}

void THitSearch::Walk(int32_t ANode) {
  AddHitsEndingAt(ANode);
  if (!FTree.HasChildren(ANode)) return;
  int32_t q = FPlaces.back() + 1;
  while (q < FFileStop && !IsCounted(IdAt(q))) ++q;
  if (q >= FFileStop) return;
  const int32_t id = IdAt(q);
  for (const int32_t next : {FTree.Child(ANode, id), FTree.Gap(ANode)}) {
    if (next == TRowTree::kNone) continue;
    FPlaces.push_back(q);
    Walk(next);
    FPlaces.pop_back();
  }
}

// The rows whose sequence ends at ANode, each unless its tags differ or its
// line before reaches over this one.
void THitSearch::AddHitsEndingAt(int32_t ANode) {
  for (const int row : FTree.Rows(ANode)) {
    TLast& last = FLastHit[static_cast<size_t>(row)];
    if (last.File == FFileNo && FPlaces.front() <= last.Last) continue;
    if (FHasTags[size_t(row)] && !RowMatches(FPatterns[static_cast<size_t>(row)])) continue;
    last = TLast{FFileNo, FPlaces.front(), FPlaces.back()};
    AddHit(row);
  }
}

bool THitSearch::RowMatches(const TRowPattern& P) {
  for (size_t c = 0; c < P.Words.size(); ++c) {
    if (P.Words[c] == -2) continue;
    try {
      if (FindPOSTagValueIn([this](int32_t APos) { return IdAt(APos); }, FPlaces[c], FFileStart,
                            FFileStop, FTagBefore) != P.Tags[c])
        return false;
    } catch (const EIndexDamaged&) {
      throw;
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

void THitSearch::AddHit(int ARow) {
  const int32_t first = FPlaces.front(), last = FPlaces.back();
  FBlocks.Cover(last, first);
  const TSeqIndex::TEntry& a = FBlocks.At(first);
  const TSeqIndex::TEntry& z = FBlocks.At(last);
  const int64_t end = int64_t{z.FilePos} + int64_t(TokenText(z.TokenID).size());
  std::vector<THit>& hits = FOut.Hits;
  if (ARow == 0 && FRows > 1) FOut.HitOfOrder.push_back(static_cast<uint32_t>(hits.size()));
  hits.push_back(THit{first, last, a.FilePos, static_cast<uint32_t>(end - a.FilePos), a.LineNo});
  if (FRows > 1) FRowOf.push_back(static_cast<uint32_t>(ARow));
}

void THitSearch::PutInRowOrder() {
  // The lines go in row order, then file and position order: the order in
  // which a scan row by row finds them. A row's lines were found in that
  // order, so counting them per row gives every line its Order. The first
  // row's lines have theirs already.
  if (FRows <= 1) return;
  std::vector<uint32_t> place(static_cast<size_t>(FRows) + 1, 0);
  for (const uint32_t r : FRowOf) ++place[r + 1];
  for (size_t r = 1; r < place.size(); ++r) place[r] += place[r - 1];
  std::vector<uint32_t>& hitOfOrder = FOut.HitOfOrder;
  hitOfOrder.resize(FOut.Hits.size());
  for (size_t k = 0; k < FRowOf.size(); ++k) hitOfOrder[place[FRowOf[k]]++] = uint32_t(k);
  if (hitOfOrder.size() < hitOfOrder.capacity() / 2) hitOfOrder.shrink_to_fit();
}

bool THitSearch::Going(int64_t ADone, int64_t ATotal) {
  FOut.Ready = static_cast<int>(FRows > 1 ? FOut.HitOfOrder.size() : FOut.Hits.size());
  return !FProgress || FProgress(ADone, ATotal);
}

}  // namespace

bool FindRowHits(const TCollocationList& AList, const std::vector<int32_t>& AFileStarts,
                 const THitLists& AOut, const TWorkProgress& AProgress) {
  THitSearch search(AList, AFileStarts, AOut, AProgress);
  return search.Run();
}

}  // namespace tessary::concordance
