// The concordance window: one keyword-in-context line per occurrence of the
// word sequences of a small collocation list, the hits one under the other in
// the middle and in another colour, and above the lines a pane with a longer
// stretch of text around the selected occurrence. Its "Concordance" menu sorts
// the lines and saves or prints them through the "Export data" form.
//
// The window is the content of a child window of the main window's MDI area.
// The finding, sorting and export rules live in TConcordance (concordance/Concordance.h);
// this file draws them and turns menu commands into calls.
#pragma once

#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/RowGridView.h"
#include "concordance/Concordance.h"

class QAbstractListModel;
class QAction;
class QFileDialog;
class QMenu;
class QPainter;
class QPrinter;
class QSplitter;
class QTextEdit;

namespace tessary {

class TfrmExportConfig;

// Draws one concordance line on the screen: the hit's first character in the
// middle of the item, the left context ending there and the right context
// after the hit (each cut where it is wider than its half), the hit in blue,
// or in black on a selected line. Exports and printouts keep the lines' text.
class TConcordanceLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;
};

class TfrmConcordance : public QWidget {
  Q_OBJECT

 public:
  // The main window merges the window's menu into its menu bar, after Sort.
  static constexpr int kMenuGroupIndex = 5;
  // Roles of the list's model beyond the line text (Qt::DisplayRole).
  enum { BeginOfMatchRole = Qt::UserRole + 1, EndOfMatchRole };

  // Opens a concordance of the rows of List: the window owns the list from now
  // on and shows itself at once, which builds the lines. With an owner that is
  // a QMdiArea or holds one (the main window) it becomes a child window of that
  // area, else a window of its own. It frees itself when it is closed.
  static TfrmConcordance* CreateWithList(QWidget* AOwner, std::unique_ptr<TCollocationList> List);

  // A hidden window, for callers that place it themselves; showing it builds
  // the lines.
  explicit TfrmConcordance(std::unique_ptr<TCollocationList> List, QWidget* AParent = nullptr);
  ~TfrmConcordance() override;

  // The lines and their rules.
  TConcordance& Core() { return FCore; }
  TCollocationList* ColList() const { return FCore.ColList(); }

  QTextEdit* reContext() const { return FContext; }
  TRowGridView* lbList() const { return FList; }
  QSplitter* Splitter() const { return FSplitter; }
  // The "Concordance" menu that the main window shows while this window is
  // active; its actions also work through their shortcuts while the window
  // has the focus.
  QMenu* MainMenu() const { return FMenu; }

  // The printer that Print uses: the program's one, which File > Print Setup
  // chooses and sets up. Not owned.
  QPrinter* Printer() const;

  // The lines the list shows (those found so far while they are looked
  // for) and the selected line (-1 without one).
  int Count() const;
  // The lines found so far, of every row, while they are looked for (more
  // than Count shows meanwhile); Count afterwards. The status bar shows it.
  int LinesFound() const;
  int ItemIndex() const;
  void SetItemIndex(int AIndex);

  // Finds the lines on a job's thread, the first of them shown as they come.
  void BuildWholeList();
  // Frees the lines.
  void ClearList();
  // Fills the context pane for the selected line; nothing without one.
  void FillContext();
  void SortList();
  // Shows the export form; on OK appends the export text to St and answers
  // true, on Cancel leaves St alone and answers false.
  bool MakeText(std::vector<std::u16string>& St);
  // The export form alone: its options on OK, nothing on Cancel.
  std::optional<TExportOptions> AskExportOptions();

  // The menu commands.
  void SortChangeClick(QAction* Sender);
  void N1stRight1stLeft1Click();
  void N1stLeft1stRight1Click();
  void OriginalOrder1Click();
  void miSaveToFileClick();
  void miPrintClick();

  // The client area a new window opens with.
  QSize sizeHint() const override { return {524, 310}; }

 signals:
  // The number of lines, or of the lines found so far, changed (the status
  // bar shows it).
  void CountChanged();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  class TLinesModel;
  struct TFoundSoFar;

  void BuildMenu();
  QAction* AddAction(QMenu* AMenu, const QString& AName, const QString& ACaption,
                     const QString& AHint);
  void SetSorts(std::vector<TSortOptions> ASorts);
  // A new save dialog, in the folder of the last save.
  std::unique_ptr<QFileDialog> SaveDialog();
  // Runs a command; an error it raises is shown, not dropped.
  template <class Command>
  void Guarded(Command&& ACommand);

  TConcordance FCore;
  // The keys of the order shown, kept when a sort is stopped.
  std::vector<TSortOptions> FShownSorts;
  bool FShown = false;
  QTextEdit* FContext;
  QSplitter* FSplitter;
  TRowGridView* FList;
  TLinesModel* FModel;
  // What the search has handed over, while it runs.
  const TFoundSoFar* FFound = nullptr;
  QMenu* FMenu = nullptr;
  // The folder of the last save; empty before the first.
  QString FSaveFolder;
};

}  // namespace tessary
