#include "concordance/Concordance.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "colloc/PatternSearch.h"
#include "index/TextIndex.h"
#include "platform/File.h"
#include "platform/Locale.h"
#include "platform/TextFileWriter.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "textio/BufferedReader.h"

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

// The reader of a file that is still loaded, ready to read: the tag settings
// of now, no tag state carried over. Null when the file is gone.
TBufStream* ReaderOf(int AFileIndex) {
  if (AFileIndex < 0 || static_cast<size_t>(AFileIndex) >= BufStreams.size()) return nullptr;
  TBufStream* reader = BufStreams[static_cast<size_t>(AFileIndex)].get();
  if (!reader) return nullptr;
  ApplyTagSettings(*reader);
  reader->ResetState();
  return reader;
}

// The characters AFrom to AFrom + ACount - 1 that the text has. Carriage
// returns go when ADropCR is set (they still count); a U+0000 always goes,
// since it ends a text everywhere else in the program.
std::u16string ReadChars(TBufStream& AReader, int64_t AFrom, int64_t ACount, bool ADropCR) {
  std::u16string s;
  const int64_t stop = std::min(AFrom + ACount, AReader.BStreamSize());
  if (AFrom < 0 || AFrom >= stop) return s;
  AReader.SetPosition(AFrom);
  s.reserve(static_cast<size_t>(stop - AFrom));
  for (int64_t p = AFrom; p < stop; ++p) {
    const char16_t c = AReader.GetChar();
    if (c == 0 || (ADropCR && c == u'\r')) continue;
    s.push_back(c);
  }
  return s;
}

// ReadChars with carriage returns dropped, then FlattenLineBreaks, appended
// to AOut without a string of its own in between. The part starts at the end
// of AOut as it is.
void AppendFlat(TBufStream& AReader, int64_t AFrom, int64_t ACount, std::u16string& AOut) {
  const int64_t stop = std::min(AFrom + ACount, AReader.BStreamSize());
  if (AFrom < 0 || AFrom >= stop) return;
  const size_t start = AOut.size();
  AReader.SetPosition(AFrom);
  for (int64_t p = AFrom; p < stop; ++p) {
    char16_t c = AReader.GetChar();
    if (c == 0 || c == u'\r') continue;
    if (c == u'\n') {
      if (AOut.size() > start && AOut.back() == u' ') continue;
      c = u' ';
    }
    AOut.push_back(c);
  }
}

TIndexTokenTypes CountedTypes() {
  return Config && Config->Skip_Normal_Tags ? TIndexTokenTypes{ttWord}
                                            : TIndexTokenTypes{ttWord, ttTagStart, ttTag};
}

bool TagBefore() { return Config && Config->WordTag == wtOutside && Config->wTagBefore; }

// The text of the token at a position, empty for a position the index does
// not have.
std::u16string TokenTextAt(int32_t APos) {
  if (!CorpusIndex) return {};
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  if (APos < 0 || APos >= seq.Count()) return {};
  const int32_t id = seq.GetTokenID(APos);
  if (id < 0 || id >= CorpusIndex->Count()) return {};
  return CorpusIndex->GetItem(id).Token();
}

}  // namespace

TConcordance::TConcordance(std::unique_ptr<TCollocationList> AList) : FColList(std::move(AList)) {}

const TConcordanceLine& TConcordance::Line(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FLines[static_cast<size_t>(AIndex)];
}

