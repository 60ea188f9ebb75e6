// The concordance without its window: finding the keyword-in-context lines of
// the rows of a collocation list in the corpus index, making their text and
// context from the corpus files, sorting them by the words around the hit and
// turning them into export text. No Qt in here: the window
// (app/ConcordanceWindow.h) draws what this part computes.
//
// TConcordance is declared here and defined in several files, one for each of
// its jobs: the lines, their data, text and context here
// (Concordance.cpp), the one pass that finds them in HitSearch.cpp, their
// orders in ConcordanceSort.cpp and their export in ConcordanceExport.cpp.
// The pieces those use stand in files of their own (ConcordanceRows,
// SequenceBlocks, FileTexts, TokenLookup); printing is in PrintString.
//
// A line keeps only where its hit stands (its positions, its character
// offsets and line number): hundreds of thousands of lines fit in a few bytes
// each, and a line's text is made from its file whenever it is drawn,
// exported, printed or shown in the context pane.
//
// The lines are built once, on the user-interface thread; afterwards sorting
// reads the corpus index again and the texts are read from the files again,
// through handles taken when the lines were found (concordance/FileTexts). A
// file that has changed since gives no text: its lines show that they cannot
// be shown, the context pane says so once, and an export or a printout is
// refused rather than made of other words. Lines may be drawn on one thread
// while an export or a printout makes its text on another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "colloc/CollocationList.h"
#include "concordance/ConcordanceExport.h"
#include "concordance/ConcordanceSort.h"
#include "concordance/LargeList.h"
#include "settings/Progress.h"

namespace tessary {

namespace concordance {
class TFileTexts;
class TTextSnapshot;
struct TChars;
}  // namespace concordance

// One line's place in the corpus and in its text. Indexes into the line text
// are 1-based, as the export and the drawing count them.
class TListItemData {
 public:
  int BeginOfMatch = 0;      // index of the hit's first character in the line
  int EndOfMatch = 0;        // index of the hit's last character in the line
  int FirstIndex = 0;        // corpus position of the first matched token
  int LastIndex = 0;         // corpus position of the last matched token
  int FileIndex = 0;         // file of the occurrence
  int64_t BeginFilePos = 0;  // character offset of the hit in its file
  int64_t EndFilePos = 0;    // character offset just after the hit
  int Order = 0;             // rank in the order in which the lines were found
  int LineNo = 0;            // line (from 1) of the first matched token
};

// A keyword-in-context line: left context + hit + right context, with its data.
struct TConcordanceLine {
  std::u16string Text;
  TListItemData Data;
};

// The stretch of text around one hit that the context pane shows, line breaks
// and carriage returns as they stand in the file.
struct TConcordanceContext {
  std::u16string Before;
  std::u16string Hit;
  std::u16string After;
};

// A run of line breaks becomes one space: a line feed at the start or after
// anything but a space becomes a space, one right after a space goes.
std::u16string FlattenLineBreaks(std::u16string_view S);

// Characters before and after a hit that a line and the context pane show.
inline constexpr int kLineContext = 51;
inline constexpr int kPaneContext = 1025;

class TConcordance {
 public:
  // Takes over the list whose rows are looked for; a null list is an empty one.
  explicit TConcordance(std::unique_ptr<TCollocationList> AList);
  ~TConcordance();
  TConcordance(const TConcordance&) = delete;
  TConcordance& operator=(const TConcordance&) = delete;

  // The rows whose occurrences are listed; owned.
  TCollocationList* ColList() const { return FColList.get(); }
  // Sort keys in order of precedence; empty: the order of finding.
  std::vector<TSortOptions> Sorts;

  // Empties the lines and finds them for every row, then sorts by Sorts. The
  // lines are those BuildList gives row by row, in the same order, found in
  // one pass over the corpus for all rows together: over the positions of the
  // rows' first words that the index lists, or over every position when a
  // row starts with a gap. While it runs, Count and Line already give the
  // lines of the first row found so far, which keep their place. False when
  // AProgress stopped it; the list is then empty. Raises EError when the
  // index contradicts itself or its files (the list is then empty).
  bool BuildWholeList(const TWorkProgress& AProgress = {});
  // Adds a line for every occurrence of row ColIndex in every file: the scan
  // counts words (and markup tags unless they are skipped), passes over other
  // tokens, never crosses a file's end and never lets two lines overlap. A
  // row shorter than the list's span (ending in -1) is looked for as the
  // shorter sequence.
  void BuildList(int ColIndex);
  // Adds the line of the hit from position Index to ALastIndex in file
  // FileIndex.
  void AddListItem(int Index, int FileIndex, int ALastIndex);
  void ClearList();

  int Count() const { return FReady; }
  // The lines found so far while BuildWholeList looks for them (of every
  // row, also those not yet in Count), as it last told its progress; Count
  // once they are all there.
  int Found() const { return FFound; }
  // Line AIndex with its text, made now; a line of a file that has changed
  // since the lines were found says that it cannot be shown instead. Raises
  // EError for an index outside 0..Count-1.
  TConcordanceLine Line(int AIndex) const;
  // The rank of line AIndex in the order in which the lines were found.
  int Order(int AIndex) const;
  // The line that has rank AOrder in the order of finding; -1 for none.
  int IndexOfOrder(int AOrder) const;

  // The text around line AIndex for the context pane; empty parts when its
  // file is gone. When the file has changed since the lines were found, After
  // says so, and so does a warning the first time.
  TConcordanceContext GetContext(int AIndex) const;

