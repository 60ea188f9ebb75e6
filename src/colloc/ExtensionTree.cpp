#include "colloc/ExtensionTree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "colloc/PatternSearch.h"
#include "colloc/StopList.h"
#include "platform/EError.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"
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
TTreeNode<Tagged>& TTreeNode<Tagged>::Child(TKey AKey) {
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
  if (!c.Node) c.Node = std::make_unique<TTreeNode>();
  return *c.Node;
}

template <bool Tagged>
void TTreeNode<Tagged>::AddSuffix(const int32_t* AWords, const int32_t* ATags, int ASpan) {
  TTreeNode* node = this;
  for (int i = 0; i < ASpan; ++i) {
    node = &node->Child(MakeKey(AWords[i], ATags ? ATags[i] : -1));
    ++node->FFrequency;
  }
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

TCollocationTree::~TCollocationTree() { RemoveTempFile(); }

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
  if (FPending.size() >= kIoBlock) WritePending();
}

template <class TNode>
std::unique_ptr<TNode> TCollocationTree::LoadRoot(int ARow) {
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
  colloctree::TTreeReader reader(data, static_cast<size_t>(got), FTempFName);
  if (got != size) reader.RaiseDamaged("it ends early");
  std::unique_ptr<TNode> root = TNode::CreateFromStream(reader);
  if (reader.Left() != 0) reader.RaiseDamaged("a tree is longer than its nodes");
  return root;
}

template <class TNode>
void TCollocationTree::AddTo(int ARow, const int32_t* AWords, const int32_t* ATags, int ASpan) {
  std::unique_ptr<TNode>& root = Root<TNode>();
  if (ARow != FCurrentBigram) {
    StoreRoot<TNode>();
    FCurrentBigram = -1;
    root = FStreamPositions[ARow] != 0 ? LoadRoot<TNode>(ARow) : std::make_unique<TNode>();
    FCurrentBigram = ARow;
  }
  root->IncFrequency();
  if (ASpan > FPairSpan) {
    root->AddSuffix(AWords + FPairSpan, ATags ? ATags + FPairSpan : nullptr, ASpan - FPairSpan);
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
void TCollocationTree::WalkChildren(const TNode& ANode, int ADepth, TVisit AVisit) {
  // Nothing below the longest sequence the result holds.
  if (ADepth < FMaxSpan) {
    for (const auto& c : ANode.Children()) {
      if (!c.Node) continue;
      FWords[ADepth] = TNode::KeyWord(c.Key);
      FTags[ADepth] = TNode::KeyTag(c.Key);
      (this->*AVisit)(*c.Node, ADepth + 1);
    }
  }
  if (ADepth < kMaxTreeSpan) {
    FWords[ADepth] = -1;
    FTags[ADepth] = -1;
  }
}

template <class TNode>
void TCollocationTree::WalkCostCriteria(const TNode& ANode, int ADepth) {
  const int64_t f = ANode.Frequency();
  const int64_t score = int64_t{ADepth - 1} * (f - ANode.CalcFreq(ADepth + 1, FThreshold));
  if (score >= FThreshold && f >= FMinFrequency) {
    FResult->AddItem(FWords, FUsePOSTags ? FTags : nullptr, static_cast<int>(f),
                     static_cast<double>(score));
  }
  WalkChildren(ANode, ADepth, &TCollocationTree::WalkCostCriteria<TNode>);
}

template <class TNode>
void TCollocationTree::WalkMI(const TNode& ANode, int ADepth) {
  const int f = ANode.Frequency();
  const double score = MutualInformation(FWords, FUsePOSTags ? FTags : nullptr, f, ADepth);
  if (score >= FMinMI && f >= FMinFrequency) {
    FResult->AddItem(FWords, FUsePOSTags ? FTags : nullptr, f, score);
  }
  WalkChildren(ANode, ADepth, &TCollocationTree::WalkMI<TNode>);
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
    ~TDone() { Tree->FResult = nullptr; }
  } done{this};
  const int rows = FBigrams->Count();
  for (int r = 0; r < rows; ++r) {
    if (AProgress && r % 16 == 0) {
      AProgress->AddProgress(1);
      AProgress->ProcessMessages();
      if (AProgress->Tag() != 0) break;
    }
    if (FStreamPositions[r] == 0) continue;
    const std::unique_ptr<TNode> root = LoadRoot<TNode>(r);
    const TCollocationRecord& rec = FBigrams->Record(r);
    const int32_t* tags = rec.Tags(FPairSpan);
    std::fill(std::begin(FWords), std::end(FWords), -1);
    std::fill(std::begin(FTags), std::end(FTags), -1);
    for (int i = 0; i < FPairSpan; ++i) {
      FWords[i] = rec.Words()[i];
      if (tags) FTags[i] = tags[i];
    }
    if (AScore == scCost_Criterion) {
      WalkCostCriteria(*root, FPairSpan);
    } else {
      WalkMI(*root, FPairSpan);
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

}  // namespace tessary
