/*
 * Checks the collocation-count options dialog: how a stored measure selects a radio item and what
 * OK writes back, how the minimum-frequency spin box treats typed text, and that Cancel stores
 * nothing. Each test gets a fresh ConcordConfig, which TearDown drops.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "dialogs/CountOptionsDialog.h"
#include "dialogs/DialogUtils.h"
#include "settings/Config.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

class CountOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { Config = std::make_unique<ConcordConfig>(); }
  void TearDown() override { Config.reset(); }
};

TEST_F(CountOptionsTest, StoredMeasureSelectsItsItemAndOkStoresIt) {
  struct Case {
    TCollocScore Stored;
    int Item;
    TCollocScore AfterOk;
  } cases[] = {
      {scT_Score, 0, scT_Score},
      {scMutualInformation, 1, scMutualInformation},
      {scLog_Likehood, 2, scLog_Likehood},
      {scCost_Criterion, 0, scT_Score},
      {scNone, 0, scT_Score},
  };
  // Cost criterion and none have no item of their own: both select item 0, and OK then stores
  // T-score.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Stored));
    Config->Last_Method_Selected = c.Stored;
    Config->Min_Word_Freq = 300;
    // -2 is no valid index, so the check fails if the modal never ran.
    int item = -2;
    QString shown;
    test::OnNextModal([&](QWidget* w) {
      auto* f = static_cast<TCountOptionsForm*>(w);
      item = f->ItemIndex();
      shown = f->MinFreqEdit->text();
      f->OKBtn->click();
    });
    EXPECT_TRUE(EditCountOptions());
    EXPECT_EQ(item, c.Item);
    EXPECT_EQ(shown, "300");
    EXPECT_EQ(Config->Last_Method_Selected, c.AfterOk);
    EXPECT_EQ(Config->Min_Word_Freq, 300);
  }
}

TEST_F(CountOptionsTest, DefaultTypingAndNoSelection) {
  TCountOptionsForm f;
  f.SetMethod(scLog_Likehood);
  f.MinFreqUpDown->setValue(17);
  // Default resets the frequency to 2 but leaves the chosen measure as it was.
  f.DefaultBtn->click();
  EXPECT_EQ(f.Min_Word_Freq(), 2);
  EXPECT_EQ(f.Method(), scLog_Likehood);

  // What is typed stays, letters too; a number beyond 32767 stays as typed
  // (for OK to refuse) while the value stays within 1..32767.
  f.MinFreqEdit->selectAll();
  // The typed text is kept as typed, while the value stays 2 until interpretText commits a valid
  // number.
  QTest::keyClicks(f.MinFreqUpDown, "a1,2x5");
  EXPECT_EQ(f.MinFreqEdit->text(), "a1,2x5");
  EXPECT_EQ(f.Min_Word_Freq(), 2);
  f.MinFreqEdit->selectAll();
  QTest::keyClicks(f.MinFreqUpDown, "125");
  f.MinFreqUpDown->interpretText();
  EXPECT_EQ(f.Min_Word_Freq(), 125);
  f.MinFreqEdit->selectAll();
  // 99999 is above 32767: the text stays as typed, but the value keeps 125.
  QTest::keyClicks(f.MinFreqUpDown, "99999");
  EXPECT_EQ(f.MinFreqEdit->text(), "99999");
  EXPECT_EQ(f.Min_Word_Freq(), 125);
  // 0 is below the range, so the value becomes 1.
  f.MinFreqUpDown->setValue(0);
  EXPECT_EQ(f.Min_Word_Freq(), 1);
  EXPECT_EQ(f.MinFreqEdit->text(), "1");

  // With no item selected, the measure is scNone.
  f.SetItemIndex(-1);
  EXPECT_EQ(f.ItemIndex(), -1);
  EXPECT_EQ(f.Method(), scNone);
}

TEST_F(CountOptionsTest, CancelStoresNothing) {
  Config->Last_Method_Selected = scMutualInformation;
  Config->Min_Word_Freq = 5;
  test::OnNextModal([](QWidget* w) {
    auto* f = static_cast<TCountOptionsForm*>(w);
    // Changes made in the dialog before Cancel are all dropped.
    f->MethodItems[2]->click();
    f->DefaultBtn->click();
    f->CancelBtn->click();
  });
  EXPECT_FALSE(EditCountOptions());
  EXPECT_EQ(Config->Last_Method_Selected, scMutualInformation);
  EXPECT_EQ(Config->Min_Word_Freq, 5);
}

}  // namespace
}  // namespace tessary
