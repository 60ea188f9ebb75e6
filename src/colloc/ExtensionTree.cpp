#include "colloc/ExtensionTree.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "colloc/PatternSearch.h"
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

namespace {

static_assert(std::endian::native == std::endian::little, "tree files are little-endian");

constexpr char kClassName[] = "CollocTree";

// The first 11 bytes of "CollocTree" in UTF-16LE.
constexpr char kLeadingBytes[11] = {0x43, 0, 0x6F, 0, 0x6C, 0, 0x6C, 0, 0x6F, 0, 0x63};

// A piece of the walks on several threads holds at most this many rows,
// however small their trees.
constexpr int kMostPieceRows = 4096;

template <class T>
void Append(std::string& AOut, T AValue) {
  AOut.append(reinterpret_cast<const char*>(&AValue), sizeof AValue);
}

[[noreturn]] void RaiseIo(const char* AWhat, const platform::File& AFile,
                          const std::string& AFileName) {
  throw EError(std::string(kClassName) + ": Unable to " + AWhat + " file \"" + AFileName +
               "\": " + std::strerror(AFile.Error()) + ".");
}

}  // namespace

// ---- Reading stored nodes ----

namespace colloctree {

void TTreeReader::RaiseDamaged(const char* AWhat) const {
  throw EError(std::string(kClassName) + ": The file \"" + FFileName + "\" is damaged (" + AWhat +
               ").");
}

template <class T>
T TTreeReader::Read() {
  if (Left() < sizeof(T)) RaiseDamaged("a tree ends early");
  T v;
  std::memcpy(&v, FPos, sizeof(T));
  FPos += sizeof(T);
  return v;
}

int32_t TTreeReader::ReadInt32() { return Read<int32_t>(); }
int64_t TTreeReader::ReadInt64() { return Read<int64_t>(); }

}  // namespace colloctree

// ---- Nodes ----

template <bool Tagged>
typename TTreeNode<Tagged>::TKey TTreeNode<Tagged>::MakeKey(int32_t AWord, int32_t ATag) {
  if constexpr (Tagged) {
    // A missing tag (-1) fills the high half with ones.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(ATag)) << 32) |
                                static_cast<uint32_t>(AWord));
  } else {
    (void)ATag;
    return AWord;
  }
}

template <bool Tagged>
TTreeNode<Tagged>& TTreeNode<Tagged>::Child(TKey AKey, int& ACreated) {
  const size_t n = FNextNodes.size();
  size_t found = n;
  auto at = FSortedIndex.end();
  if (FSortedIndex.empty()) {
    for (size_t i = 0; i < n; ++i) {
      if (FNextNodes[i].Key == AKey) {
        found = i;
        break;
      }
    }
  } else {
    at = std::lower_bound(FSortedIndex.begin(), FSortedIndex.end(), AKey,
                          [this](uint32_t i, TKey k) { return FNextNodes[i].Key < k; });
    if (at != FSortedIndex.end() && FNextNodes[*at].Key == AKey) found = *at;
  }
  if (found == n) {
    if (!FSortedIndex.empty()) {
      // Room first, so that a failed allocation leaves both arrays as they were.
      const auto offset = at - FSortedIndex.begin();
      FSortedIndex.reserve(n + 1);
      at = FSortedIndex.begin() + offset;
    }
    FNextNodes.push_back({AKey, std::make_unique<TTreeNode>()});
    ++ACreated;
    if (!FSortedIndex.empty()) {
      FSortedIndex.insert(at, static_cast<uint32_t>(n));
    } else if (FNextNodes.size() > kLinearChildren) {
      FSortedIndex.resize(FNextNodes.size());
      std::iota(FSortedIndex.begin(), FSortedIndex.end(), 0u);
      std::sort(FSortedIndex.begin(), FSortedIndex.end(),
                [this](uint32_t a, uint32_t b) { return FNextNodes[a].Key < FNextNodes[b].Key; });
    }
  }
  TChild& c = FNextNodes[found];
  if (!c.Node) {
    c.Node = std::make_unique<TTreeNode>();
    ++ACreated;
  }
  return *c.Node;
}

template <bool Tagged>
int TTreeNode<Tagged>::AddSuffix(const int32_t* AWords, const int32_t* ATags, int ASpan) {
  TTreeNode* node = this;
  int created = 0;
  for (int i = 0; i < ASpan; ++i) {
    node = &node->Child(MakeKey(AWords[i], ATags ? ATags[i] : -1), created);
    ++node->FFrequency;
  }
  return created;
}

