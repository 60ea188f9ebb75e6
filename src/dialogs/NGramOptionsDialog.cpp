/*
 * Shows the options of the full-extract and n-gram commands and copies them to and from
 * FullExtractSettings. SetupMode picks the mode, LoadOptions fills the controls, and OK validates
 * them. ExecuteFullExtractOptions then stores them. Each threshold edit shows the value of only
 * the selected method. The last method shown is tracked per group, and the edit's text is saved
 * into that method's field before another method takes the edit over. Stepping does not use a
 * numeric range. Instead, TThresholdSpin hands each arrow step to an OnStep callback, which
 * rewrites the text.
 */
#include "dialogs/NGramOptionsDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "dialogs/DialogUtils.h"
#include "settings/Config.h"
#include "settings/Messages.h"

namespace tessary {

namespace {

QRadioButton* NewRadio(QWidget* Parent, const char* Name, const char* Text) {
  auto* radio = new QRadioButton(QString::fromUtf8(Text), Parent);
  radio->setObjectName(QString::fromLatin1(Name));
  return radio;
}

// The spin box also names its inner edit. A fixed size policy makes the box exactly as wide as its
// sizeHint, which grows with the text shown.
TThresholdSpin* NewThreshold(QWidget* Parent, const char* Name, const char* EditName) {
  auto* spin = new TThresholdSpin(Parent);
  spin->setObjectName(QString::fromLatin1(Name));
  spin->Edit()->setObjectName(QString::fromLatin1(EditName));
  spin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return spin;
}

}  // namespace

TThresholdSpin::TThresholdSpin(QWidget* Parent) : QAbstractSpinBox(Parent) {}

// Each unit of Steps becomes one OnStep call, so a step of -3 gives three calls with false.
// Without a callback the arrows do nothing.
void TThresholdSpin::stepBy(int Steps) {
  if (!OnStep) return;
  for (int i = 0; i < std::abs(Steps); ++i) OnStep(Steps > 0);
}

// FWidest only grows. Geometry is recomputed only when a text wider than any before is shown, so
// shorter values never make the box shrink.
void TThresholdSpin::Show(const QString& Text) {
  lineEdit()->setText(Text);
  if (fontMetrics().horizontalAdvance(Text) <= fontMetrics().horizontalAdvance(FWidest)) return;
  FWidest = Text;
  updateGeometry();
}

// The width fits the wider, in pixels for this font, of the widest text shown and
// WidestThreshold(). The height is the base spin box's.
QSize TThresholdSpin::sizeHint() const {
  ensurePolished();
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  const QString widest =
      fontMetrics().horizontalAdvance(FWidest) > fontMetrics().horizontalAdvance(WidestThreshold())
          ? FWidest
          : WidestThreshold();
  return {SpinBoxWidthFor(this, option, widest), QAbstractSpinBox::sizeHint().height()};
}

TFEOptForm::TFEOptForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("FEOptForm"));
  setFont(DialogFont());

  // The initial-filter group offers three methods that share one threshold edit; ScoreTypeLabel
  // names the one shown.
  InitialFilterGroupBox = new QGroupBox(QStringLiteral(" Initial Filter "), this);
  InitialFilterGroupBox->setObjectName(QStringLiteral("InitialFilterGroupBox"));
  IFMutualRB = NewRadio(InitialFilterGroupBox, "IFMutualRB", "&Mutual Information");
  IFT_ScoreRB = NewRadio(InitialFilterGroupBox, "IFT_ScoreRB", "&T-Score");
  IFLikehoodRB = NewRadio(InitialFilterGroupBox, "IFLikehoodRB", "&Log Likehood");
  ScoreTypeLabel = NewLabel(InitialFilterGroupBox, "ScoreTypeLabel", "Minimal Frequency");
  IFMethodValueUpDown =
      NewThreshold(InitialFilterGroupBox, "IFMethodValueUpDown", "IFMethodValueEdit");
  IFMethodValueEdit = IFMethodValueUpDown->Edit();
  ScoreTypeLabel->setBuddy(IFMethodValueUpDown);
  auto* ifBox = new QGridLayout(InitialFilterGroupBox);
  ifBox->addWidget(IFMutualRB, 0, 0);
  ifBox->addWidget(IFT_ScoreRB, 1, 0);
  ifBox->addWidget(IFLikehoodRB, 2, 0);
  ifBox->addWidget(ScoreTypeLabel, 0, 1);
  ifBox->addWidget(IFMethodValueUpDown, 1, 1);
  ifBox->setColumnStretch(0, 1);

  FullExtractFilterGroupBox = new QGroupBox(QStringLiteral(" Full Extract Filter "), this);
  FullExtractFilterGroupBox->setObjectName(QStringLiteral("FullExtractFilterGroupBox"));
  EFCostCriteriaRB = NewRadio(FullExtractFilterGroupBox, "EFCostCriteriaRB", "&Cost Criteria");
  EFMutualInfRB = NewRadio(FullExtractFilterGroupBox, "EFMutualInfRB", "Mutual &Information");
  // The radio buttons say which measure; the label gives the box its key.
  EFValueLabel = NewLabel(FullExtractFilterGroupBox, "EFValueLabel", "Mi&nimum");
  EFValueUpDown = NewThreshold(FullExtractFilterGroupBox, "EFValueUpDown", "EFValueEdit");
  EFValueEdit = EFValueUpDown->Edit();
  EFValueLabel->setBuddy(EFValueUpDown);
  auto* efBox = new QGridLayout(FullExtractFilterGroupBox);
  efBox->addWidget(EFCostCriteriaRB, 0, 0);
  efBox->addWidget(EFMutualInfRB, 1, 0);
  efBox->addWidget(EFValueLabel, 0, 1);
  efBox->addWidget(EFValueUpDown, 1, 1);
  efBox->setColumnStretch(0, 1);

  GroupBox4 = new QGroupBox(QStringLiteral(" Other Options "), this);
  GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
  MinSpanLabel = NewLabel(GroupBox4, "MinSpanLabel", "Min. &Span:");
  // Min span is 2..11 and max span 3..12, so a valid minimum always leaves room for a larger
  // maximum.
  MinSpanUpDown = new TNumberBox(GroupBox4, "MinSpanUpDown", "MinSpanEdit", 2, 11);
  MinSpanEdit = MinSpanUpDown->Edit();
  MinSpanLabel->setBuddy(MinSpanUpDown);
  MaxSpanLabel = NewLabel(GroupBox4, "MaxSpanLabel", "Ma&x. Span:");
  MaxSpanUpDown = new TNumberBox(GroupBox4, "MaxSpanUpDown", "MaxSpanEdit", 3, 12);
  MaxSpanEdit = MaxSpanUpDown->Edit();
  MaxSpanLabel->setBuddy(MaxSpanUpDown);
  POSTagsCB = NewCheckBox(GroupBox4, "POSTagsCB", "Use &POS Tags");
  auto* otherBox = new QGridLayout(GroupBox4);
  otherBox->addWidget(MinSpanLabel, 0, 0);
  otherBox->addWidget(MinSpanUpDown, 0, 1);
  otherBox->addWidget(MaxSpanLabel, 1, 0);
  otherBox->addWidget(MaxSpanUpDown, 1, 1);
  otherBox->addWidget(POSTagsCB, 2, 0, 1, 3);
  otherBox->setColumnStretch(2, 1);

  ButtonsPanel = new QWidget(this);
  ButtonsPanel->setObjectName(QStringLiteral("ButtonsPanel"));
  OkButton = NewButton(ButtonsPanel, "OkButton", "OK");
  OkButton->setDefault(true);
  Button2 = NewButton(ButtonsPanel, "Button2", "Cancel");
  auto* buttons = new QHBoxLayout(ButtonsPanel);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch();
  buttons->addWidget(OkButton);
  buttons->addWidget(Button2);

  auto* all = new QVBoxLayout(this);
  all->setSizeConstraint(QLayout::SetFixedSize);
  all->addWidget(InitialFilterGroupBox);
  all->addWidget(FullExtractFilterGroupBox);
  all->addWidget(GroupBox4);
  all->addWidget(ButtonsPanel);
  // The form is 258 wide in both modes; the buttons' row sets the width, as
  // the layout fixes the size.
  ButtonsPanel->setMinimumWidth(258 - all->contentsMargins().left() -
                                all->contentsMargins().right());

  // Toggled fires for the button turning off as well as for the one turning on, and only the one
  // turning on is handled.
  for (QRadioButton* rb : {IFMutualRB, IFT_ScoreRB, IFLikehoodRB})
    connect(rb, &QRadioButton::toggled, this, [this, rb](bool on) {
      if (on) CommonIFMethodCBClick(rb);
    });
  for (QRadioButton* rb : {EFCostCriteriaRB, EFMutualInfRB})
    connect(rb, &QRadioButton::toggled, this, [this, rb](bool on) {
      if (on) CommonEFMethodClick(rb);
    });
  connect(MinSpanUpDown, &QSpinBox::valueChanged, this, [this] { MinSpanEditChange(); });
  // The threshold spinners have no numeric value of their own; their arrows call these steppers,
  // which edit the text.
  IFMethodValueUpDown->OnStep = [this](bool up) { IFMethodValueUpDownChangingEx(up); };
  EFValueUpDown->OnStep = [this](bool up) { EFValueUpDownChangingEx(up); };
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TFEOptForm::~TFEOptForm() = default;

