// The rows of a concordance as the search for their lines needs them: each
// row's words and tags, and the tree of all rows' word sequences, which
// finds every row that may start at a place in one walk whatever the number
// of rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "colloc/CollocationList.h"
#include "concordance/LargeList.h"

namespace tessary::concordance {

// A row as the search needs it: its words up to the first -1 and, when the
// row has tags, the tag of each word (else no tags at all).
struct TRowPattern {
  std::vector<int32_t> Words;
  std::vector<int32_t> Tags;
  bool HasTags = false;
};

// The words of row ARow of AList up to its first -1, with their tags when
// the row has tags.
TRowPattern PatternOf(const TCollocationList& AList, int ARow);
// The same words where the list keeps them.
std::span<const int32_t> RowWords(const TCollocationList& AList, int ARow);

// The rows' word sequences as a tree: a node per prefix, a word or the gap
// (-2) on each edge; a row hangs at the node its sequence ends in. Walking it
// along the counted tokens from one place finds every row that may start
// there, whatever the number of rows.
class TRowTree {
 public:
  static constexpr int32_t kNone = -1;

  explicit TRowTree(int32_t AWordCount);

  // Makes room for ARows rows of AWords words together, so that adding them
  // never grows the tree's lists or rebuilds its table.
  void Reserve(size_t ARows, size_t AWords);

  // Hangs row ARow at the end of the path of its words, making the nodes
  // that are missing; a row with an ID outside the index is left out.
  void Add(std::span<const int32_t> AWords, int ARow);
  // Marks the nodes that lead on and makes the tables of the search, once
  // every row is in.
  void Finish();

  // The node after a word (an ID of the index) or the gap; kNone without one.
  // Only after Finish.
  int32_t Child(int32_t ANode, int32_t AWord) const {
    if (AWord == -2) return FNodes[static_cast<size_t>(ANode)].Gap;
    if (ANode == 0) return FRootChild[static_cast<size_t>(AWord)];
    // Most nodes lead on by one word only: the table is not read for them.
    if (const TNode& n = FNodes[static_cast<size_t>(ANode)]; n.OnlyWord != kNone) {
      return AWord == n.OnlyWord ? n.OnlyChild : kNone;
    }
    // Open addressing, probing on from the key's slot.
    const uint64_t key = Key(ANode, AWord);
    for (size_t i = Slot(key);; i = (i + 1) & FMask) {
      const TSlot& s = FTable[i];
      if (s.Child == kNone || s.Key == key) return s.Child;
    }
  }
  int32_t Gap(int32_t ANode) const { return FNodes[static_cast<size_t>(ANode)].Gap; }
  // For a walk soon from ANode (kNone: none): fetches the node; then, once
  // it is there, the node it leads to by AWord, with where the rows that end
  // there are kept.
  void PrefetchNode(int32_t ANode) const {
    if (ANode != kNone) __builtin_prefetch(&FNodes[static_cast<size_t>(ANode)]);
  }
  void PrefetchNext(int32_t ANode, int32_t AWord) const {
    if (ANode == kNone || AWord < 0) return;
    const TNode& n = FNodes[static_cast<size_t>(ANode)];
    if (n.OnlyWord == kNone && n.HasChildren && ANode != 0) {
      __builtin_prefetch(&FTable[Slot(Key(ANode, AWord))]);
      return;
    }
    if (n.OnlyWord != AWord) return;
    const TNode& next = FNodes[static_cast<size_t>(n.OnlyChild)];
    __builtin_prefetch(&next);
    if (next.RowsBegin < next.RowsEnd) {
      __builtin_prefetch(&FRows[static_cast<size_t>(next.RowsBegin)]);
    }
  }
  bool HasChildren(int32_t ANode) const { return FNodes[static_cast<size_t>(ANode)].HasChildren; }
  // The rows whose sequence ends at ANode, in the order they were added.
  std::span<const int> Rows(int32_t ANode) const {
    const TNode& n = FNodes[static_cast<size_t>(ANode)];
    return {FRows.data() + n.RowsBegin, FRows.data() + n.RowsEnd};
  }

 private:
  struct TNode {
    int32_t Gap = kNone;
    bool HasChildren = false;
    int32_t RowsBegin = 0;  // its rows in FRows
    int32_t RowsEnd = 0;
    // The word and the child of a node that leads on by one word only; the
    // other nodes' are in the table.
    int32_t OnlyWord = kNone;
    int32_t OnlyChild = kNone;
  };
  static uint64_t Key(int32_t ANode, int32_t AWord) {
    return (uint64_t(uint32_t(ANode)) << 32) | uint32_t(AWord);
  }

  // Makes the table ASlots slots (a power of two) large.
  void Grow(size_t ASlots);

  TLargeList<TNode> FNodes;
  std::vector<std::pair<int32_t, int>> FRowsAdded;  // (node, row) until Finish
  std::vector<int> FRows;
  std::vector<int32_t> FRootChild;  // the root's children by word ID
  struct TSlot {
    uint64_t Key = 0;
    int32_t Child = kNone;
  };
  size_t Slot(uint64_t AKey) const {
    return static_cast<size_t>((AKey * 0x9E3779B97F4A7C15ull) >> FShift);
  }
  // The children of the nodes below the root, at most half full: the search
  // looks one up at every place it tries.
  TLargeList<TSlot> FTable;
  size_t FChildCount = 0;
  size_t FMask = 0;
  int FShift = 60;
};

}  // namespace tessary::concordance
