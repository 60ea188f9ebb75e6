/*
 * Builds the counts dialog: three exclusive radio buttons for the association measure and a
 * bounded number box for the minimal frequency. A radio position maps to a score kind through
 * kItemMethods. EditCountOptions fills the form from Config and writes both values back only when
 * the dialog is accepted.
 */
#include "dialogs/CountOptionsDialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/DialogUtils.h"
#include "settings/Config.h"

namespace tessary {

namespace {

// Indexed by radio position: item i stands for kItemMethods[i].
constexpr TCollocScore kItemMethods[3] = {scT_Score, scMutualInformation, scLog_Likehood};

}  // namespace

TCountOptionsForm::TCountOptionsForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("CountOptionsForm"));
  setWindowTitle(QStringLiteral("Counts Options"));
  setFont(DialogFont());

  MethodsBox = new QGroupBox(QStringLiteral(" Collocation Methods "), this);
  MethodsBox->setObjectName(QStringLiteral("MethodsBox"));
  auto* methods = new QVBoxLayout(MethodsBox);
  const char* texts[3] = {"&T-Score", "&Mutual Information", "&Log Likehood"};
  for (int i = 0; i < 3; ++i) {
    MethodItems[i] = new QRadioButton(QString::fromLatin1(texts[i]), MethodsBox);
    MethodItems[i]->setObjectName(QStringLiteral("MethodsBoxItem%1").arg(i));
    methods->addWidget(MethodItems[i]);
  }

  FreqBox = new QGroupBox(QStringLiteral(" Frequency Options "), this);
  FreqBox->setObjectName(QStringLiteral("FreqBox"));
  auto* freqLabel = NewLabel(FreqBox, "MinFreqLabel", "Minimal Word &Frequency:");
  // Bounded from 1 to 32767, the largest signed 16-bit value.
  MinFreqUpDown = new TNumberBox(FreqBox, "MinFreqUpDown", "MinFreqEdit", 1, 32767);
  MinFreqUpDown->setGroupSeparatorShown(false);
  MinFreqUpDown->setWrapping(false);
  MinFreqUpDown->setFixedWidth(70);
  MinFreqEdit = MinFreqUpDown->Edit();
  freqLabel->setBuddy(MinFreqUpDown);
  auto* freq = new QHBoxLayout(FreqBox);
  freq->addWidget(freqLabel);
  freq->addWidget(MinFreqUpDown);
  freq->addStretch();

  OKBtn = NewButton(this, "OKBtn", "OK");
  OKBtn->setDefault(true);
  CancelBtn = NewButton(this, "CancelBtn", "Cancel");
  DefaultBtn = NewButton(this, "DefaultBtn", "&Default");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(DefaultBtn);
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);

  auto* all = new QVBoxLayout(this);
  all->setSizeConstraint(QLayout::SetFixedSize);
  all->addWidget(MethodsBox);
  all->addWidget(FreqBox);
  all->addLayout(buttons);

  connect(OKBtn, &QPushButton::clicked, this, [this] {
    if (AcceptNumbers({MinFreqUpDown})) accept();
  });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(DefaultBtn, &QPushButton::clicked, this, [this] { DefaultBtnClick(); });
}

int TCountOptionsForm::ItemIndex() const {
  for (int i = 0; i < 3; ++i)
    if (MethodItems[i]->isChecked()) return i;
  return -1;
}

void TCountOptionsForm::SetItemIndex(int Index) {
  // Any index outside 0 to 2, -1 included, clears all three buttons. ItemIndex then answers -1 and
  // Method answers scNone.
  if (Index >= 0 && Index < 3) {
    MethodItems[Index]->setChecked(true);
    return;
  }
  // Exclusive buttons cannot be all off while they are exclusive.
  for (QRadioButton* item : MethodItems) {
    item->setAutoExclusive(false);
    item->setChecked(false);
    item->setAutoExclusive(true);
  }
}

TCollocScore TCountOptionsForm::Method() const {
  const int index = ItemIndex();
  // -1 becomes scNone before the array is read, so the read stays in range.
  return index < 0 ? scNone : kItemMethods[index];
}

void TCountOptionsForm::SetMethod(TCollocScore Method) {
  // scNone falls back to item 0 like any other value, so storing scNone and loading it again gives
  // back scT_Score.
  SetItemIndex(Method == scMutualInformation ? 1 : Method == scLog_Likehood ? 2 : 0);
}

int TCountOptionsForm::Min_Word_Freq() const { return MinFreqUpDown->value(); }

void TCountOptionsForm::DefaultBtnClick() { MinFreqUpDown->setValue(2); }

bool EditCountOptions(QWidget* Parent) {
  TCountOptionsForm form(Parent);
  form.SetMethod(Config->Last_Method_Selected);
  form.MinFreqUpDown->ShowValue(Config->Min_Word_Freq);
  if (form.exec() != QDialog::Accepted) return false;
  Config->Last_Method_Selected = form.Method();
  Config->Min_Word_Freq = form.Min_Word_Freq();
  return true;
}

}  // namespace tessary
