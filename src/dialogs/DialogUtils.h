// Small pieces the option dialogs share: their fonts, named controls, the
// one-character edits, the boxes for whole numbers and their OK check, numbers
// shown and read with "." as the decimal mark, and the conversion between a
// settings font and a Qt font.
#pragma once

#include <QFont>
#include <QSpinBox>
#include <QString>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "settings/Font.h"
#include "ui/QtFont.h"

class QAbstractSpinBox;
class QCheckBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QStyleOptionSpinBox;
class QWidget;

namespace tessary {

// "MS Sans Serif" or "Tahoma" at 11 pixels; Qt substitutes a present font.
QFont DialogFont(const char* Family = "MS Sans Serif");

// A new control made from CtorArgs and named Name, for the kinds below have
// no maker of their own.
template <class T, class... Args>
T* NewNamed(const char* Name, Args&&... CtorArgs) {
  auto* control = new T(std::forward<Args>(CtorArgs)...);
  control->setObjectName(QString::fromLatin1(Name));
  return control;
}

QCheckBox* NewCheckBox(QWidget* Parent, const char* Name, const char* Text);
QLabel* NewLabel(QWidget* Parent, const char* Name, const char* Text);
QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Text);
// A row of buttons on the right.
QHBoxLayout* NewButtonRow(std::initializer_list<QWidget*> Buttons);
// Lays Dialog out as Body over Buttons, its size fixed by them.
void SetFixedLayout(QDialog* Dialog, QLayout* Body, QLayout* Buttons);
// An edit of at most one character, showing Initial.
QLineEdit* NewCharEdit(QWidget* Parent, const char* Name, char16_t Initial);
// The character of a one-character edit, or Empty when it holds none.
char16_t EditChar(const QLineEdit* Edit, char16_t Empty);

// A box for a whole number within Min..Max: a spinner whose edit (named
// EditName) keeps whatever was typed, a minus sign or a letter too. Text that
// is no number within the range stays as typed when the box is left or Return
// is pressed, so that the dialog's OK can refuse it (AcceptNumbers): the box
// never drops a key or puts another number in its place behind the user's
// back ("-3" dropped to "3" would run a span the user did not ask for). An
// arrow pressed on a number out of range puts the last one in range back
// first. It is 56 pixels wide.
class TNumberBox : public QSpinBox {
 public:
  TNumberBox(QWidget* Parent, const char* Name, const char* EditName, int Min, int Max);
  QLineEdit* Edit() const { return lineEdit(); }
  // Whether the edit holds a whole number within the range.
  bool HoldsValue() const;
  // Shows a stored Value as it is: one outside the range too (a settings file
  // may hold any number), which OK then refuses by name, rather than the
  // nearest number of the range, which is not the one in use. The box widens
  // where the number needs it.
  void ShowValue(int Value);

 protected:
  QValidator::State validate(QString& Input, int& Pos) const override;
  void focusOutEvent(QFocusEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
};

// The OK check of a dialog's number boxes, in the order given: the first box
// that does not hold a number within its range is named, with its range, in
// an error message and gets the focus, and the answer is false. Else every
// box takes the number typed and the answer is true. A box is named by its
// accessible name when it has one, else by the text of the label whose buddy
// it is.
bool AcceptNumbers(std::initializer_list<TNumberBox*> Boxes);

// The same check for the number in an edit of another kind, named Name (an
// access key's "&" left out): the number typed, or nothing after the error
// message, with the focus in Box (the edit or the spinner that holds it) and
// the text selected. A whole number must lie within Min..Max (no upper bound
// by default); a number with decimals must be a threshold (IsThreshold),
// written with "." as the decimal mark.
std::optional<int> AcceptWholeNumber(QWidget* Box, QLineEdit* Edit, const QString& Name, int Min,
                                     int Max = std::numeric_limits<int>::max());
std::optional<double> AcceptDecimal(QWidget* Box, QLineEdit* Edit, const QString& Name);

// "Use POS Tags" of the extraction dialogs: FullExtractSettings.UsePOSTags
// while the corpus has part-of-speech tags, else disabled and cleared; stored
// false without tags.
void LoadPosTags(QCheckBox* Box);
void StorePosTags(const QCheckBox* Box);
// The span (FullExtractSettings.Max_Span, at least 3) and "Use POS Tags" of
// the phrase-frame and lexical-bundle dialogs.
void LoadSpanAndTags(QSpinBox* Span, QCheckBox* Box);
void StoreSpanAndTags(const QSpinBox* Span, const QCheckBox* Box);

// A threshold lies within -kThresholdLimit..kThresholdLimit and has at most
// four decimals: its box shows every such number whole, as the box shows it
// ("0.0000"), so that the number shown is the number in use. That is far
// beyond any score a corpus gives.
inline constexpr double kThresholdLimit = 1000000;
bool IsThreshold(double Value);
// Thresholds are shown with four decimals and "." whatever the locale, as
// the key filters admit "." alone. A number that is no threshold (a settings
// file may hold any) is shown whole instead, as the shortest text that reads
// back as it ("999999999999", "1e-05"), and OK refuses it.
QString FormatThreshold(double Value);
// The widest text of a threshold: the threshold boxes are that wide.
QString WidestThreshold();
// The width a spin box needs to show Text whole in its edit; Option is the
// box's own style option.
int SpinBoxWidthFor(const QAbstractSpinBox* Box, const QStyleOptionSpinBox& Option,
                    const QString& Text);
// An edit as wide as it needs to show the widest threshold, or Text where
// that is wider, whole.
void FitEditTo(QLineEdit* Edit, const QString& Text);
// The text as a number ("." as decimal mark), or nothing when it is not one.
std::optional<double> ParseThreshold(const QString& Text);
std::optional<int> ParseInteger(const QString& Text);

}  // namespace tessary
