/*
 * Tests the phrase-frame options dialog, which edits the span and POS tag use stored in
 * FullExtractSettings and offers an internal-only choice read through InternalOnly. Each test runs
 * the dialog with exec, and a modal callback sets the controls and presses OK or Cancel.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "dialogs/DialogUtils.h"
#include "dialogs/PhraseFrameOptionsDialog.h"
#include "settings/Config.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

// Each test starts from a fresh Config and empty settings, and TearDown clears both again.
class PFrameOptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    FullExtractSettings = {};
  }
  void TearDown() override {
    Config.reset();
    FullExtractSettings = {};
  }
};

// A stored span of 2 is shown as the minimum 3, and OK stores the 3 shown. POS tags are enabled
// and checked unless the word tags are wtNone, and that state is what OK stores. InternalOnly is
// still readable after exec returns.
TEST_F(PFrameOptTest, LoadsSpanAtLeastThreeAndStoresOnOk) {
  struct Case {
    TWordTags Tags;
    int Stored;
    int Shown;
  } cases[] = {{wtEmbeded, 2, 3}, {wtOutside, 7, 7}, {wtNone, 12, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stored);
    Config->WordTag = c.Tags;
    FullExtractSettings.Max_Span = c.Stored;
    FullExtractSettings.UsePOSTags = true;
    TfrmPFrameOpt f;
    test::OnNextModal([&](QWidget*) {
      EXPECT_EQ(f.windowTitle(), "Extract P-Frame");
      EXPECT_EQ(f.edtSpan->text().toInt(), c.Shown);
      EXPECT_FALSE(f.edtSpan->isReadOnly());
      EXPECT_EQ(f.udSpan->minimum(), 3);
      EXPECT_EQ(f.udSpan->maximum(), 12);
      EXPECT_EQ(f.cbPosTags->isEnabled(), c.Tags != wtNone);
      EXPECT_EQ(f.cbPosTags->isChecked(), c.Tags != wtNone);
      f.cbInternalOnly->setChecked(true);
      f.btnOk->click();
    });
    EXPECT_EQ(f.exec(), QDialog::Accepted);
    EXPECT_EQ(FullExtractSettings.Max_Span, c.Shown);
    EXPECT_EQ(FullExtractSettings.UsePOSTags, c.Tags != wtNone);
    EXPECT_TRUE(f.InternalOnly());
  }
}

// The span takes typed numbers (one outside 3..12 is refused by OK, as in
// every option dialog). The dialog is wide enough for its whole title.
TEST_F(PFrameOptTest, TypedSpanIsStoredOnOkAndTheTitleFits) {
  struct Case {
    const char* Typed;
    int Stored;
  } cases[] = {{"7", 7}, {"12", 12}, {"3", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    FullExtractSettings.Max_Span = 5;
    TfrmPFrameOpt f;
    test::OnNextModal([&](QWidget*) {
      // Typing replaces the selected text, so the edit holds only the typed span.
      f.edtSpan->selectAll();
      QTest::keyClicks(f.edtSpan, QString::fromLatin1(c.Typed));
      f.btnOk->click();
    });
    EXPECT_EQ(f.exec(), QDialog::Accepted);
    EXPECT_EQ(FullExtractSettings.Max_Span, c.Stored);
    EXPECT_GT(f.width(),
              QFontMetrics(QApplication::font()).horizontalAdvance(f.windowTitle()) + 100);
  }
}

// Stepping by 3 from the shown 3 gives 6, yet Cancel keeps the stored span 2 and the unchecked POS
// tags.
TEST_F(PFrameOptTest, CancelStoresNothing) {
  Config->WordTag = wtEmbeded;
  FullExtractSettings.Max_Span = 2;
  FullExtractSettings.UsePOSTags = false;
  TfrmPFrameOpt f;
  test::OnNextModal([&](QWidget*) {
    f.udSpan->stepBy(3);
    f.cbPosTags->setChecked(true);
    f.btnCancel->click();
  });
  EXPECT_EQ(f.exec(), QDialog::Rejected);
  EXPECT_EQ(FullExtractSettings.Max_Span, 2);
  EXPECT_FALSE(FullExtractSettings.UsePOSTags);
}

}  // namespace
}  // namespace tessary