template <bool Tagged>
int64_t TTreeNode<Tagged>::CalcFreq(int ALevel, int64_t ATrashold) const {
  int64_t sum = 0;
  for (const TChild& c : FNextNodes) {
    if (!c.Node) continue;
    const int64_t f = c.Node->FFrequency;
    const int64_t weighted = f * (ALevel - 1);
    // Tagged trees ask for strictly more than the threshold.
    if (Tagged ? weighted > ATrashold : weighted >= ATrashold) sum += f;
  }
  return sum;
}

template <bool Tagged>
void TTreeNode<Tagged>::WriteToStream(std::string& AOut) const {
  Append<int32_t>(AOut, FFrequency);
  Append<int32_t>(AOut, static_cast<int32_t>(FNextNodes.size()));
  for (const TChild& c : FNextNodes) {
    Append<TKey>(AOut, c.Key);
    if (c.Node) {
      c.Node->WriteToStream(AOut);
    } else {
      Append<int32_t>(AOut, -1);
    }
  }
}

template <bool Tagged>
std::unique_ptr<TTreeNode<Tagged>> TTreeNode<Tagged>::CreateFromStream(
    colloctree::TTreeReader& AReader, int ADepth) {
  if (ADepth > kMaxTreeSpan) AReader.RaiseDamaged("a tree is too deep");
  auto node = std::make_unique<TTreeNode>();
  node->FFrequency = AReader.ReadInt32();
  if (node->FFrequency < 0) AReader.RaiseDamaged("a frequency is negative");
  const int32_t count = AReader.ReadInt32();
  // Every entry takes at least its key and one Int32.
  if (count < 0 || static_cast<size_t>(count) > AReader.Left() / (sizeof(TKey) + 4)) {
    AReader.RaiseDamaged("a child count does not fit the tree");
  }
  node->FNextNodes.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TChild c;
    if constexpr (Tagged) {
      c.Key = AReader.ReadInt64();
    } else {
      c.Key = AReader.ReadInt32();
    }
    if (AReader.ReadInt32() >= 0) {
      AReader.Unread4();
      c.Node = CreateFromStream(AReader, ADepth + 1);
    }
    node->FNextNodes.push_back(std::move(c));
  }
  if (node->FNextNodes.size() > kLinearChildren) {
    auto& index = node->FSortedIndex;
    index.resize(node->FNextNodes.size());
    std::iota(index.begin(), index.end(), 0u);
    const auto& kids = node->FNextNodes;
    std::stable_sort(index.begin(), index.end(),
                     [&kids](uint32_t a, uint32_t b) { return kids[a].Key < kids[b].Key; });
  }
  return node;
}

template class TTreeNode<false>;
template class TTreeNode<true>;

// ---- Growing a tree ----

