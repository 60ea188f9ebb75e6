/*
 * Builds a concordance from a collocation list: each row's word IDs, and tags where the row has
 * them, are matched against every corpus file's token sequence in the global CorpusIndex. Each
 * match becomes a line whose text is read from that file's reader in BufStreams. The lines can
 * then be sorted by tokens left or right of the match, or by the match itself, exported with hit
 * markers, saved, or printed page by page. BuildWholeList clears the lines, builds every row in
 * row order, then sorts. AddListItem numbers each line by its place at insertion, so with no sort
 * keys that order comes back.
 */
#include "app/uConcordanceCore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>

#include "app/CorpusLoader.h"
#include "colloc/collocExtract.h"
#include "index/TextIndex.h"
#include "platform/File.h"
#include "platform/Locale.h"
#include "platform/Unicode.h"
#include "settings/ConcPrefs.h"
#include "textio/BStream.h"

namespace tessary {

// Tags 1 to 5 run from two tokens left of the match, through the match, to two tokens right; for
// example 4 gives {soRight, 1}, the token just after the last matched one. Any other tag throws.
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

// Each newline becomes a space unless the output already ends in one: "a \nb" and "a\n\nb" both
// give "a b". Carriage returns are not touched here.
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
  // Negative or too large indices and empty slots give null. A reader that is returned has its tag
  // settings reapplied and its state reset before every read.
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
  // The end is clamped to the stream size, and AFrom at or past it gives an empty string.
  const int64_t stop = std::min(AFrom + ACount, AReader.BStreamSize());
  if (AFrom < 0 || AFrom >= stop) return s;
  AReader.SetPosition(AFrom);
  s.reserve(static_cast<size_t>(stop - AFrom));
  for (int64_t p = AFrom; p < stop; ++p) {
    const char16_t c = AReader.GetChar();
    // Skipped characters still advance p, so ACount counts text positions, not returned
    // characters.
    if (c == 0 || (ADropCR && c == u'\r')) continue;
    s.push_back(c);
  }
  return s;
}

// With Skip_Normal_Tags only words take a pattern column; otherwise tag starts and tags do too, as
// they also do when Config is null.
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

void TConcordance::BuildWholeList() {
  ClearList();
  // A null list builds nothing, but the empty list is still sorted.
  const int rows = FColList ? FColList->Count() : 0;
  for (int row = 0; row < rows; ++row) BuildList(row);
  SortList();
}

// A backtracking scan per file. col is the number of pattern columns matched so far, and first is
// where the run began. On a mismatch after a partial run, the scan restarts at first + 1 so
// overlapping starts are not missed. After a full match it goes on past the match, so matches
// never overlap. Example: pattern [A, B] over A A B: a run starts at 0, fails at 1 and restarts at
// 1, then matches 1..2.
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
      // Uncounted tokens are stepped over without breaking a run, so a tag between two words does
      // not split a match.
      if (!counted.Contains(index.GetItem(id).TokenType())) {
        ++i;
        continue;
      }
      const int32_t w = words[static_cast<size_t>(col)];
      // -2 matches any counted token and skips the tag check.
      bool match = w == -2 || w == id;
      if (match && hasTags && w != -2) {
        try {
          match = FindPOSTagValue(i, f, tagBefore) == tags[static_cast<size_t>(col)];
        } catch (const std::exception&) {
          // A tag lookup that throws counts as a mismatch, not as an error of the whole build.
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
  TConcordanceLine line;
  TListItemData& d = line.Data;
  d.FirstIndex = Index;
  d.LastIndex = ALastIndex;
  d.FileIndex = FileIndex;
  // Positions come from the sequence index. The end is the last token's file position plus the
  // length of its token text.
  d.BeginFilePos = seq.GetFilePos(Index);
  d.LineNo = seq.GetLineNo(Index);
  d.EndFilePos =
      seq.GetFilePos(ALastIndex) +
      static_cast<int64_t>(CorpusIndex->GetItem(seq.GetTokenID(ALastIndex)).Token().size());
  const int64_t b = d.BeginFilePos, e = d.EndFilePos;

  std::u16string left, hit, right;
  if (TBufStream* reader = ReaderOf(FileIndex)) {
    // Left context is at most kLineContext characters and never reaches before position 0.
    const int64_t n = std::min<int64_t>(b, kLineContext);
    left = FlattenLineBreaks(ReadChars(*reader, b - n, n, true));
    hit = FlattenLineBreaks(ReadChars(*reader, b, e - b, true));
    right = FlattenLineBreaks(ReadChars(*reader, e, kLineContext, true));
  }
  // Offsets are taken after flattening and are 1-based and inclusive: 10 left characters and a
  // 3-character hit give 11 and 13. With no reader the text is empty and they are 1 and 0.
  d.BeginOfMatch = static_cast<int>(left.size()) + 1;
  d.EndOfMatch = static_cast<int>(left.size() + hit.size());
  line.Text = left + hit + right;
  // Order is the count before the push, so lines are numbered 0, 1, 2 in build order.
  d.Order = Count();
  FLines.push_back(std::move(line));
}

// Unlike the line text, the pane context keeps carriage returns and line breaks and uses
// kPaneContext characters each side. A bad index throws through Line.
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

// Left keys count back from FirstIndex, right keys forward from LastIndex: FirstIndex 100 with
// {soLeft, 2} reads token 98. A position outside the line's file gives an empty key, which sorts
// first.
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
      // The match key joins every token from first to last, uncounted ones included, each followed
      // by a space.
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
  // With no sort keys, build order decides.
  if (Sorts.empty()) return a.Order < b.Order ? -1 : (a.Order > b.Order ? 1 : 0);
  for (const TSortOptions& key : Sorts) {
    const int r =
        platform::UpperCase(SortKeyText(a, key)).compare(platform::UpperCase(SortKeyText(b, key)));
    if (r != 0) return Sign(r);
  }
  return 0;
}

