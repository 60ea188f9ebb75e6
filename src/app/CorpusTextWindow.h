// The corpus-text window: one loaded corpus file shown as text in a strings
// view, filled while its lines are still being counted. Its menu (the main
// window shows TM_CorpusText while the window is active) changes the font,
// switches word wrap, hides tags, part-of-speech tags or words, prints the
// whole file and closes every corpus-text window.
//
// The form lives in a QMdiSubWindow of the main window's QMdiArea; open it
// with ShowFullText only. It owns its line list and reader; the file's stream
// belongs to the corpus lists and must outlive the window.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/TextPrinter.h"
#include "settings/Config.h"

class QAction;
class QMdiArea;
class QMenu;
class QFont;

namespace tessary {

class TBufStream;
class TFileStrings;
class TStringsView;

class TFullTextForm : public QWidget {
  Q_OBJECT

 public:
  // Marks corpus-text windows among the main window's children (the widget
  // property "Tag").
  static constexpr int kTag = 1;

  // Makes the page a print job draws on, in the given font. The program
  // prints on Printer(); tests record pages or print to a file.
  using TPrintPageFactory = std::function<std::unique_ptr<TPrintPage>(const QFont& AFont)>;
  static TPrintPageFactory PrintPageFactory;

  explicit TFullTextForm(QWidget* AParent = nullptr);
  ~TFullTextForm() override;

  // Shows the file AFileName, which must be in CorpusFiles. When it is not,
  // or its line list cannot be made, the window stays empty; nothing is
  // reported.
  void Open(const std::string& fname);

  bool IsFileOpen = false;
  // The name the window was opened with, as in CorpusFiles.
  std::string fileName;
  // The file the user chose: the source of a converted copy, else fileName.
  // Everything the user reads names this one.
  std::string ChosenFileName() const;

  TStringsView* TextWindow;
  QMenu* TM_CorpusText;
  QAction* TMT_ChangeFont;
  QAction* TMT_Wrap;
  QMenu* TMT_Suppress;
  QAction* TMT_SuppressTags;
  QAction* TMT_SuppressPartOfspeech;
  QAction* TMT_SuppressWords;
  QAction* N1;
  QAction* TMT_Print;
  QAction* TMT_CloseAll;

  TFileStrings* Strings() const { return FStrings.get(); }
  // The line count has completed.
  bool Completed() const { return FCompleted; }
  // A print job of this window runs.
  bool Printing() const { return FPrinting; }

  // Menu commands.
  void TMT_ChangeFontClick();
  void TMT_WrapClick();
  void TMT_SuppressClick(QAction* AClicked);
  void TMT_CloseAllClick();
  // Prints the whole file; raises the printer's or the file's errors after
  // clearing BusyPrinting.
  void TMT_PrintClick();

  // Print is enabled only once the count has completed and nothing is busy.
  void UpdatePrintEnabled();
  // Takes the tag settings again and redraws.
  void ReapplyTagSettings();

 signals:
  // BusyPrinting changed: the main window updates its menus.
  void BusyChanged();

 protected:
  // The window it prints from stays open until its print job ends.
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  // What the line list's worker posts: a count changed, the count is done.
  Q_INVOKABLE void CountChangedPosted();
  Q_INVOKABLE void StringsCountCompleted();
  void StringsCountChanged();
  void TextWindowFormatItem(int AIndex, std::u16string& AText);
  void ApplyCorpusFont();
  // Prints the file's text on a job's thread, with its progress window.
  void Print(TPrintPage& APage, size_t AFileIndex);
  // The job's part of Print.
  void PrintPages(TPrintPage& APage, size_t AFileIndex, const std::u16string& ALabel,
                  const std::u16string& ATitle);

  std::unique_ptr<TBufStream> FBufStream;
  std::unique_ptr<TFileStrings> FStrings;
  int FPreviousLast = -1;
  bool FCompleted = false;
  bool FPrinting = false;
  // At most one count notification waits on the user-interface thread.
  std::atomic<bool> FChangePending{false};
  TCheckItem FTagsItem, FPartOfSpeechItem, FWordsItem;
};

// The last corpus-text window of AArea showing AFileName (compared exactly),
// or nullptr.
TFullTextForm* FindFullTextForm(QMdiArea* AArea, const std::string& AFileName);

// Brings the corpus-text window of AFileName forward, or opens a new one in
// AArea; then minimizes it when AMinimized, else shows it normal. nullptr
// without an area.
TFullTextForm* ShowFullText(QMdiArea* AArea, const std::string& AFileName, bool AMinimized);

// Closes every child window of AArea whose widget has the property "Tag"
// equal to ATag, from the first to the last.
void CloseChildrenByTag(QMdiArea* AArea, int ATag);

}  // namespace tessary