namespace colloctree {

namespace {

// Trees ask for their memory in steps of this size.
constexpr uint64_t kHoldStep = uint64_t{4} << 20;

// At most how many nodes a stored tree of ABytes holds: each takes its
// frequency and child count, each but the root a key too.
template <class TNode>
uint64_t StoredNodesAtMost(int64_t ABytes) {
  constexpr uint64_t kEntry = sizeof(typename TNode::TKey) + 8;
  return (static_cast<uint64_t>(ABytes) + kEntry) / kEntry;
}

// The slot of (parent, key) in an edge table of AMask + 1 slots.
inline uint32_t EdgeHash(uint32_t AParent, int64_t AKey, size_t AMask) {
  uint64_t h = (uint64_t{AParent} << 32 ^ static_cast<uint64_t>(AKey)) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>((h >> 32) & AMask);
}

// Asks for the memory beyond AHeld that ABytes needs, in steps.
void HoldMore(uint64_t ABytes, uint64_t& AHeld) {
  if (ABytes <= AHeld) return;
  const uint64_t more = (ABytes - AHeld + kHoldStep - 1) / kHoldStep * kHoldStep;
  colloclist::ReserveMemory(more);
  colloclist::AddHeldMemory(static_cast<int64_t>(more));
  AHeld += more;
}

void GiveBack(uint64_t& AHeld) noexcept {
  colloclist::AddHeldMemory(-static_cast<int64_t>(AHeld));
  AHeld = 0;
}

// Reads one node of a stored tree with the checks of CreateFromStream, in its
// order: ANode(frequency) for the node, then AChild(key, hasNode) for each
// child in turn. When hasNode, AChild must read the child's node before it
// returns (by calling this again); a key without node is already read past.
template <class TNode, class TOnNode, class TOnChild>
void ReadStoredNode(TTreeReader& AReader, int ADepth, TOnNode ANode, TOnChild AChild) {
  if (ADepth > kMaxTreeSpan) AReader.RaiseDamaged("a tree is too deep");
  const int32_t frequency = AReader.ReadInt32();
  if (frequency < 0) AReader.RaiseDamaged("a frequency is negative");
  ANode(frequency);
  const int32_t count = AReader.ReadInt32();
  if (count < 0 ||
      static_cast<size_t>(count) > AReader.Left() / (sizeof(typename TNode::TKey) + 4)) {
    AReader.RaiseDamaged("a child count does not fit the tree");
  }
  for (int32_t i = 0; i < count; ++i) {
    int64_t key;
    if constexpr (sizeof(typename TNode::TKey) == 8) {
      key = AReader.ReadInt64();
    } else {
      key = AReader.ReadInt32();
    }
    const bool hasNode = AReader.ReadInt32() >= 0;
    if (hasNode) AReader.Unread4();
    AChild(key, hasNode);
  }
}

}  // namespace

void TTreeGrowth::Hold(uint64_t ABytes) { HoldMore(ABytes, FHeldBytes); }

void TTreeGrowth::Release() noexcept {
  FGrow = {};
  FEdges = {};
  FEdgeCount = 0;
  GiveBack(FHeldBytes);
}

void TTreeGrowth::Start() {
  Clear();
  MakeRoom(1);
  FGrow.push_back({0, 0, 0, 0, 0, 0});
}

uint32_t TTreeGrowth::NewNode(uint32_t AParent, int64_t AKey, int32_t AFrequency) {
  const auto at = static_cast<uint32_t>(FGrow.size());
  FGrow.push_back({AKey, AFrequency, 0, 0, 0, 0});
  TGrowNode& parent = FGrow[AParent];
  if (parent.Last != 0) {
    FGrow[parent.Last].Next = at;
  } else {
    parent.First = at;
  }
  parent.Last = at;
  ++parent.Children;
  if (parent.Children == kListedChildren + 1) {
    for (uint32_t c = parent.First; c != 0; c = FGrow[c].Next) InsertEdge(AParent, c);
  } else if (parent.Children > kListedChildren + 1) {
    InsertEdge(AParent, at);
  }
  return at;
}

uint32_t& TTreeGrowth::EdgeSlot(uint32_t AParent, int64_t AKey) {
  const size_t mask = FEdges.size() - 1;
  for (size_t i = EdgeHash(AParent, AKey, mask);; i = (i + 1) & mask) {
    TEdge& e = FEdges[i];
    if (e.Child == 0 || (e.Parent == AParent && FGrow[e.Child].Key == AKey)) return e.Child;
  }
}

void TTreeGrowth::InsertEdge(uint32_t AParent, uint32_t AChild) {
  // Children with the same key (only a damaged file has them) go after the
  // first, which the look-ups find, as in the list.
  const size_t mask = FEdges.size() - 1;
  size_t i = EdgeHash(AParent, FGrow[AChild].Key, mask);
  while (FEdges[i].Child != 0) i = (i + 1) & mask;
  FEdges[i] = {AParent, AChild};
  ++FEdgeCount;
}

uint32_t TTreeGrowth::GrowChild(uint32_t ANode, int64_t AKey) {
  uint32_t found = 0;
  if (FGrow[ANode].Children <= kListedChildren) {
    for (uint32_t c = FGrow[ANode].First; c != 0; c = FGrow[c].Next) {
      if (FGrow[c].Key == AKey) {
        found = c;
        break;
      }
    }
  } else {
    found = EdgeSlot(ANode, AKey);
  }
  if (found == 0) return NewNode(ANode, AKey, 0);
  // A stored key without node gets its node.
  if (FGrow[found].Frequency < 0) FGrow[found].Frequency = 0;
  return found;
}

void TTreeGrowth::SetEdgeCapacity(size_t ASlots) {
  std::vector<TEdge> old = std::move(FEdges);
  FEdges.assign(ASlots, TEdge{0, 0});
  FEdgeCount = 0;
  for (const TEdge& e : old) {
    if (e.Child != 0) InsertEdge(e.Parent, e.Child);
  }
}

void TTreeGrowth::MakeRoom(int ASteps) {
  // Each step makes at most one node, and that node's parent may move its
  // whole list into the edge table; no node is in the table twice.
  const size_t nodes = FGrow.size() + static_cast<size_t>(ASteps);
  const size_t edges =
      std::min(FEdgeCount + static_cast<size_t>(ASteps) * (kListedChildren + 1), nodes);
  size_t nodeCapacity = FGrow.capacity();
  if (nodes > nodeCapacity) nodeCapacity = std::max<size_t>({nodes, 2 * nodeCapacity, 64});
  size_t edgeSlots = FEdges.size();
  if (2 * edges > edgeSlots) {
    edgeSlots = std::max<size_t>(edgeSlots, 64);
    while (2 * edges > edgeSlots) edgeSlots *= 2;
  }
  if (nodeCapacity == FGrow.capacity() && edgeSlots == FEdges.size()) return;
  // While an array moves, the old one and the new one are both held.
  Hold((FGrow.capacity() + nodeCapacity) * sizeof(TGrowNode) +
       (FEdges.size() + edgeSlots) * sizeof(TEdge));
  FGrow.reserve(nodeCapacity);
  if (edgeSlots != FEdges.size()) SetEdgeCapacity(edgeSlots);
}

void TTreeGrowth::Clear() {
  FGrow.clear();
  if (FEdgeCount == 0) return;
  // A table much larger than this tree needed is made smaller rather than
  // cleared, so that the trees after a large one do not clear it each time.
  if (FEdges.size() > 16 * FEdgeCount) {
    FEdges.assign(std::max<size_t>(64, std::bit_ceil(4 * FEdgeCount)), TEdge{0, 0});
    FEdges.shrink_to_fit();
  } else {
    std::fill(FEdges.begin(), FEdges.end(), TEdge{0, 0});
  }
  FEdgeCount = 0;
}

template <class TNode>
void TTreeGrowth::AddPath(const int32_t* AWords, const int32_t* ATags, int ASteps) {
  if (ASteps > 0) MakeRoom(ASteps);
  ++FGrow[0].Frequency;
  uint32_t node = 0;
  for (int i = 0; i < ASteps; ++i) {
    node = GrowChild(node, TNode::MakeKey(AWords[i], ATags ? ATags[i] : -1));
    ++FGrow[node].Frequency;
  }
}

template <class TNode>
char* TTreeGrowth::WriteNode(uint32_t ANode, char* APos) const {
  using TKey = typename TNode::TKey;
  const TGrowNode& n = FGrow[ANode];
  const int32_t head[2] = {n.Frequency, static_cast<int32_t>(n.Children)};
  std::memcpy(APos, head, sizeof head);
  APos += sizeof head;
  for (uint32_t c = n.First; c != 0; c = FGrow[c].Next) {
    const auto key = static_cast<TKey>(FGrow[c].Key);
    std::memcpy(APos, &key, sizeof key);
    APos += sizeof key;
    if (FGrow[c].Frequency >= 0) {
      APos = WriteNode<TNode>(c, APos);
    } else {
      const int32_t none = -1;
      std::memcpy(APos, &none, sizeof none);
      APos += sizeof none;
    }
  }
  return APos;
}

template <class TNode>
void TTreeGrowth::AppendStored(std::string& AOut) const {
  if (FGrow.empty()) return;
  // Every node takes its frequency and child count, every child its key; a
  // key without node takes -1 in place of its node.
  size_t size = 0;
  for (const TGrowNode& n : FGrow) size += n.Frequency >= 0 ? 8 : 4;
  size += (FGrow.size() - 1) * sizeof(typename TNode::TKey);
  const size_t before = AOut.size();
  AOut.resize(before + size);
  char* end = WriteNode<TNode>(0, AOut.data() + before);
  if (end != AOut.data() + AOut.size()) {
    AOut.resize(before);
    throw EError("CollocTree: A tree was stored with the wrong size.");
  }
}

template <class TNode>
void TTreeGrowth::ParseNode(TTreeReader& AReader, int ADepth, uint32_t ANode) {
  ReadStoredNode<TNode>(
      AReader, ADepth, [&](int32_t AFrequency) { FGrow[ANode].Frequency = AFrequency; },
      [&](int64_t AKey, bool AHasNode) {
        const uint32_t child = NewNode(ANode, AKey, -1);
        if (AHasNode) ParseNode<TNode>(AReader, ADepth + 1, child);
      });
}

template <class TNode>
void TTreeGrowth::Load(std::string_view ABytes, const std::string& AFileName) {
  TTreeReader reader(ABytes.data(), ABytes.size(), AFileName);
  Clear();
  // Room for every node the bytes can hold, so that the parse makes no
  // array move.
  const uint64_t nodes = StoredNodesAtMost<TNode>(static_cast<int64_t>(ABytes.size()));
  MakeRoom(static_cast<int>(std::min<uint64_t>(nodes, INT32_MAX)));
  FGrow.push_back({0, 0, 0, 0, 0, 0});
  ParseNode<TNode>(reader, 0, 0);
  if (reader.Left() != 0) reader.RaiseDamaged("a tree is longer than its nodes");
}

template void TTreeGrowth::AddPath<TDNode>(const int32_t*, const int32_t*, int);
template void TTreeGrowth::AddPath<TQNode>(const int32_t*, const int32_t*, int);
template void TTreeGrowth::AppendStored<TDNode>(std::string&) const;
template void TTreeGrowth::AppendStored<TQNode>(std::string&) const;
template void TTreeGrowth::Load<TDNode>(std::string_view, const std::string&);
template void TTreeGrowth::Load<TQNode>(std::string_view, const std::string&);

// ---- Walking a tree ----

TTreeWalk::TTreeWalk(int APairSpan, int AMaxSpan, bool ATagged, TCollocScore AScore,
                     int32_t AThreshold, double AMinMI, int32_t AMinFrequency)
    : FPairSpan(APairSpan),
      FMaxSpan(AMaxSpan),
      FTagged(ATagged),
      FScore(AScore),
      FThreshold(AThreshold),
      FMinMI(AMinMI),
      FMinFrequency(AMinFrequency) {
  std::fill(std::begin(FWords), std::end(FWords), -1);
  std::fill(std::begin(FTags), std::end(FTags), -1);
}

void TTreeWalk::Release() noexcept {
  FFlat = {};
  ReadBlock = {};
  GiveBack(FHeldBytes);
}

template <class TNode>
void TTreeWalk::Parse(TTreeReader& AReader, int ADepth, int64_t AKey) {
  const size_t at = FFlat.size();
  FFlat.push_back({AKey, 0, 0});
  ReadStoredNode<TNode>(
      AReader, ADepth, [&](int32_t AFrequency) { FFlat[at].Frequency = AFrequency; },
      [&](int64_t AChildKey, bool AHasNode) {
        // A key without node adds nothing to the walk.
        if (AHasNode) Parse<TNode>(AReader, ADepth + 1, AChildKey);
      });
  FFlat[at].End = static_cast<uint32_t>(FFlat.size());
}

void TTreeWalk::List(int32_t AFrequency, double AScore) {
  TListedSequences& out = *FOut;
  out.Keys.insert(out.Keys.end(), FWords, FWords + FMaxSpan);
  if (FTagged) out.Keys.insert(out.Keys.end(), FTags, FTags + FMaxSpan);
  out.Freqs.push_back(AFrequency);
  out.Scores.push_back(AScore);
}

template <class TNode, class TVisit>
void TTreeWalk::WalkChildren(uint32_t ANode, int ADepth, TVisit AVisit) {
  // Nothing below the longest sequence the result holds.
  if (ADepth < FMaxSpan) {
    const uint32_t end = FFlat[ANode].End;
    for (uint32_t c = ANode + 1; c < end; c = FFlat[c].End) {
      const auto key = static_cast<typename TNode::TKey>(FFlat[c].Key);
      FWords[ADepth] = TNode::KeyWord(key);
      FTags[ADepth] = TNode::KeyTag(key);
      (this->*AVisit)(c, ADepth + 1);
    }
  }
  if (ADepth < kMaxTreeSpan) {
    FWords[ADepth] = -1;
    FTags[ADepth] = -1;
  }
}

template <class TNode>
void TTreeWalk::WalkCostCriteria(uint32_t ANode, int ADepth) {
  const int64_t f = FFlat[ANode].Frequency;
  // The summed frequency of the children that reach the threshold at the
  // next level (TTreeNode::CalcFreq).
  int64_t strong = 0;
  const uint32_t end = FFlat[ANode].End;
  for (uint32_t c = ANode + 1; c < end; c = FFlat[c].End) {
    const int64_t fc = FFlat[c].Frequency;
    const int64_t weighted = fc * ADepth;
    if (TNode::kTagged ? weighted > FThreshold : weighted >= FThreshold) strong += fc;
  }
  const int64_t score = int64_t{ADepth - 1} * (f - strong);
  if (score >= FThreshold && f >= FMinFrequency) {
    List(static_cast<int32_t>(f), static_cast<double>(score));
  }
  WalkChildren<TNode>(ANode, ADepth, &TTreeWalk::WalkCostCriteria<TNode>);
}

template <class TNode>
void TTreeWalk::WalkMI(uint32_t ANode, int ADepth) {
  const int f = FFlat[ANode].Frequency;
  const double score = MutualInformation(FWords, FTagged ? FTags : nullptr, f, ADepth);
  if (score >= FMinMI && f >= FMinFrequency) List(f, score);
  WalkChildren<TNode>(ANode, ADepth, &TTreeWalk::WalkMI<TNode>);
}

template <class TNode>
void TTreeWalk::Walk(std::string_view ABytes, const int32_t* ARowWords, const int32_t* ARowTags,
                     const std::string& AFileName, TListedSequences& AOut) {
  // One array for all the nodes of the tree rather than an allocation for
  // each.
  HoldMore(StoredNodesAtMost<TNode>(static_cast<int64_t>(ABytes.size())) * sizeof(TFlatNode),
           FHeldBytes);
  TTreeReader reader(ABytes.data(), ABytes.size(), AFileName);
  FFlat.clear();
  Parse<TNode>(reader, 0, 0);
  if (reader.Left() != 0) reader.RaiseDamaged("a tree is longer than its nodes");
  std::fill(std::begin(FWords), std::end(FWords), -1);
  std::fill(std::begin(FTags), std::end(FTags), -1);
  for (int i = 0; i < FPairSpan; ++i) {
    FWords[i] = ARowWords[i];
    if (ARowTags) FTags[i] = ARowTags[i];
  }
  FOut = &AOut;
  if (FScore == scCost_Criterion) {
    WalkCostCriteria<TNode>(0, FPairSpan);
  } else {
    WalkMI<TNode>(0, FPairSpan);
  }
  FOut = nullptr;
}

}  // namespace colloctree

