#include "concordance/Concordance.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <span>
#include <unordered_map>
#include <utility>

#include "colloc/PatternSearch.h"
#include "index/TextIndex.h"
#include "platform/File.h"
#include "platform/Locale.h"
#include "platform/TextFileWriter.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "textio/BufferedReader.h"
#include "textio/SharedFileStream.h"

namespace tessary {

TSortOptions SortKeyFromTag(int ATag) {
  switch (ATag) {
    case 1:
      return {soLeft, 2};
    case 2:
      return {soLeft, 1};
    case 3:
      return {soMatch, 0};
    case 4:
      return {soRight, 1};
    case 5:
      return {soRight, 2};
    default:
      throw EError("Invalid sort key (" + std::to_string(ATag) + ").");
  }
}

std::u16string FlattenLineBreaks(std::u16string_view S) {
  std::u16string out;
  out.reserve(S.size());
  for (char16_t c : S) {
    if (c == u'\n') {
      if (!out.empty() && out.back() == u' ') continue;
      c = u' ';
    }
    out.push_back(c);
  }
  return out;
}

namespace {

TIndexTokenTypes CountedTypes() {
  return Config && Config->Skip_Normal_Tags ? TIndexTokenTypes{ttWord}
                                            : TIndexTokenTypes{ttWord, ttTagStart, ttTag};
}

bool TagBefore() { return Config && Config->WordTag == wtOutside && Config->wTagBefore; }

// The text of a token ID, empty for an ID the index does not have.
const std::u16string& TokenText(int32_t AID) {
  static const std::u16string kNone;
  if (!CorpusIndex || AID < 0 || AID >= CorpusIndex->Count()) return kNone;
  return CorpusIndex->GetItem(AID).Token();
}

// The text of the token at a position, empty for a position the index does
// not have.
std::u16string TokenTextAt(int32_t APos) {
  if (!CorpusIndex) return {};
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  if (APos < 0 || APos >= seq.Count()) return {};
  return TokenText(seq.GetTokenID(APos));
}

// Whether corpus file AFile is loaded, with a reader and a stream.
bool FileLoaded(int AFile) {
  return AFile >= 0 && static_cast<size_t>(AFile) < BufStreams.size() &&
         static_cast<size_t>(AFile) < FileStreams.size() && BufStreams[size_t(AFile)] &&
         FileStreams[size_t(AFile)];
}

// Asks the kernel to back the 2 MB pieces of a large allocation with huge
// pages: filling it then costs one page fault for 512. A hint only.
void AdviseHugePages(void* AMemory, size_t ABytes) {
  constexpr uintptr_t kAlign = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(AMemory);
  const uintptr_t first = (start + kAlign - 1) & ~(kAlign - 1);
  const uintptr_t last = (start + ABytes) & ~(kAlign - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// ---- damage ----

// The index says something its own files or the corpus files deny. Unlike
// other errors on the way (a tag that cannot be looked up), this always ends
// the search.
class EIndexDamaged : public EError {
 public:
  using EError::EError;
};

[[noreturn]] void RaisePlaceOutOfOrder(int32_t APos, uint32_t AFilePos, int AFile,
                                       uint32_t APrevious) {
  throw EIndexDamaged("The index is damaged: \"" + CorpusIndex->SeqIndex().FileName() +
                      "\" places position " + std::to_string(APos) + " at character " +
                      std::to_string(AFilePos) + " of \"" + ChosenCorpusFileName(AFile) + "\"" +
                      ", before the token ahead of it at character " + std::to_string(APrevious) +
                      ".");
}

[[noreturn]] void RaisePlacePastEnd(int32_t APos, uint32_t AFilePos, int AFile, int64_t AChars) {
  throw EIndexDamaged("The index is damaged: \"" + CorpusIndex->SeqIndex().FileName() +
                      "\" places position " + std::to_string(APos) + " at character " +
                      std::to_string(AFilePos) + " of \"" + ChosenCorpusFileName(AFile) + "\"" +
                      ", which holds only " + std::to_string(AChars) + " characters.");
}

// Checks the character positions of the entries of positions AFrom to
// AFrom + ACount - 1: within a file they ascend, and none lies past the end
// of its file's text. AStarts are the first positions of the files.
void CheckPlaces(const TSeqIndex::TEntry* AEntries, int32_t AFrom, int32_t ACount,
                 const std::vector<int32_t>& AStarts) {
  if (ACount <= 0) return;
  auto fileOf = [&](int32_t APos) {
    return static_cast<int>(std::upper_bound(AStarts.begin(), AStarts.end(), APos) -
                            AStarts.begin()) -
           1;
  };
  const int32_t end = AFrom + ACount;
  int32_t p = AFrom;
  while (p < end) {
    const int f = fileOf(p);
    const int32_t fileEnd =
        static_cast<size_t>(f + 1) < AStarts.size() ? std::min(end, AStarts[size_t(f) + 1]) : end;
    const int64_t chars = FileLoaded(f) ? BufStreams[size_t(f)]->BStreamSize() : -1;
    // The entries of one file: each place is checked against the one before.
    const TSeqIndex::TEntry* e = AEntries + (p - AFrom);
    const int32_t n = fileEnd - p;
    if (n <= 0) break;  // before the first file: no file to check against
    for (int32_t k = 1; k < n; ++k) {
      if (e[k].FilePos < e[k - 1].FilePos)
        RaisePlaceOutOfOrder(p + k, e[k].FilePos, f, e[k - 1].FilePos);
    }
    // In order, so the last is the highest.
    if (chars >= 0 && e[n - 1].FilePos > chars) {
      for (int32_t k = 0; k < n; ++k)
        if (e[k].FilePos > chars) RaisePlacePastEnd(p + k, e[k].FilePos, f, chars);
    }
    p += n;
  }
}

// The entries of the sequence file in blocks, each checked by CheckPlaces
// when it is read, together with the entry before it.
class TSeqBlocks {
 public:
  static constexpr int32_t kLarge = 1 << 15;

  TSeqBlocks(TSeqIndex& ASeq, const std::vector<int32_t>& AStarts) : FSeq(ASeq), FStarts(AStarts) {}

  bool Has(int32_t APos) const { return APos >= FStart && APos < FEnd; }
  // Makes the block hold APos and, when they are near, AAnchor and the
  // positions after it; ALength is how far the block reaches at least.
  void Cover(int32_t APos, int32_t AAnchor, int32_t ALength = kLarge) {
    if (Has(APos) && Has(AAnchor)) return;
    const int32_t from = std::min(APos, AAnchor);
    Load(from, std::max(ALength, std::max(APos, AAnchor) - from + 1));
  }
  const TSeqIndex::TEntry& At(int32_t APos) const { return FBlock[size_t(APos - FStart)]; }
  int32_t IdAt(int32_t APos, int32_t AAnchor) {
    if (!Has(APos)) Cover(APos, AAnchor);
    return At(APos).TokenID;
  }

  void Load(int32_t AFrom, int32_t ALength) {
    // One entry more in front, to check the first against the one before it.
    const int32_t from = std::max(AFrom - 1, 0);
    const int32_t to =
        static_cast<int32_t>(std::min<int64_t>(int64_t{AFrom} + ALength, FSeq.Count()));
    FBlock.resize(static_cast<size_t>(std::max(to - from, 0)));
    FSeq.ReadEntries(from, to - from, FBlock.data());
    CheckPlaces(FBlock.data(), from, to - from, FStarts);
    FStart = from;
    FEnd = to;
  }

 private:
  TSeqIndex& FSeq;
  const std::vector<int32_t>& FStarts;
  std::vector<TSeqIndex::TEntry> FBlock;
  int32_t FStart = 0;
  int32_t FEnd = 0;
};

// ---- rows ----

// A row as the search needs it: its words up to the first -1 and, when the
// row has tags, the tag of each word.
struct TRowPattern {
  std::vector<int32_t> Words;
  std::vector<int32_t> Tags;
  bool HasTags = false;
};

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

// The rows' word sequences as a tree: a node per prefix, a word or the gap
// (-2) on each edge; a row hangs at the node its sequence ends in. Walking it
// along the counted tokens from one place finds every row that may start
// there, whatever the number of rows.
class TRowTree {
 public:
  static constexpr int32_t kNone = -1;

  explicit TRowTree(int32_t AWordCount) : FRootChild(static_cast<size_t>(AWordCount), kNone) {
    FNodes.emplace_back();
  }

  void Add(const std::vector<int32_t>& AWords, int ARow) {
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

  // The node after a word (an ID of the index) or the gap; kNone without one.
  // Only after Finish.
  int32_t Child(int32_t ANode, int32_t AWord) const {
    if (AWord == -2) return FNodes[static_cast<size_t>(ANode)].Gap;
    if (ANode == 0) return FRootChild[static_cast<size_t>(AWord)];
    // Open addressing, probing on from the key's slot.
    const uint64_t key = Key(ANode, AWord);
    for (size_t i = Slot(key);; i = (i + 1) & FMask) {
      const TSlot& s = FTable[i];
      if (s.Child == kNone || s.Key == key) return s.Child;
    }
  }
  int32_t Gap(int32_t ANode) const { return FNodes[static_cast<size_t>(ANode)].Gap; }
  bool HasChildren(int32_t ANode) const { return FNodes[static_cast<size_t>(ANode)].HasChildren; }
  // The rows whose sequence ends at ANode, in the order they were added.
  std::span<const int> Rows(int32_t ANode) const {
    const TNode& n = FNodes[static_cast<size_t>(ANode)];
    return {FRows.data() + n.RowsBegin, FRows.data() + n.RowsEnd};
  }

  // Marks the nodes that lead on, once every row is in.
  void Finish() {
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

 private:
  struct TNode {
    int32_t Gap = kNone;
    bool HasChildren = false;
    int32_t RowsBegin = 0;  // its rows in FRows
    int32_t RowsEnd = 0;
  };
  static uint64_t Key(int32_t ANode, int32_t AWord) {
    return (uint64_t(uint32_t(ANode)) << 32) | uint32_t(AWord);
  }

  std::vector<TNode> FNodes;
  std::vector<std::pair<int32_t, int>> FRowsAdded;  // (node, row) until Finish
  std::vector<int> FRows;
  std::vector<int32_t> FRootChild;  // the root's children by word ID
  std::unordered_map<uint64_t, int32_t> FChildren;
  struct TSlot {
    uint64_t Key = 0;
    int32_t Child = kNone;
  };
  size_t Slot(uint64_t AKey) const {
    return static_cast<size_t>((AKey * 0x9E3779B97F4A7C15ull) >> FShift);
  }
  std::vector<TSlot> FTable;
  size_t FMask = 0;
  int FShift = 60;
};

// A line's part with carriage returns and U+0000 dropped and line feeds
// flattened as FlattenLineBreaks does, appended to AOut without a string of
// its own in between. The part starts at the end of AOut as it is.
void AppendFlat(const char16_t* AFrom, const char16_t* ATo, std::u16string& AOut) {
  const size_t start = AOut.size();
  // Runs of characters that stay as they are go in whole.
  const char16_t* run = AFrom;
  for (const char16_t* p = AFrom; p < ATo; ++p) {
    const char16_t c = *p;
    if (c > u'\r' || (c != 0 && c != u'\n' && c != u'\r')) continue;
    AOut.append(run, p);
    run = p + 1;
    if (c == u'\n' && !(AOut.size() > start && AOut.back() == u' ')) AOut.push_back(u' ');
  }
  AOut.append(run, ATo);
}

// Every character but U+0000, which ends a text everywhere else in the program.
void AppendChars(const char16_t* AFrom, const char16_t* ATo, std::u16string& AOut) {
  for (const char16_t* p = AFrom; p < ATo; ++p)
    if (*p != 0) AOut.push_back(*p);
}

}  // namespace

// The characters of the corpus files as the lines need them: read through a
// file's stream for a few lines at a time, or, for an export or a printout of
// many lines in any order, from the file mapped into memory, which costs no
// copy of the text the system already keeps in its cache.
class TConcordance::TFileTexts {
 public:
  explicit TFileTexts(bool AMapped) : FMapped(AMapped) {}
  TFileTexts(const TFileTexts&) = delete;
  TFileTexts& operator=(const TFileTexts&) = delete;
  ~TFileTexts() {
    for (const TMap& m : FMaps)
      if (m.Base) ::munmap(m.Base, m.Size);
  }

  // The characters AFrom to ATo - 1 of file AFile, as far as its text
  // reaches; Data[0] is the character at From. Nothing when the file is
  // gone or AFrom lies outside its text.
  struct TChars {
    const char16_t* Data = nullptr;
    int64_t From = 0;
    int64_t To = 0;
  };
  TChars Read(int AFile, int64_t AFrom, int64_t ATo) {
    TChars c;
    if (!FileLoaded(AFile)) return c;
    const int64_t stop = std::min(ATo, BufStreams[size_t(AFile)]->BStreamSize());
    if (AFrom < 0 || AFrom >= stop) return c;
    c.From = AFrom;
    if (const char16_t* text = Mapped(AFile)) {
      c.Data = text + AFrom;
      c.To = stop;
      return c;
    }
    FBuffer.resize(static_cast<size_t>(stop - AFrom));
    int64_t at = 2 + 2 * AFrom;
    const int64_t got =
        FileStreams[size_t(AFile)]->SynchroRead(FBuffer.data(), 2 * (stop - AFrom), at);
    c.Data = FBuffer.data();
    c.To = AFrom + std::max<int64_t>(got, 0) / 2;
    return c;
  }
  // Asks the processor to fetch the characters AFrom to ATo - 1 of a mapped
  // file ahead of their use, so that the memory's delay overlaps other work.
  void Prefetch(int AFile, int64_t AFrom, int64_t ATo) {
    if (!FMapped || !FileLoaded(AFile)) return;
    const char16_t* text = Mapped(AFile);
    if (!text) return;
    const int64_t stop = std::min(ATo, BufStreams[size_t(AFile)]->BStreamSize());
    for (int64_t p = std::max<int64_t>(AFrom, 0); p < stop; p += 32) __builtin_prefetch(text + p);
  }

 private:
  struct TMap {
    void* Base = nullptr;
    size_t Size = 0;
    bool Tried = false;
  };

  // The text of the file mapped, or null: not asked for, or the file under
  // its name is no longer the one the stream has open (another size).
  const char16_t* Mapped(int AFile) {
    if (!FMapped) return nullptr;
    if (FMaps.size() <= size_t(AFile)) FMaps.resize(size_t(AFile) + 1);
    TMap& m = FMaps[size_t(AFile)];
    if (!m.Tried) {
      m.Tried = true;
      const TFileSynchroStream& stream = *FileStreams[size_t(AFile)];
      const int fd = ::open(stream.FileName().c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
          st.st_size == stream.StreamSize() + 2) {
        void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (p != MAP_FAILED) {
          m.Base = p;
          m.Size = size_t(st.st_size);
        }
      }
      if (fd >= 0) ::close(fd);
    }
    return m.Base ? reinterpret_cast<const char16_t*>(static_cast<const char*>(m.Base) + 2)
                  : nullptr;
  }

  bool FMapped;
  std::vector<TMap> FMaps;
  std::vector<char16_t> FBuffer;
};

void TConcordance::AppendHitText(const THit& AHit, int AFile, TFileTexts& ATexts,
                                 std::u16string& AOut, std::u16string_view AOpen,
                                 std::u16string_view AClose, bool AConceal, size_t& AHitBegin,
                                 size_t& AHitEnd) {
  const int64_t b = AHit.Begin, e = b + AHit.Length;
  const int64_t n = std::min<int64_t>(b, kLineContext);
  const TFileTexts::TChars c = ATexts.Read(AFile, b - n, e + kLineContext);
  // The part [AFrom, ATo) of what was read.
  auto part = [&](int64_t AFrom, int64_t ATo) {
    const int64_t from = std::max(AFrom, c.From), to = std::min(ATo, c.To);
    if (c.Data && from < to) AppendFlat(c.Data + (from - c.From), c.Data + (to - c.From), AOut);
  };
  part(b - n, b);
  AOut += AOpen;
  AHitBegin = AOut.size();
  part(b, e);
  AHitEnd = AOut.size();
  if (AConceal) std::fill(AOut.begin() + std::ptrdiff_t(AHitBegin), AOut.end(), u'_');
  AOut += AClose;
  part(e, e + kLineContext);
}

TConcordance::TConcordance(std::unique_ptr<TCollocationList> AList) : FColList(std::move(AList)) {}

TConcordance::~TConcordance() = default;

void TConcordance::ClearList() {
  // Swapped out, so that a big concordance gives its memory back.
  std::vector<THit>().swap(FHits);
  std::vector<uint32_t>().swap(FShown);
  std::vector<uint32_t>().swap(FHitOfOrder);
  FReady = 0;
}

const TConcordance::THit& TConcordance::HitAt(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EError("List index out of bounds (" + std::to_string(AIndex) + ")");
  const size_t i = static_cast<size_t>(AIndex);
  return HitOfOrder(FShown.empty() ? i : FShown[i]);
}

int TConcordance::Order(int AIndex) const {
  HitAt(AIndex);
  return FShown.empty() ? AIndex : static_cast<int>(FShown[size_t(AIndex)]);
}

int TConcordance::FileOf(int32_t APosition) const {
  return static_cast<int>(std::upper_bound(FFileStarts.begin(), FFileStarts.end(), APosition) -
                          FFileStarts.begin()) -
         1;
}

TListItemData TConcordance::DataOf(int AIndex) const {
  const THit& h = HitAt(AIndex);
  TListItemData d;
  d.FirstIndex = h.First;
  d.LastIndex = h.Last;
  d.FileIndex = FileOf(h.First);
  d.BeginFilePos = h.Begin;
  d.EndFilePos = int64_t{h.Begin} + h.Length;
  d.Order = Order(AIndex);
  d.LineNo = h.LineNo;
  return d;
}

TConcordanceLine TConcordance::Line(int AIndex) const {
  TConcordanceLine line;
  line.Data = DataOf(AIndex);
  TFileTexts texts(false);
  size_t begin = 0, end = 0;
  AppendHitText(HitAt(AIndex), line.Data.FileIndex, texts, line.Text, {}, {}, false, begin, end);
  line.Data.BeginOfMatch = static_cast<int>(begin) + 1;
  line.Data.EndOfMatch = static_cast<int>(end);
  return line;
}

TConcordanceContext TConcordance::GetContext(int AIndex) const {
  const THit& h = HitAt(AIndex);
  TConcordanceContext c;
  TFileTexts texts(false);
  const int64_t b = h.Begin, e = b + h.Length;
  const int64_t n = std::min<int64_t>(b, kPaneContext);
  const TFileTexts::TChars t = texts.Read(FileOf(h.First), b - n, e + kPaneContext);
  auto part = [&](int64_t AFrom, int64_t ATo, std::u16string& AOut) {
    const int64_t from = std::max(AFrom, t.From), to = std::min(ATo, t.To);
    if (t.Data && from < to) AppendChars(t.Data + (from - t.From), t.Data + (to - t.From), AOut);
  };
  part(b - n, b, c.Before);
  part(b, e, c.Hit);
  part(e, e + kPaneContext, c.After);
  return c;
}

// ---- finding the lines ----

void TConcordance::TakeFileStarts() {
  FFileStarts.clear();
  if (!CorpusIndex) return;
  const TSeqIndex& seq = CorpusIndex->SeqIndex();
  for (int32_t f = 0; f < seq.FilesCount(); ++f) {
    int32_t start = 0, stop = 0;
    seq.GetFileRange(f, start, stop);
    FFileStarts.push_back(start);
  }
}

bool TConcordance::BuildWholeList(const TWorkProgress& AProgress) {
  ClearList();
  const int rows = FColList ? FColList->Count() : 0;
  if (rows > 0 && CorpusIndex) {
    try {
      if (!FindHits(AProgress)) {
        ClearList();
        return false;
      }
    } catch (...) {
      ClearList();
      throw;
    }
  }
  if (!SortList(AProgress)) {
    ClearList();
    return false;
  }
  return true;
}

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

void TConcordance::BuildList(int ColIndex) {
  if (!FColList || !CorpusIndex) return;
  const TCollocationList& list = *FColList;
  // A row ends at its first -1: rows of a full extract are shorter than the
  // list's span, and a -1 would match nothing.
  const TRowPattern row = PatternOf(list, ColIndex);
  const std::vector<int32_t>& words = row.Words;
  const int span = static_cast<int>(words.size());
  if (span == 0) return;

  TTextIndex& index = *CorpusIndex;
  TSeqIndex& seq = index.SeqIndex();
  const TIndexTokenTypes counted = CountedTypes();
  const bool tagBefore = TagBefore();
  for (int32_t f = 0; f < seq.FilesCount(); ++f) {
    int32_t start = 0, stop = 0;
    seq.GetFileRange(f, start, stop);
    int col = 0;
    int32_t first = start;
    int32_t i = start;
    while (i < stop) {
      const int32_t id = seq.GetTokenID(i);
      if (!counted.Contains(index.GetItem(id).TokenType())) {
        ++i;
        continue;
      }
      const int32_t w = words[static_cast<size_t>(col)];
      bool match = w == -2 || w == id;
      if (match && row.HasTags && w != -2) {
        try {
          match = FindPOSTagValue(i, f, tagBefore) == row.Tags[static_cast<size_t>(col)];
        } catch (const std::exception&) {
          match = false;
        }
      }
      if (match) {
        if (col == 0) first = i;
        if (++col == span) {
          AddListItem(first, f, i);
          col = 0;
        }
        ++i;
      } else if (col > 0) {
        col = 0;
        i = first + 1;
      } else {
        ++i;
      }
    }
  }
}

void TConcordance::AddListItem(int Index, int FileIndex, int ALastIndex) {
  if (!CorpusIndex) return;
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  if (FFileStarts.size() != size_t(seq.FilesCount())) TakeFileStarts();
  if (FileIndex < 0 || FileIndex >= seq.FilesCount() || Index > ALastIndex) return;
  int32_t start = 0, stop = 0;
  seq.GetFileRange(FileIndex, start, stop);
  if (Index < start || ALastIndex >= stop) return;
  // The hit's places and the one before them are read and checked.
  const int32_t from = std::max(Index - 1, start);
  std::vector<TSeqIndex::TEntry> entries(static_cast<size_t>(ALastIndex - from + 1));
  seq.ReadEntries(from, ALastIndex - from + 1, entries.data());
  CheckPlaces(entries.data(), from, ALastIndex - from + 1, FFileStarts);
  const TSeqIndex::TEntry& a = entries[size_t(Index - from)];
  const TSeqIndex::TEntry& z = entries.back();
  const int64_t end = int64_t{z.FilePos} + int64_t(TokenText(z.TokenID).size());
  FHits.push_back(
      THit{Index, ALastIndex, a.FilePos, static_cast<uint32_t>(end - a.FilePos), a.LineNo});
  FReady = static_cast<int>(FHits.size());
}

// ---- sorting ----

std::u16string TConcordance::SortKeyText(const TListItemData& AData,
                                         const TSortOptions& AKey) const {
  if (!CorpusIndex) return {};
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  if (AData.FileIndex < 0 || AData.FileIndex >= seq.FilesCount()) return {};
  int32_t start = 0, stop = 0;
  seq.GetFileRange(AData.FileIndex, start, stop);
  switch (AKey.Direction) {
    case soLeft: {
      const int64_t p = static_cast<int64_t>(AData.FirstIndex) - AKey.No;
      return p >= start && p < stop ? TokenTextAt(static_cast<int32_t>(p)) : std::u16string();
    }
    case soRight: {
      const int64_t p = static_cast<int64_t>(AData.LastIndex) + AKey.No;
      return p >= start && p < stop ? TokenTextAt(static_cast<int32_t>(p)) : std::u16string();
    }
    case soMatch: {
      std::u16string s;
      for (int32_t p = std::max(AData.FirstIndex, start); p <= AData.LastIndex && p < stop; ++p) {
        s += TokenTextAt(p);
        s += u' ';
      }
      return s;
    }
  }
  return {};
}

namespace {

int Sign(int AValue) { return AValue < 0 ? -1 : (AValue > 0 ? 1 : 0); }

// The token IDs at the positions asked for (-1: none, which gives -1), read
// in corpus order in blocks that reach over the positions lying near.
std::vector<int32_t> TokenIDsAt(const std::vector<int32_t>& APositions) {
  std::vector<int32_t> ids(APositions.size(), -1);
  std::vector<uint64_t> asked;
  asked.reserve(APositions.size());
  for (size_t i = 0; i < APositions.size(); ++i)
    if (APositions[i] >= 0) asked.push_back(uint64_t(uint32_t(APositions[i])) << 32 | i);
  if (!std::is_sorted(asked.begin(), asked.end())) std::sort(asked.begin(), asked.end());
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  std::vector<int32_t> block;
  for (size_t k = 0; k < asked.size();) {
    const int32_t from = int32_t(asked[k] >> 32);
    size_t j = k;
    while (j + 1 < asked.size() && int32_t(asked[j + 1] >> 32) - int32_t(asked[j] >> 32) <= 1024 &&
           int32_t(asked[j + 1] >> 32) - from < (1 << 18))
      ++j;
    const int32_t count = int32_t(asked[j] >> 32) - from + 1;
    block.resize(size_t(count));
    seq.ReadTokenIDs(from, count, block.data());
    for (; k <= j; ++k) ids[uint32_t(asked[k])] = block[size_t(int32_t(asked[k] >> 32) - from)];
  }
  return ids;
}

// Dense ranks of the items by a strict weak order: equal items share one,
// ranks from AFirst up.
template <class Less>
std::vector<uint32_t> DenseRanks(size_t ACount, Less&& ALess, uint32_t AFirst) {
  std::vector<uint32_t> byOrder(ACount);
  std::iota(byOrder.begin(), byOrder.end(), 0u);
  std::sort(byOrder.begin(), byOrder.end(), ALess);
  std::vector<uint32_t> rank(ACount);
  uint32_t r = AFirst;
  for (size_t k = 0; k < ACount; ++k) {
    if (k > 0 && ALess(byOrder[k - 1], byOrder[k])) ++r;
    rank[byOrder[k]] = r;
  }
  return rank;
}

}  // namespace

int TConcordance::CompareItems(int Index1, int Index2) const {
  const TListItemData a = DataOf(Index1);
  const TListItemData b = DataOf(Index2);
  if (Sorts.empty()) return a.Order < b.Order ? -1 : (a.Order > b.Order ? 1 : 0);
  for (const TSortOptions& key : Sorts) {
    const int r =
        platform::UpperCase(SortKeyText(a, key)).compare(platform::UpperCase(SortKeyText(b, key)));
    if (r != 0) return Sign(r);
  }
  return 0;
}

bool TConcordance::SortList(const TWorkProgress& AProgress) {
  const size_t n = FHits.size();
  if (Sorts.empty()) {
    if (AProgress && !AProgress(1, 1)) return false;
    std::vector<uint32_t>().swap(FShown);
    return true;
  }
  const int64_t steps = int64_t(Sorts.size()) + 2;
  if (AProgress && !AProgress(0, steps)) return false;

  // Each key of each line (by its Order) becomes a rank: lines whose
  // upper-cased key texts are equal share one, and ranks order as the texts
  // do, the empty text first. Tokens are ranked once by their upper-cased
  // texts; a key of one token takes that token's rank.
  const int32_t words = CorpusIndex ? CorpusIndex->Count() : 0;
  // The position range of each file in the index as it is now; empty for a
  // file that is gone.
  std::vector<std::pair<int32_t, int32_t>> ranges(FFileStarts.size(), {0, 0});
  if (CorpusIndex) {
    TSeqIndex& seq = CorpusIndex->SeqIndex();
    for (size_t f = 0; f < ranges.size() && f < size_t(seq.FilesCount()); ++f)
      seq.GetFileRange(int32_t(f), ranges[f].first, ranges[f].second);
  }
  const int32_t positions = CorpusIndex ? CorpusIndex->SeqIndex().Count() : 0;
  auto rangeOf = [&](const THit& AHit) {
    const int f = FileOf(AHit.First);
    return f >= 0 && size_t(f) < ranges.size() ? ranges[size_t(f)] : std::pair{0, 0};
  };

  // The positions of every key's tokens, read in one go: one per line for
  // a word beside the hit, the hit's own for the search term.
  std::vector<int32_t> asked;
  std::vector<size_t> keyStart;
  std::vector<std::vector<uint32_t>> hitStart(Sorts.size());
  for (size_t k = 0; k < Sorts.size(); ++k) {
    const TSortOptions& key = Sorts[k];
    keyStart.push_back(asked.size());
    if (key.Direction == soMatch) {
      std::vector<uint32_t>& starts = hitStart[k];
      starts.reserve(n + 1);
      for (size_t o = 0; o < n; ++o) {
        const THit& h = HitOfOrder(o);
        starts.push_back(uint32_t(asked.size() - keyStart[k]));
        const auto [start, stop] = rangeOf(h);
        for (int64_t p = std::max(h.First, start); p <= h.Last && p < stop; ++p)
          asked.push_back(p < positions ? int32_t(p) : -1);
      }
      starts.push_back(uint32_t(asked.size() - keyStart[k]));
    } else {
      for (size_t o = 0; o < n; ++o) {
        const THit& h = HitOfOrder(o);
        const auto [start, stop] = rangeOf(h);
        const int64_t p =
            key.Direction == soLeft ? int64_t{h.First} - key.No : int64_t{h.Last} + key.No;
        asked.push_back(p >= start && p < stop && p < positions ? int32_t(p) : -1);
      }
    }
  }
  keyStart.push_back(asked.size());
  const std::vector<int32_t> ids =
      CorpusIndex ? TokenIDsAt(asked) : std::vector<int32_t>(asked.size(), -1);
  std::vector<int32_t>().swap(asked);
  if (AProgress && !AProgress(1, steps)) return false;

  // The ranks of the tokens that occur, 0 for the empty text (and no token).
  std::vector<uint32_t> tokenRank(size_t(words), 0);
  std::vector<std::u16string> upper;
  std::vector<int32_t> used;
  {
    std::vector<uint8_t> seen(size_t(words), 0);
    for (const int32_t id : ids)
      if (id >= 0 && id < words && !seen[size_t(id)]) {
        seen[size_t(id)] = 1;
        used.push_back(id);
      }
    upper.reserve(used.size());
    for (const int32_t id : used) upper.push_back(platform::UpperCase(TokenText(id)));
    const std::vector<uint32_t> r = DenseRanks(
        used.size(), [&](uint32_t x, uint32_t y) { return upper[x] < upper[y]; }, 1);
    for (size_t u = 0; u < used.size(); ++u)
      tokenRank[size_t(used[u])] = upper[u].empty() ? 0 : r[u];
  }
  auto rankOf = [&](int32_t AID) { return AID >= 0 && AID < words ? tokenRank[size_t(AID)] : 0u; };

  std::vector<std::vector<uint32_t>> ranks(Sorts.size());
  for (size_t k = 0; k < Sorts.size(); ++k) {
    const int32_t* keyIDs = ids.data() + keyStart[k];
    std::vector<uint32_t>& rank = ranks[k];
    if (Sorts[k].Direction != soMatch) {
      rank.resize(n);
      for (size_t i = 0; i < n; ++i) rank[i] = rankOf(keyIDs[i]);
      continue;
    }
    // The search term: its tokens' texts, each followed by a space. A
    // sequence of token ranks orders as that text does unless a token holds
    // a character that sorts before the space (or is one); then the texts
    // themselves are compared.
    const std::vector<uint32_t>& starts = hitStart[k];
    bool single = true;
    for (size_t i = 0; i < n && single; ++i) single = starts[i + 1] - starts[i] == 1;
    bool plain = true;
    for (const std::u16string& u : upper)
      for (const char16_t c : u) plain = plain && c > u' ';
    if (single) {
      rank.resize(n);
      for (size_t i = 0; i < n; ++i) rank[i] = rankOf(keyIDs[starts[i]]);
    } else if (plain) {
      rank = DenseRanks(
          n,
          [&](uint32_t x, uint32_t y) {
            return std::lexicographical_compare(
                keyIDs + starts[x], keyIDs + starts[x + 1], keyIDs + starts[y],
                keyIDs + starts[y + 1],
                [&](int32_t a, int32_t b) { return rankOf(a) < rankOf(b); });
          },
          0);
    } else {
      std::vector<std::u16string> texts(n);
      for (size_t i = 0; i < n; ++i)
        for (uint32_t t = starts[i]; t < starts[i + 1]; ++t) {
          texts[i] += platform::UpperCase(TokenText(keyIDs[t]));
          texts[i] += u' ';
        }
      rank = DenseRanks(
          n, [&](uint32_t x, uint32_t y) { return texts[x] < texts[y]; }, 0);
    }
  }
  if (AProgress && !AProgress(2, steps)) return false;

  // Stable sorts by the keys from the last to the first, each by counting:
  // lines with equal keys keep the order they had before.
  std::vector<uint32_t> order(FShown);
  if (order.size() != n) {
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
  }
  std::vector<uint32_t> sorted(n);
  for (size_t k = Sorts.size(); k-- > 0;) {
    const std::vector<uint32_t>& rank = ranks[k];
    const uint32_t top = n ? *std::max_element(rank.begin(), rank.end()) : 0;
    std::vector<uint32_t> at(size_t(top) + 2, 0);
    for (const uint32_t r : rank) ++at[size_t(r) + 1];
    for (size_t r = 1; r < at.size(); ++r) at[r] += at[r - 1];
    for (const uint32_t i : order) sorted[at[rank[i]]++] = i;
    order.swap(sorted);
    if (AProgress && !AProgress(int64_t(Sorts.size() - k) + 2, steps)) return false;
  }
  bool found = true;
  for (size_t i = 0; i < n && found; ++i) found = order[i] == i;
  if (found)
    std::vector<uint32_t>().swap(FShown);
  else
    FShown.swap(order);
  return true;
}

// ---- export ----

int TConcordance::ExportCount(const TExportOptions& AOptions) const {
  return AOptions.MaxLines <= 0 ? Count() : std::min(AOptions.MaxLines, Count());
}

void TConcordance::AppendExportLine(int AIndex, const TExportOptions& AOptions, TFileTexts& ATexts,
                                    std::u16string& ALine) const {
  const THit& h = HitAt(AIndex);
  ALine.clear();
  if (AOptions.LineNumbers) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, h.LineNo).ptr;
    ALine += u"Line ";
    ALine.append(digits, end);
    ALine += u": ";
  }
  size_t begin = 0, end = 0;
  AppendHitText(h, FileOf(h.First), ATexts, ALine, u"[[", u"]]", AOptions.ConcealHits, begin, end);
}

void TConcordance::FetchAhead(int AIndex, int ACount, TFileTexts& ATexts) const {
  // The line's Order, its hit and its text lie anywhere in memory once the
  // lines are sorted: each is asked for a few lines before it is needed, the
  // next from the one before, so that their delays overlap.
  constexpr int kStep = 16;
  auto orderAt = [&](int i) { return FShown.empty() ? size_t(i) : size_t(FShown[size_t(i)]); };
  if (AIndex + 3 * kStep < ACount && !FHitOfOrder.empty())
    __builtin_prefetch(&FHitOfOrder[orderAt(AIndex + 3 * kStep)]);
  if (AIndex + 2 * kStep < ACount) __builtin_prefetch(&HitOfOrder(orderAt(AIndex + 2 * kStep)));
  if (AIndex + kStep < ACount) {
    const THit& h = HitOfOrder(orderAt(AIndex + kStep));
    ATexts.Prefetch(FileOf(h.First), int64_t{h.Begin} - kLineContext,
                    int64_t{h.Begin} + h.Length + kLineContext);
  }
}

void TConcordance::AppendExportText(const TExportOptions& AOptions,
                                    std::vector<std::u16string>& St) const {
  AppendExportText(AOptions, 0, ExportCount(AOptions), St);
}

void TConcordance::AppendExportText(const TExportOptions& AOptions, int AFrom, int ATo,
                                    std::vector<std::u16string>& St) const {
  TFileTexts texts(true);
  const int n = std::min(ATo, ExportCount(AOptions));
  std::u16string line;
  for (int i = std::max(AFrom, 0); i < n; ++i) {
    if (AOptions.ShowFileNames)
      St.push_back(platform::Utf8ToUtf16(ChosenCorpusFileName(FileOf(HitAt(i).First))));
    FetchAhead(i, n, texts);
    AppendExportLine(i, AOptions, texts, line);
    St.push_back(line);
  }
}

namespace {

[[noreturn]] void RaiseCannotCreate(const std::string& AFileName, int AError) {
  throw EError("Cannot create file \"" + AFileName + "\". " + std::strerror(AError));
}

}  // namespace

bool TConcordance::SaveExportText(const std::string& AFileName, const TExportOptions& AOptions,
                                  const TWorkProgress& AProgress) const {
  platform::TTextFileWriter out;
  if (!out.Open(AFileName)) RaiseCannotCreate(AFileName, out.Error());
  const int n = ExportCount(AOptions);
  TFileTexts texts(true);
  // The names of the files as the lines need them, each made once.
  std::vector<std::u16string> names;
  std::u16string line;
  for (int i = 0; i < n; ++i) {
    if (AOptions.ShowFileNames) {
      const int f = FileOf(HitAt(i).First);
      if (f >= 0 && names.size() <= size_t(f)) names.resize(size_t(f) + 1);
      if (f >= 0 && names[size_t(f)].empty())
        names[size_t(f)] = platform::Utf8ToUtf16(ChosenCorpusFileName(f));
      if (!out.WriteLine(f >= 0 ? std::u16string_view(names[size_t(f)]) : std::u16string_view()))
        RaiseCannotCreate(AFileName, out.Error());
    }
    FetchAhead(i, n, texts);
    AppendExportLine(i, AOptions, texts, line);
    if (!out.WriteLine(line)) RaiseCannotCreate(AFileName, out.Error());
    if (AProgress && (i & 0xFFF) == 0xFFF && !AProgress(i + 1, n)) return false;
  }
  if (AProgress && !AProgress(n, n)) return false;
  if (!out.Commit()) RaiseCannotCreate(AFileName, out.Error());
  return true;
}

void SaveStringsToFile(const std::string& AFileName, const std::vector<std::u16string>& AStrings) {
  std::u16string text;
  for (const std::u16string& s : AStrings) {
    text += s;
    text += u"\r\n";
  }
  if (!platform::WriteFileAtomically(AFileName, platform::EncodeLocale(text))) {
    const int err = errno;
    throw EError("Cannot create file \"" + AFileName + "\". " + std::strerror(err));
  }
}

// ---- printing ----

namespace {

int RoundInt(double AValue) { return static_cast<int>(std::lround(AValue)); }

}  // namespace

int PrintString(TPrintCanvas& APrinter, const std::vector<std::u16string>& AStrings,
                const TFont* aFont, bool AAbort, float ALeftMargin, float ARightMargin,
                float ATopMargin, float ABottomMargin, float ALinesPerInch) {
  if (!aFont) throw EError("PrintString: requires a valid aFont parameter!");
  APrinter.BeginDoc();
  int pages = 1;
  try {
    const int dpiX = APrinter.LogPixelsX(), dpiY = APrinter.LogPixelsY();
    const int offX = APrinter.PhysicalOffsetX(), offY = APrinter.PhysicalOffsetY();
    int left = std::max(RoundInt(dpiX * double(ALeftMargin)), offX);
    int top = std::max(RoundInt(dpiY * double(ATopMargin)), offY);
    int right = std::min(APrinter.PhysicalWidth() - RoundInt(dpiX * double(ARightMargin)),
                         APrinter.PageWidth() + offX);
    int bottom = std::min(APrinter.PhysicalHeight() - RoundInt(dpiY * double(ABottomMargin)),
                          APrinter.PageHeight() + offY);
    const char* const tooLarge =
        "PrintString: the supplied margins are too large, thereis no area to print left on the "
        "page.";
    if (left >= right || top >= bottom) throw EPrinter(tooLarge);
    left -= offX;
    right -= offX;
    top -= offY;
    bottom -= offY;
    // Lines go down by a fixed pitch whatever the font; at least one pixel, so
    // that the loop always moves.
    const int pitch = std::max(1, ALinesPerInch > 0 ? RoundInt(dpiY / double(ALinesPerInch)) : 1);
    APrinter.SetFont(*aFont);
    const int h = APrinter.TextHeight(u"\u0414y");
    // Without room for one line every page would stay empty, for ever.
    if (!AStrings.empty() && top > bottom - h) throw EPrinter(tooLarge);
    size_t next = 0;
    while (next < AStrings.size()) {
      int y = top;
      while (next < AStrings.size() && y <= bottom - h) {
        APrinter.TextOut(left, y, AStrings[next++]);
        y += pitch;
      }
      if (next < AStrings.size()) {
        ++pages;
        APrinter.NewPage();
      }
    }
  } catch (...) {
    if (AAbort)
      APrinter.Abort();
    else
      APrinter.EndDoc();
    throw;
  }
  if (AAbort)
    APrinter.Abort();
  else
    APrinter.EndDoc();
  return pages;
}

}  // namespace tessary
