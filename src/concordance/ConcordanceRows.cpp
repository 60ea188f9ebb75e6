#include "concordance/ConcordanceRows.h"

#include <algorithm>
#include <bit>

namespace tessary::concordance {

TRowPattern PatternOf(const TCollocationList& AList, int ARow) {
  TRowPattern p;
  // Whether tags take part is the row's own matter: a row without tags in a
  // list whose other rows have them matches by its words.
  p.HasTags = AList.TagsExists(ARow);
  for (int c = 0; c < AList.Span(); ++c) {
    const int32_t w = AList.GetWord(c, ARow);
    if (w == -1) break;
    p.Words.push_back(w);
    p.Tags.push_back(p.HasTags ? AList.GetTag(c, ARow) : -1);
  }
  return p;
}

void TRowTree::Add(const std::vector<int32_t>& AWords, int ARow) {
  int32_t node = 0;
  for (const int32_t w : AWords) {
    // An ID outside the index, or another negative value, matches no token.
    if (w != -2 && (w < 0 || static_cast<size_t>(w) >= FRootChild.size())) return;
    int32_t next = kNone;
    if (w == -2 || node == 0) {
      next = Child(node, w);
    } else if (const auto it = FChildren.find(Key(node, w)); it != FChildren.end()) {
      next = it->second;
    }
    if (next == kNone) {
      next = static_cast<int32_t>(FNodes.size());
      FNodes.emplace_back();
      if (w == -2)
        FNodes[static_cast<size_t>(node)].Gap = next;
      else if (node == 0)
        FRootChild[static_cast<size_t>(w)] = next;
      else
        FChildren.emplace(Key(node, w), next);
    }
    node = next;
  }
  FRowsAdded.emplace_back(node, ARow);
}

void TRowTree::Finish() {
  // Each node's rows side by side in one list, so that looking at a node
  // reads one place in memory.
  std::stable_sort(FRowsAdded.begin(), FRowsAdded.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  FRows.clear();
  for (const auto& [node, row] : FRowsAdded) {
    TNode& n = FNodes[static_cast<size_t>(node)];
    if (n.RowsBegin == n.RowsEnd) n.RowsBegin = n.RowsEnd = int32_t(FRows.size());
    FRows.push_back(row);
    ++n.RowsEnd;
  }
  std::vector<std::pair<int32_t, int>>().swap(FRowsAdded);
  for (auto& [key, child] : FChildren) FNodes[static_cast<size_t>(key >> 32)].HasChildren = true;
  // The children of the nodes below the root in a table of their own, at
  // most half full: the search looks one up at every place it tries.
  size_t size = 16;
  while (size < 2 * FChildren.size()) size *= 2;
  FTable.assign(size, TSlot{});
  FMask = size - 1;
  FShift = 64 - std::countr_zero(size);
  for (const auto& [key, child] : FChildren) {
    size_t i = Slot(key);
    while (FTable[i].Child != kNone) i = (i + 1) & FMask;
    FTable[i] = TSlot{key, child};
  }
  for (TNode& n : FNodes)
    if (n.Gap != kNone) n.HasChildren = true;
  for (const int32_t c : FRootChild)
    if (c != kNone) FNodes[0].HasChildren = true;
}

}  // namespace tessary::concordance
