// The collocation list window: a child window of the main window's MDI area
// that shows one collocation list, which it owns, in a grid. The cells are read
// from the list when they are painted (lists have millions of rows), never
// stored. The main window's Display, Sort, Change Font, Save, Print and Copy
// commands act on the active list window; a double click opens a concordance of
// the selected rows.
#pragma once

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QPersistentModelIndex>
#include <QString>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ListWindowState.h"
#include "app/RowGridView.h"
#include "colloc/CollocationList.h"
#include "colloc/PatternSearch.h"
#include "concordance/Concordance.h"

class QMdiArea;

namespace tessary {

class TcollocListForm;

// Names of the measures: the short one heads the score column, the long one
// titles saved and printed lists.
std::u16string ScoreShortName(TCollocScore AScore);
std::u16string ScoreLongName(TCollocScore AScore);
// A score as its cell shows it: "N/A" for a pair without a log-likelihood, no
// decimals for the cost criterion, six otherwise, with the user's decimal
// separator.
std::u16string FormatScore(double AScore, TCollocScore AScoreType);
// What a number cell AWidth pixels wide shows of AText: all of it; else its
// decimals cut as far as needed, the cut marked by an ellipsis; else, when its
// whole part does not fit, a row of '#', which cannot be read as a smaller
// number. APoint is the decimal separator.
QString FitNumberText(const QString& AText, const QFontMetrics& AMetrics, int AWidth,
                      const QString& APoint);

// Opens a concordance window for the rows of a list and hands that window the
// list. The main window sets it; while it is unset a double click opens nothing.
using TOpenConcordanceProc = std::function<void(std::unique_ptr<TCollocationList> AList)>;
extern TOpenConcordanceProc OpenConcordance;

// The grid's rows and columns as a table model. Grid row 0, the header, is the
// view's header; model row r is grid row r + 1.
class TCollocGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TCollocGridModel(TcollocListForm& AForm);

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation,
                      int ARole = Qt::DisplayRole) const override;

  // Every cell changed (the list was sorted or re-scored); rows and columns stay.
  void CellsChanged();
  // The columns changed, or the list was freed.
  void BeginReset() { beginResetModel(); }
  void EndReset();

 private:
  TcollocListForm& FForm;
  // The list's rows as the grid last learnt them: the rows of a list freed on
  // a job's thread stay until the reset that follows.
  int FRows = 0;
};

// Paints the cells: numbers right-aligned, the collocation word by word with
// the words that matched a pattern term in blue.
class TCollocGridDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  TCollocGridDelegate(TcollocListForm& AForm, QObject* AParent);
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;

 private:
  TcollocListForm& FForm;
};

// The grid: whole rows selected, one range of them; Ctrl+C copies the rows,
// Return and Enter open their concordance as a double click does.
class TCollocGrid : public TRowGridView {
  Q_OBJECT

 public:
  explicit TCollocGrid(TcollocListForm& AForm);

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  bool event(QEvent* AEvent) override;
  // Ctrl+Shift+Home / End extend the selection to the first / last row.
  QItemSelectionModel::SelectionFlags selectionCommand(
      const QModelIndex& AIndex, const QEvent* AEvent = nullptr) const override;

 private:
  // A plain click into a selection of several rows selects its row alone only
  // once it is plainly not the first half of a double click, which opens the
  // concordance of all the selected rows.
  bool InSelectionOfSeveralRows(const QModelIndex& AIndex) const;
  void SelectHeldRowAlone();

  TcollocListForm& FForm;
  // The row of such a click, while its selection waits; invalid for none.
  QPersistentModelIndex FHeld;
  QPointF FHeldAt;
  QTimer FSelectAlone;
};

class TcollocListForm : public QWidget, public TListWindowState {
  Q_OBJECT

 public:
  // CreateWithList: the window takes over AList and shows frequencies and the
  // list's own measure. It is deleted when it closes.
  TcollocListForm(std::unique_ptr<TCollocationList> AList, bool AFullExtract,
                  QWidget* AParent = nullptr);
  ~TcollocListForm() override;

  TRowGridView* Grid() const { return FGrid; }
  const TCollocationList& List() const { return *FList; }

  TCollocListSort FirstSort() const { return FList->FirstSort(); }
  TCollocListSort SecondSort() const { return FList->SecondSort(); }
  TExtractSyntax Syntax() const { return FSyntax; }
  TExtractOrder Order() const { return FOrder; }
  bool FullExtract() const { return FFullExtract; }
  int Span() const override { return FList->Span(); }
  TCollocScore ScoreType() const override { return FScoreType; }
  bool DisplayFreq() const { return FDisplayFreq; }
  // For the main window's menus.
  bool IsFullExtract() const override { return FFullExtract; }
  bool IsWordTag() const override { return FSyntax == esWordTag; }
  bool ShowsFrequency() const override { return FDisplayFreq; }

  // Shows the measure: recomputes the scores when the list has another one,
  // and hides the score column for scNone or a measure the list cannot have.
  void SetScoreType(TCollocScore AValue);
  void SetDisplayFreq(bool AValue);
  void Sort(TCollocListSort AFirstKey, TCollocListSort ASecondKey);
  // Frees the rows on a job's thread: the window shows none afterwards.
  void FreeList();
  // The part of FreeList on the job's thread, while the window is frozen.
  void ReleaseList();
  // Takes Config->NormalFont.
  void UpdateFont();
  // The font dialog on the list font; true when the user chose one, which is
  // then Config->NormalFont and this window's font.
  bool ChangeFont();

