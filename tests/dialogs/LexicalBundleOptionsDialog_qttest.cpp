// The index header comes before Qt's: Qt defines "slots" as a macro.
#include "support/TestIndex.h"
// clang-format off
#include "dialogs/DialogUtils.h"
#include "dialogs/LexicalBundleOptionsDialog.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "settings/Config.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

// Puts Config, FullExtractSettings and CorpusIndex in a known state before each test. TearDown
// resets all of them, so no test sees another's values.
class LexBundleOptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    Config->WordTag = wtOutside;
    // With three indexed files, a threshold of 2 matches the middle range item "2 out of 3", index
    // 1, as LoadsEveryControl expects.
    Config->WidespreadThresold = 2;
    // Apart from the minimal frequency of every other list, which the
    // dialog neither shows nor changes.
    Config->LexBundleMinFreq = 4;
    // Differs from LexBundleMinFreq, so the tests can show that OK writes only the bundle
    // frequency.
    Config->Min_Word_Freq = 7;
    Config->LexBundleUseMI = true;
    Config->LexBundleMinMI = 1.25;
    FullExtractSettings = {};
    // Below the span spinner's minimum of 3, so the form shows 3 instead.
    FullExtractSettings.Max_Span = 2;
    // Three indexed files.
    std::vector<test::TestToken> tokens;
    // The same three words in files 0, 1 and 2 give the index three files, and so three range
    // items.
    for (int file = 0; file < 3; ++file)
      for (auto& t : test::Words(u"a b c", file)) tokens.push_back(t);
    index_ = std::make_unique<test::TestIndex>(tokens);
    CorpusIndex = index_->Release();
  }
  // CorpusIndex is reset before index_, the reverse of the order SetUp filled them.
  void TearDown() override {
    CorpusIndex.reset();
    index_.reset();
    Config.reset();
    FullExtractSettings = {};
  }

  std::unique_ptr<test::TestIndex> index_;
};

// The stored span 2 is raised to the minimum 3. The range list has one item per file, and MI is
// shown with four decimals, 1.25 as "1.2500".
TEST_F(LexBundleOptTest, LoadsEveryControl) {
  TfrmLexBundleOpt f;
  f.FormShow();
  EXPECT_EQ(f.windowTitle(), "Extract Lexical Bundles");
  EXPECT_EQ(f.udSpan->value(), 3);
  EXPECT_EQ(f.udSpan->minimum(), 3);
  ASSERT_EQ(f.cbRange->count(), 3);
  EXPECT_EQ(f.cbRange->itemText(0), "1 out of 3");
  EXPECT_EQ(f.cbRange->itemText(2), "3 out of 3");
  EXPECT_EQ(f.cbRange->currentIndex(), 1);
  EXPECT_EQ(f.edtMinFreq->text(), "4");
  EXPECT_EQ(f.udFreq->minimum(), 0);
  EXPECT_EQ(f.udFreq->maximum(), 100);
  EXPECT_TRUE(f.cbMi->isChecked());
  EXPECT_EQ(f.edtMI->text(), "1.2500");

  // Showing again loads again, without doubling the range items.
  Config->WidespreadThresold = 5;
  // A threshold of 5 matches none of the three items, so nothing is selected. The count stays 3,
  // so a second FormShow rebuilds the list instead of appending to it.
  f.FormShow();
  EXPECT_EQ(f.cbRange->count(), 3);
  EXPECT_EQ(f.cbRange->currentIndex(), -1);
}