// ---- The tree ----

TCollocationTree::TCollocationTree(std::unique_ptr<TCollocationList> ABigrams, bool AUsePOSTags,
                                   int AMaxSpan)
    : FBigrams(std::move(ABigrams)), FUsePOSTags(AUsePOSTags) {
  if (!FBigrams) throw EError("CollocTree: There is no pair list.");
  FPairSpan = FBigrams->Span();
  if (FPairSpan > kMaxTreeSpan) {
    throw EError("CollocTree: Sequences of more than 12 words are not supported.");
  }
  FMaxSpan = std::clamp(AMaxSpan, FPairSpan, kMaxTreeSpan);
  // Used on the descriptor it was made with, never reopened by name.
  FTempFName = platform::CreateRunTempFile("CT", FTempStream);
  try {
    if (FTempStream.WriteAt(0, kLeadingBytes, sizeof kLeadingBytes) < 0) {
      RaiseIo("write", FTempStream, FTempFName);
    }
    FFileEnd = sizeof kLeadingBytes;
    const int rows = FBigrams->Count();
    FStreamPositions.assign(rows, 0);
    FStreamSizes.assign(rows, 0);
    FRowNumbers.resize(rows);
    std::iota(FRowNumbers.begin(), FRowNumbers.end(), 0);
    for (int r = 0; r < rows; ++r) FBigrams->SetObject(r, &FRowNumbers[r]);
  } catch (...) {
    RemoveTempFile();
    throw;
  }
}

