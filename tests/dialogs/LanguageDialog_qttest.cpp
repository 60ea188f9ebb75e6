#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "dialogs/ConstrainOptionsDialog.h"
#include "dialogs/DialogTest.h"
#include "dialogs/LanguageDialog.h"
#include "settings/Config.h"
#include "settings/Languages.h"
#include "support/FakeUi.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

constexpr LANGID kEnglishUS = 0x0409, kGerman = 0x0407, kFrench = 0x040C;

class LangCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Listed by the system in this order; the dialog sorts them.
    InitLanguages({kGerman, kFrench, kEnglishUS}, kGerman);
    SystemFont = {u"DejaVu Sans", 10, 0, 0, 0};
  }
  void TearDown() override {
    DoneLanguages();
    SetCurrentLanguage(kEnglishUS);
    SystemFont = {};
  }

  QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
  }
};

TEST_F(LangCfgTest, ListsTheLanguagesSortedWithTheCurrentOneSelected) {
  QStringList items, selected;
  QString fontText;
  test::OnNextModal([&](QWidget* w) {
    auto* f = static_cast<TLangConfig*>(w);
    EXPECT_EQ(f->windowTitle(), "Select language");
    items = Items(f->LangsList);
    for (auto* i : f->LangsList->selectedItems()) selected << i->text();
    fontText = f->FontLabel->text();
    f->CancelBtn->click();
  });
  EXPECT_FALSE(SelectLanguage());
  EXPECT_EQ(items,
            (QStringList{"English (United States)", "French (Standard)", "German (Standard)"}));
  EXPECT_EQ(selected, QStringList{"German (Standard)"});
  EXPECT_EQ(fontText, "DejaVu Sans");
  EXPECT_EQ(CurLangID, kGerman);

  // A current language without a row selects the first item.
  SetCurrentLanguage(0x0001);
  test::OnNextModal([&](QWidget* w) {
    auto* f = static_cast<TLangConfig*>(w);
    selected.clear();
    for (auto* i : f->LangsList->selectedItems()) selected << i->text();
    f->CancelBtn->click();
  });
  EXPECT_FALSE(SelectLanguage());
  EXPECT_EQ(selected, QStringList{"English (United States)"});
}

TEST_F(LangCfgTest, OkWithAnotherLanguageMakesItCurrent) {
  struct Case {
    const char* Choice;
    bool DoubleClick;
    bool Changed;
    LANGID After;
  } cases[] = {
      {"French (Standard)", false, true, kFrench},
      {"French (Standard)", false, false, kFrench},  // the language in use
      {"English (United States)", true, true, kEnglishUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Choice);
    test::OnNextModal([&](QWidget* w) {
      auto* f = static_cast<TLangConfig*>(w);
      QListWidgetItem* item = f->LangsList->findItems(c.Choice, Qt::MatchExactly).first();
      f->LangsList->setCurrentItem(item);
      if (c.DoubleClick) {
        emit f->LangsList->itemDoubleClicked(item);
      } else {
        f->OKBtn->click();
      }
    });
    EXPECT_EQ(SelectLanguage(), c.Changed);
    EXPECT_EQ(CurLangID, c.After);
  }
}

