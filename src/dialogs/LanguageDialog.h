// The language dialog: the corpus language and the system font.
#pragma once

#include <QDialog>

#include "settings/Font.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tessary {

class TLangConfig : public QDialog {
  Q_OBJECT

 public:
  explicit TLangConfig(QWidget* Parent = nullptr);

  // A double click on a language closes with OK, the font left unstored.
  void LangsListDblClick();
  // Lets the user choose a font, starting from SystemFont; the label shows
  // the font chosen.
  void FontBtnClick();
  // Stores the label's font as the system font and closes with OK.
  void OKBtnClick();
  // The font the label is drawn in and that OK stores, as the settings keep
  // it; the label shows the family this system draws it with.
  const TFont& LabelFont() const { return FLabelFont; }
  void SetLabelFont(const TFont& Font);

  QListWidget* LangsList;
  QLabel* FontLabel;
  QPushButton* FontBtn;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 private:
  // Another language unloads the corpus, which a running operation still
  // reads: while one runs the dialog says so and stays open.
  bool LanguageChangeRefused();

  TFont FLabelFont;
};

// Shows the dialog with the current language selected. True when OK chose a
// language other than the current one, which is then made current: the
// caller unloads the corpus. The system font is stored by the OK button
// whatever the language.
bool SelectLanguage(QWidget* Parent = nullptr);

}  // namespace tessary
