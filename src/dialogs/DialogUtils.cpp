#include "dialogs/DialogUtils.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "settings/Config.h"
#include "settings/Messages.h"

namespace tessary {

QFont DialogFont(const char* Family) {
  QFont font(QString::fromLatin1(Family));
  font.setPixelSize(11);
  return font;
}

QCheckBox* NewCheckBox(QWidget* Parent, const char* Name, const char* Text) {
  auto* box = new QCheckBox(QString::fromUtf8(Text), Parent);
  box->setObjectName(QString::fromLatin1(Name));
  return box;
}

QLabel* NewLabel(QWidget* Parent, const char* Name, const char* Text) {
  auto* label = new QLabel(QString::fromUtf8(Text), Parent);
  label->setObjectName(QString::fromLatin1(Name));
  return label;
}

QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Text) {
  auto* button = new QPushButton(QString::fromUtf8(Text), Parent);
  button->setObjectName(QString::fromLatin1(Name));
  button->setAutoDefault(false);
  return button;
}

QHBoxLayout* NewButtonRow(std::initializer_list<QWidget*> Buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QWidget* b : Buttons) row->addWidget(b);
  return row;
}

void SetFixedLayout(QDialog* Dialog, QLayout* Body, QLayout* Buttons) {
  auto* all = new QVBoxLayout(Dialog);
  all->setSizeConstraint(QLayout::SetFixedSize);
  all->addLayout(Body);
  all->addSpacing(6);
  all->addLayout(Buttons);
}

QLineEdit* NewCharEdit(QWidget* Parent, const char* Name, char16_t Initial) {
  auto* edit = new QLineEdit(QString(QChar(Initial)), Parent);
  edit->setObjectName(QString::fromLatin1(Name));
  edit->setMaxLength(1);
  edit->setAlignment(Qt::AlignCenter);
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('W')) * 2 + 12);
  return edit;
}

char16_t EditChar(const QLineEdit* Edit, char16_t Empty) {
  const QString text = Edit->text();
  return text.isEmpty() ? Empty : text.at(0).unicode();
}