TCollocationTree::~TCollocationTree() { RemoveTempFile(); }

void TCollocationTree::RemoveTempFile() noexcept {
  FTempStream.Close();
  if (!FTempFName.empty()) std::remove(FTempFName.c_str());
}

void TCollocationTree::WritePending() {
  if (FPending.empty()) return;
  const int64_t at = FFileEnd - static_cast<int64_t>(FPending.size());
  if (FTempStream.WriteAt(at, FPending.data(), FPending.size()) < 0) {
    RaiseIo("write", FTempStream, FTempFName);
  }
  FPending.clear();
}

void TCollocationTree::FileTree(int ARow, size_t ASize) {
  FStreamPositions[ARow] = FFileEnd;
  FStreamSizes[ARow] = static_cast<int64_t>(ASize);
  FFileEnd += static_cast<int64_t>(ASize);
  if (FPending.size() >= kIoBlock) WritePending();
}

template <class TNode>
void TCollocationTree::StoreRoot() {
  if (FCurrentBigram < 0 || FGrowth.Empty()) return;
  const size_t before = FPending.size();
  FGrowth.AppendStored<TNode>(FPending);
  // The arrays stay for the next tree, and what was held stays held: asking
  // again for every small tree would cost more than the trees.
  FGrowth.Clear();
  FileTree(FCurrentBigram, FPending.size() - before);
}

