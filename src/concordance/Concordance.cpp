/*
 * Makes a concordance's lines from the places of their hits. Each line keeps only a THit, and its
 * text and context are read from its corpus file again through FTexts whenever they are asked for.
 * HitAt maps a shown index through FShown and then FHitOfOrder to a hit in FHits. DataOf, Line and
 * GetContext build on HitAt, and FileOf finds a hit's file by binary search over FFileStarts.
 * FindHits and AddListItem fill FHits after TakeFileStarts has recorded the file starts and FTexts
 * has taken its handles; ClearList empties all of this.
 */
#include "concordance/Concordance.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "colloc/PatternSearch.h"
#include "concordance/ConcordanceRows.h"
#include "concordance/FileTexts.h"
#include "concordance/HitSearch.h"
#include "concordance/SequenceBlocks.h"
#include "concordance/TokenLookup.h"
#include "index/TextIndex.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/Messages.h"

namespace tessary {

using namespace concordance;

std::u16string FlattenLineBreaks(std::u16string_view S) {
  std::u16string out;
  out.reserve(S.size());
  for (char16_t c : S) {
    if (c == u'\n') {
      // A run of breaks becomes one space: "a\n\nb" gives "a b". A line feed right after a space
      // already in the text is dropped, and carriage returns are kept.
      if (!out.empty() && out.back() == u' ') continue;
      c = u' ';
    }
    out.push_back(c);
  }
  return out;
}

void TConcordance::AppendHitText(const THit& AHit, const TChars& AText, std::u16string& AOut,
                                 std::u16string_view AOpen, std::u16string_view AClose,
                                 bool AConceal, size_t& AHitBegin, size_t& AHitEnd) {
  const int64_t b = AHit.Begin, e = b + AHit.Length;
  // The part [AFrom, ATo) of what was read.
  auto part = [&](int64_t AFrom, int64_t ATo) {
    // Clamped to what was read, so context near a file's edge, or a read that gave less, only
    // shortens the part.
    const int64_t from = std::max(AFrom, AText.From), to = std::min(ATo, AText.To);
    if (AText.Data && from < to)
      AppendFlat(AText.Data + (from - AText.From), AText.Data + (to - AText.From), AOut);
  };
  // The left context never starts before offset 0: b = 20 gives 0..20, and b = 100 gives 49..100.
  part(b - std::min<int64_t>(b, kLineContext), b);
  AOut += AOpen;
  AHitBegin = AOut.size();
  part(b, e);
  AHitEnd = AOut.size();
  // Only the hit's characters are filled, because AOpen was appended before AHitBegin was taken.
  if (AConceal) std::fill(AOut.begin() + std::ptrdiff_t(AHitBegin), AOut.end(), u'_');
  AOut += AClose;
  part(e, e + kLineContext);
}

void TConcordance::LineRange(int AIndex, int& AFile, int64_t& AFrom, int64_t& ATo) const {
  const THit& h = HitAt(AIndex);
  const int64_t b = h.Begin;
  AFile = FileOf(h.First);
  // Uses the same clamp as AppendHitText, so the characters read cover exactly what the line
  // shows.
  AFrom = b - std::min<int64_t>(b, kLineContext);
  ATo = b + h.Length + kLineContext;
}

namespace {

std::u16string Quoted(const std::string& AFileName) {
  std::u16string quoted(1, u'"');
  quoted += platform::Utf8ToUtf16(AFileName);
  quoted += u'"';
  return quoted;
}

}  // namespace

TConcordance::TConcordance(std::unique_ptr<TCollocationList> AList)
    : FColList(std::move(AList)), FTexts(std::make_unique<TFileTexts>()) {}

TConcordance::~TConcordance() = default;

void TConcordance::ClearList() {
  // Swapped out, so that a big concordance gives its memory back.
  decltype(FHits)().swap(FHits);
  std::vector<uint32_t>().swap(FShown);
  decltype(FHitOfOrder)().swap(FHitOfOrder);
  // Count becomes 0, so HitAt rejects every index until lines are found again.
  FReady = FFound = 0;
  FTexts->Release();
}

const TConcordance::THit& TConcordance::HitAt(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EError("List index out of bounds (" + std::to_string(AIndex) + ")");
  const size_t i = static_cast<size_t>(AIndex);
  // Two steps: FShown gives the line's Order, and HitOfOrder gives its hit; an empty table means
  // the identity.
  return HitOfOrder(FShown.empty() ? i : FShown[i]);
}

int TConcordance::Order(int AIndex) const {
  // Called only for its bounds check, which raises EError.
  HitAt(AIndex);
  return FShown.empty() ? AIndex : static_cast<int>(FShown[size_t(AIndex)]);
}

int TConcordance::IndexOfOrder(int AOrder) const {
  if (AOrder < 0 || AOrder >= Count()) return -1;
  if (FShown.empty()) return AOrder;
  // A linear search, because FShown has no inverse table.
  const auto at = std::find(FShown.begin(), FShown.end(), static_cast<uint32_t>(AOrder));
  return at == FShown.end() ? -1 : static_cast<int>(at - FShown.begin());
}

int TConcordance::FileOf(int32_t APosition) const {
  // Starts {0, 100, 250} and position 120: upper_bound points at 250 (index 2), so the file is 1.
  // A position before the first start, or no starts at all, gives -1.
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
  int file = 0;
  int64_t from = 0, to = 0;
  LineRange(AIndex, file, from, to);
  // A file that is gone gives no characters; one that has changed gives none
  // of its new words at the old places.
  if (!FileLoaded(file)) {
    // BeginOfMatch 1 with EndOfMatch 0 marks an empty hit in 1-based terms.
    line.Data.BeginOfMatch = 1;
    return line;
  }
  std::vector<char16_t> buffer;
  const TChars text = FTexts->Unchanged(file) ? FTexts->Read(file, from, to, buffer) : TChars{};
  // When an unchanged file still gives no characters, the line goes on with empty text and only
  // the markers.
  if (!text.Data && !FTexts->Unchanged(file)) {
    line.Text = u"(not shown: " + Quoted(FTexts->FileName(file)) +
                u" has changed since the concordance found its lines)";
    line.Data.BeginOfMatch = 1;
    line.Data.EndOfMatch = 0;
    return line;
  }
  size_t begin = 0, end = 0;
  AppendHitText(HitAt(AIndex), text, line.Text, {}, {}, false, begin, end);
  // Converts to 1-based: a left context "ab" and hit "cd" give begin 2 and end 4, so the hit is
  // characters 3 to 4.
  line.Data.BeginOfMatch = static_cast<int>(begin) + 1;
  line.Data.EndOfMatch = static_cast<int>(end);
  return line;
}

TConcordanceContext TConcordance::GetContext(int AIndex) const {
  const THit& h = HitAt(AIndex);
  const int file = FileOf(h.First);
  TConcordanceContext c;
  if (!FileLoaded(file)) return c;
  const int64_t b = h.Begin, e = b + h.Length;
  const int64_t n = std::min<int64_t>(b, kPaneContext);
  std::vector<char16_t> buffer;
  const TChars t =
      FTexts->Unchanged(file) ? FTexts->Read(file, b - n, e + kPaneContext, buffer) : TChars{};
  if (!t.Data && !FTexts->Unchanged(file)) {
    c.After = ChangedFileNotice(file);
    // After carries the notice every time, but the warning comes only when FirstToTell allows it.
    if (FTexts->FirstToTell(file)) MsgWarning(c.After);
    return c;
  }
  auto part = [&](int64_t AFrom, int64_t ATo, std::u16string& AOut) {
    const int64_t from = std::max(AFrom, t.From), to = std::min(ATo, t.To);
    // Unlike a line, the pane's text keeps its line breaks (AppendChars, not AppendFlat).
    if (t.Data && from < to) AppendChars(t.Data + (from - t.From), t.Data + (to - t.From), AOut);
  };
  part(b - n, b, c.Before);
  part(b, e, c.Hit);
  part(e, e + kPaneContext, c.After);
  return c;
}

std::u16string TConcordance::ChangedFileNotice(int AFile) const {
  return u"The corpus file " + Quoted(FTexts->FileName(AFile)) +
         u" has changed since this concordance found its lines. Its lines cannot be shown, "
         u"saved or printed any more.";
}

// ---- finding the lines ----

void TConcordance::TakeFileStarts() {
  FFileStarts.clear();
  // The files are read from now on through the handles taken with the
  // places of the lines.
  FTexts->Take();
  // With no index FFileStarts stays empty, and FileOf then gives -1 for every position.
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
  // A null list counts as zero rows; the empty list is still sorted.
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
  TakeFileStarts();
  // The braces pass the fields themselves, so Count and Found follow the search while it runs.
  return FindRowHits(*FColList, FFileStarts, {FHits, FHitOfOrder, FReady, FFound}, AProgress);
}

void TConcordance::BuildList(int ColIndex) {
  if (!FColList || !CorpusIndex) return;
  const TCollocationList& list = *FColList;
  // A row ends at its first -1: rows of a full extract are shorter than the
  // list's span, and a -1 would match nothing.
  const TRowPattern row = PatternOf(list, ColIndex);
  const std::vector<int32_t>& words = row.Words;
  const int span = static_cast<int>(words.size());
  // An empty row adds nothing.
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
      // Uncounted tokens are passed over without resetting col, so a match can stretch across
      // them.
      if (!counted.Contains(index.GetItem(id).TokenType())) {
        ++i;
        continue;
      }
      const int32_t w = words[static_cast<size_t>(col)];
      // -2 is a gap that matches any counted token, and its tag is never checked.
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
          // After a full match the scan goes on past its last token, so no two lines overlap.
          col = 0;
        }
        ++i;
      } else if (col > 0) {
        col = 0;
        // Restarts one past the partial match's start. For row A A B on text A A A B, the failure
        // at the third A restarts at 1 and finds 1..3.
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
  // Refreshes the file starts when the corpus has a different number of files from the one they
  // were taken for.
  if (FFileStarts.size() != size_t(seq.FilesCount())) TakeFileStarts();
  if (FileIndex < 0 || FileIndex >= seq.FilesCount() || Index > ALastIndex) return;
  int32_t start = 0, stop = 0;
  seq.GetFileRange(FileIndex, start, stop);
  // A hit outside its file's range is dropped silently.
  if (Index < start || ALastIndex >= stop) return;
  // The hit's places and the one before them are read and checked.
  const int32_t from = std::max(Index - 1, start);
  std::vector<TSeqIndex::TEntry> entries(static_cast<size_t>(ALastIndex - from + 1));
  seq.ReadEntries(from, ALastIndex - from + 1, entries.data());
  CheckPlaces(entries.data(), from, ALastIndex - from + 1, FFileStarts);
  const TSeqIndex::TEntry& a = entries[size_t(Index - from)];
  const TSeqIndex::TEntry& z = entries.back();
  // Length runs to the end of the last token's text: a first token at 10 and "cat" at 16 give end
  // 19 and Length 9.
  const int64_t end = int64_t{z.FilePos} + int64_t(TokenText(z.TokenID).size());
  FHits.push_back(
      THit{Index, ALastIndex, a.FilePos, static_cast<uint32_t>(end - a.FilePos), a.LineNo});
  // Both counters follow FHits, so each added line is visible at once.
  FReady = FFound = static_cast<int>(FHits.size());
}

}  // namespace tessary