namespace {

bool IsNumberWithin(const QString& Text, int Min, int Max) {
  const std::optional<int> value = ParseInteger(Text);
  return value && *value >= Min && *value <= Max;
}

// A caption without the "&" of its access key ("&&" stands for "&").
QString WithoutAccessKey(QString Caption) {
  return Caption.replace(QLatin1String("&&"), QLatin1String("\x01"))
      .remove(QLatin1Char('&'))
      .replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// The text of the label that names Box, without its accelerator and colon.
QString NumberCaption(const QWidget* Box) {
  // A box whose label is a whole request rather than a name is named apart.
  if (!Box->accessibleName().isEmpty()) return Box->accessibleName();
  for (const QLabel* label : Box->window()->findChildren<QLabel*>()) {
    if (label->buddy() != Box) continue;
    QString caption = WithoutAccessKey(label->text()).trimmed();
    if (caption.endsWith(QLatin1Char(':'))) caption.chop(1);
    return caption.trimmed();
  }
  return QStringLiteral("The number");
}

QString WholeNumberRule(const QString& Name, int Min, int Max) {
  if (Max == std::numeric_limits<int>::max())
    return QStringLiteral("%1 must be a whole number of at least %2.").arg(Name).arg(Min);
  return QStringLiteral("%1 must be a whole number from %2 to %3.").arg(Name).arg(Min).arg(Max);
}

// The message, then the focus on the box with its text selected, ready to be
// typed over.
void Refuse(QWidget* Box, QLineEdit* Edit, const QString& Message) {
  MsgError(Message.toStdU16String());
  Box->setFocus();
  Edit->selectAll();
}

}  // namespace

TNumberBox::TNumberBox(QWidget* Parent, const char* Name, const char* EditName, int Min, int Max)
    : QSpinBox(Parent) {
  setObjectName(QString::fromLatin1(Name));
  lineEdit()->setObjectName(QString::fromLatin1(EditName));
  setRange(Min, Max);
  setFixedWidth(56);
  // The value follows the edit only when a number is taken (the edit left,
  // Return, OK), not at each key: "2" on the way to "20" is no value.
  setKeyboardTracking(false);
}

bool TNumberBox::HoldsValue() const { return IsNumberWithin(text(), minimum(), maximum()); }

void TNumberBox::ShowValue(int Value) {
  setValue(Value);
  if (Value >= minimum() && Value <= maximum()) return;
  const QString text = QString::number(Value);
  lineEdit()->setText(text);
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  setFixedWidth(std::max(width(), SpinBoxWidthFor(this, option, text)));
}

QValidator::State TNumberBox::validate(QString& Input, int& /*Pos*/) const {
  // Never Invalid: that would drop the key.
  return IsNumberWithin(Input, minimum(), maximum()) ? QValidator::Acceptable
                                                     : QValidator::Intermediate;
}

void TNumberBox::focusOutEvent(QFocusEvent* Event) {
  if (HoldsValue()) {
    QSpinBox::focusOutEvent(Event);
    return;
  }
  // The spin box would put its last number back here, and a click on OK
  // (which takes the focus first) would then run with a number the user
  // never saw. Only the edit's own leaving is done.
  QCoreApplication::sendEvent(lineEdit(), Event);
  QWidget::focusOutEvent(Event);
}

void TNumberBox::keyPressEvent(QKeyEvent* Event) {
  const bool enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
  if (enter && !HoldsValue()) {
    // Straight on to the dialog's default button, whose check refuses it;
    // the spin box would first put its last number back.
    Event->ignore();
    return;
  }
  QSpinBox::keyPressEvent(Event);
}

void TNumberBox::showEvent(QShowEvent* Event) {
  // The spin box puts the number of its value back when it is shown; a
  // number out of range that it was given to show, or that was typed before
  // the dialog was hidden, stays.
  const QString text = lineEdit()->text();
  QSpinBox::showEvent(Event);
  if (lineEdit()->text() != text) lineEdit()->setText(text);
}

bool AcceptNumbers(std::initializer_list<TNumberBox*> Boxes) {
  for (TNumberBox* box : Boxes) {
    if (box->HoldsValue()) continue;
    Refuse(box, box->Edit(), WholeNumberRule(NumberCaption(box), box->minimum(), box->maximum()));
    return false;
  }
  // Set from the text as it was read, so that " 7" or "+7" is 7 here too.
  for (TNumberBox* box : Boxes) box->setValue(*ParseInteger(box->text()));
  return true;
}

std::optional<int> AcceptWholeNumber(QWidget* Box, QLineEdit* Edit, const QString& Name, int Min,
                                     int Max) {
  if (IsNumberWithin(Edit->text(), Min, Max)) return ParseInteger(Edit->text());
  Refuse(Box, Edit, WholeNumberRule(WithoutAccessKey(Name), Min, Max));
  return std::nullopt;
}

std::optional<double> AcceptDecimal(QWidget* Box, QLineEdit* Edit, const QString& Name) {
  const std::optional<double> value = ParseThreshold(Edit->text());
  if (value && IsThreshold(*value)) return value;
  Refuse(Box, Edit,
         QStringLiteral("%1 must be a number from %2 to %3 with at most four decimals, such as "
                        "2.5 or -1.")
             .arg(WithoutAccessKey(Name))
             .arg(-kThresholdLimit, 0, 'f', 0)
             .arg(kThresholdLimit, 0, 'f', 0));
  return std::nullopt;
}

void LoadPosTags(QCheckBox* Box) {
  if (Config->WordTag != wtNone) {
    Box->setChecked(FullExtractSettings.UsePOSTags);
  } else {
    Box->setEnabled(false);
    Box->setChecked(false);
  }
}

void StorePosTags(const QCheckBox* Box) {
  FullExtractSettings.UsePOSTags = Config->WordTag != wtNone && Box->isChecked();
}

void LoadSpanAndTags(QSpinBox* Span, QCheckBox* Box) {
  LoadPosTags(Box);
  Span->setValue(std::max(FullExtractSettings.Max_Span, 3));
}

void StoreSpanAndTags(const QSpinBox* Span, const QCheckBox* Box) {
  StorePosTags(Box);
  FullExtractSettings.Max_Span = Span->value();
}

bool IsThreshold(double Value) {
  if (!(Value >= -kThresholdLimit && Value <= kThresholdLimit)) return false;
  // Four decimals hold it when it reads back from them as itself.
  return QString::number(Value, 'f', 4).toDouble() == Value;
}

QString FormatThreshold(double Value) {
  if (IsThreshold(Value)) return QString::number(Value, 'f', 4);
  return QString::number(Value, 'g', QLocale::FloatingPointShortest);
}

QString WidestThreshold() { return QString::number(-kThresholdLimit, 'f', 4); }

int SpinBoxWidthFor(const QAbstractSpinBox* Box, const QStyleOptionSpinBox& Option,
                    const QString& Text) {
  // As the spin box measures its own numbers, with the edit's margins of 2
  // on each side and room for the cursor.
  const int text = Box->fontMetrics().horizontalAdvance(Text) + 2 * 2 + 2;
  const QSize contents(text, Box->fontMetrics().height());
  return Box->style()->sizeFromContents(QStyle::CT_SpinBox, &Option, contents, Box).width();
}

void FitEditTo(QLineEdit* Edit, const QString& Text) {
  const QFontMetrics metrics = Edit->fontMetrics();
  const int text =
      std::max(metrics.horizontalAdvance(WidestThreshold()), metrics.horizontalAdvance(Text)) +
      2 * 2 + 2 + Edit->textMargins().left() + Edit->textMargins().right();
  QStyleOptionFrame option;
  option.initFrom(Edit);
  option.lineWidth = Edit->hasFrame()
                         ? Edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, Edit)
                         : 0;
  const QSize contents(text, Edit->sizeHint().height());
  Edit->setFixedWidth(
      Edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, Edit).width());
}

std::optional<double> ParseThreshold(const QString& Text) {
  bool ok = false;
  const double value = Text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> ParseInteger(const QString& Text) {
  bool ok = false;
  const int value = Text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace tessary