namespace {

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
      int32_t next = Child(node, w);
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
    FNodes[static_cast<size_t>(node)].Rows.push_back(ARow);
  }

  // The node after a word (an ID of the index) or the gap; kNone without one.
  int32_t Child(int32_t ANode, int32_t AWord) const {
    if (AWord == -2) return FNodes[static_cast<size_t>(ANode)].Gap;
    if (ANode == 0) return FRootChild[static_cast<size_t>(AWord)];
    const auto it = FChildren.find(Key(ANode, AWord));
    return it == FChildren.end() ? kNone : it->second;
  }
  int32_t Gap(int32_t ANode) const { return FNodes[static_cast<size_t>(ANode)].Gap; }
  bool HasChildren(int32_t ANode) const { return FNodes[static_cast<size_t>(ANode)].HasChildren; }
  const std::vector<int>& Rows(int32_t ANode) const { return FNodes[static_cast<size_t>(ANode)].Rows; }

  // Marks the nodes that lead on, once every row is in.
  void Finish() {
    for (auto& [key, child] : FChildren) FNodes[static_cast<size_t>(key >> 32)].HasChildren = true;
    for (TNode& n : FNodes)
      if (n.Gap != kNone) n.HasChildren = true;
    for (const int32_t c : FRootChild)
      if (c != kNone) FNodes[0].HasChildren = true;
  }

 private:
  struct TNode {
    int32_t Gap = kNone;
    bool HasChildren = false;
    std::vector<int> Rows;
  };
  static uint64_t Key(int32_t ANode, int32_t AWord) {
    return (uint64_t(uint32_t(ANode)) << 32) | uint32_t(AWord);
  }

  std::vector<TNode> FNodes;
  std::vector<int32_t> FRootChild;  // the root's children by word ID
  std::unordered_map<uint64_t, int32_t> FChildren;
};

// One occurrence of a row: its file and its first and last matched position.
struct THit {
  int32_t File;
  int32_t First;
  int32_t Last;
};

}  // namespace

