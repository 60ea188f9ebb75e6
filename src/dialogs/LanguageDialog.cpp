/*
 * Lets the user pick the corpus language from a sorted list and choose the system font. The font
 * label keeps the chosen font in FLabelFont until OK stores it with SetSystemFont. Both OK and a
 * double click first ask LanguageChangeRefused, which blocks a switch to another language while a
 * running operation still needs the corpus. SelectLanguage fills the list, preselects the current
 * language, and makes the picked language current only when it differs.
 */
#include "dialogs/LanguageDialog.h"

#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/ConstrainOptionsDialog.h"
#include "dialogs/DialogUtils.h"
#include "settings/Config.h"
#include "settings/Languages.h"

namespace tessary {

TLangConfig::TLangConfig(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("LangConfig"));
  setWindowTitle(QStringLiteral("Select language"));
  setFont(DialogFont());

  auto* langsLabel = NewLabel(this, "LangsLabel", "&Languages:");
  LangsList = new QListWidget(this);
  LangsList->setObjectName(QStringLiteral("LangsList"));
  // Sorting makes the order of LanguageList irrelevant, and the first row is then the
  // alphabetically first language.
  LangsList->setSortingEnabled(true);
  LangsList->setSelectionMode(QAbstractItemView::SingleSelection);
  LangsList->setUniformItemSizes(true);
  LangsList->setMinimumSize(220, 200);
  // The buddy lets the label's Alt+L mnemonic move focus to the list.
  langsLabel->setBuddy(LangsList);
  auto* fontCaption = NewLabel(this, "SystemFontLabel", "System Font:");
  FontLabel = NewLabel(this, "FontLabel", "");
  FontBtn = NewButton(this, "FontBtn", "&Font ...");
  OKBtn = NewButton(this, "OKBtn", "OK");
  OKBtn->setDefault(true);
  CancelBtn = NewButton(this, "CancelBtn", "Cancel");

  auto* fontRow = new QHBoxLayout;
  fontRow->addWidget(fontCaption);
  fontRow->addWidget(FontLabel, 1);
  fontRow->addWidget(FontBtn);
  QHBoxLayout* buttons = NewButtonRow({OKBtn, CancelBtn});
  auto* all = new QVBoxLayout(this);
  all->addWidget(langsLabel);
  all->addWidget(LangsList, 1);
  all->addLayout(fontRow);
  all->addLayout(buttons);

  connect(LangsList, &QListWidget::itemDoubleClicked, this, [this] { LangsListDblClick(); });
  connect(FontBtn, &QPushButton::clicked, this, [this] { FontBtnClick(); });
  connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// Keeps the font for OK to store, draws the label in it, and shows the family name from
// ResolvedFamily instead of the name stored in the settings.
void TLangConfig::SetLabelFont(const TFont& Font) {
  FLabelFont = Font;
  FontLabel->setFont(ToQFont(Font));
  FontLabel->setText(ResolvedFamily(Font));
}

bool TLangConfig::LanguageChangeRefused() {
  // Returns false (never blocks) when nothing is selected or the selection is the current
  // language. Only a real change of language reaches RefuseRebuildWhileBusy, which decides and
  // tells the user.
  const QList<QListWidgetItem*> selected = LangsList->selectedItems();
  if (selected.isEmpty() ||
      LangIDByName(selected.first()->text().toStdU16String()) == CurLangID)
    return false;
  return RefuseRebuildWhileBusy();
}

void TLangConfig::LangsListDblClick() {
  // A refused change leaves the dialog open with its selection.
  if (LanguageChangeRefused()) return;
  accept();
}

void TLangConfig::FontBtnClick() {
  // The picker starts from the stored SystemFont, not from a font picked earlier in this session.
  QFontDialog dialog(ToQFont(SystemFont), this);
  dialog.setObjectName(QStringLiteral("FontDialog"));
  dialog.setOption(QFontDialog::DontUseNativeDialog);
  if (dialog.exec() == QDialog::Accepted)
    SetLabelFont(FromQFont(dialog.selectedFont(), SystemFont));
}

void TLangConfig::OKBtnClick() {
  if (LanguageChangeRefused()) return;
  // The font is stored before closing and whatever language is selected, even the current one.
  SetSystemFont(FLabelFont);
  accept();
}

bool SelectLanguage(QWidget* Parent) {
  TLangConfig form(Parent);
  form.SetLabelFont(SystemFont);
  for (const std::u16string& name : LanguageList)
    form.LangsList->addItem(QString::fromStdU16String(name));
  const QString current = QString::fromStdU16String(LangNameByID(CurLangID));
  // An empty name skips the search, so an unnamed current language falls through to the first row.
  const QList<QListWidgetItem*> found =
      current.isEmpty()
          ? QList<QListWidgetItem*>()
          : form.LangsList->findItems(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (!found.isEmpty()) {
    form.LangsList->setCurrentItem(found.first());
  } else if (form.LangsList->count() > 0) {
    // With no match the first sorted row is selected; an empty list is left with no selection.
    form.LangsList->setCurrentRow(0);
  }
  if (form.exec() != QDialog::Accepted) return false;
  const QList<QListWidgetItem*> selected = form.LangsList->selectedItems();
  // Accepting with nothing selected, or with the current language, changes nothing and returns
  // false.
  if (selected.isEmpty()) return false;
  const LANGID id = LangIDByName(selected.first()->text().toStdU16String());
  if (id == CurLangID) return false;
  SetCurrentLanguage(id);
  return true;
}

}  // namespace tessary
