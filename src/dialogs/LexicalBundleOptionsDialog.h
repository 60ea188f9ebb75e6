// The options of the lexical-bundle command: span and part-of-speech tags
// (FullExtractSettings), and the range over the indexed files, the minimal
// word frequency and the mutual-information filter (Config), stored by OK.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tessary {

class TNumberBox;

class TfrmLexBundleOpt : public QDialog {
  Q_OBJECT

 public:
  // Centred on Parent, the main window.
  explicit TfrmLexBundleOpt(QWidget* Parent = nullptr);

  // Loads the controls; runs each time the dialog is shown.
  void FormShow();
  // Stores the controls and closes with OK; a number out of range, or a
  // minimal mutual information that is no number, is refused and the dialog
  // stays open.
  void btnOkClick();

  TNumberBox* udSpan;
  QLineEdit* edtSpan;
  QCheckBox* cbPosTags;
  QComboBox* cbRange;
  TNumberBox* udFreq;
  QLineEdit* edtMinFreq;
  QCheckBox* cbMi;
  QLineEdit* edtMI;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* Event) override;
};

}  // namespace tessary