bool TConcordance::BuildWholeList(const TWorkProgress& AProgress) {
  ClearList();
  const int rows = FColList ? FColList->Count() : 0;
  if (rows == 0 || !CorpusIndex) return SortList(AProgress);
  const TCollocationList& list = *FColList;
  TTextIndex& index = *CorpusIndex;
  TSeqIndex& seq = index.SeqIndex();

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

  // The token IDs are read in blocks in corpus order; the few looks past the
  // end of a block go to the sequence itself.
  constexpr int32_t kBlock = 1 << 16;
  std::vector<int32_t> block(static_cast<size_t>(kBlock));
  int32_t blockStart = 0, blockLen = 0;
  auto idAt = [&](int32_t APos) {
    const int64_t off = int64_t{APos} - blockStart;
    return off >= 0 && off < blockLen ? block[static_cast<size_t>(off)] : seq.GetTokenID(APos);
  };

  // The occurrences of all rows in the order found (file and position
  // order), each with its row; each row's last one, so that its occurrences
  // never overlap.
  struct TFound {
    THit Hit;
    int Row;
  };
  std::vector<TFound> found;
  std::vector<THit> lastHit(static_cast<size_t>(rows), THit{-1, -1, -1});

  // Positions of the counted tokens matched so far from the place under test.
  std::vector<int32_t> places;
  std::vector<int32_t> placeIDs;
  int32_t fileNo = 0, fileStop = 0;

  auto rowMatches = [&](const TRowPattern& P) {
    if (!P.HasTags) return true;
    for (size_t c = 0; c < P.Words.size(); ++c) {
      if (P.Words[c] == -2) continue;
      try {
        if (FindPOSTagValue(places[c], fileNo, tagBefore) != P.Tags[c]) return false;
      } catch (const std::exception&) {
        return false;
      }
    }
    return true;
  };
  // Goes on from ANode with the counted token after the last place.
  std::function<void(int32_t)> walk = [&](int32_t ANode) {
    for (const int row : tree.Rows(ANode)) {
      const TRowPattern& p = patterns[static_cast<size_t>(row)];
      THit& last = lastHit[static_cast<size_t>(row)];
      if (last.File == fileNo && places.front() <= last.Last) continue;
      if (!rowMatches(p)) continue;
      last = THit{fileNo, places.front(), places.back()};
      found.push_back(TFound{last, row});
    }
    if (!tree.HasChildren(ANode)) return;
    int32_t q = places.back() + 1;
    while (q < fileStop && !isCounted(idAt(q))) ++q;
    if (q >= fileStop) return;
    const int32_t id = idAt(q);
    for (const int32_t next : {tree.Child(ANode, id), tree.Gap(ANode)}) {
      if (next == TRowTree::kNone) continue;
      places.push_back(q);
      walk(next);
      places.pop_back();
    }
  };

  const int64_t total = seq.Count();
  int64_t done = 0;

  for (fileNo = 0; fileNo < seq.FilesCount(); ++fileNo) {
    int32_t start = 0;
    seq.GetFileRange(fileNo, start, fileStop);
    for (int32_t from = start; from < fileStop; from += kBlock) {
      blockStart = from;
      blockLen = std::min(kBlock, fileStop - from);
      seq.ReadTokenIDs(blockStart, blockLen, block.data());
      for (int32_t i = 0; i < blockLen; ++i) {
        const int32_t id = block[static_cast<size_t>(i)];
        if (!isCounted(id)) continue;
        for (const int32_t node : {tree.Child(0, id), tree.Gap(0)}) {
          if (node == TRowTree::kNone) continue;
          places.assign(1, from + i);
          walk(node);
        }
      }
      done += blockLen;
      if (AProgress && !AProgress(done, 2 * total)) return false;
    }
  }

  // The lines go in row order, then file and position order: the order in
  // which a scan row by row finds them. A row's occurrences were found in
  // that order, so counting them per row gives every line its place. Their
  // texts are read in the order found, so that each file is read from front
  // to back.
  const size_t count = found.size();
  std::vector<size_t> place(static_cast<size_t>(rows) + 1, 0);
  for (const TFound& f : found) ++place[static_cast<size_t>(f.Row) + 1];
  for (size_t r = 1; r < place.size(); ++r) place[r] += place[r - 1];
  FLines.resize(count);
  // Reading characters does not depend on the reader's tag state, so one
  // preparation of a file's reader serves all its lines.
  TBufStream* reader = nullptr;
  int32_t readerFile = -1;
  for (size_t k = 0; k < count; ++k) {
    const THit& hit = found[k].Hit;
    if (hit.File != readerFile) {
      readerFile = hit.File;
      reader = ReaderOf(readerFile);
    }
    const size_t order = place[static_cast<size_t>(found[k].Row)]++;
    FLines[order] = MakeLine(hit.First, hit.File, hit.Last, reader);
    FLines[order].Data.Order = static_cast<int>(order);
    if (AProgress && (k & 0x3FFF) == 0x3FFF &&
        !AProgress(total + total * int64_t(k) / int64_t(count), 2 * total)) {
      ClearList();
      return false;
    }
  }
  if (!SortList(AProgress)) {
    ClearList();
    return false;
  }
  return true;
}

