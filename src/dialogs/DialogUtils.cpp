#include "dialogs/DialogUtils.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "settings/Config.h"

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

QSpinBox* NewReadOnlySpin(QWidget* Parent, const char* Name, const char* EditName, int Min,
                          int Max) {
  auto* spin = new QSpinBox(Parent);
  spin->setObjectName(QString::fromLatin1(Name));
  spin->setRange(Min, Max);
  auto* edit = spin->findChild<QLineEdit*>();
  edit->setObjectName(QString::fromLatin1(EditName));
  edit->setReadOnly(true);
  spin->setFixedWidth(56);
  return spin;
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

QString FormatThreshold(double Value) { return QString::number(Value, 'f', 4); }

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