void TCollocationTree::StoreTree(int ARow, std::string_view ABytes) {
  if (ARow < 0 || ARow >= static_cast<int>(FStreamPositions.size())) {
    throw EError("CollocTree: There is no such row.");
  }
  if (ARow == FCurrentBigram || FStreamPositions[ARow] != 0) {
    throw EError("CollocTree: A row's tree is stored once.");
  }
  if (ABytes.empty()) return;
  FPending.append(ABytes);
  FileTree(ARow, ABytes.size());
}

std::string_view TCollocationTree::StoredBytes(int ARow) {
  const int64_t pos = FStreamPositions[ARow];
  const int64_t size = FStreamSizes[ARow];
  const int64_t pendingStart = FFileEnd - static_cast<int64_t>(FPending.size());
  const char* data;
  int64_t got;
  if (pos >= pendingStart) {
    // Stored lately and not written yet.
    data = FPending.data() + (pos - pendingStart);
    got = std::min(size, FFileEnd - pos);
  } else {
    const int64_t blockEnd = FReadStart + static_cast<int64_t>(FReadBlock.size());
    if (pos < FReadStart || pos + size > blockEnd) {
      FReadBlock.resize(std::max<size_t>(kIoBlock, static_cast<size_t>(size)));
      FReadStart = pos;
      const int64_t n = FTempStream.ReadAt(pos, FReadBlock.data(), FReadBlock.size());
      if (n < 0) {
        FReadBlock.clear();
        RaiseIo("read", FTempStream, FTempFName);
      }
      FReadBlock.resize(static_cast<size_t>(n));
    }
    data = FReadBlock.data() + (pos - FReadStart);
    got = std::clamp<int64_t>(FReadStart + static_cast<int64_t>(FReadBlock.size()) - pos, 0, size);
  }
  if (got != size) colloctree::TTreeReader(data, 0, FTempFName).RaiseDamaged("it ends early");
  return {data, static_cast<size_t>(got)};
}