// N-gram mode hides both filter groups and the minimum span, so only one span and the tag option
// remain. adjustSize then shrinks the form to the visible controls.
void TFEOptForm::SetupMode(bool AIsNGrams) {
  FIsNGrams = AIsNGrams;
  if (AIsNGrams) {
    setWindowTitle(QStringLiteral("N-Gram Options"));
    InitialFilterGroupBox->hide();
    FullExtractFilterGroupBox->hide();
    MinSpanLabel->hide();
    MinSpanUpDown->hide();
    MaxSpanLabel->setText(QStringLiteral("&Span:"));
  } else {
    setWindowTitle(QStringLiteral("Full Extract Options"));
  }
  adjustSize();
}

void TFEOptForm::LoadOptions() {
  // FInitializing stops the radio handlers from saving the edit's text and stops the min-span
  // rule, while values are being loaded.
  FInitializing = true;
  TFullExtractSettings& s = FullExtractSettings;
  LoadPosTags(POSTagsCB);
  if (FIsNGrams) {
    // In n-gram mode the single span may be as low as 2.
    MaxSpanUpDown->setRange(2, 12);
    MaxSpanUpDown->ShowValue(s.Max_Span);
  } else {
    // A span of 12 is the longest sequence, so the repair stays within it.
    if (s.Min_Span >= s.Max_Span) s.Max_Span = std::min(s.Min_Span + 1, 12);
    MinSpanUpDown->setRange(2, 11);
    MaxSpanUpDown->setRange(3, 12);
    MinSpanUpDown->ShowValue(s.Min_Span);
    MaxSpanUpDown->ShowValue(s.Max_Span);
    // The thresholds are copied before the methods are set, because checking a radio runs the
    // click handler, which shows its method's stored threshold.
    FIFMin_T_Score = s.IFMin_T_Score;
    FIFMin_Mutual = s.IFMin_Mutual_Info;
    FIFMin_Likehood = s.IFMin_Likehood;
    FEFMin_Cost_Criteria = s.EFMin_Cost_Criteria;
    FEFMin_Mutual = s.EFMin_Mutual_Info;
    SetIFScoreMethod(s.IF_Score_Method);
    SetEFScoreMethod(s.EF_Score_Method);
  }
  FInitializing = false;
}