void TConcordance::SortList() {
  // The key texts of a line do not change while it sorts, so each is read
  // once; a stable sort gives the order the comparison defines, with ties
  // left as they were.
  std::vector<std::vector<std::u16string>> keys(FLines.size());
  for (size_t i = 0; i < FLines.size(); ++i) {
    for (const TSortOptions& key : Sorts)
      keys[i].push_back(platform::UpperCase(SortKeyText(FLines[i].Data, key)));
  }
  std::vector<size_t> order(FLines.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    if (Sorts.empty()) return FLines[x].Data.Order < FLines[y].Data.Order;
    // Comparing the key vectors lexicographically gives the same order as CompareItems key by key.
    return keys[x] < keys[y];
  });
  std::vector<TConcordanceLine> sorted;
  sorted.reserve(FLines.size());
  // Lines move with their Order unchanged, so sorting again with no keys restores build order.
  for (size_t i : order) sorted.push_back(std::move(FLines[i]));
  FLines = std::move(sorted);
}

void TConcordance::AppendExportText(const TExportOptions& AOptions,
                                    std::vector<std::u16string>& St) const {
  // MaxLines of zero or less exports every line.
  const int n = AOptions.MaxLines <= 0 ? Count() : std::min(AOptions.MaxLines, Count());
  for (int i = 0; i < n; ++i) {
    const TConcordanceLine& line = FLines[static_cast<size_t>(i)];
    const TListItemData& d = line.Data;
    if (AOptions.ShowFileNames)
      St.push_back(platform::Utf8ToUtf16(ChosenCorpusFileName(d.FileIndex)));
    std::u16string s = line.Text;
    // Clamping keeps the markers inside the text even when the offsets do not fit it, for example
    // an empty text with offsets 1 and 0.
    const size_t begin = static_cast<size_t>(std::clamp(d.BeginOfMatch - 1, 0, int(s.size())));
    const size_t end = static_cast<size_t>(std::clamp(d.EndOfMatch, int(begin), int(s.size())));
    if (AOptions.ConcealHits) std::fill(s.begin() + begin, s.begin() + end, u'_');
    // The end marker goes in first, so the begin index stays valid: "left[[hit]]right".
    s.insert(end, u"]]");
    s.insert(begin, u"[[");
    if (AOptions.LineNumbers)
      s = u"Line " + platform::Utf8ToUtf16(std::to_string(d.LineNo)) + u": " + s;
    St.push_back(std::move(s));
  }
}

void SaveStringsToFile(const std::string& AFileName, const std::vector<std::u16string>& AStrings) {
  std::u16string text;
  for (const std::u16string& s : AStrings) {
    text += s;
    // Every string, the last included, ends with CR LF before the text is encoded in the locale's
    // encoding.
    text += u"\r\n";
  }
  if (!platform::WriteFileAtomically(AFileName, platform::EncodeLocale(text))) {
    // errno is read at once after the failed write, before anything can change it.
    const int err = errno;
    throw EError("Cannot create file \"" + AFileName + "\". " + std::strerror(err));
  }
}

// ---- printing ----

namespace {

// std::lround rounds halves away from zero.
int RoundInt(double AValue) { return static_cast<int>(std::lround(AValue)); }

}  // namespace

// Returns the page count, which starts at 1 even for no strings. AAbort decides whether the job is
// aborted rather than ended, on success and on failure alike.
int PrintString(TPrintCanvas& APrinter, const std::vector<std::u16string>& AStrings,
                const TFont* aFont, bool AAbort, float ALeftMargin, float ARightMargin,
                float ATopMargin, float ABottomMargin, float ALinesPerInch) {
  if (!aFont) throw EError("PrintString: requires a valid aFont parameter!");
  APrinter.BeginDoc();
  int pages = 1;
  try {
    const int dpiX = APrinter.LogPixelsX(), dpiY = APrinter.LogPixelsY();
    const int offX = APrinter.PhysicalOffsetX(), offY = APrinter.PhysicalOffsetY();
    // Margins are inches times dpi, kept inside the printable area: dpi 600 and 0.5 inch give 300,
    // and with a physical offset of 100 the origin-relative left edge becomes 200.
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
    // The font's sample height decides whether a whole line fits above bottom.
    const int h = APrinter.TextHeight(u"\u0414y");
    // Without room for one line every page would stay empty, for ever.
    if (!AStrings.empty() && top > bottom - h) throw EPrinter(tooLarge);
    size_t next = 0;
    while (next < AStrings.size()) {
      int y = top;
      // A line is printed only when y + h <= bottom.
      while (next < AStrings.size() && y <= bottom - h) {
        APrinter.TextOut(left, y, AStrings[next++]);
        y += pitch;
      }
      // A new page starts only while strings remain, so no blank page trails.
      if (next < AStrings.size()) {
        ++pages;
        APrinter.NewPage();
      }
    }
  } catch (...) {
    // An exception inside the loop still ends or aborts the document before it is rethrown.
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