std::string_view TCollocationTree::ReadStored(int ARow, int64_t AUntil,
                                              colloctree::TTreeWalk& AWalk) {
  const int64_t pos = FStreamPositions[ARow];
  const int64_t size = FStreamSizes[ARow];
  std::string& block = AWalk.ReadBlock;
  const int64_t blockEnd = AWalk.ReadStart + static_cast<int64_t>(block.size());
  if (pos < AWalk.ReadStart || pos + size > blockEnd) {
    block.resize(static_cast<size_t>(
        std::clamp<int64_t>(AUntil - pos, size, std::max<int64_t>(kIoBlock, size))));
    AWalk.ReadStart = pos;
    // A read at its own offset: walks on several threads share the file.
    const int64_t n = FTempStream.ReadAt(pos, block.data(), block.size());
    if (n < 0) {
      block.clear();
      RaiseIo("read", FTempStream, FTempFName);
    }
    block.resize(static_cast<size_t>(n));
  }
  const char* data = block.data() + (pos - AWalk.ReadStart);
  const int64_t got =
      std::clamp<int64_t>(AWalk.ReadStart + static_cast<int64_t>(block.size()) - pos, 0, size);
  if (got != size) colloctree::TTreeReader(data, 0, FTempFName).RaiseDamaged("it ends early");
  return {data, static_cast<size_t>(got)};
}

template <class TNode>
void TCollocationTree::AddTo(int ARow, const int32_t* AWords, const int32_t* ATags, int ASpan) {
  if (ARow != FCurrentBigram) {
    StoreRoot<TNode>();
    FCurrentBigram = -1;
    if (FStreamPositions[ARow] != 0) {
      FGrowth.Load<TNode>(StoredBytes(ARow), FTempFName);
    } else {
      FGrowth.Start();
    }
    FCurrentBigram = ARow;
  }
  FGrowth.AddPath<TNode>(AWords + FPairSpan, ATags ? ATags + FPairSpan : nullptr,
                         std::max(0, ASpan - FPairSpan));
}

void TCollocationTree::Add(const int32_t* AWords, const int32_t* ATags, int ASpan) {
  if (ASpan < FPairSpan) return;
  const void* obj = FBigrams->FindObject(AWords, FUsePOSTags ? ATags : nullptr);
  if (!obj) return;
  AddRow(*static_cast<const int32_t*>(obj), AWords, ATags, ASpan);
}

void TCollocationTree::AddRow(int ARow, const int32_t* AWords, const int32_t* ATags, int ASpan) {
  if (ASpan < FPairSpan) return;
  if (ASpan > kMaxTreeSpan) {
    throw EError("CollocTree: Sequences of more than 12 words are not supported.");
  }
  if (ARow < 0 || ARow >= static_cast<int>(FStreamPositions.size())) {
    throw EError("CollocTree: There is no such row.");
  }
  if (FUsePOSTags) {
    AddTo<TQNode>(ARow, AWords, ATags, ASpan);
  } else {
    AddTo<TDNode>(ARow, AWords, nullptr, ASpan);
  }
}

void TCollocationTree::Flush() {
  if (FUsePOSTags) {
    StoreRoot<TQNode>();
  } else {
    StoreRoot<TDNode>();
  }
  FCurrentBigram = -1;
  FGrowth.Clear();
  WritePending();
  // What is read from here on comes from the file as it is now.
  FReadBlock.clear();
  FReadStart = 0;
}

// ---- Walks ----

