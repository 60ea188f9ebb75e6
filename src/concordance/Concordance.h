// The concordance without its window: finding the keyword-in-context lines of
// the rows of a collocation list in the token sequence of the corpus index,
// reading their text and context through the buffered readers of the corpus
// files, sorting them by the words around the hit, turning them into export
// text, and printing strings on pages of a printer seen through TPrintCanvas.
// No Qt in here: the window (app/ConcordanceWindow.h) draws what this part computes.
//
// Everything runs on the user-interface thread. The lines are built once;
// afterwards sorting and the context read the corpus index and the readers
// again, and answer empty texts for places that no longer exist (a corpus
// changed under an open concordance) instead of failing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "colloc/CollocationList.h"
#include "platform/EError.h"
#include "settings/Font.h"

namespace tessary {

class TBufStream;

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

enum TSortDirection { soLeft, soMatch, soRight };

// A sort key: the side of the hit and the distance in corpus positions from it
// (1 = the nearest token; 0 for soMatch).
struct TSortOptions {
  TSortDirection Direction = soMatch;
  int No = 0;
  bool operator==(const TSortOptions&) const = default;
};

// The key of a Sort menu item's tag, 1 to 5: 2nd left, 1st left, search term,
// 1st right, 2nd right. Raises EError for any other tag.
TSortOptions SortKeyFromTag(int ATag);

// What the export form chose.
struct TExportOptions {
  int MaxLines = 0;  // 0 or less: every line
  bool ShowFileNames = false;
  bool ConcealHits = false;
  bool LineNumbers = false;
};

// A run of line breaks becomes one space: a line feed at the start or after
// anything but a space becomes a space, one right after a space goes.
std::u16string FlattenLineBreaks(std::u16string_view S);

// Told how much of a long step is done (ADone of ATotal, in the step's own
// units) every now and then; answering false stops the step, which then
// leaves things as they were before it.
using TWorkProgress = std::function<bool(int64_t ADone, int64_t ATotal)>;

// Characters before and after a hit that a line and the context pane show.
inline constexpr int kLineContext = 51;
inline constexpr int kPaneContext = 1025;

class TConcordance {
 public:
  // Takes over the list whose rows are looked for; a null list is an empty one.
  explicit TConcordance(std::unique_ptr<TCollocationList> AList);
  TConcordance(const TConcordance&) = delete;
  TConcordance& operator=(const TConcordance&) = delete;

  // The rows whose occurrences are listed; owned.
  TCollocationList* ColList() const { return FColList.get(); }
  // Sort keys in order of precedence; empty: the order of finding.
  std::vector<TSortOptions> Sorts;

  // Empties the lines and finds them for every row, then sorts by Sorts. The
  // lines are those BuildList gives row by row, in the same order, found in
  // one pass over the corpus for all rows together. False when AProgress
  // stopped it; the list is then empty.
  bool BuildWholeList(const TWorkProgress& AProgress = {});
  // Adds a line for every occurrence of row ColIndex in every file: the scan
  // counts words (and markup tags unless they are skipped), passes over other
  // tokens, never crosses a file's end and never lets two lines overlap. A
  // row shorter than the list's span (ending in -1) is looked for as the
  // shorter sequence.
  void BuildList(int ColIndex);
  // Makes the line of the hit from position Index to ALastIndex in file
  // FileIndex, reading its text through the file's buffered reader.
  void AddListItem(int Index, int FileIndex, int ALastIndex);
  void ClearList() { FLines.clear(); }

  int Count() const { return static_cast<int>(FLines.size()); }
  // Raise EError for an index outside 0..Count-1.
  const TConcordanceLine& Line(int AIndex) const;
  const std::vector<TConcordanceLine>& Lines() const { return FLines; }

  // The text around line AIndex for the context pane; empty parts when its
  // file is gone.
  TConcordanceContext GetContext(int AIndex) const;

  // -1, 0 or 1 by Sorts (by Order when it is empty); key texts compare upper-
  // cased, code unit by code unit, a proper prefix first.
  int CompareItems(int Index1, int Index2) const;
  // Stable: lines with equal keys keep the order they had before. Each key
  // text is read once per line, not at every comparison. False when
  // AProgress stopped it; the order is then the one before.
  bool SortList(const TWorkProgress& AProgress = {});
  // The key text of one line for one key, before upper-casing.
  std::u16string SortKeyText(const TListItemData& AData, const TSortOptions& AKey) const;

  // Appends the export text of the first lines in the current order.
  void AppendExportText(const TExportOptions& AOptions, std::vector<std::u16string>& St) const;
  // The same for the lines AFrom to ATo - 1 of those, so that an export can
  // be made in pieces.
  void AppendExportText(const TExportOptions& AOptions, int AFrom, int ATo,
                        std::vector<std::u16string>& St) const;
  // How many lines the export takes.
  int ExportCount(const TExportOptions& AOptions) const;
  // Writes the export text to the file as SaveStringsToFile would, piece by
  // piece. False when AProgress stopped it: the file is then as it was.
  // Raises EError naming the file when it cannot be written.
  bool SaveExportText(const std::string& AFileName, const TExportOptions& AOptions,
                      const TWorkProgress& AProgress = {}) const;

 private:
  // The line of a hit, without its Order, its text read through AReader
  // (none: an empty text).
  TConcordanceLine MakeLine(int Index, int FileIndex, int ALastIndex, TBufStream* AReader) const;

  std::unique_ptr<TCollocationList> FColList;
  std::vector<TConcordanceLine> FLines;
};

// Writes the strings as a text file in the locale's code set, no byte-order
// mark, CR LF after every line, through a temporary file renamed over the old
// one. Raises EError naming the file when it cannot be written.
void SaveStringsToFile(const std::string& AFileName, const std::vector<std::u16string>& AStrings);

// ---- printing ----

// A printer error (margins that leave no room, a job that cannot start).
class EPrinter : public EError {
 public:
  using EError::EError;
};

// A printer as the print routine needs it; the window puts a QPrinter behind
// it and tests record the pages. Metrics are asked after BeginDoc; they are in
// device pixels, with the origin of drawing at the printable area's corner.
class TPrintCanvas {
 public:
  virtual ~TPrintCanvas() = default;
  virtual void BeginDoc() = 0;
  virtual void NewPage() = 0;
  virtual void EndDoc() = 0;
  virtual void Abort() = 0;
  virtual int LogPixelsX() const = 0;
  virtual int LogPixelsY() const = 0;
  // Top left corner of the printable area on the sheet.
  virtual int PhysicalOffsetX() const = 0;
  virtual int PhysicalOffsetY() const = 0;
  // The whole sheet.
  virtual int PhysicalWidth() const = 0;
  virtual int PhysicalHeight() const = 0;
  // The printable area.
  virtual int PageWidth() const = 0;
  virtual int PageHeight() const = 0;
  virtual void SetFont(const TFont& AFont) = 0;
  virtual int TextHeight(std::u16string_view AText) = 0;
  // Draws the text with its top left corner at (X, Y).
  virtual void TextOut(int X, int Y, std::u16string_view AText) = 0;
};

// Prints the strings one per line with the margins (inches) and line pitch
// given, on as many pages as they need; answers the page count. The job is
// ended at the end, also after an error, or abandoned when AAbort is set. A
// null font is a programming error; margins or a font that leave no room for
// a line raise EPrinter.
int PrintString(TPrintCanvas& APrinter, const std::vector<std::u16string>& AStrings,
                const TFont* aFont, bool AAbort, float ALeftMargin, float ARightMargin,
                float ATopMargin, float ABottomMargin, float ALinesPerInch);

}  // namespace tessary