  // -1, 0 or 1 by Sorts (by Order when it is empty); key texts compare upper-
  // cased, code unit by code unit, a proper prefix first.
  int CompareItems(int Index1, int Index2) const;
  // Stable: lines with equal keys keep the order they had before. Every
  // token is ranked once by its upper-cased text, and lines are ordered by
  // the ranks of their keys. False when AProgress stopped it; the order is
  // then the one before.
  bool SortList(const TWorkProgress& AProgress = {});
  // The key text of one line for one key, before upper-casing.
  std::u16string SortKeyText(const TListItemData& AData, const TSortOptions& AKey) const;

  // Appends the export text of the first lines in the current order. Raises
  // EError, appending nothing, when a corpus file of those lines has changed
  // since they were found.
  void AppendExportText(const TExportOptions& AOptions, std::vector<std::u16string>& St) const;
  // The same for the lines AFrom to ATo - 1 of those, so that an export can
  // be made in pieces: only the text of those lines is read.
  void AppendExportText(const TExportOptions& AOptions, int AFrom, int ATo,
                        std::vector<std::u16string>& St) const;
  // How many lines the export takes.
  int ExportCount(const TExportOptions& AOptions) const;
  // Writes the export text to the file as SaveStringsToFile would, line by
  // line as it is made. False when AProgress stopped it: the file is then as
  // it was. Raises EError naming the file when it cannot be written (which
  // step failed, and why), or naming the corpus file that has changed since
  // the lines were found, with the file as it was.
  bool SaveExportText(const std::string& AFileName, const TExportOptions& AOptions,
                      const TWorkProgress& AProgress = {}) const;

  // Where a hit stands; all that a line keeps.
  struct THit {
    int32_t First;    // corpus position of the first matched token
    int32_t Last;     // of the last
    uint32_t Begin;   // character offset of the hit in its file
    uint32_t Length;  // characters from there to the end of the last token's text
    int32_t LineNo;   // line of the first matched token
  };

 private:
  // Line AIndex of the order shown (of the first row's lines while they are
  // being found); raises EError outside 0..Count-1.
  const THit& HitAt(int AIndex) const;
  const THit& HitOfOrder(size_t AOrder) const {
    return FHits[FHitOfOrder.empty() ? AOrder : FHitOfOrder[AOrder]];
  }
  // The file of a position, by the file starts of when the lines were found.
  int FileOf(int32_t APosition) const;
  void TakeFileStarts();
  TListItemData DataOf(int AIndex) const;
  bool FindHits(const TWorkProgress& AProgress);
  // Appends the text of a hit to AOut from AText, the characters read around
  // it: its left context (at most kLineContext characters), AOpen, the hit
  // (each character "_" when AConceal), AClose and its right context, each
  // part flattened on its own. AHitBegin and AHitEnd tell where the hit lies
  // in AOut.
  static void AppendHitText(const THit& AHit, const concordance::TChars& AText,
                            std::u16string& AOut, std::u16string_view AOpen,
                            std::u16string_view AClose, bool AConceal, size_t& AHitBegin,
                            size_t& AHitEnd);
  // The characters line AIndex shows, around its hit: at most kLineContext
  // before and after it.
  void LineRange(int AIndex, int& AFile, int64_t& AFrom, int64_t& ATo) const;
  // Has the memory that lines after AIndex (of ACount) need fetched early:
  // their hits, and their text in AText when given.
  void FetchAhead(int AIndex, int ACount, const concordance::TTextSnapshot* AText = nullptr) const;
  [[noreturn]] void RaiseFileChanged(int AFile) const;
  // What the context pane and its warning say of a file that has changed.
  std::u16string ChangedFileNotice(int AFile) const;
  // Reads the characters of lines AFrom to ATo - 1 for an export into
  // ASnapshot. False when AProgress stopped it; raises the export's EError
  // when a file has changed since the lines were found, or while it was read.
  bool ReadExportTexts(int AFrom, int ATo, concordance::TTextSnapshot& ASnapshot,
                       const TWorkProgress& AProgress) const;
  // The names of the corpus files as an export's lines show them, each made
  // once; none when the options show no names.
  std::vector<std::u16string> ExportFileNames(const TExportOptions& AOptions) const;
  // The name among ANames of the file of line AIndex; empty when it has none.
  std::u16string_view FileNameOf(int AIndex, const std::vector<std::u16string>& ANames) const;
  // The export line of line AIndex, without its file name, added to ALine;
  // AText holds the characters read around its hit.
  void AppendExportLine(int AIndex, const TExportOptions& AOptions,
                        const concordance::TChars& AText, std::u16string& ALine) const;

  std::unique_ptr<TCollocationList> FColList;
  // The hits in corpus order, as one pass finds those of all rows.
  concordance::TLargeList<THit> FHits;
  // The hit of each Order, the rank of a line in row order and then corpus
  // order: FHits[FHitOfOrder[o]]; empty: FHits[o] (a single row). While the
  // lines of several rows are being found, those of the first row so far.
  concordance::TLargeList<uint32_t> FHitOfOrder;
  // The order shown: line i has Order FShown[i]; empty: line i has Order i.
  std::vector<uint32_t> FShown;
  // Lines that Count and Line give: all of them, or while the lines are
  // being found those of the first row found so far.
  int FReady = 0;
  // Lines found so far, while they are being found; FReady afterwards.
  int FFound = 0;
  // The first position of every corpus file when the lines were found, which
  // tells each line's file.
  std::vector<int32_t> FFileStarts;
  // The corpus files as they were when the lines were found.
  std::unique_ptr<concordance::TFileTexts> FTexts;
};

}  // namespace tessary
