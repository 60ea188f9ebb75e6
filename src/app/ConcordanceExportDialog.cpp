/*
 * Builds the "Export data" form: a spin box for the line limit with its prompt, three check boxes
 * for how the lines are shown, and OK and Cancel, laid out at a fixed size. The constructor
 * creates and wires every control. Options() then copies their state into a TExportOptions, so it
 * gives the confirmed choices once exec() has returned Accepted. OK closes the form only after the
 * line limit passes AcceptNumbers.
 */
#include "app/ConcordanceExportDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/MessageDialog.h"
#include "dialogs/DialogUtils.h"

namespace tessary {

TfrmExportConfig::TfrmExportConfig(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("frmExportConfig"));
  setWindowTitle(tr("Export data"));
  setFont(TMessageForm::DialogFont());

  auto* prompt = new QLabel(tr("Enter maximum number of &lines to print/save:"), this);
  prompt->setObjectName(QStringLiteral("Prompt"));

  // The spin box is the edit and its up-down in one control; the edit inside
  // it carries the edit's name. A number out of range stays as typed, and OK
  // refuses it naming the range.
  FMaxLinesUpDown = new TNumberBox(this, "MaxLinesUpDown", "MaxLinesEdit", 0, 32000);
  FMaxLinesUpDown->setAccessibleName(tr("The maximum number of lines"));
  FMaxLinesUpDown->setFixedWidth(72);
  // Each arrow step moves the limit by 15 lines, e.g. 0, 15, 30.
  FMaxLinesUpDown->setSingleStep(15);
  FMaxLinesUpDown->setValue(0);
  FMaxLinesEdit = FMaxLinesUpDown->Edit();
  // Seven characters are more than 32000 needs, so a larger number can still be typed.
  FMaxLinesEdit->setMaxLength(7);
  // The prompt's &l access key moves the focus to the spin box rather than the label.
  prompt->setBuddy(FMaxLinesUpDown);

  auto* noLimit = new QLabel(tr("(0 indicates no limit)"), this);
  noLimit->setObjectName(QStringLiteral("NoLimitLabel"));

  FShowFileBox = new QCheckBox(tr("Show &file names on each line"), this);
  FShowFileBox->setObjectName(QStringLiteral("ShowFileBox"));
  FConcealHits = new QCheckBox(tr("&Conceal hits"), this);
  FConcealHits->setObjectName(QStringLiteral("ConcealHits"));
  FLinesCB = new QCheckBox(tr("Line Numbers"), this);
  FLinesCB->setObjectName(QStringLiteral("LinesCB"));

  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("OKBtn"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  // accept() runs only when AcceptNumbers answers true; otherwise the form stays open with the
  // typed value.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (AcceptNumbers({FMaxLinesUpDown})) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* limit = new QGridLayout;
  limit->addWidget(prompt, 0, 0, 1, 2);
  limit->addWidget(FMaxLinesUpDown, 1, 0);
  limit->addWidget(noLimit, 1, 1);
  limit->setColumnStretch(1, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(limit);
  layout->addSpacing(6);
  layout->addWidget(FShowFileBox);
  layout->addWidget(FConcealHits);
  layout->addWidget(FLinesCB);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  // The form takes its layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

TExportOptions TfrmExportConfig::Options() const {
  // Reads each control as it stands at the moment of the call.
  TExportOptions o;
  o.MaxLines = FMaxLinesUpDown->value();
  o.ShowFileNames = FShowFileBox->isChecked();
  o.ConcealHits = FConcealHits->isChecked();
  o.LineNumbers = FLinesCB->isChecked();
  return o;
}

}  // namespace tessary
