// The extension trees that full extract grows. For every kept pair
// (a row of the pair list) a tree counts the longer sequences that continue
// the pair in the corpus. Only the tree of one row is in memory; the others wait in a private
// temporary file ("CT..."), each written once and read once. A finished tree
// is walked depth first and every sequence whose cost criterion or mutual
// information reaches a threshold becomes a record of a new list.
//
// The temporary file (little-endian, 64-bit offsets):
//   11 bytes  "CollocTree" in UTF-16LE cut after 11 bytes, so that no tree
//             lies at offset 0, which marks a row without a tree
//   trees     one stored root per row that has a tree
// A node: Int32 frequency, Int32 number of children, then per child its key
// (Int32 word ID; Int64 in tagged trees: word ID low, tag ID high) followed by
// the child node, or by the Int32 -1 when the key has no node.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "colloc/CollocationList.h"
#include "colloc/Scores.h"
#include "index/IntLists.h"
#include "index/TextIndex.h"
#include "platform/File.h"

namespace tessary {

class TProgressForm;

// Longest sequence the trees and the n-gram window handle.
inline constexpr int kMaxTreeSpan = 12;

namespace colloctree {

// Reads stored nodes from one tree's bytes; damage raises an EError that
// names the file.
class TTreeReader {
 public:
  // Keeps a reference to AFileName, which must outlive the reader.
  TTreeReader(const char* AData, size_t ASize, const std::string& AFileName)
      : FPos(AData), FEnd(AData + ASize), FFileName(AFileName) {}
  TTreeReader(const char* AData, size_t ASize, std::string&& AFileName) = delete;
  int32_t ReadInt32();
  int64_t ReadInt64();
  // Steps back over the Int32 just read.
  void Unread4() { FPos -= 4; }
  size_t Left() const { return static_cast<size_t>(FEnd - FPos); }
  [[noreturn]] void RaiseDamaged(const char* AWhat) const;

 private:
  template <class T>
  T Read();

  const char* FPos;
  const char* FEnd;
  const std::string& FFileName;
};

}  // namespace colloctree

// A node of an extension tree: how often the sequence from the root down to
// it was counted, and its one-word continuations. Untagged trees (TDNode) key
// the children by word ID; tagged trees (TQNode) by word and tag.
template <bool Tagged>
class TTreeNode {
 public:
  using TKey = std::conditional_t<Tagged, int64_t, int32_t>;
  static constexpr bool kTagged = Tagged;
  struct TChild {
    TKey Key;
    std::unique_ptr<TTreeNode> Node;  // nullptr only for a stored key without node
  };

  TTreeNode() = default;
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;

  static TKey MakeKey(int32_t AWord, int32_t ATag);
  static int32_t KeyWord(TKey AKey) { return static_cast<int32_t>(AKey); }
  static int32_t KeyTag(TKey AKey) {
    if constexpr (Tagged) return static_cast<int32_t>(static_cast<uint64_t>(AKey) >> 32);
    return -1;
  }

  int32_t Frequency() const { return FFrequency; }
  void IncFrequency() { ++FFrequency; }
  // The children in the order they were first added.
  const std::vector<TChild>& Children() const { return FNextNodes; }

  // Counts one occurrence of the ASpan words (and tags; nullptr for none)
  // below this node: every node along the path gains 1. Answers how many
  // nodes it made.
  int AddSuffix(const int32_t* AWords, const int32_t* ATags, int ASpan);
  // Summed frequency of the children f with f * (ALevel - 1) >= ATrashold in
  // untagged trees, > ATrashold in tagged trees.
  int64_t CalcFreq(int ALevel, int64_t ATrashold) const;
  // Appends the node with its subtree in the stored form.
  void WriteToStream(std::string& AOut) const;
  // Reads a node with its subtree; ADepth counts the levels above it.
  static std::unique_ptr<TTreeNode> CreateFromStream(colloctree::TTreeReader& AReader,
                                                     int ADepth = 0);

 private:
  // Beyond this many children a sorted index speeds up the look-ups.
  static constexpr size_t kLinearChildren = 8;
  TTreeNode& Child(TKey AKey, int& ACreated);

  std::vector<TChild> FNextNodes;
  // Positions in FNextNodes ordered by key; empty while there are few children.
  std::vector<uint32_t> FSortedIndex;
  int32_t FFrequency = 0;
};

using TDNode = TTreeNode<false>;
using TQNode = TTreeNode<true>;

namespace colloctree {

// The sequences a walk of stored trees lists: for each, its Span words (and
// Span tags when the tree is tagged), frequency and score, in the order of
// the walk.
struct TListedSequences {
  std::vector<int32_t> Keys;
  std::vector<int32_t> Freqs;
  std::vector<double> Scores;
  void Clear() {
    Keys.clear();
    Freqs.clear();
    Scores.clear();
  }
};

// One tree as it grows: its nodes in one array, the root at 0, rather than an
// allocation each. A node's children form a list in the order they were first
// added; the children of a node with many of them are also found through an
// open-addressing table (parent, key) -> child. Its memory is asked for
// (colloclist::ReserveMemory) before it is taken, so that a refusal leaves
// the counts as they were; what was asked for stays held from one tree to
// the next, as much as the largest took, until Release.
class TTreeGrowth {
 public:
  TTreeGrowth() = default;
  TTreeGrowth(const TTreeGrowth&) = delete;
  TTreeGrowth& operator=(const TTreeGrowth&) = delete;
  ~TTreeGrowth() { Release(); }

