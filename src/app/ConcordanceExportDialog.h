// The "Export data" form: how many concordance lines to save or print and how
// to show them. The concordance makes a new one for every export, so every
// export starts from the defaults.
#pragma once

#include <QDialog>

#include "concordance/Concordance.h"
#include "dialogs/DialogUtils.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tessary {

class TfrmExportConfig : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmExportConfig(QWidget* AOwner = nullptr);

  // The choices as they stand; MaxLines is the up-down's position.
  TExportOptions Options() const;

  QSpinBox* MaxLinesUpDown() const { return FMaxLinesUpDown; }
  QLineEdit* MaxLinesEdit() const { return FMaxLinesEdit; }
  QCheckBox* ShowFileBox() const { return FShowFileBox; }
  QCheckBox* ConcealHits() const { return FConcealHits; }
  QCheckBox* LinesCB() const { return FLinesCB; }

 private:
  TNumberBox* FMaxLinesUpDown;
  QLineEdit* FMaxLinesEdit;
  QCheckBox* FShowFileBox;
  QCheckBox* FConcealHits;
  QCheckBox* FLinesCB;
};

}  // namespace tessary
