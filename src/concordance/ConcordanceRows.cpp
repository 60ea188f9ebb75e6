#include "concordance/ConcordanceRows.h"

#include <algorithm>
#include <bit>

namespace tessary::concordance {

std::span<const int32_t> RowWords(const TCollocationList& AList, int ARow) {
  const int32_t* words = AList.Record(ARow).Words();
  int length = 0;
  while (length < AList.Span() && words[length] != -1) ++length;
  return {words, size_t(length)};
}

TRowPattern PatternOf(const TCollocationList& AList, int ARow) {
  TRowPattern p;
  const TCollocationRecord& r = AList.Record(ARow);
  // Whether tags take part is the row's own matter: a row without tags in a
  // list whose other rows have them matches by its words.
  p.HasTags = r.HasTags;
  const std::span<const int32_t> words = RowWords(AList, ARow);
  p.Words.assign(words.begin(), words.end());
  if (const int32_t* tags = r.Tags(AList.Span())) p.Tags.assign(tags, tags + words.size());
  return p;
}

TRowTree::TRowTree(int32_t AWordCount) : FRootChild(static_cast<size_t>(AWordCount), kNone) {
  FNodes.emplace_back();
  FTable.assign(16, TSlot{});
  FMask = FTable.size() - 1;
  FShift = 64 - std::countr_zero(FTable.size());
}

void TRowTree::Reserve(size_t ARows, size_t AWords) {
  FNodes.reserve(FNodes.size() + AWords);
  FRowsAdded.reserve(FRowsAdded.size() + ARows);
  // Every word after a row's first may make a child below the root.
  const size_t children = FChildCount + (AWords > ARows ? AWords - ARows : 0);
  if (2 * children > FTable.size()) Grow(std::bit_ceil(2 * children));
}

void TRowTree::Grow(size_t ASlots) {
  TLargeList<TSlot> old = std::move(FTable);
  FTable.assign(ASlots, TSlot{});
  FMask = FTable.size() - 1;
  FShift = 64 - std::countr_zero(FTable.size());
  for (const TSlot& s : old) {
    if (s.Child == kNone) continue;
    size_t i = Slot(s.Key);
    while (FTable[i].Child != kNone) i = (i + 1) & FMask;
    FTable[i] = s;
  }
}

void TRowTree::Add(std::span<const int32_t> AWords, int ARow) {
  int32_t node = 0;
  for (const int32_t w : AWords) {
    // An ID outside the index, or another negative value, matches no token.
    if (w != -2 && (w < 0 || static_cast<size_t>(w) >= FRootChild.size())) return;
    int32_t* slot = nullptr;
    if (w == -2) {
      slot = &FNodes[static_cast<size_t>(node)].Gap;
    } else if (node == 0) {
      slot = &FRootChild[static_cast<size_t>(w)];
    } else {
      // The table stays at most half full.
      if (2 * (FChildCount + 1) > FTable.size()) Grow(2 * FTable.size());
      const uint64_t key = Key(node, w);
      size_t i = Slot(key);
      while (FTable[i].Child != kNone && FTable[i].Key != key) i = (i + 1) & FMask;
      if (FTable[i].Child == kNone) {
        FTable[i].Key = key;
        ++FChildCount;
      }
      slot = &FTable[i].Child;
    }
    if (*slot == kNone) {
      // The slot may lie in FNodes, which the new node can move.
      *slot = static_cast<int32_t>(FNodes.size());
      node = *slot;
      FNodes.emplace_back();
    } else {
      node = *slot;
    }
  }
  FRowsAdded.emplace_back(node, ARow);
}

void TRowTree::Finish() {
  // Each node's rows side by side in one list, in the order they were
  // added, so that looking at a node reads one place in memory.
  std::vector<int32_t> place(FNodes.size() + 1, 0);
  for (const auto& [node, row] : FRowsAdded) ++place[static_cast<size_t>(node) + 1];
  for (size_t n = 1; n < place.size(); ++n) place[n] += place[n - 1];
  for (size_t n = 0; n < FNodes.size(); ++n) {
    FNodes[n].RowsBegin = FNodes[n].RowsEnd = place[n];
  }
  FRows.assign(FRowsAdded.size(), 0);
  for (const auto& [node, row] : FRowsAdded) {
    FRows[static_cast<size_t>(FNodes[static_cast<size_t>(node)].RowsEnd++)] = row;
  }
  std::vector<std::pair<int32_t, int>>().swap(FRowsAdded);
  std::vector<int32_t> wordChildren(FNodes.size(), 0);
  for (const TSlot& s : FTable) {
    if (s.Child != kNone) ++wordChildren[static_cast<size_t>(s.Key >> 32)];
  }
  for (const TSlot& s : FTable) {
    if (s.Child == kNone) continue;
    TNode& n = FNodes[static_cast<size_t>(s.Key >> 32)];
    n.HasChildren = true;
    if (wordChildren[static_cast<size_t>(s.Key >> 32)] == 1) {
      n.OnlyWord = static_cast<int32_t>(static_cast<uint32_t>(s.Key));
      n.OnlyChild = s.Child;
    }
  }
  for (TNode& n : FNodes)
    if (n.Gap != kNone) n.HasChildren = true;
  for (const int32_t c : FRootChild)
    if (c != kNone) FNodes[0].HasChildren = true;
}

}  // namespace tessary::concordance