void TConcordance::BuildList(int ColIndex) {
  if (!FColList || !CorpusIndex) return;
  const TCollocationList& list = *FColList;
  // A row ends at its first -1: rows of a full extract are shorter than the
  // list's span, and a -1 would match nothing.
  std::vector<int32_t> words, tags;
  // Whether tags take part is the row's own matter: a row without tags in a
  // list whose other rows have them matches by its words.
  const bool hasTags = list.TagsExists(ColIndex);
  for (int c = 0; c < list.Span(); ++c) {
    const int32_t w = list.GetWord(c, ColIndex);
    if (w == -1) break;
    words.push_back(w);
    tags.push_back(hasTags ? list.GetTag(c, ColIndex) : -1);
  }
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
      if (match && hasTags && w != -2) {
        try {
          match = FindPOSTagValue(i, f, tagBefore) == tags[static_cast<size_t>(col)];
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

TConcordanceLine TConcordance::MakeLine(int Index, int FileIndex, int ALastIndex,
                                        TBufStream* AReader) const {
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  TConcordanceLine line;
  TListItemData& d = line.Data;
  d.FirstIndex = Index;
  d.LastIndex = ALastIndex;
  d.FileIndex = FileIndex;
  d.BeginFilePos = seq.GetFilePos(Index);
  d.LineNo = seq.GetLineNo(Index);
  d.EndFilePos =
      seq.GetFilePos(ALastIndex) +
      static_cast<int64_t>(CorpusIndex->GetItem(seq.GetTokenID(ALastIndex)).Token().size());
  const int64_t b = d.BeginFilePos, e = d.EndFilePos;

  // The three parts are flattened one after the other straight into the
  // line: a line feed after the end of one part counts as at the start of the
  // next, as when each part is flattened on its own.
  std::u16string& text = line.Text;
  size_t leftSize = 0, hitEnd = 0;
  if (TBufStream* reader = AReader) {
    const int64_t n = std::min<int64_t>(b, kLineContext);
    text.reserve(static_cast<size_t>(n + (e - b) + kLineContext));
    AppendFlat(*reader, b - n, n, text);
    leftSize = text.size();
    AppendFlat(*reader, b, e - b, text);
    hitEnd = text.size();
    AppendFlat(*reader, e, kLineContext, text);
  }
  d.BeginOfMatch = static_cast<int>(leftSize) + 1;
  d.EndOfMatch = static_cast<int>(hitEnd);
  return line;
}

void TConcordance::AddListItem(int Index, int FileIndex, int ALastIndex) {
  if (!CorpusIndex) return;
  TConcordanceLine line = MakeLine(Index, FileIndex, ALastIndex, ReaderOf(FileIndex));
  line.Data.Order = Count();
  FLines.push_back(std::move(line));
}

TConcordanceContext TConcordance::GetContext(int AIndex) const {
  const TListItemData& d = Line(AIndex).Data;
  TConcordanceContext c;
  TBufStream* reader = ReaderOf(d.FileIndex);
  if (!reader) return c;
  const int64_t b = d.BeginFilePos, e = d.EndFilePos;
  const int64_t n = std::min<int64_t>(b, kPaneContext);
  c.Before = ReadChars(*reader, b - n, n, false);
  c.Hit = ReadChars(*reader, b, e - b, false);
  c.After = ReadChars(*reader, e, kPaneContext, false);
  return c;
}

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

}  // namespace

int TConcordance::CompareItems(int Index1, int Index2) const {
  const TListItemData& a = Line(Index1).Data;
  const TListItemData& b = Line(Index2).Data;
  if (Sorts.empty()) return a.Order < b.Order ? -1 : (a.Order > b.Order ? 1 : 0);
  for (const TSortOptions& key : Sorts) {
    const int r =
        platform::UpperCase(SortKeyText(a, key)).compare(platform::UpperCase(SortKeyText(b, key)));
    if (r != 0) return Sign(r);
  }
  return 0;
}

bool TConcordance::SortList(const TWorkProgress& AProgress) {
  const size_t n = FLines.size();
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  if (Sorts.empty()) {
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      return FLines[x].Data.Order < FLines[y].Data.Order;
    });
  } else {
    // Each key of each line becomes a rank: lines whose upper-cased key texts
    // are equal share one, and ranks order as the texts do. The tokens are
    // read in corpus order, and a token's text is upper-cased once, whatever
    // the number of lines it stands in.
    const int32_t words = CorpusIndex ? CorpusIndex->Count() : 0;
    std::vector<std::u16string> upper(static_cast<size_t>(words));
    std::vector<uint8_t> known(static_cast<size_t>(words), 0);
    auto upperOf = [&](int32_t AID) -> const std::u16string& {
      static const std::u16string kEmpty;
      if (AID < 0 || AID >= words) return kEmpty;
      if (!known[static_cast<size_t>(AID)]) {
        upper[static_cast<size_t>(AID)] = platform::UpperCase(CorpusIndex->GetItem(AID).Token());
        known[static_cast<size_t>(AID)] = 1;
      }
      return upper[static_cast<size_t>(AID)];
    };
    // The token ID at each position a key needs, -1 where the key is empty.
    auto readIDs = [&](const std::vector<int64_t>& APositions) {
      std::vector<int32_t> ids(APositions.size(), -1);
      std::vector<uint32_t> byPos;
      for (size_t i = 0; i < APositions.size(); ++i)
        if (APositions[i] >= 0) byPos.push_back(static_cast<uint32_t>(i));
      std::sort(byPos.begin(), byPos.end(),
                [&](uint32_t x, uint32_t y) { return APositions[x] < APositions[y]; });
      TSeqIndex& seq = CorpusIndex->SeqIndex();
      for (const uint32_t i : byPos) ids[i] = seq.GetTokenID(static_cast<int32_t>(APositions[i]));
      return ids;
    };
    // The position range [start, stop) of each line's file; empty for a
    // file that is gone.
    std::vector<std::pair<int32_t, int32_t>> ranges(n, {0, 0});
    if (CorpusIndex) {
      TSeqIndex& seq = CorpusIndex->SeqIndex();
      for (size_t i = 0; i < n; ++i) {
        const int f = FLines[i].Data.FileIndex;
        if (f >= 0 && f < seq.FilesCount()) seq.GetFileRange(f, ranges[i].first, ranges[i].second);
      }
    }
    // Ranks of texts given as one per line: sorted once, equal ones sharing.
    auto ranksOf = [&](const std::vector<std::u16string>& ATexts) {
      std::vector<uint32_t> byText(ATexts.size());
      std::iota(byText.begin(), byText.end(), 0u);
      std::sort(byText.begin(), byText.end(),
                [&](uint32_t x, uint32_t y) { return ATexts[x] < ATexts[y]; });
      std::vector<uint32_t> rank(ATexts.size());
      uint32_t r = 0;
      for (size_t k = 0; k < byText.size(); ++k) {
        if (k > 0 && ATexts[byText[k]] != ATexts[byText[k - 1]]) ++r;
        rank[byText[k]] = r;
      }
      return rank;
    };

    size_t ranksDone = 0;
    // Each key is a step of n lines, and the final sort one more.
    const int64_t steps = (int64_t(Sorts.size()) + 1) * int64_t(n);
    auto going = [&](size_t ALine) {
      return !AProgress || (ALine & 0x3FFF) != 0 ||
             AProgress(int64_t(ranksDone) * int64_t(n) + int64_t(ALine), steps);
    };
    std::vector<std::vector<uint32_t>> ranks;
    for (const TSortOptions& key : Sorts) {
      ranksDone = ranks.size();
      if (!going(0)) return false;
      if (!CorpusIndex) {
        ranks.emplace_back(n, 0u);
        continue;
      }
      if (key.Direction == soMatch) {
        // The hit's tokens, each followed by a space.
        std::vector<int64_t> positions;
        std::vector<size_t> firstOf(n + 1, 0);
        for (size_t i = 0; i < n; ++i) {
          const TListItemData& d = FLines[i].Data;
          firstOf[i] = positions.size();
          for (int64_t p = std::max<int64_t>(d.FirstIndex, ranges[i].first);
               p <= d.LastIndex && p < ranges[i].second; ++p)
            positions.push_back(p < CorpusIndex->SeqIndex().Count() ? p : -1);
        }
        firstOf[n] = positions.size();
        const std::vector<int32_t> ids = readIDs(positions);
        std::vector<std::u16string> texts(n);
        for (size_t i = 0; i < n; ++i) {
          for (size_t k = firstOf[i]; k < firstOf[i + 1]; ++k) {
            texts[i] += upperOf(ids[k]);
            texts[i] += u' ';
          }
          if (!going(i)) return false;
        }
        ranks.push_back(ranksOf(texts));
        continue;
      }
      // One token on one side, or none.
      std::vector<int64_t> positions(n, -1);
      for (size_t i = 0; i < n; ++i) {
        const TListItemData& d = FLines[i].Data;
        const int64_t p = key.Direction == soLeft ? int64_t{d.FirstIndex} - key.No
                                                  : int64_t{d.LastIndex} + key.No;
        if (p >= ranges[i].first && p < ranges[i].second && p < CorpusIndex->SeqIndex().Count())
          positions[i] = p;
      }
      const std::vector<int32_t> ids = readIDs(positions);
      // Ranks of the distinct tokens by their upper-cased texts; no token
      // stands for the empty text.
      for (const int32_t id : ids) upperOf(id);
      std::vector<int32_t> all;
      for (int32_t id = 0; id < words; ++id)
        if (known[static_cast<size_t>(id)]) all.push_back(id);
      std::sort(all.begin(), all.end(),
                [&](int32_t x, int32_t y) { return upperOf(x) < upperOf(y); });
      std::unordered_map<int32_t, uint32_t> idRank;
      uint32_t r = 1;  // 0: the empty text
      for (size_t k = 0; k < all.size(); ++k) {
        if (k > 0 && upperOf(all[k]) != upperOf(all[k - 1])) ++r;
        idRank[all[k]] = upperOf(all[k]).empty() ? 0 : r;
      }
      std::vector<uint32_t> rank(n, 0);
      for (size_t i = 0; i < n; ++i) {
        if (ids[i] >= 0 && ids[i] < words) rank[i] = idRank[ids[i]];
        if (!going(i)) return false;
      }
      ranks.push_back(std::move(rank));
    }
    ranksDone = ranks.size();
    if (!going(0)) return false;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      for (const auto& rank : ranks)
        if (rank[x] != rank[y]) return rank[x] < rank[y];
      return false;
    });
  }
  if (AProgress && !AProgress(1, 1)) return false;
  if (std::is_sorted(order.begin(), order.end())) return true;
  std::vector<TConcordanceLine> sorted;
  sorted.reserve(n);
  for (const uint32_t i : order) sorted.push_back(std::move(FLines[i]));
  FLines = std::move(sorted);
  return true;
}