  // A new tree: a root counted 0 times.
  void Start();
  bool Empty() const { return FGrow.empty(); }
  // Counts one occurrence: the root and the nodes along the ASteps words
  // (and tags) below it gain 1.
  template <class TNode>
  void AddPath(const int32_t* AWords, const int32_t* ATags, int ASteps);
  // The tree stored in ABytes (as AppendStored writes it), to grow on;
  // damage raises an EError naming AFileName.
  template <class TNode>
  void Load(std::string_view ABytes, const std::string& AFileName);
  // Appends the tree in its stored form.
  template <class TNode>
  void AppendStored(std::string& AOut) const;
  // Empties the tree, keeping its arrays for the next one.
  void Clear();
  // Gives back the arrays and what was asked for them.
  void Release() noexcept;

 private:
  struct TGrowNode {
    int64_t Key;        // the key under which the parent holds the node
    int32_t Frequency;  // -1: a stored key without node
    uint32_t First;     // the first and last child, the next sibling; 0 for none
    uint32_t Last;
    uint32_t Next;
    uint32_t Children;
  };
  // A slot of the edge table; Child 0 is an empty slot (the root is
  // nobody's child).
  struct TEdge {
    uint32_t Parent;
    uint32_t Child;
  };
  // Up to this many children are found by walking the list.
  static constexpr uint32_t kListedChildren = 8;
  template <class TNode>
  char* WriteNode(uint32_t ANode, char* APos) const;
  template <class TNode>
  void ParseNode(TTreeReader& AReader, int ADepth, uint32_t ANode);
  // The child of ANode under AKey, made when missing.
  uint32_t GrowChild(uint32_t ANode, int64_t AKey);
  uint32_t NewNode(uint32_t AParent, int64_t AKey, int32_t AFrequency);
  uint32_t& EdgeSlot(uint32_t AParent, int64_t AKey);
  void InsertEdge(uint32_t AParent, uint32_t AChild);
  // Room for ASteps more nodes along one path, asked for before any is made.
  void MakeRoom(int ASteps);
  void SetEdgeCapacity(size_t ASlots);
  void Hold(uint64_t ABytes);

  std::vector<TGrowNode> FGrow;
  std::vector<TEdge> FEdges;  // a power of two in size, at most half full
  size_t FEdgeCount = 0;
  uint64_t FHeldBytes = 0;
};

// The walk of stored trees into the sequences whose cost criterion (or
// mutual information) reaches a threshold: each tree depth first, a node
// before its children, children in the order they were first added. One walk
// holds one tree at a time; walks on several threads each have their own.
class TTreeWalk {
 public:
  // The trees grow from sequences of APairSpan words and list sequences of
  // up to AMaxSpan; those counted fewer than AMinFrequency times are left
  // out.
  TTreeWalk(int APairSpan, int AMaxSpan, bool ATagged, TCollocScore AScore, int32_t AThreshold,
            double AMinMI, int32_t AMinFrequency);
  TTreeWalk(const TTreeWalk&) = delete;
  TTreeWalk& operator=(const TTreeWalk&) = delete;
  ~TTreeWalk() { Release(); }

  // Lists the sequences of the tree stored in ABytes, which grew from the
  // row ARowWords (with ARowTags in a tagged tree), appending them to AOut.
  // Damage raises an EError naming AFileName.
  template <class TNode>
  void Walk(std::string_view ABytes, const int32_t* ARowWords, const int32_t* ARowTags,
            const std::string& AFileName, TListedSequences& AOut);
  void Release() noexcept;

  // A block of the file read ahead, for a walk of trees stored one after
  // the other: most are small.
  std::string ReadBlock;
  int64_t ReadStart = 0;

 private:
  template <class TNode>
  void Parse(TTreeReader& AReader, int ADepth, int64_t AKey);
  template <class TNode>
  void WalkCostCriteria(uint32_t ANode, int ADepth);
  template <class TNode>
  void WalkMI(uint32_t ANode, int ADepth);
  template <class TNode, class TVisit>
  void WalkChildren(uint32_t ANode, int ADepth, TVisit AVisit);
  void List(int32_t AFrequency, double AScore);

