// The markup-tag dialog: the two characters that open and close a tag.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tessary {

class TTagCgfForm : public QDialog {
  Q_OBJECT

 public:
  explicit TTagCgfForm(QWidget* Parent = nullptr);

  // OK is enabled only while both edits hold a character other than a blank.
  void TagEditChange();
  // Asks before a change that forces the index to be rebuilt; closes with OK
  // unless the user declines.
  void OkBtnClick();
  // The characters of the edits, blanks around them dropped.
  char16_t StartChar() const;
  char16_t StopChar() const;

  QLineEdit* TagStartEdit;
  QLineEdit* TagStopEdit;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
};

// Shows the dialog with Config's tag characters. True when OK stored a
// start or stop character other than before: the index must then be rebuilt
// (the caller has it done). False on Cancel or without a change.
bool EditTagSettings(QWidget* Parent = nullptr);

}  // namespace tessary