void TFEOptForm::StoreOptions() {
  TFullExtractSettings& s = FullExtractSettings;
  StorePosTags(POSTagsCB);
  // N-gram mode stores only the span and the tag option; the filter settings stay untouched.
  if (FIsNGrams) {
    s.Max_Span = MaxSpanUpDown->value();
    return;
  }
  s.Min_Span = MinSpanUpDown->value();
  s.Max_Span = MaxSpanUpDown->value();
  s.IF_Score_Method = IFScoreMethod();
  s.IFMin_T_Score = FIFMin_T_Score;
  s.IFMin_Mutual_Info = FIFMin_Mutual;
  s.IFMin_Likehood = FIFMin_Likehood;
  s.EF_Score_Method = EFScoreMethod();
  s.EFMin_Cost_Criteria = FEFMin_Cost_Criteria;
  s.EFMin_Mutual_Info = FEFMin_Mutual;
}

// With no radio checked, which is the state in n-gram mode, the result is scNone.
TCollocScore TFEOptForm::IFScoreMethod() const {
  if (IFMutualRB->isChecked()) return scMutualInformation;
  if (IFT_ScoreRB->isChecked()) return scT_Score;
  if (IFLikehoodRB->isChecked()) return scLog_Likehood;
  return scNone;
}

void TFEOptForm::SetIFScoreMethod(TCollocScore Method) {
  switch (Method) {
    case scT_Score:
      IFT_ScoreRB->setChecked(true);
      break;
    case scLog_Likehood:
      IFLikehoodRB->setChecked(true);
      break;
    // Any other value, scNone included, selects mutual information.
    default:
      IFMutualRB->setChecked(true);
  }
}