  // The tree being walked, its nodes in pre-order: a node's children follow
  // it, each child's subtree ending where its next sibling begins.
  struct TFlatNode {
    int64_t Key;  // the key under which the parent holds the node
    int32_t Frequency;
    uint32_t End;  // the index after the node's subtree
  };
  std::vector<TFlatNode> FFlat;
  uint64_t FHeldBytes = 0;
  int FPairSpan;
  int FMaxSpan;
  bool FTagged;
  TCollocScore FScore;
  int32_t FThreshold;
  double FMinMI;
  int32_t FMinFrequency;
  TListedSequences* FOut = nullptr;
  int32_t FWords[kMaxTreeSpan];
  int32_t FTags[kMaxTreeSpan];
};

}  // namespace colloctree

class TCollocationTree {
 public:
  // Takes the pair list and makes the temporary file. The Obj of every row is
  // set so that FindObject of a sequence tells its row. AMaxSpan is the
  // longest sequence listed (the span of the built lists), taken by full
  // extract from its settings when it starts; it is held to the pair span..12.
  TCollocationTree(std::unique_ptr<TCollocationList> ABigrams, bool AUsePOSTags, int AMaxSpan);
  // Deletes the temporary file.
  ~TCollocationTree();
  TCollocationTree(const TCollocationTree&) = delete;
  TCollocationTree& operator=(const TCollocationTree&) = delete;

  // Counts one occurrence of a row (the first Span entries of AWords, and of
  // ATags when the tree is tagged) and the words that follow it. A sequence
  // shorter than the row or that is no row counts nothing.
  void Add(const int32_t* AWords, const int32_t* ATags, int ASpan);
  // As Add, for a caller that knows the row the sequence begins with: the
  // row is not looked up.
  void AddRow(int ARow, const int32_t* AWords, const int32_t* ATags, int ASpan);
  // Stores the tree of a row that has none yet, grown elsewhere (a
  // colloctree::TTreeGrowth of this tree's kind, in its stored form), so
  // that trees can grow on several threads.
  void StoreTree(int ARow, std::string_view ABytes);
  // Stores the tree in memory.
  void Flush();

  // New lists of the qualifying sequences, rows in order and each tree in
  // pre-order; the span is the tree's maximum span. A cancel in
  // AProgress (checked every 16 rows) ends the walk with what was listed.
  // The lists leave out sequences counted fewer than AMinFrequency times
  // (their scores are still computed, and raise as before); 0 lists all.
  void SetMinFrequency(int32_t AMinFrequency) { FMinFrequency = AMinFrequency; }
  // The builds walk the trees on AWorkers threads, a few rows at a time,
  // the lists the same; with more than one, a cancel is checked every 256
  // rows.
  void SetWorkers(int AWorkers) { FWorkers = std::max(1, AWorkers); }
  std::unique_ptr<TCollocationList> BuildCostCriteriaList(int32_t AThreshold,
                                                          TProgressForm* AProgress);
  std::unique_ptr<TCollocationList> BuildMIList(double AThreshold, TProgressForm* AProgress);

  const TCollocationList& Bigrams() const { return *FBigrams; }
  const std::string& TempFileName() const { return FTempFName; }
  // Offset of a row's stored tree in the temporary file; 0 when none.
  int64_t StreamPosition(int ARow) const { return FStreamPositions.at(ARow); }
  bool Tagged() const { return FUsePOSTags; }

 private:
  template <class TNode>
  void AddTo(int ARow, const int32_t* AWords, const int32_t* ATags, int ASpan);
  template <class TNode>
  void StoreRoot();
  // Files a stored tree of ASize bytes, just appended to FPending, as ARow's.
  void FileTree(int ARow, size_t ASize);
  // The bytes of a row's stored tree (valid until the next read).
  std::string_view StoredBytes(int ARow);
  // The same for a walk, on any thread, once everything is written: read
  // through AWalk's block, which reaches on to AUntil (at most a block's
  // worth) for the trees the walk reads next.
  std::string_view ReadStored(int ARow, int64_t AUntil, colloctree::TTreeWalk& AWalk);
  template <class TNode>
  std::unique_ptr<TCollocationList> Build(TCollocScore AScore, int32_t AThreshold, double AMinMI,
                                          TProgressForm* AProgress);
  void RemoveTempFile() noexcept;
  // Writes the stored trees still waiting in FPending.
  void WritePending();

  std::unique_ptr<TCollocationList> FBigrams;
  std::string FTempFName;
  platform::File FTempStream;
  // End of the stored trees, FPending included.
  int64_t FFileEnd = 0;
  std::vector<int64_t> FStreamPositions;
  std::vector<int64_t> FStreamSizes;
  // Row r's Obj points at entry r, which holds r.
  std::vector<int32_t> FRowNumbers;
  bool FUsePOSTags;
  int FPairSpan;
  int FMaxSpan;
  int FCurrentBigram = -1;
  colloctree::TTreeGrowth FGrowth;
  int32_t FMinFrequency = 0;
  int FWorkers = 1;
  // Trees are written and read in large blocks: most trees are small, and a
  // pass stores them in row order and the walk reads them back in that order.
  // FPending holds the trees stored last, not yet written, which end at
  // FFileEnd; FReadBlock the bytes of the file from FReadStart.
  static constexpr size_t kIoBlock = size_t{1} << 20;
  std::string FPending;
  std::string FReadBlock;
  int64_t FReadStart = 0;
};

}  // namespace tessary