// Another language unloads the corpus, which a running operation still
// reads: OK and the double click say so and store nothing, neither the
// language nor the font; the language in use still closes the dialog.
TEST_F(LangCfgTest, WhileBusyAnotherLanguageIsRefused) {
  TBusyScope busy(BusyExtracting);
  test::FakeUi ui;
  for (bool doubleClick : {false, true}) {
    SCOPED_TRACE(doubleClick);
    ui.Expect(kBusyRebuildMessage);
    bool openAfterRefusal = false;
    test::OnNextModal([&](QWidget* w) {
      auto* f = static_cast<TLangConfig*>(w);
      f->SetLabelFont({u"DejaVu Serif", 14, 0, 0, 0});
      QListWidgetItem* item =
          f->LangsList->findItems("French (Standard)", Qt::MatchExactly).first();
      f->LangsList->setCurrentItem(item);
      if (doubleClick) {
        emit f->LangsList->itemDoubleClicked(item);
      } else {
        f->OKBtn->click();
      }
      openAfterRefusal = f->isVisible();
      f->CancelBtn->click();
    });
    EXPECT_FALSE(SelectLanguage());
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_EQ(CurLangID, kGerman);
    EXPECT_EQ(SystemFont.Name, u"DejaVu Sans");
  }
  test::OnNextModal([](QWidget* w) { static_cast<TLangConfig*>(w)->OKBtn->click(); });
  EXPECT_FALSE(SelectLanguage());
  EXPECT_EQ(ui.Asked.size(), 2u);
}

TEST_F(LangCfgTest, FontIsStoredByTheOkButtonOnly) {
  auto chooseFont = [](TLangConfig* f, const char* family) {
    test::OnNextModal([family](QWidget* d) {
      auto* dialog = qobject_cast<QFontDialog*>(d);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->objectName(), "FontDialog");
      // The dialog starts from the system font, not from the label's.
      EXPECT_EQ(dialog->currentFont().family(), "DejaVu Sans");
      QFont font(family);
      font.setPointSize(14);
      font.setBold(true);
      dialog->setCurrentFont(font);
      dialog->accept();
    });
    f->FontBtn->click();
  };

  // OK on the language in use: nothing unloads, the font is stored.
  QString label;
  test::OnNextModal([&](QWidget* w) {
    auto* f = static_cast<TLangConfig*>(w);
    chooseFont(f, "DejaVu Serif");
    chooseFont(f, "DejaVu Sans Mono");
    label = f->FontLabel->text();
    f->OKBtn->click();
  });
  EXPECT_FALSE(SelectLanguage());
  EXPECT_EQ(label, "DejaVu Sans Mono");
  EXPECT_EQ(SystemFont.Name, u"DejaVu Sans Mono");
  EXPECT_EQ(SystemFont.Size, 14);
  EXPECT_EQ(SystemFont.Style, fsBold);

  // A double click closes without storing the font; so does Cancel.
  SystemFont = {u"DejaVu Sans", 10, 0, 0, 0};
  for (bool doubleClick : {true, false}) {
    SCOPED_TRACE(doubleClick);
    test::OnNextModal([&](QWidget* w) {
      auto* f = static_cast<TLangConfig*>(w);
      chooseFont(f, "DejaVu Serif");
      if (doubleClick) {
        emit f->LangsList->itemDoubleClicked(f->LangsList->currentItem());
      } else {
        f->CancelBtn->click();
      }
    });
    SelectLanguage();
    EXPECT_EQ(SystemFont.Name, u"DejaVu Sans");
  }
}

// The settings' default system font is one this system lacks: the label
// shows the family really drawn, and OK keeps the stored name unchanged.
TEST_F(LangCfgTest, LabelShowsTheFamilyInUseAndOkKeepsTheStoredName) {
  const TFont stored{u"MS Sans Serif", 8, 0, 0, 1};
  ASSERT_FALSE(QFontDatabase::families().contains("MS Sans Serif"));
  SystemFont = stored;
  QString shown, drawnWith;
  test::OnNextModal([&](QWidget* w) {
    auto* f = static_cast<TLangConfig*>(w);
    shown = f->FontLabel->text();
    drawnWith = QFontInfo(f->FontLabel->font()).family();
    test::ClickInWindow(f->OKBtn);
  });
  EXPECT_FALSE(SelectLanguage());
  EXPECT_TRUE(QFontDatabase::families().contains(shown)) << shown.toStdString();
  EXPECT_EQ(shown, drawnWith);
  EXPECT_EQ(SystemFont, stored);
}

}  // namespace
}  // namespace tessary
