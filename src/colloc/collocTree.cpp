#include "colloc/collocTree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "colloc/StopList.h"
#include "colloc/collocExtract.h"
#include "platform/EError.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"
#include "settings/ConcPrefs.h"
#include "settings/Helpers.h"
#include "settings/Msg.h"
#include "settings/Progress.h"

namespace tessary {

namespace {

static_assert(std::endian::native == std::endian::little, "tree files are little-endian");

constexpr char kClassName[] = "CollocTree";

// The first 11 bytes of "CollocTree" in UTF-16LE.
constexpr char kLeadingBytes[11] = {0x43, 0, 0x6F, 0, 0x6C, 0, 0x6C, 0, 0x6F, 0, 0x63};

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
  std::fill(std::begin(FWords), std::end(FWords), -1);
  std::fill(std::begin(FTags), std::end(FTags), -1);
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

TCollocationTree::~TCollocationTree() {
  RemoveTempFile();
  FDNode.reset();
  FQNode.reset();
  ReleaseHeld();
}

namespace {

// The tree in memory asks for its memory in steps of this size.
constexpr uint64_t kHoldStep = uint64_t{4} << 20;

// At most how many nodes a stored tree of ABytes holds: each takes its
// frequency and child count, each but the root a key too.
template <class TNode>
uint64_t StoredNodesAtMost(int64_t ABytes) {
  constexpr uint64_t kEntry = sizeof(typename TNode::TKey) + 8;
  return (static_cast<uint64_t>(ABytes) + kEntry) / kEntry;
}

}  // namespace

void TCollocationTree::HoldTreeMemory(uint64_t ABytes) {
  if (ABytes <= FHeldBytes) return;
  const uint64_t more = (ABytes - FHeldBytes + kHoldStep - 1) / kHoldStep * kHoldStep;
  colloclist::ReserveMemory(more);
  colloclist::AddHeldMemory(static_cast<int64_t>(more));
  FHeldBytes += more;
}

void TCollocationTree::ReleaseHeld() noexcept {
  colloclist::AddHeldMemory(-static_cast<int64_t>(FHeldBytes));
  FHeldBytes = 0;
  FTreeBytes = 0;
}

void TCollocationTree::RemoveTempFile() noexcept {
  FTempStream.Close();
  if (!FTempFName.empty()) std::remove(FTempFName.c_str());
}

template <>
std::unique_ptr<TDNode>& TCollocationTree::Root<TDNode>() {
  return FDNode;
}
template <>
std::unique_ptr<TQNode>& TCollocationTree::Root<TQNode>() {
  return FQNode;
}

void TCollocationTree::WritePending() {
  if (FPending.empty()) return;
  const int64_t at = FFileEnd - static_cast<int64_t>(FPending.size());
  if (FTempStream.WriteAt(at, FPending.data(), FPending.size()) < 0) {
    RaiseIo("write", FTempStream, FTempFName);
  }
  FPending.clear();
}

template <class TNode>
void TCollocationTree::StoreRoot() {
  std::unique_ptr<TNode>& root = Root<TNode>();
  if (FCurrentBigram < 0 || !root) return;
  const size_t before = FPending.size();
  try {
    root->WriteToStream(FPending);
  } catch (...) {
    FPending.resize(before);  // no half tree before the next one
    throw;
  }
  const int64_t size = static_cast<int64_t>(FPending.size() - before);
  FStreamPositions[FCurrentBigram] = FFileEnd;
  FStreamSizes[FCurrentBigram] = size;
  FFileEnd += size;
  root.reset();
  // What was held stays held for the next tree: asking again for every
  // small tree would cost more than the trees.
  FTreeBytes = 0;
  if (FPending.size() >= kIoBlock) WritePending();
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

template <class TNode>
std::unique_ptr<TNode> TCollocationTree::LoadRoot(int ARow) {
  const std::string_view bytes = StoredBytes(ARow);
  colloctree::TTreeReader reader(bytes.data(), bytes.size(), FTempFName);
  std::unique_ptr<TNode> root = TNode::CreateFromStream(reader);
  if (reader.Left() != 0) reader.RaiseDamaged("a tree is longer than its nodes");
  return root;
}

template <class TNode>
void TCollocationTree::ParseStored(colloctree::TTreeReader& AReader, int ADepth, int64_t AKey) {
  // The checks of CreateFromStream, in its order.
  if (ADepth > kMaxTreeSpan) AReader.RaiseDamaged("a tree is too deep");
  const size_t at = FFlat.size();
  FFlat.push_back({AKey, 0, 0});
  const int32_t frequency = AReader.ReadInt32();
  if (frequency < 0) AReader.RaiseDamaged("a frequency is negative");
  FFlat[at].Frequency = frequency;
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
    // A key without node adds nothing to the walk.
    if (AReader.ReadInt32() >= 0) {
      AReader.Unread4();
      ParseStored<TNode>(AReader, ADepth + 1, key);
    }
  }
  FFlat[at].End = static_cast<uint32_t>(FFlat.size());
}

template <class TNode>
void TCollocationTree::LoadFlat(int ARow) {
  const std::string_view bytes = StoredBytes(ARow);
  colloctree::TTreeReader reader(bytes.data(), bytes.size(), FTempFName);
  FFlat.clear();
  ParseStored<TNode>(reader, 0, 0);
  if (reader.Left() != 0) reader.RaiseDamaged("a tree is longer than its nodes");
}

template <class TNode>
void TCollocationTree::AddTo(int ARow, const int32_t* AWords, const int32_t* ATags, int ASpan) {
  std::unique_ptr<TNode>& root = Root<TNode>();
  if (ARow != FCurrentBigram) {
    StoreRoot<TNode>();
    FCurrentBigram = -1;
    const uint64_t nodes =
        FStreamPositions[ARow] != 0 ? StoredNodesAtMost<TNode>(FStreamSizes[ARow]) : 1;
    HoldTreeMemory(nodes * TNode::kNodeBytes);
    root = FStreamPositions[ARow] != 0 ? LoadRoot<TNode>(ARow) : std::make_unique<TNode>();
    FTreeBytes = nodes * TNode::kNodeBytes;
    FCurrentBigram = ARow;
  }
  if (ASpan > FPairSpan) {
    // Asked for before the nodes are made, so that a refusal leaves the
    // counts as they were.
    const int steps = ASpan - FPairSpan;
    HoldTreeMemory(FTreeBytes + uint64_t(steps) * TNode::kNodeBytes);
    root->IncFrequency();
    const int created =
        root->AddSuffix(AWords + FPairSpan, ATags ? ATags + FPairSpan : nullptr, steps);
    FTreeBytes += uint64_t(created) * TNode::kNodeBytes;
  } else {
    root->IncFrequency();
  }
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
  WritePending();
  // What is read from here on comes from the file as it is now.
  FReadBlock.clear();
  FReadStart = 0;
}

// ---- Walks ----

template <class TNode, class TVisit>
void TCollocationTree::WalkChildren(uint32_t ANode, int ADepth, TVisit AVisit) {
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
void TCollocationTree::WalkCostCriteria(uint32_t ANode, int ADepth) {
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
    FResult->AddItem(FWords, FUsePOSTags ? FTags : nullptr, static_cast<int>(f),
                     static_cast<double>(score));
  }
  WalkChildren<TNode>(ANode, ADepth, &TCollocationTree::WalkCostCriteria<TNode>);
}

template <class TNode>
void TCollocationTree::WalkMI(uint32_t ANode, int ADepth) {
  const int f = FFlat[ANode].Frequency;
  const double score = MutualInformation(FWords, FUsePOSTags ? FTags : nullptr, f, ADepth);
  if (score >= FMinMI && f >= FMinFrequency) {
    FResult->AddItem(FWords, FUsePOSTags ? FTags : nullptr, f, score);
  }
  WalkChildren<TNode>(ANode, ADepth, &TCollocationTree::WalkMI<TNode>);
}

template <class TNode>
std::unique_ptr<TCollocationList> TCollocationTree::Build(TCollocScore AScore,
                                                          TProgressForm* AProgress) {
  // A tree still in memory would be lost to the walk.
  Flush();
  auto result = TCollocationList::CreateScore(FMaxSpan, AScore);
  FResult = result.get();
  struct TDone {
    TCollocationTree* Tree;
    ~TDone() {
      Tree->FResult = nullptr;
      Tree->FFlat = {};
      Tree->ReleaseHeld();
    }
  } done{this};
  const int rows = FBigrams->Count();
  for (int r = 0; r < rows; ++r) {
    if (AProgress && r % 16 == 0) {
      AProgress->AddProgress(1);
      AProgress->ProcessMessages();
      if (AProgress->Tag() != 0) break;
    }
    if (FStreamPositions[r] == 0) continue;
    // The walk reads a flat copy of the stored tree: one array for all its
    // nodes rather than an allocation for each.
    HoldTreeMemory(StoredNodesAtMost<TNode>(FStreamSizes[r]) * sizeof(TFlatNode));
    LoadFlat<TNode>(r);
    const TCollocationRecord& rec = FBigrams->Record(r);
    const int32_t* tags = rec.Tags(FPairSpan);
    std::fill(std::begin(FWords), std::end(FWords), -1);
    std::fill(std::begin(FTags), std::end(FTags), -1);
    for (int i = 0; i < FPairSpan; ++i) {
      FWords[i] = rec.Words()[i];
      if (tags) FTags[i] = tags[i];
    }
    if (AScore == scCost_Criterion) {
      WalkCostCriteria<TNode>(0, FPairSpan);
    } else {
      WalkMI<TNode>(0, FPairSpan);
    }
  }
  return result;
}

std::unique_ptr<TCollocationList> TCollocationTree::BuildCostCriteriaList(
    int32_t AThreshold, TProgressForm* AProgress) {
  FThreshold = AThreshold;
  return FUsePOSTags ? Build<TQNode>(scCost_Criterion, AProgress)
                     : Build<TDNode>(scCost_Criterion, AProgress);
}

std::unique_ptr<TCollocationList> TCollocationTree::BuildMIList(double AThreshold,
                                                                TProgressForm* AProgress) {
  FMinMI = AThreshold;
  return FUsePOSTags ? Build<TQNode>(scMutualInformation, AProgress)
                     : Build<TDNode>(scMutualInformation, AProgress);
}

// ---- N-gram collection ----

namespace {

TTextIndex& Index() {
  if (!CorpusIndex) throw EError("There is no corpus index.");
  return *CorpusIndex;
}

[[noreturn]] void RaiseSliceOverflow() {
  throw EError("N-gram collection: More occurrences were found than were counted before.");
}

}  // namespace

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
  TTextIndex& index = Index();
  const int32_t count = index.Count();
  FClass.assign(static_cast<size_t>(count), 0);
  for (int32_t id = 0; id < count; ++id) {
    const TIndexToken& token = index.GetItem(id);
    uint8_t c = 0;
    if (ATypes.Contains(token.TokenType())) c |= kWindowToken;
    if (token.Frequency() < AMinFreq) c |= kLowFreq;
    FClass[id] = c;
  }
  if (AStopIDs) {
    for (int32_t i = 0; i < AStopIDs->Count(); ++i) {
      const uint32_t id = AStopIDs->GetItem(i);
      if (id < FClass.size()) FClass[id] |= kStopWord;
    }
  }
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
  TSeqIndex& seq = Index().SeqIndex();
  const int n = FN;
  int32_t words[kMaxTreeSpan], tags[kMaxTreeSpan], frame[kMaxTreeSpan], frameTags[kMaxTreeSpan];
  std::fill_n(words, n, -1);
  std::fill_n(tags, n, -1);
  // Bit 0 is the newest place; a window counts when no bit is set.
  const uint32_t full = (1u << n) - 1;
  uint32_t bad = full;
  const uint8_t badClass = kStopWord | (FPFrames ? 0 : kLowFreq);
  const int first = FInnerSlotsOnly ? 1 : 0;
  const int last = FInnerSlotsOnly ? n - 2 : n - 1;
  const uint8_t* cls = FClass.data();
  const size_t classes = FClass.size();
  int32_t start = 0, stop = 0;
  seq.GetFileRange(AFileIndex, start, stop);
  stop = std::min(stop, FLimit);
  // The file spread matters only to counts; a file whose first part was
  // counted before goes on with it.
  const bool continued = FStart > start;
  if (AList && FUse != wuNoteKey && !continued) AList->ResetFoundThisFile();
  int32_t from = start;
  if (continued) {
    // Back over the n - 1 window tokens before the start, which fill the
    // window as a scan from the file's start would have.
    from = std::min(FStart, stop);
    for (int seen = 0; from > start && seen < n - 1;) {
      const int32_t id = seq.GetTokenID(--from);
      if (IsWindowToken(id)) ++seen;
    }
  }
  const int32_t given = std::max(FStart, start);
  for (int32_t j = from; j < stop; ++j) {
    // Before the progress: the scan that goes on from here counts this step.
    if (FBudget != 0 && j % 4096 == 0 && AList && AList->MemoryBytes() > FBudget) {
      FStoppedAt = j;
      return false;
    }
    if (AProgress && j % 512 == 0) {
      AProgress->AddProgress(1);
      AProgress->ProcessMessages();
      if (AProgress->Tag() != 0) {
        FCancelledAt = j;
        return false;
      }
    }
    const int32_t id = seq.GetTokenID(j);
    if (static_cast<uint32_t>(id) >= classes) {
      throw EError("N-gram collection: The index names a token that does not exist.");
    }
    const uint8_t c = cls[id];
    if (!(c & kWindowToken)) continue;
    std::memmove(words, words + 1, sizeof(int32_t) * (n - 1));
    words[n - 1] = id;
    bad = ((bad << 1) | ((c & badClass) ? 1u : 0u)) & full;
    if (FCountTags) {
      std::memmove(tags, tags + 1, sizeof(int32_t) * (n - 1));
      tags[n - 1] = -1;
      if (!(bad & 1u)) {
        const int32_t tag = FindPOSTagValue(j, AFileIndex, FTagBefore);
        if (tag >= 0) {
          tags[n - 1] = tag;
          if (static_cast<uint32_t>(tag) >= classes || (cls[tag] & kLowFreq)) bad |= 1u;
        }
      }
    }
    if (bad != 0 || !AList || j < given) continue;
    const int32_t* t = FCountTags ? tags : nullptr;
    auto give = [this, AList](const int32_t* AWords, const int32_t* ATags) {
      switch (FUse) {
        case wuCount:
          AList->Add(AWords, ATags, 0, nullptr);
          break;
        case wuNoteKey:
          AList->NoteKey(AWords, ATags);
          break;
        case wuCountRepeated:
          AList->AddRepeated(AWords, ATags);
          break;
      }
    };
    if (FPFrames) {
      for (int i = first; i <= last; ++i) {
        std::copy_n(words, n, frame);
        frame[i] = -2;
        if (t) {
          std::copy_n(tags, n, frameTags);
          frameTags[i] = -2;
        }
        give(frame, t ? frameTags : nullptr);
      }
    } else if (APositionsMode) {
      auto* slice = static_cast<TPositionSlice*>(AList->FindObject(words, t));
      if (!slice) continue;
      const int freq = AList->IncFreq(words, t);
      if (freq < 1 || freq > slice->Size) RaiseSliceOverflow();
      slice->Data[freq - 1] = j;
    } else {
      give(words, t);
    }
  }
  return true;
}

void TNGramScan::ScanCorpus(bool APositionsMode, TProgressForm* AProgress,
                            TCollocationList* AList) {
  TSeqIndex& seq = Index().SeqIndex();
  const int files = seq.FilesCount();
  FCancelledAt = -1;
  FStoppedAt = -1;
  for (int f = 0; f < files; ++f) {
    int32_t start = 0, stop = 0;
    seq.GetFileRange(f, start, stop);
    if (stop <= FStart && start < stop) continue;  // wholly before the start
    if (AProgress) {
      AProgress->SetProgressLabel(f < static_cast<int>(CorpusFiles.size())
                                      ? platform::Utf8ToUtf16(CorpusSourceName(CorpusFiles[f]))
                                      : u"");
    }
    if (!ScanFile(f, APositionsMode, AProgress, AList) || FStoppedAt >= 0) break;
    if (AProgress && AProgress->Tag() != 0) break;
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

namespace {

// A progress window for the scans when the work is large enough to need one.
std::unique_ptr<TProgressForm> ScanProgress(int64_t AWork, const std::u16string& ACaption,
                                            int AMax) {
  if (AWork <= 10000) return nullptr;
  auto progress = CreateProgressForm(false);
  progress->SetCaption(ACaption);
  progress->SetMinValue(0);
  progress->SetMaxValue(AMax);
  progress->SetProgress(0);
  progress->Show();
  return progress;
}

}  // namespace

namespace {

// Lists up to this size count fastest in one pass: their table stays small.
// Past it most new records are keys that occur once, and two passes save the
// memory and the time they take.
constexpr uint64_t kOnePassBudget = uint64_t{256} << 20;
uint64_t OnePassBudget = kOnePassBudget;

}  // namespace

void SetNGramOnePassBudget(uint64_t ABytes) { OnePassBudget = ABytes ? ABytes : kOnePassBudget; }

std::unique_ptr<TCollocationList> MakeNGramList(bool APFrames, bool AInnerSlotsOnly,
                                                bool ALexBundles) {
  TBusyScope guard(BusyExtracting);
  const int n = std::clamp<int>(FullExtractSettings.Max_Span, 2, kMaxTreeSpan);
  const int32_t minFreq = Config->Min_Word_Freq;
  const int32_t positions = Index().SeqIndex().Count();
  auto progress = ScanProgress(int64_t{positions} * n, u"Extracting N-Grams", positions / 512);
  auto list = std::make_unique<TCollocationList>(n);
  const auto scan = TNGramScan::FromConfig(n, FullExtractSettings.UsePOSTags, minFreq, APFrames,
                                           AInnerSlotsOnly);
  // Above a minimum frequency of 1, once the list outgrows its budget, most
  // of its new records are sequences that occur once and are cropped at the
  // end. The rest of the corpus is then scanned twice: the first scan notes
  // every sequence in a compact sketch, the second counts only those the
  // sketch saw often enough. The list is the same, in a fraction of the
  // memory.
  if (minFreq > 1) scan->SetMemoryBudget(OnePassBudget);
  scan->ScanCorpus(false, progress.get(), list.get());
  const int32_t switchAt = scan->StoppedAt();
  if (switchAt >= 0) {
    const int32_t rest = positions - switchAt;
    if (progress) progress->SetMaxValue(positions / 512 + rest / 512);
    const int slots = APFrames ? (AInnerSlotsOnly ? n - 2 : n) : 1;
    scan->SetMemoryBudget(0);
    scan->SetStart(switchAt);
    list->PrecountKeys(uint64_t(rest) * uint64_t(std::max(slots, 1)));
    scan->SetWindowUse(TNGramScan::wuNoteKey);
    scan->ScanCorpus(false, progress.get(), list.get());
    list->CountRepeatedKeys(minFreq);
    scan->SetWindowUse(TNGramScan::wuCountRepeated);
    if (scan->CancelledAt() >= 0) {
      // A cancel gives what was counted: the positions the first scan saw,
      // counted again without asking the progress window, which stays
      // cancelled.
      scan->SetLimit(scan->CancelledAt());
      scan->ScanCorpus(false, nullptr, list.get());
    } else {
      scan->ScanCorpus(false, progress.get(), list.get());
    }
  }
  list->FreeHashTable();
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

// ---- Full extract ----

namespace {

// The pair count of full extract goes on in one pass while its list takes at
// most this much memory (some seven million pairs, about the pairs of 25
// million words of varied text). Past it the rest of the corpus is counted in
// two passes, which keep only the pairs that can reach the minimum frequency:
// slower, but the memory stays bounded however large the corpus.
constexpr uint64_t kPairsOnePassBudget = uint64_t{512} << 20;
uint64_t PairsOnePassBudget = kPairsOnePassBudget;

}  // namespace

void SetFullExtractOnePassBudget(uint64_t ABytes) {
  PairsOnePassBudget = ABytes ? ABytes : kPairsOnePassBudget;
}

std::unique_ptr<TCollocationList> MakeFullExtractList() {
  TBusyScope guard(BusyExtracting);
  // Everything both scans and the passes read, taken once.
  const TFullExtractSettings fe = FullExtractSettings;
  const int s = std::clamp<int>(fe.Min_Span, 2, kMaxTreeSpan - 1);
  const int maxSpan = std::clamp<int>(fe.Max_Span, s, kMaxTreeSpan);
  const bool usePOS = fe.UsePOSTags;
  const int32_t minFreq = Config->Min_Word_Freq;
  TSeqIndex& seq = Index().SeqIndex();
  const int32_t positions = seq.Count();
  const auto scan = TNGramScan::FromConfig(s, usePOS, minFreq, false, false);

  auto progress = ScanProgress(int64_t{positions} * Config->SpanRange, u"Extracting N-grams",
                               2 * (positions / 512));
  auto pairs = std::make_unique<TCollocationList>(s);
  // A cancel ends the run here: neither the question below nor the other
  // passes are for pairs the user no longer wants.
  auto cancelled = [&progress] { return progress && progress->Tag() != 0; };
  // Above a minimum frequency of 1 a list outgrowing its budget holds mostly
  // pairs that occur once and are filtered out below: the rest of the corpus
  // is noted in a compact sketch first and then only the pairs the sketch saw
  // often enough are counted (as MakeNGramList does). The kept pairs, their
  // counts and their order are those of one pass.
  if (minFreq > 1) scan->SetMemoryBudget(PairsOnePassBudget);
  scan->ScanCorpus(false, progress.get(), pairs.get());
  if (cancelled()) return nullptr;
  const int32_t switchAt = scan->StoppedAt();
  // How many pairs the corpus has, when they were all counted; else at least
  // how many: those seen before the switch, and those counted after it.
  int64_t seenPairs = pairs->Count();
  if (switchAt >= 0) {
    const int32_t rest = positions - switchAt;
    if (progress) progress->SetMaxValue(2 * (positions / 512) + 2 * (rest / 512));
    scan->SetMemoryBudget(0);
    scan->SetStart(switchAt);
    pairs->PrecountKeys(uint64_t(rest));
    scan->SetWindowUse(TNGramScan::wuNoteKey);
    scan->ScanCorpus(false, progress.get(), pairs.get());
    if (cancelled()) return nullptr;
    pairs->CountRepeatedKeys(minFreq);
    scan->SetWindowUse(TNGramScan::wuCountRepeated);
    scan->ScanCorpus(false, progress.get(), pairs.get());
    if (cancelled()) return nullptr;
    scan->SetWindowUse(TNGramScan::wuCount);
    scan->SetStart(0);
    seenPairs = std::max<int64_t>(seenPairs, pairs->Count());
  }
  // The rows are looked up again only after the filter: the table is made
  // anew for the few kept rows instead of giving up the others one by one.
  pairs->FreeHashTable();

  // Longer sequences can only be scored by mutual information.
  TCollocScore method = fe.IF_Score_Method;
  if (s > 2 && method != scMutualInformation) {
    method = scMutualInformation;
    FullExtractSettings.IF_Score_Method = scMutualInformation;
  }
  if (method != scNone) pairs->CalcScore(method);
  double minScore = 0;
  bool useScore = true;
  switch (method) {
    case scT_Score:
      minScore = fe.IFMin_T_Score;
      break;
    case scMutualInformation:
      minScore = fe.IFMin_Mutual_Info;
      break;
    case scLog_Likehood:
      minScore = fe.IFMin_Likehood;
      break;
    default:
      useScore = false;
  }
  pairs->Filter(minFreq, minScore, useScore);
  int64_t kept = pairs->Count();
  int64_t before = seenPairs;
  // More than 90 % kept, in integers so that exactly 90 % does not ask.
  auto mostKept = [&] { return before > 0 && kept * 10 > before * 9; };
  if (switchAt >= 0 && mostKept()) {
    // The pairs below the minimum frequency after the switch were not
    // counted, so whether the question is due is not known: the pairs are
    // counted again in one pass, as without the budget.
    pairs = std::make_unique<TCollocationList>(s);
    scan->SetMemoryBudget(0);
    scan->ScanCorpus(false, progress.get(), pairs.get());
    if (cancelled()) return nullptr;
    pairs->FreeHashTable();
    if (method != scNone) pairs->CalcScore(method);
    before = pairs->Count();
    pairs->Filter(minFreq, minScore, useScore);
    kept = pairs->Count();
  }
  pairs->AllocHashTable();
  if (mostKept() &&
      !MsgYesNo(u"Less than 10% of the bigrams were filtered. Full extract may take long time. "
                u"Do you want to continue?",
                true)) {
    return nullptr;
  }

  // Record where each kept pair occurs: one slice per row, rows in order.
  const int rows = pairs->Count();
  int64_t total = 0;
  for (int r = 0; r < rows; ++r) total += pairs->GetFrequency(r);
  colloclist::ReserveMemory(uint64_t(total) * sizeof(int32_t) +
                            uint64_t(positions) * sizeof(int32_t));
  // Not cleared first: the scan writes every entry that is read.
  const auto positionsArray = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(total));
  std::vector<TPositionSlice> slices(static_cast<size_t>(rows));
  {
    int64_t at = 0;
    for (int r = 0; r < rows; ++r) {
      slices[r].Data = positionsArray.get() + at;
      slices[r].Size = pairs->GetFrequency(r);
      at += slices[r].Size;
      pairs->SetObject(r, &slices[r]);
      pairs->SetFrequency(r, 0);
    }
  }
  scan->ScanCorpus(true, progress.get(), pairs.get());
  if (cancelled()) return nullptr;

  TCollocationTree tree(std::move(pairs), usePOS, maxSpan);
  const TCollocationList& rowsList = tree.Bigrams();
  if (progress) {
    progress->SetCaption(u"Full Extract - Pass 1");
    progress->SetProgressLabel(u"");
    progress->SetMinValue(0);
    progress->SetMaxValue(static_cast<int>(std::min<int64_t>(total / 256, INT32_MAX)));
    progress->SetProgress(0);
  }
  // The occurrences are visited row by row, in scattered corpus order: the
  // token IDs are read once, in order, rather than a window per occurrence.
  const auto ids = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(positions));
  seq.ReadTokenIDs(0, positions, ids.get());
  const bool tagBefore = scan->TagBefore();
  auto idAt = [&](int32_t q) { return ids[q]; };
  // The part-of-speech tag value next to position AWordPos; -1 when none.
  auto tagOf = [&](int32_t AWordPos, int32_t AStart, int32_t AStop) {
    return FindPOSTagValueIn(idAt, AWordPos, AStart, AStop, tagBefore);
  };
  int32_t words[kMaxTreeSpan], tags[kMaxTreeSpan];
  int64_t count = 0;
  for (int r = 0; r < rows; ++r) {
    if (progress && progress->Tag() != 0) break;
    const TCollocationRecord& rec = rowsList.Record(r);
    const int32_t* rowTags = rec.Tags(s);
    // Only the entries the second scan filled.
    const int32_t filled = std::min(rec.Freq, slices[r].Size);
    for (int32_t k = 0; k < filled; ++k) {
      if (progress && count % 256 == 0) {
        progress->AddProgress(1);
        progress->ProcessMessages();
        if (progress->Tag() != 0) break;
      }
      ++count;
      // The words after an occurrence a few ahead are fetched meanwhile: the
      // occurrences lie scattered over the corpus.
      constexpr int32_t kAhead = 8;
      if (k + kAhead < filled) __builtin_prefetch(&ids[slices[r].Data[k + kAhead]]);
      const int32_t p = slices[r].Data[k];
      const int32_t file = seq.GetFileIndex(p);
      int32_t start = 0, stop = 0;
      seq.GetFileRange(file, start, stop);
      std::fill(std::begin(words), std::end(words), -1);
      std::fill(std::begin(tags), std::end(tags), -1);
      for (int i = 0; i < s; ++i) {
        words[i] = rec.Words()[i];
        if (rowTags) tags[i] = rowTags[i];
      }
      // Grow the occurrence by the window tokens that follow it in its file;
      // neither the minimum frequency nor the stop list applies to them.
      int length = s;
      for (int32_t q = p + 1; q < stop && length < maxSpan; ++q) {
        const int32_t id = ids[q];
        if (!scan->IsWindowToken(id)) continue;
        words[length] = id;
        if (usePOS) tags[length] = tagOf(q, start, stop);
        ++length;
      }
      tree.AddRow(r, words, usePOS ? tags : nullptr, length);
    }
  }
  if (cancelled()) return nullptr;
  tree.Flush();

  if (progress) {
    progress->SetCaption(u"Full Extract - Pass 2");
    progress->SetProgressLabel(u"");
    progress->SetMinValue(0);
    progress->SetMaxValue(rows / 16);
    progress->SetProgress(0);
  }
  // Sequences below the minimum frequency would be filtered out at once; most
  // are, so they are not listed at all.
  tree.SetMinFrequency(minFreq);
  std::unique_ptr<TCollocationList> result =
      fe.EF_Score_Method == scCost_Criterion
          ? tree.BuildCostCriteriaList(fe.EFMin_Cost_Criteria, progress.get())
          : tree.BuildMIList(fe.EFMin_Mutual_Info, progress.get());
  if (cancelled()) return nullptr;
  result->Filter(minFreq, 0, false);
  return result;
}

}  // namespace tessary
