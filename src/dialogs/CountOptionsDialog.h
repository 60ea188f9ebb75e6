// The count options: the association measure of new collocation lists and
// the minimal word frequency.
#pragma once

#include <QDialog>

#include "settings/Types.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tessary {

class TNumberBox;

class TCountOptionsForm : public QDialog {
  Q_OBJECT

 public:
  explicit TCountOptionsForm(QWidget* Parent = nullptr);

  // The selected item of the measures (0 T-Score, 1 Mutual Information,
  // 2 Log Likehood), -1 for none; and its score kind (scNone for none).
  int ItemIndex() const;
  void SetItemIndex(int Index);
  TCollocScore Method() const;
  // Selects the item that shows a stored measure: Mutual Information for
  // 2, Log Likehood for 4, T-Score for any other value.
  void SetMethod(TCollocScore Method);
  int Min_Word_Freq() const;
  // The frequency becomes 2; the measure stays.
  void DefaultBtnClick();

  QGroupBox* MethodsBox;
  QRadioButton* MethodItems[3];
  QGroupBox* FreqBox;
  TNumberBox* MinFreqUpDown;
  QLineEdit* MinFreqEdit;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  QPushButton* DefaultBtn;
};

// Shows the dialog with Config's values; OK stores the measure and the
// frequency into Config and answers true (a frequency out of range is refused
// and the dialog stays open), Cancel stores nothing.
bool EditCountOptions(QWidget* Parent = nullptr);

}  // namespace tessary