template <class TNode>
std::unique_ptr<TCollocationList> TCollocationTree::Build(TCollocScore AScore, int32_t AThreshold,
                                                          double AMinMI, TProgressForm* AProgress) {
  // A tree still in memory would be lost to the walk.
  Flush();
  FGrowth.Release();
  auto result = TCollocationList::CreateScore(FMaxSpan, AScore);
  const int rows = FBigrams->Count();
  const int workers = FWorkers;
  // The rows' words and tags, read before the walks, which only walk.
  std::vector<int32_t> rowKeys(static_cast<size_t>(rows) * 2 * FPairSpan, -1);
  auto readKeys = [&](size_t AFrom, size_t ATo) {
    for (size_t r = AFrom; r < ATo; ++r) {
      const TCollocationRecord& rec = FBigrams->Record(static_cast<int>(r));
      int32_t* key = &rowKeys[r * 2 * FPairSpan];
      std::copy_n(rec.Words(), FPairSpan, key);
      if (const int32_t* tags = rec.Tags(FPairSpan)) std::copy_n(tags, FPairSpan, key + FPairSpan);
    }
  };
  if (workers > 1) {
    platform::ForEachRange(static_cast<size_t>(rows), size_t{1} << 14, readKeys);
  } else {
    readKeys(0, static_cast<size_t>(rows));
  }
  std::vector<std::unique_ptr<colloctree::TTreeWalk>> walks;
  for (int w = 0; w < workers; ++w) {
    walks.push_back(std::make_unique<colloctree::TTreeWalk>(
        FPairSpan, FMaxSpan, FUsePOSTags, AScore, AThreshold, AMinMI, FMinFrequency));
  }
  // The rows in pieces, each piece's list taken in order. One worker takes
  // 16 rows at a time, and the window is asked after each piece. Several
  // take pieces of about as many bytes of trees, so that no piece holds up
  // the others for long: the first rows, the most frequent pairs, have by
  // far the largest trees.
  std::vector<int> pieceRows{0};
  if (workers == 1) {
    for (int r = 16; r < rows; r += 16) pieceRows.push_back(r);
  } else {
    const int64_t pieceBytes = std::max<int64_t>(1, FFileEnd / (int64_t{32} * workers));
    int64_t bytes = 0;
    for (int r = 0; r + 1 < rows; ++r) {
      bytes += FStreamSizes[r];
      if (bytes >= pieceBytes || r + 1 - pieceRows.back() >= kMostPieceRows) {
        pieceRows.push_back(r + 1);
        bytes = 0;
      }
    }
  }
  pieceRows.push_back(rows);
  const int pieces = rows > 0 ? static_cast<int>(pieceRows.size()) - 1 : 0;
  auto make = [&](int APiece, int AWorker, colloctree::TListedSequences& AOut) {
    AOut.Clear();
    colloctree::TTreeWalk& walk = *walks[static_cast<size_t>(AWorker)];
    const int begin = pieceRows[APiece];
    const int end = pieceRows[APiece + 1];
    // One walk reads the file ahead from piece to piece; several read
    // just the trees of their own pieces.
    int64_t until = FFileEnd;
    if (workers > 1) {
      until = 0;
      for (int r = begin; r < end; ++r)
        until = std::max(until, FStreamPositions[r] + FStreamSizes[r]);
    }
    for (int r = begin; r < end; ++r) {
      if (FStreamPositions[r] == 0) continue;
      const int32_t* key = &rowKeys[static_cast<size_t>(r) * 2 * FPairSpan];
      walk.Walk<TNode>(ReadStored(r, until, walk), key, FUsePOSTags ? key + FPairSpan : nullptr,
                       FTempFName, AOut);
    }
  };
  const int span = FMaxSpan;
  const int keySize = FUsePOSTags ? 2 * span : span;
  auto take = [&](int APiece, const colloctree::TListedSequences& AIn) {
    if (AProgress) {
      // A step for every 16 rows begun.
      AProgress->AddProgress((pieceRows[APiece + 1] + 15) / 16 - (pieceRows[APiece] + 15) / 16);
      AProgress->Poll();
      if (AProgress->Tag() != 0) return false;
    }
    for (size_t i = 0; i < AIn.Freqs.size(); ++i) {
      const int32_t* key = AIn.Keys.data() + i * static_cast<size_t>(keySize);
      result->AddItem(key, FUsePOSTags ? key + span : nullptr, AIn.Freqs[i], AIn.Scores[i]);
    }
    return true;
  };
  platform::MakeTypedPiecesInOrder<colloctree::TListedSequences>(pieces, workers, make, take);
  return result;
}

std::unique_ptr<TCollocationList> TCollocationTree::BuildCostCriteriaList(
    int32_t AThreshold, TProgressForm* AProgress) {
  return FUsePOSTags ? Build<TQNode>(scCost_Criterion, AThreshold, 0, AProgress)
                     : Build<TDNode>(scCost_Criterion, AThreshold, 0, AProgress);
}

std::unique_ptr<TCollocationList> TCollocationTree::BuildMIList(double AThreshold,
                                                                TProgressForm* AProgress) {
  return FUsePOSTags ? Build<TQNode>(scMutualInformation, 0, AThreshold, AProgress)
                     : Build<TDNode>(scMutualInformation, 0, AThreshold, AProgress);
}

}  // namespace tessary
