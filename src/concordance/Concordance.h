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
// Everything runs on the user-interface thread. The lines are built once;
// afterwards sorting reads the corpus index again and the texts are read from
// the files again, and places that no longer exist (a corpus changed under an
// open concordance) give empty texts instead of failing.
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
#include "settings/Progress.h"

namespace tessary {

namespace concordance {
class TFileTexts;
}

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
  // Line AIndex with its text, made now. Raises EError for an index outside
  // 0..Count-1.
  TConcordanceLine Line(int AIndex) const;
  // The rank of line AIndex in the order in which the lines were found.
  int Order(int AIndex) const;

  // The text around line AIndex for the context pane; empty parts when its
  // file is gone.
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

  // Appends the export text of the first lines in the current order.
  void AppendExportText(const TExportOptions& AOptions, std::vector<std::u16string>& St) const;
  // The same for the lines AFrom to ATo - 1 of those, so that an export can
  // be made in pieces. AMapped: the corpus files are read mapped into memory,
  // fastest for many lines; otherwise through their streams, which keeps the
  // program's memory flat over a long printout.
  void AppendExportText(const TExportOptions& AOptions, int AFrom, int ATo,
                        std::vector<std::u16string>& St, bool AMapped = true) const;
  // How many lines the export takes.
  int ExportCount(const TExportOptions& AOptions) const;
  // Writes the export text to the file as SaveStringsToFile would, line by
  // line as it is made. False when AProgress stopped it: the file is then as
  // it was. Raises EError naming the file when it cannot be written.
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
  // Appends the text of a hit in file AFile to AOut: its left context (at
  // most kLineContext characters), AOpen, the hit (each character "_" when
  // AConceal), AClose and its right context, each part flattened on its
  // own. AHitBegin and AHitEnd tell where the hit lies in AOut.
  static void AppendHitText(const THit& AHit, int AFile, concordance::TFileTexts& ATexts,
                            std::u16string& AOut, std::u16string_view AOpen,
                            std::u16string_view AClose, bool AConceal, size_t& AHitBegin,
                            size_t& AHitEnd);
  // Has the memory that lines after AIndex (of ACount) need fetched early.
  void FetchAhead(int AIndex, int ACount, concordance::TFileTexts& ATexts) const;
  // The names of the corpus files as an export's lines show them, each made
  // once; none when the options show no names.
  std::vector<std::u16string> ExportFileNames(const TExportOptions& AOptions) const;
  // The name among ANames of the file of line AIndex; empty when it has none.
  std::u16string_view FileNameOf(int AIndex, const std::vector<std::u16string>& ANames) const;
  // The export line of line AIndex, without its file name, added to ALine.
  void AppendExportLine(int AIndex, const TExportOptions& AOptions, concordance::TFileTexts& ATexts,
                        std::u16string& ALine) const;

  std::unique_ptr<TCollocationList> FColList;
  // The hits in corpus order, as one pass finds those of all rows.
  std::vector<THit> FHits;
  // The hit of each Order, the rank of a line in row order and then corpus
  // order: FHits[FHitOfOrder[o]]; empty: FHits[o] (a single row). While the
  // lines of several rows are being found, those of the first row so far.
  std::vector<uint32_t> FHitOfOrder;
  // The order shown: line i has Order FShown[i]; empty: line i has Order i.
  std::vector<uint32_t> FShown;
  // Lines that Count and Line give: all of them, or while the lines are
  // being found those of the first row found so far.
  int FReady = 0;
  // The first position of every corpus file when the lines were found, which
  // tells each line's file.
  std::vector<int32_t> FFileStarts;
};

}  // namespace tessary
