// The options of the phrase-frame command: span and the use of
// part-of-speech tags, stored into FullExtractSettings by OK; and whether
// only inner slots may vary, which the command reads from the dialog.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tessary {

class TNumberBox;

// Makes ADialog, whose size its layout fixes, wide enough for its whole title
// in the title bar.
void KeepTitleWhole(QDialog* ADialog);

class TfrmPFrameOpt : public QDialog {
  Q_OBJECT

 public:
  // Centred on Parent, the main window.
  explicit TfrmPFrameOpt(QWidget* Parent = nullptr);

  // Loads the controls; runs each time the dialog is shown.
  void FormShow();
  // Stores the controls and closes with OK; a span out of range is refused
  // and the dialog stays open.
  void btnOkClick();
  // The "Internal variables only" choice, for the command after OK.
  bool InternalOnly() const;

  TNumberBox* udSpan;
  QLineEdit* edtSpan;
  QCheckBox* cbPosTags;
  QCheckBox* cbInternalOnly;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* Event) override;
};

}  // namespace tessary
