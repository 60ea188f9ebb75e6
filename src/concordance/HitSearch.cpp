#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "colloc/PatternSearch.h"
#include "concordance/Concordance.h"
#include "concordance/ConcordanceRows.h"
#include "concordance/SequenceBlocks.h"
#include "concordance/TokenLookup.h"
#include "index/TextIndex.h"
#include "settings/Config.h"

namespace tessary {

using namespace concordance;

namespace {

// Asks the kernel to back the 2 MB pieces of a large allocation with huge
// pages: filling it then costs one page fault for 512. A hint only.
void AdviseHugePages(void* AMemory, size_t ABytes) {
  constexpr uintptr_t kAlign = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(AMemory);
  const uintptr_t first = (start + kAlign - 1) & ~(kAlign - 1);
  const uintptr_t last = (start + ABytes) & ~(kAlign - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

bool TConcordance::FindHits(const TWorkProgress& AProgress) {
  const TCollocationList& list = *FColList;
  const int rows = list.Count();
  TTextIndex& index = *CorpusIndex;
  TSeqIndex& seq = index.SeqIndex();
  TakeFileStarts();

  std::vector<TRowPattern> patterns;
  patterns.reserve(static_cast<size_t>(rows));
  TRowTree tree(index.Count());
  for (int row = 0; row < rows; ++row) {
    patterns.push_back(PatternOf(list, row));
    if (!patterns.back().Words.empty()) tree.Add(patterns.back().Words, row);
  }
  tree.Finish();

  // Whether a token ID is counted, asked of the index once per ID.
  const TIndexTokenTypes countedTypes = CountedTypes();
  std::vector<uint8_t> counted(static_cast<size_t>(index.Count()), 0);  // 0 unknown, 1 no, 2 yes
  auto isCounted = [&](int32_t AID) {
    if (AID < 0 || static_cast<size_t>(AID) >= counted.size()) return false;
    uint8_t& c = counted[static_cast<size_t>(AID)];
    if (c == 0) c = countedTypes.Contains(index.GetItem(AID).TokenType()) ? 2 : 1;
    return c == 2;
  };
  const bool tagBefore = TagBefore();

  // Where lines may start: the positions the index lists for the rows' first
  // words, read in corpus order; every position when a row starts with a gap
  // or the first words are so frequent that reading all costs no more.
  std::vector<int32_t> firstWords;
  std::vector<uint8_t> isFirstWord(static_cast<size_t>(index.Count()), 0);
  int64_t listed = 0;
  bool everyPosition = tree.Gap(0) != TRowTree::kNone;
  for (const TRowPattern& p : patterns) {
    if (everyPosition || p.Words.empty()) continue;
    const int32_t w = p.Words.front();
    if (w < 0 || w >= index.Count() || !isCounted(w) || isFirstWord[size_t(w)]) continue;
    isFirstWord[size_t(w)] = 1;
    firstWords.push_back(w);
    listed += index.GetItem(w).Frequency();
  }
  if (listed > seq.Count() / 4) everyPosition = true;
  // With one first word its list itself; with several, (position, word)
  // pairs in position order.
  std::unique_ptr<TDWordsList> oneList;
  std::vector<uint64_t> pairs;
  if (!everyPosition && firstWords.size() == 1) {
    oneList = index.GetItem(firstWords.front()).MakePosList();
  } else if (!everyPosition) {
    std::vector<size_t> bounds{0};
    for (const int32_t w : firstWords) {
      const std::unique_ptr<TDWordsList> l = index.GetItem(w).MakePosList();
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
  }
  const size_t candidates = oneList ? size_t(oneList->Count()) : pairs.size();
  if (!everyPosition) {
    // No more lines than places where they may start.
    FHits.reserve(candidates);
    if (rows > 1) FHitOfOrder.reserve(candidates);
    AdviseHugePages(FHits.data(), FHits.capacity() * sizeof(THit));
  }
  std::vector<uint32_t> rowOf;  // the row of each hit, with several rows
  if (rows > 1) rowOf.reserve(FHits.capacity());

  TSeqBlocks blocks(seq, FFileStarts);
  // Each row's last line, so that its lines never overlap.
  struct TLast {
    int32_t File = -1, First = -1, Last = -1;
  };
  std::vector<TLast> lastHit(static_cast<size_t>(rows));
  // Positions of the counted tokens matched so far from the place under test.
  std::vector<int32_t> places;
  int32_t fileNo = 0, fileStart = 0, fileStop = 0;
  auto enterFile = [&](int32_t AFile) {
    fileNo = AFile;
    seq.GetFileRange(fileNo, fileStart, fileStop);
  };
  auto idAt = [&](int32_t APos) { return blocks.IdAt(APos, places.front()); };

  // Whether a row's tags take part, apart from the rows themselves so that
  // the search reads little memory for a row without them.
  std::vector<uint8_t> hasTags(patterns.size());
  for (size_t r = 0; r < patterns.size(); ++r) hasTags[r] = patterns[r].HasTags;
  auto rowMatches = [&](const TRowPattern& P) {
    for (size_t c = 0; c < P.Words.size(); ++c) {
      if (P.Words[c] == -2) continue;
      try {
        if (FindPOSTagValueIn(idAt, places[c], fileStart, fileStop, tagBefore) != P.Tags[c])
          return false;
      } catch (const EIndexDamaged&) {
        throw;
      } catch (const std::exception&) {
        return false;
      }
    }
    return true;
  };
  auto addHit = [&](int ARow) {
    const int32_t first = places.front(), last = places.back();
    blocks.Cover(last, first);
    const TSeqIndex::TEntry& a = blocks.At(first);
    const TSeqIndex::TEntry& z = blocks.At(last);
    const int64_t end = int64_t{z.FilePos} + int64_t(TokenText(z.TokenID).size());
    if (ARow == 0 && rows > 1) FHitOfOrder.push_back(static_cast<uint32_t>(FHits.size()));
    FHits.push_back(THit{first, last, a.FilePos, static_cast<uint32_t>(end - a.FilePos), a.LineNo});
    if (rows > 1) rowOf.push_back(static_cast<uint32_t>(ARow));
  };
  // Goes on from ANode with the counted token after the last place.
  auto walkOn = [&](auto& AWalk, int32_t ANode) -> void {
    for (const int row : tree.Rows(ANode)) {
      TLast& last = lastHit[static_cast<size_t>(row)];
      if (last.File == fileNo && places.front() <= last.Last) continue;
      if (hasTags[size_t(row)] && !rowMatches(patterns[static_cast<size_t>(row)])) continue;
      last = TLast{fileNo, places.front(), places.back()};
      addHit(row);
    }
    if (!tree.HasChildren(ANode)) return;
    int32_t q = places.back() + 1;
    while (q < fileStop && !isCounted(idAt(q))) ++q;
    if (q >= fileStop) return;
    const int32_t id = idAt(q);
    for (const int32_t next : {tree.Child(ANode, id), tree.Gap(ANode)}) {
      if (next == TRowTree::kNone) continue;
      places.push_back(q);
      AWalk(AWalk, next);
      places.pop_back();
    }
  };
  auto walk = [&](int32_t ANode) { walkOn(walkOn, ANode); };
  // Lets the caller see the lines so far; false when it stops the search.
  auto going = [&](int64_t ADone, int64_t ATotal) {
    FReady = static_cast<int>(rows > 1 ? FHitOfOrder.size() : FHits.size());
    return !AProgress || AProgress(ADone, ATotal);
  };

  if (everyPosition) {
    const int64_t total = seq.Count();
    for (int32_t f = 0; f < seq.FilesCount(); ++f) {
      enterFile(f);
      for (int32_t i = fileStart; i < fileStop; ++i) {
        if (!blocks.Has(i)) {
          blocks.Load(i, TSeqBlocks::kLarge);
          if (!going(i, total)) return false;
        }
        const int32_t id = blocks.At(i).TokenID;
        if (!isCounted(id)) continue;
        for (const int32_t node : {tree.Child(0, id), tree.Gap(0)}) {
          if (node == TRowTree::kNone) continue;
          places.assign(1, i);
          walk(node);
        }
      }
    }
  } else {
    auto positionOf = [&](size_t k) {
      return static_cast<int32_t>(oneList ? oneList->PData()[k] : uint32_t(pairs[k] >> 32));
    };
    enterFile(0);
    for (size_t k = 0; k < candidates; ++k) {
      const int32_t p = positionOf(k);
      const int32_t w = oneList ? firstWords.front() : int32_t(uint32_t(pairs[k]));
      if (p < 0 || p >= seq.Count()) CorpusIndex->RaisePostingMismatch(w, p);
      while (p >= fileStop && fileNo + 1 < seq.FilesCount()) enterFile(fileNo + 1);
      if (!blocks.Has(p)) {
        // The block reaches over the next places while they are near, so
        // that frequent words are read in large blocks and rare ones in
        // small ones.
        size_t j = k;
        while (j + 1 < candidates && positionOf(j + 1) - positionOf(j) <= 1024 &&
               positionOf(j + 1) - p < TSeqBlocks::kLarge)
          ++j;
        blocks.Load(p, positionOf(j) - p + 256);
        if (!going(int64_t(k), int64_t(candidates))) return false;
      }
      // The line is read anyway: the index must hold the listed token there.
      if (blocks.At(p).TokenID != w) CorpusIndex->RaisePostingMismatch(w, p);
      places.assign(1, p);
      walk(tree.Child(0, w));
    }
  }
  if (!going(1, 1)) return false;
  if (FHits.size() < FHits.capacity() / 2) FHits.shrink_to_fit();

  // The lines go in row order, then file and position order: the order in
  // which a scan row by row finds them. A row's lines were found in that
  // order, so counting them per row gives every line its Order. The first
  // row's lines have theirs already.
  if (rows > 1) {
    std::vector<uint32_t> place(static_cast<size_t>(rows) + 1, 0);
    for (const uint32_t r : rowOf) ++place[r + 1];
    for (size_t r = 1; r < place.size(); ++r) place[r] += place[r - 1];
    FHitOfOrder.resize(FHits.size());
    for (size_t k = 0; k < rowOf.size(); ++k) FHitOfOrder[place[rowOf[k]]++] = uint32_t(k);
    if (FHitOfOrder.size() < FHitOfOrder.capacity() / 2) FHitOfOrder.shrink_to_fit();
  }
  FReady = static_cast<int>(FHits.size());
  return true;
}

}  // namespace tessary