  // Grid size, the header row included.
  int ColCount() const { return FColCount; }
  int RowCount() const { return FList->Count() + 1; }
  // Column of frequency, score and collocation; -1 when not shown.
  int FreqCol() const { return FFreqCol; }
  int ScoreCol() const { return FScoreCol; }
  int CollocCol() const { return FCollocCol; }
  // Text of a cell; row 0 is the header, row r >= 1 record r - 1. A row
  // outside the list raises the list's index error.
  std::u16string GetGridCell(int ACol, int ARow) const;
  // The cells of a grid row joined by TABs: a row of the saved and printed list.
  std::u16string GridRowText(int ARow) const;

  // The save dialog, then WriteListFile; a cancelled dialog writes nothing.
  void SaveToFile();
  // Writes the list as text in the locale's code set, CR LF line ends, through
  // a new file renamed over AFileName. Raises EError when it cannot.
  void WriteListFile(const std::string& AFileName) const;
  // Prints the rows, after the printer set-up dialog.
  void PrintCollocs();

  // Grid rows of the selection, top and bottom; false when nothing is selected.
  bool SelectedRows(int& ATop, int& ABottom) const;
  // The selected rows as GridRowText, joined by CR LF, none after the last.
  // The copy stops, by an exception that CopyToClipboard catches, once
  // AProgress answers false.
  std::u16string SelectionText(const TWorkProgress& AProgress = {}) const;
  // The same for grid rows ATop to ABottom; reads no control, so a job's
  // thread may make it.
  std::u16string RowsText(int ATop, int ABottom, const TWorkProgress& AProgress = {}) const;
  // Puts SelectionText on the clipboard, also when it is empty.
  void CopyToClipboard() const;
  // Opens a concordance over the selected rows (OpenConcordance).
  void GridDblClick();

  // What the status bar says of the window: the number of rows, whether the
  // extraction was cancelled, and why a score asked for is not shown.
  QString StatusText() const;

  // Lists of this many rows or more have their numbers measured on a job's
  // thread (see FitNumberColumns).
  static inline int MeasureHere = 200000;

  // The window's first size: 613 x 409 client pixels.
  QSize sizeHint() const override { return {613, 409}; }

  friend TcollocListForm* ShowCollocList(std::unique_ptr<TCollocationList> AList,
                                         const std::u16string& ATitle, TExtractSyntax ASyntax,
                                         TExtractOrder AOrder, bool AFullExtract, QMdiArea* AArea);

 signals:
  // StatusText changed.
  void StatusChanged();

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void SetupColumns();
  // Appends the text of grid row ARow >= 1 as GridRowText makes it; APoint is
  // the user's decimal separator. ATexts keeps the word texts for a run of
  // many rows; nullptr for a single row, which asks the list for its text.
  void AppendRowText(int ARow, std::u16string_view APoint, TCollocationTexts* ATexts,
                     std::u16string& AOut) const;
  // Lets the record of grid row ARow start coming into the cache; nothing for
  // a row outside the list.
  void PrefetchRow(int ARow) const;
  // The highest frequency and the lowest and highest score of the list, as
  // its scores are now. Reads every record; a job's thread may do it.
  struct TNumberRange {
    bool Known = false;
    TCollocScore Of = scNone;
    int64_t MaxFreq = 0;
    double MinScore = 0;
    double MaxScore = 0;
    // A pair without a log-likelihood ("N/A").
    bool Missing = false;
  };
  TNumberRange MeasureNumbers() const;
  // Widens the frequency and score columns to their widest value and header.
  void FitNumberColumns();
  void FitColumns();
  int TextWidth(const QString& AText) const;

  TCollocGrid* FGrid;
  TCollocGridModel* FModel;
  std::unique_ptr<TCollocationList> FList;
  TExtractSyntax FSyntax = esWordPhrase;
  TExtractOrder FOrder = eoPhrase;
  bool FFullExtract = false;
  TCollocScore FScoreType = scNone;
  // The measure the extraction was asked for when the list could not have it
  // (T-score or log-likelihood of a list of more than two words); scNone
  // otherwise, and once the user chooses a measure.
  TCollocScore FMissingScore = scNone;
  bool FDisplayFreq = true;
  // Of the list's values: a sort keeps it, scoring measures it again.
  TNumberRange FNumbers;
  std::array<std::u16string, 3> FHeaderCols;
  int FColCount = 0;
  int FFreqCol = -1;
  int FScoreCol = -1;
  int FCollocCol = -1;
};

class TJob;

// The first order of a new list, by score, then frequency: the extraction's
// job sorts the list with it before the list is shown.
void SortForShowing(TCollocationList& AList, TJob& AJob);

// Shows AList in its order in a new list window titled ATitle: in AArea when
// given, else as a window of its own.
TcollocListForm* ShowCollocList(std::unique_ptr<TCollocationList> AList,
                                const std::u16string& ATitle, TExtractSyntax ASyntax,
                                TExtractOrder AOrder, bool AFullExtract, QMdiArea* AArea = nullptr);

// When the program ends, freeing lists of millions of rows only delays its
// end: the system takes the process's memory back whole. Once AKeep is set,
// a list window that closes or is released frees nothing and hands its list
// to ListsKeptToTheEnd, where it stays reachable (a leak checker sees no leak)
// until the process is gone. Set by the main window when its close ends the
// program; a list window closed while the program goes on frees its list as
// before.
void KeepListsToTheEnd(bool AKeep);
std::vector<std::unique_ptr<TCollocationList>>& ListsKeptToTheEnd();

}  // namespace tessary
