// Small pieces the option dialogs share: their fonts, named controls, the
// one-character edits, numbers shown and read with "." as the decimal mark,
// and the conversion between a settings font and a Qt font.
#pragma once

#include <QFont>
#include <QString>
#include <initializer_list>
#include <optional>

#include "settings/Font.h"

class QCheckBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace tessary {

// "MS Sans Serif" or "Tahoma" at 11 pixels; Qt substitutes a present font.
QFont DialogFont(const char* Family = "MS Sans Serif");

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

// A spinner whose edit (named EditName) shows the position but takes no typing.
QSpinBox* NewReadOnlySpin(QWidget* Parent, const char* Name, const char* EditName, int Min,
                          int Max);

// "Use POS Tags" of the extraction dialogs: FullExtractSettings.UsePOSTags
// while the corpus has part-of-speech tags, else disabled and cleared; stored
// false without tags.
void LoadPosTags(QCheckBox* Box);
void StorePosTags(const QCheckBox* Box);
// The span (FullExtractSettings.Max_Span, at least 3) and "Use POS Tags" of
// the phrase-frame and lexical-bundle dialogs.
void LoadSpanAndTags(QSpinBox* Span, QCheckBox* Box);
void StoreSpanAndTags(const QSpinBox* Span, const QCheckBox* Box);

// Thresholds are shown with four decimals and "." whatever the locale, as
// the key filters admit "." alone.
QString FormatThreshold(double Value);
// The text as a number ("." as decimal mark), or nothing when it is not one.
std::optional<double> ParseThreshold(const QString& Text);
std::optional<int> ParseInteger(const QString& Text);

// A settings font as a Qt font, and back: colour and character set are not
// in a Qt font, so they are taken over from Base.
QFont ToQFont(const TFont& Font);
TFont FromQFont(const QFont& Font, const TFont& Base);

}  // namespace tessary