TEST_F(LexBundleOptTest, OkStoresCancelDoesNot) {
  Config->WidespreadThresold = 5;  // no item: OK without a choice stores 0
  {
    TfrmLexBundleOpt f;
    test::OnNextModal([&](QWidget*) {
      f.udSpan->setValue(6);
      f.cbPosTags->setChecked(true);
      f.udFreq->setValue(101);
      f.cbMi->setChecked(false);
      f.edtMI->setText("x");
      f.btnCancel->click();
    });
    EXPECT_EQ(f.exec(), QDialog::Rejected);
    EXPECT_EQ(FullExtractSettings.Max_Span, 2);
    EXPECT_EQ(Config->LexBundleMinFreq, 4);
    EXPECT_TRUE(Config->LexBundleUseMI);
    EXPECT_EQ(Config->WidespreadThresold, 5);
  }
  // Range index -1, nothing chosen, stores 0, and index 2 stores 3, one more than the index. The
  // MI text is stored even with cbMi unchecked.
  struct Case {
    int Range;
    const char* Mi;
    int StoredRange;
    double StoredMi;
  } cases[] = {{-1, "0", 0, 0}, {2, "-0.5", 3, -0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mi);
    TfrmLexBundleOpt f;
    test::OnNextModal([&](QWidget*) {
      f.udSpan->setValue(6);
      f.cbPosTags->setChecked(true);
      f.cbRange->setCurrentIndex(c.Range);
      // 101 is above the spinner maximum, so the stored frequency is 100.
      f.udFreq->setValue(101);
      f.cbMi->setChecked(false);
      f.edtMI->setText(c.Mi);
      f.btnOk->click();
    });
    EXPECT_EQ(f.exec(), QDialog::Accepted);
    EXPECT_EQ(FullExtractSettings.Max_Span, 6);
    EXPECT_TRUE(FullExtractSettings.UsePOSTags);
    EXPECT_EQ(Config->WidespreadThresold, c.StoredRange);
    EXPECT_EQ(Config->LexBundleMinFreq, 100);
    EXPECT_EQ(Config->Min_Word_Freq, 7);
    EXPECT_FALSE(Config->LexBundleUseMI);
    EXPECT_EQ(Config->LexBundleMinMI, c.StoredMi);
  }
}

// Both number boxes take typed numbers (checked against their ranges on OK,
// as in every option dialog); the range list says what it wants while
// nothing is chosen; the title fits.
TEST_F(LexBundleOptTest, TypedNumbersRangeHintAndWholeTitle) {
  struct Case {
    const char* Span;
    const char* Freq;
    int StoredSpan, StoredFreq;
  } cases[] = {{"8", "42", 8, 42}, {"12", "100", 12, 100}, {"3", "0", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Span);
    Config->LexBundleMinFreq = 4;
    FullExtractSettings.Max_Span = 2;  // shown as 3
    TfrmLexBundleOpt f;
    test::OnNextModal([&](QWidget*) {
      // Each edit is emptied with select-all and backspace and then typed into, so OK reads what
      // the user would type rather than a set spinner value.
      for (auto [edit, text] : {std::pair{f.edtSpan, c.Span}, std::pair{f.edtMinFreq, c.Freq}}) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromLatin1(text));
      }
      f.btnOk->click();
    });
    EXPECT_EQ(f.exec(), QDialog::Accepted);
    EXPECT_EQ(FullExtractSettings.Max_Span, c.StoredSpan);
    EXPECT_EQ(Config->LexBundleMinFreq, c.StoredFreq);
    EXPECT_EQ(Config->Min_Word_Freq, 7);
    // The dialog must be at least 100 pixels wider than its title text in the application font, so
    // the whole title fits.
    EXPECT_GT(f.width(),
              QFontMetrics(QApplication::font()).horizontalAdvance(f.windowTitle()) + 100);
  }
  // With no matching range item the combo has no selection, and its placeholder text tells the
  // user what to choose.
  Config->WidespreadThresold = 0;
  TfrmLexBundleOpt f;
  f.FormShow();
  EXPECT_EQ(f.cbRange->currentIndex(), -1);
  EXPECT_FALSE(f.cbRange->placeholderText().isEmpty());
}

// With no index there are no range items, so OK stores a threshold of 0. With wtNone the POS tag
// box is disabled and OK stores false, even though the setting started true.
TEST_F(LexBundleOptTest, NoIndexNoRangeAndNoTagsNoPosTags) {
  CorpusIndex.reset();
  Config->WordTag = wtNone;
  FullExtractSettings.UsePOSTags = true;
  TfrmLexBundleOpt f;
  test::OnNextModal([&](QWidget*) {
    EXPECT_EQ(f.cbRange->count(), 0);
    EXPECT_FALSE(f.cbPosTags->isEnabled());
    f.btnOk->click();
  });
  EXPECT_EQ(f.exec(), QDialog::Accepted);
  EXPECT_EQ(Config->WidespreadThresold, 0);
  EXPECT_FALSE(FullExtractSettings.UsePOSTags);
}

}  // namespace
}  // namespace tessary
