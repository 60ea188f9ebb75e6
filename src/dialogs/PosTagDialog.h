// The part-of-speech tag dialog: how tags are marked in the corpus (embedded
// in the word after a delimiter, or outside it between a start text and a
// stop character) and the meta-tags; and the editor of one meta-tag.
// The dialog lives for the whole run; each showing loads it from Config
// again, and only OK stores. Its settings section is settings/PosTagSettings.h.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "settings/PosTagSettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace tessary {

class TWordTagsCfgDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TWordTagsCfgDialog(QWidget* Parent = nullptr);

  // The controls from Config: the tag marking, then the meta-tag grid.
  void LoadFromConfig();
  void LoadMetaGrid();
  // The dialog's tag marking differs from Config in a way that changes how
  // the corpus is tokenized.
  bool Modified() const;
  // Stores the dialog into Config and answers Modified as it was before.
  bool ApplyToConfig();

  // The meta-tag grid as rows (name, contents).
  std::vector<WordTagsConfig::TMetaTagRow> MetaGridRows() const;
  // The trimmed non-blank cells of the tag-start grid, top to bottom.
  std::vector<std::u16string> TagStarts() const;

  // Handlers of the buttons.
  void OkBtnClick();
  void AddBtnClick();
  void EditBtnClick();
  void RemoveBtnClick();

  QCheckBox* EmbededCB;
  QWidget* EmbededPanel;
  QLabel* DelimiterLabel;
  QLineEdit* DelimiterEdit;
  QCheckBox* OutsideCB;
  QWidget* OutsidePanel;
  QLabel* TagStartLabel;
  QTableWidget* TagStartGrid;
  QLabel* TagStopLabel;
  QLineEdit* TagStopEdit;
  QCheckBox* OutsideBeforeCB;
  QTableWidget* MetaGrid;
  QPushButton* AddBtn;
  QPushButton* EditBtn;
  QPushButton* RemoveBtn;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

 private:
  void EmbededCBClick();
  void OutsideCBClick();
  int DialogWordTag() const;
  void SetMetaRow(int Row, const std::u16string& Name, const std::u16string& Contents);
  std::u16string MetaCell(int Row, int Column) const;
};

// The one part-of-speech tag dialog of the run. The main window makes it at
// start (MakeWordTagsCfgDialog); ExecuteWordTagsDialog makes it when it is
// missing. It has no Qt parent, so nothing else deletes it: it is freed by
// FreeWordTagsCfgDialog, at the latest when the application object goes.
extern std::unique_ptr<TWordTagsCfgDialog> WordTagsCfgDialog;
void MakeWordTagsCfgDialog();
void FreeWordTagsCfgDialog();

// Shows the dialog modally. On OK stores it into Config and answers true
// when the index must be rebuilt (the caller then rebuilds it); false on
// Cancel, with nothing stored.
bool ExecuteWordTagsDialog();

// The editor of one meta-tag.
class TEditMetaTagsDlg : public QDialog {
  Q_OBJECT

 public:
  // Grid is the meta-tag grid, looked at for duplicate names: every row but
  // its current one when an existing meta-tag is edited.
  TEditMetaTagsDlg(QTableWidget* Grid, bool AddNew, QWidget* Parent = nullptr);

  void OkBtnClick();

  QLineEdit* NameEdit;
  QLineEdit* ContentsEdit;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

 private:
  QTableWidget* Grid;
  bool AddNew;
};

// Runs the meta-tag editor on Name and Contents; on OK passes both back
// trimmed and answers true.
bool EditMetaTag(std::u16string& Name, std::u16string& Contents, bool AddNew, QTableWidget* Grid);

}  // namespace tessary