TCollocScore TFEOptForm::EFScoreMethod() const {
  return EFMutualInfRB->isChecked() ? scMutualInformation : scCost_Criterion;
}

// Every method but mutual information selects the cost criterion.
void TFEOptForm::SetEFScoreMethod(TCollocScore Method) {
  (Method == scMutualInformation ? EFMutualInfRB : EFCostCriteriaRB)->setChecked(true);
}

// This follows the method whose value the edit shows, which can lag behind the radio during a
// switch.
bool TFEOptForm::EFShowsCost() const { return FLastEFScoreMethod == scCost_Criterion; }

// Writes the edit's text into the threshold of the method it currently shows. True with nothing
// written when no method has been shown yet; false after AcceptDecimal has refused the text.
bool TFEOptForm::SaveIFValue() {
  double* target = FLastIFScoreMethod == scT_Score             ? &FIFMin_T_Score
                   : FLastIFScoreMethod == scMutualInformation ? &FIFMin_Mutual
                   : FLastIFScoreMethod == scLog_Likehood      ? &FIFMin_Likehood
                                                               : nullptr;
  if (!target) return true;
  // The label still names the method whose threshold the edit holds.
  const std::optional<double> value =
      AcceptDecimal(IFMethodValueUpDown, IFMethodValueEdit, ScoreTypeLabel->text());
  if (!value) return false;
  *target = *value;
  return true;
}

// Same rule for the full-extract edit: mutual information takes a decimal, and the cost criterion
// takes a whole number of at least 1. True when neither method has been shown.
bool TFEOptForm::SaveEFValue() {
  if (FLastEFScoreMethod == scMutualInformation) {
    const std::optional<double> value =
        AcceptDecimal(EFValueUpDown, EFValueEdit, EFMutualInfRB->text());
    if (!value) return false;
    FEFMin_Mutual = *value;
  } else if (FLastEFScoreMethod == scCost_Criterion) {
    // Its spinner never goes below 1, and neither does a typed number.
    const std::optional<int> value =
        AcceptWholeNumber(EFValueUpDown, EFValueEdit, EFCostCriteriaRB->text(), 1);
    if (!value) return false;
    FEFMin_Cost_Criteria = *value;
  }
  return true;
}

// A switch first saves the old method's value from the edit, then relabels the edit and shows the
// new method's stored value. Re-checking the old radio after a refusal re-enters this handler with
// the current method and stops at the early return.
void TFEOptForm::CommonIFMethodCBClick(QRadioButton* Sender) {
  const TCollocScore method = Sender == IFT_ScoreRB    ? scT_Score
                              : Sender == IFLikehoodRB ? scLog_Likehood
                                                       : scMutualInformation;
  if (method == FLastIFScoreMethod) return;
  // A text that is no number stays where it is, under its own method.
  if (!FInitializing && !SaveIFValue()) {
    SetIFScoreMethod(FLastIFScoreMethod);
    return;
  }
  FLastIFScoreMethod = method;
  switch (method) {
    case scT_Score:
      ScoreTypeLabel->setText(QStringLiteral("Minim&um T-Score"));
      IFMethodValueUpDown->Show(FormatThreshold(FIFMin_T_Score));
      break;
    case scLog_Likehood:
      ScoreTypeLabel->setText(QStringLiteral("Minim&um LL"));
      IFMethodValueUpDown->Show(FormatThreshold(FIFMin_Likehood));
      break;
    default:
      ScoreTypeLabel->setText(QStringLiteral("Minim&um MI"));
      IFMethodValueUpDown->Show(FormatThreshold(FIFMin_Mutual));
  }
}

