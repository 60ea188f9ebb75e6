// The list of open corpora: a modeless window whose list shows CorpusFiles,
// from which files are viewed or taken out of the corpus. One instance lives
// from the start of the program to its end.
#pragma once

#include <QDialog>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace tessary {

class TCorporaListDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TCorporaListDlg(QWidget* AParent = nullptr);
  ~TCorporaListDlg() override;

  // Takes file index I out of the corpus (also used by the unload).
  void RemoveFile(int I);
  // Takes every selected file out, then unloads or rebuilds the corpus.
  void RemoveSelected();
  // Opens the text window of every selected file and deselects it.
  void ShowSelected();
  // Remove and Show need a selected row; Remove also waits while the
  // program is busy.
  void UpdateButtons();
  // Reads the rows again from CorpusFiles.
  void Refresh();

  // The rows now selected, in ascending order.
  std::vector<int> SelectedRows() const;

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  QLabel* FLabel;
  QListWidget* FCorporaList;
  QPushButton* FRemoveBtn;
  QPushButton* FShowBtn;
  QPushButton* FCloseBtn;
  // The busy state changes without the list being touched; while the window
  // is shown the buttons follow it.
  QTimer* FBusyTimer;
};

// The one instance, made by the main window; nullptr before and after.
extern TCorporaListDlg* CorporaListDlg;

// The View Corpus File command: the list, captioned for choosing files to
// view from then on, is shown.
void ViewCorpusFiles();

}  // namespace tessary