int TConcordance::ExportCount(const TExportOptions& AOptions) const {
  return AOptions.MaxLines <= 0 ? Count() : std::min(AOptions.MaxLines, Count());
}

void TConcordance::AppendExportText(const TExportOptions& AOptions,
                                    std::vector<std::u16string>& St) const {
  AppendExportText(AOptions, 0, ExportCount(AOptions), St);
}

void TConcordance::AppendExportText(const TExportOptions& AOptions, int AFrom, int ATo,
                                    std::vector<std::u16string>& St) const {
  const int n = std::min(ATo, ExportCount(AOptions));
  for (int i = std::max(AFrom, 0); i < n; ++i) {
    const TConcordanceLine& line = FLines[static_cast<size_t>(i)];
    const TListItemData& d = line.Data;
    if (AOptions.ShowFileNames)
      St.push_back(platform::Utf8ToUtf16(ChosenCorpusFileName(d.FileIndex)));
    std::u16string s = line.Text;
    const size_t begin = static_cast<size_t>(std::clamp(d.BeginOfMatch - 1, 0, int(s.size())));
    const size_t end = static_cast<size_t>(std::clamp(d.EndOfMatch, int(begin), int(s.size())));
    if (AOptions.ConcealHits) std::fill(s.begin() + begin, s.begin() + end, u'_');
    s.insert(end, u"]]");
    s.insert(begin, u"[[");
    if (AOptions.LineNumbers)
      s = u"Line " + platform::Utf8ToUtf16(std::to_string(d.LineNo)) + u": " + s;
    St.push_back(std::move(s));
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
  constexpr int kPiece = 4096;
  std::vector<std::u16string> piece;
  for (int from = 0; from < n; from += kPiece) {
    piece.clear();
    AppendExportText(AOptions, from, std::min(n, from + kPiece), piece);
    for (const std::u16string& s : piece)
      if (!out.WriteLine(s)) RaiseCannotCreate(AFileName, out.Error());
    if (AProgress && !AProgress(std::min(n, from + kPiece), n)) return false;
  }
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
