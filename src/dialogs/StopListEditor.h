// The stop-list editor: shows and edits the words of CorpusStopList in place,
// so every change is in effect at once, and saves them to a file or loads
// another one. Closing after changes asks whether the changed words stay.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFileDialog;
class QFont;
class QLabel;
class QListWidget;
class QPushButton;

namespace tessary {

class TViewStopListDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TViewStopListDlg(QWidget* Parent = nullptr);
  ~TViewStopListDlg() override;

  // "&Remove" enabled exactly when the list has a current item, "&Save..."
  // exactly when it has words.
  void EnableButtons();
  void SetEditFont(const QFont& AFont);
  // The words changed since the dialog opened and were not saved since.
  bool Dirty() const { return dirty; }

  QFileDialog* OpenDialog() const { return openDialog_; }
  QFileDialog* SaveDialog() const { return saveDialog_; }
  // Runs a file chooser in StopListPath with an empty name and answers the
  // chosen name, or empty. By default it shows the chooser itself; tests put
  // a stand-in here.
  std::function<std::string(QFileDialog* AChooser)> ChooseFile;

 public slots:
  // Closing (the button, the close box or Esc): after changes the user
  // decides whether the changed words stay. The result is always Cancel.
  void reject() override;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void AddClicked();
  void RemoveClicked();
  void ClearClicked();
  void SaveClicked();
  void LoadClicked();
  void AddItem(const std::u16string& AWord);
  void ShowFileName();
  std::vector<std::u16string> Items() const;

  bool dirty = false;
  std::unique_ptr<std::vector<std::u16string>> saveList;
  QLabel* fileNameLabel_;
  QListWidget* wordList_;
  QPushButton* removeButton_;
  QPushButton* saveButton_;
  QFileDialog* openDialog_;
  QFileDialog* saveDialog_;
};

// The one editor of the program; the main window makes it at start, without
// a parent (this pointer owns it), and resets it before QApplication ends.
// The constraint options show it from "Edit List" (a passing one when it is
// not made).
extern std::unique_ptr<TViewStopListDlg> ViewStopListDlg;

}  // namespace tessary