// Works like the initial filter. Cost values are shown as plain integers and mutual-information
// values through FormatThreshold.
void TFEOptForm::CommonEFMethodClick(QRadioButton* Sender) {
  const TCollocScore method = Sender == EFCostCriteriaRB ? scCost_Criterion : scMutualInformation;
  if (method == FLastEFScoreMethod) return;
  if (!FInitializing && !SaveEFValue()) {
    SetEFScoreMethod(FLastEFScoreMethod);
    return;
  }
  FLastEFScoreMethod = method;
  EFValueUpDown->Show(method == scMutualInformation ? FormatThreshold(FEFMin_Mutual)
                                                    : QString::number(FEFMin_Cost_Criteria));
}

// Raising the minimum span to 3 or more moves the initial filter to mutual information. The switch
// goes through the click handler, which saves the current threshold.
void TFEOptForm::MinSpanEditChange() {
  // T-score and log-likelihood serve word pairs only.
  if (!FInitializing && MinSpanUpDown->value() >= 3 && !IFMutualRB->isChecked())
    IFMutualRB->setChecked(true);
}

// Truncates to tenths and moves one tenth. For example, 2.37 up gives trunc(23.7)+1 = 24, which is
// 2.4, and down gives 2.2. For -1.25, up gives trunc(-12.5)+1 = -11, which is -1.1.
double TFEOptForm::StepThreshold(double X, bool Up) {
  return (std::trunc(X * 10) + (Up ? 1 : -1)) / 10;
}

void TFEOptForm::IFMethodValueUpDownChangingEx(bool Up) {
  // Text that is not a number counts as 0, so the first step shows 0.1 or -0.1.
  const double x = ParseThreshold(IFMethodValueEdit->text()).value_or(0);
  IFMethodValueUpDown->Show(FormatThreshold(StepThreshold(x, Up)));
}

void TFEOptForm::EFValueUpDownChangingEx(bool Up) {
  if (EFShowsCost()) {
    // Unparsable text counts as 1. The result is clamped to 1..INT32_MAX, so stepping down from 1
    // stays at 1.
    const int64_t n = ParseInteger(EFValueEdit->text()).value_or(1);
    const int64_t next = std::clamp<int64_t>(Up ? n + 1 : n - 1, 1, INT32_MAX);
    EFValueUpDown->Show(QString::number(next));
  } else {
    const double x = ParseThreshold(EFValueEdit->text()).value_or(0);
    EFValueUpDown->Show(FormatThreshold(StepThreshold(x, Up)));
  }
}

void TFEOptForm::OkButtonClick() {
  if (FIsNGrams) {
    // In n-gram mode only the span is checked; the hidden filter edits are not.
    if (!AcceptNumbers({MaxSpanUpDown})) return;
  } else {
    if (!AcceptNumbers({MinSpanUpDown, MaxSpanUpDown})) return;
    // The spinners' ranges alone allow a minimum of 5 with a maximum of 4, so the order is checked
    // here.
    if (MinSpanUpDown->value() >= MaxSpanUpDown->value()) {
      ShowMessage(u"Max. Span must be greather than Min. Span.", u"Warning", mtWarning);
      MaxSpanUpDown->setFocus();
      return;
    }
    // A threshold that is no number is reported here, while the user can
    // still correct it, instead of losing the whole command.
    if (!SaveIFValue() || !SaveEFValue()) return;
  }
  accept();
}

// Returns false on cancel, and then nothing is stored.
bool ExecuteFullExtractOptions(bool AIsNGrams, QWidget* Parent) {
  TFEOptForm form(Parent);
  form.SetupMode(AIsNGrams);
  form.LoadOptions();
  if (form.exec() != QDialog::Accepted) return false;
  // Saving again makes the F fields hold the edits' current values before StoreOptions copies
  // them. The results are not checked, because OK has already accepted these values.
  form.SaveIFValue();
  form.SaveEFValue();
  form.StoreOptions();
  return true;
}

}  // namespace tessary
