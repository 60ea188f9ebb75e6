/*
 * Tests the extraction options form in its two modes. N-gram mode shows only the span and the POS
 * tag box. Full mode adds initial and final filter methods, a threshold per method, and a minimum
 * and maximum span. Tests either build the form through Form and poke its controls, or run it
 * modally through ExecuteFullExtractOptions with a callback that presses OkButton or Button2.
 * BoxUi replaces the message UI, so refusals are checked by text, caption and icon.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "dialogs/DialogTest.h"
#include "dialogs/DialogUtils.h"
#include "dialogs/NGramOptionsDialog.h"
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

// The fake that also keeps the caption and icon of the plain message box.
class BoxUi : public test::FakeUi {
 public:
  // Passes the call to FakeUi, which records the text in Messages, then also keeps the caption and
  // icon for OkRefusesMinSpanNotBelowMaxSpan.
  void ShowMessage(const std::u16string& Text, const std::u16string& Caption,
                   TMsgDlgType Icon) override {
    FakeUi::ShowMessage(Text, Caption, Icon);
    Caption_ = Caption;
    Icon_ = Icon;
  }
  std::u16string Caption_;
  // Starts as mtCustom, so reading mtWarning proves a box with that icon was shown.
  TMsgDlgType Icon_ = mtCustom;
};

class FullExtractOptTest : public ::testing::Test {
 protected:
  // Every threshold gets its own value, so a shown or stored number tells which field it came
  // from.
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    Config->WordTag = wtEmbeded;
    FullExtractSettings = {};
    FullExtractSettings.IF_Score_Method = scT_Score;
    FullExtractSettings.IFMin_T_Score = 1.5;
    FullExtractSettings.IFMin_Mutual_Info = 2.25;
    FullExtractSettings.IFMin_Likehood = 7;
    FullExtractSettings.EF_Score_Method = scCost_Criterion;
    FullExtractSettings.EFMin_Cost_Criteria = 5;
    FullExtractSettings.EFMin_Mutual_Info = 3.5;
    FullExtractSettings.UsePOSTags = true;
    FullExtractSettings.Min_Span = 2;
    FullExtractSettings.Max_Span = 5;
  }
  void TearDown() override {
    Config.reset();
    FullExtractSettings = {};
  }

  // Builds the form in the given mode and loads the settings without running it modally. Tests
  // that need focus or typed keys show it themselves.
  std::unique_ptr<TFEOptForm> Form(bool ngrams) {
    auto f = std::make_unique<TFEOptForm>();
    f->SetupMode(ngrams);
    f->LoadOptions();
    return f;
  }

  BoxUi ui;
};

// The cases fit this rule: cut digits past the first decimal toward zero, then move one tenth. For
// example, 0.55 becomes 0.5, so up gives 0.6 and down gives 0.4. Likewise -0.55 becomes -0.5,
// giving -0.4 up and -0.6 down. 0 goes to 0.1 or -0.1.
TEST_F(FullExtractOptTest, StepThresholdGoesToTheNextTenth) {
  struct Case {
    double X;
    bool Up;
    double Expected;
  } cases[] = {
      {0.55, true, 0.6}, {0.55, false, 0.4}, {-0.55, true, -0.4}, {-0.55, false, -0.6},
      {0, false, -0.1},  {0, true, 0.1},     {0.3, true, 0.4},    {2.3, false, 2.2},
      {0.7, true, 0.8},  {-0.1, true, 0},
  };
  // EXPECT_NEAR with 1e-12 allows for tenths that binary floating point cannot hold exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << (c.Up ? " up" : " down"));
    EXPECT_NEAR(TFEOptForm::StepThreshold(c.X, c.Up), c.Expected, 1e-12);
  }
}

// Every key typed reaches a threshold's edit: nothing is dropped or moved,
// so that what OK checks is what the user sees.
TEST_F(FullExtractOptTest, ThresholdEditsKeepEveryKeyTyped) {
  auto f = Form(false);
  f->show();
  f->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
  // The typed text mixes letters, signs and two dots, and must still appear unchanged. Checking
  // belongs to OK, not to the key handling.
  for (TThresholdSpin* spin : {f->IFMethodValueUpDown, f->EFValueUpDown}) {
    SCOPED_TRACE(spin->objectName().toStdString());
    test::TypeInto(spin, QStringLiteral("a-1.2.-x3"));
    EXPECT_EQ(spin->Edit()->text(), "a-1.2.-x3");
  }
}

// In n-gram mode a Min_Span above Max_Span is left alone, and the single span spinner runs 2..12.
// Setting 13 stores the maximum 12. OK changes only the span and POS tags, while the full-mode
// fields stay as they were.
TEST_F(FullExtractOptTest, NGramModeShowsAndStoresTheSpanAlone) {
  FullExtractSettings.Max_Span = 2;
  FullExtractSettings.Min_Span = 3;
  auto f = Form(true);
  EXPECT_EQ(f->windowTitle(), "N-Gram Options");
  EXPECT_TRUE(f->InitialFilterGroupBox->isHidden());
  EXPECT_TRUE(f->FullExtractFilterGroupBox->isHidden());
  EXPECT_TRUE(f->MinSpanUpDown->isHidden());
  EXPECT_TRUE(f->MinSpanLabel->isHidden());
  EXPECT_EQ(f->MaxSpanLabel->text(), "&Span:");
  EXPECT_EQ(f->MaxSpanUpDown->minimum(), 2);
  EXPECT_EQ(f->MaxSpanUpDown->maximum(), 12);
  EXPECT_EQ(f->MaxSpanUpDown->value(), 2);
  EXPECT_EQ(FullExtractSettings.Max_Span, 2);  // no repair in this mode
  EXPECT_TRUE(f->POSTagsCB->isChecked());

  TFullExtractSettings before = FullExtractSettings;
  test::OnNextModal([](QWidget* w) {
    auto* d = static_cast<TFEOptForm*>(w);
    d->MaxSpanUpDown->setValue(13);  // beyond the range: 12
    d->POSTagsCB->setChecked(false);
    test::FindButton(d, "OkButton")->click();
  });
  EXPECT_TRUE(ExecuteFullExtractOptions(true));
  EXPECT_EQ(FullExtractSettings.Max_Span, 12);
  EXPECT_FALSE(FullExtractSettings.UsePOSTags);
  EXPECT_EQ(FullExtractSettings.Min_Span, before.Min_Span);
  EXPECT_EQ(FullExtractSettings.IF_Score_Method, before.IF_Score_Method);
  EXPECT_EQ(FullExtractSettings.IFMin_T_Score, before.IFMin_T_Score);
  EXPECT_EQ(FullExtractSettings.EFMin_Cost_Criteria, before.EFMin_Cost_Criteria);
}

// The label and edit follow the stored initial-filter method, with four decimals except for the
// whole-number cost criterion "5". Methods a filter does not offer fall back: cost criterion as
// the initial method shows mutual information, and none or T-score as the final method shows cost
// criterion.
TEST_F(FullExtractOptTest, FullModeLoadsMethodsAndThresholds) {
  struct Case {
    TCollocScore If;
    const char* IfRadio;
    const char* Label;
    const char* IfText;
    TCollocScore Ef;
    const char* EfRadio;
    const char* EfText;
  } cases[] = {
      {scT_Score, "IFT_ScoreRB", "Minimum T-Score", "1.5000", scCost_Criterion, "EFCostCriteriaRB",
       "5"},
      {scLog_Likehood, "IFLikehoodRB", "Minimum LL", "7.0000", scMutualInformation, "EFMutualInfRB",
       "3.5000"},
      {scMutualInformation, "IFMutualRB", "Minimum MI", "2.2500", scNone, "EFCostCriteriaRB", "5"},
      {scCost_Criterion, "IFMutualRB", "Minimum MI", "2.2500", scT_Score, "EFCostCriteriaRB", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FullExtractSettings.IF_Score_Method = c.If;
    FullExtractSettings.EF_Score_Method = c.Ef;
    auto f = Form(false);
    EXPECT_EQ(f->windowTitle(), "Full Extract Options");
    EXPECT_TRUE(f->findChild<QRadioButton*>(c.IfRadio)->isChecked());
    EXPECT_EQ(f->ScoreTypeLabel->text().remove('&'), c.Label);
    EXPECT_EQ(f->IFMethodValueEdit->text(), c.IfText);
    EXPECT_TRUE(f->findChild<QRadioButton*>(c.EfRadio)->isChecked());
    EXPECT_EQ(f->EFValueEdit->text(), c.EfText);
    EXPECT_EQ(f->MinSpanUpDown->value(), 2);
    EXPECT_EQ(f->MaxSpanUpDown->value(), 5);
  }
}

// When Max_Span is not above Min_Span, the form shows the minimum plus one, capped at 12. That
// maximum is stored even though Button2 cancels, while Min_Span stays. For example, 3..2 shows 4
// and stores 4, and 12..12 stays 12 because of the cap.
TEST_F(FullExtractOptTest, SpanRepairIsStoredEvenOnCancel) {
  struct Case {
    int Min, Max;
    int ShownMin, ShownMax, Stored;
  } cases[] = {
      {3, 2, 3, 4, 4},
      {5, 5, 5, 6, 6},
      {11, 4, 11, 12, 12},
      {12, 12, 12, 12, 12},  // the longest sequence bounds the repair; OK refuses 12
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Min << ".." << c.Max);
    FullExtractSettings.Min_Span = c.Min;
    FullExtractSettings.Max_Span = c.Max;
    test::OnNextModal([&](QWidget* w) {
      auto* d = static_cast<TFEOptForm*>(w);
      EXPECT_EQ(d->MinSpanEdit->text(), QString::number(c.ShownMin));
      EXPECT_EQ(d->MaxSpanEdit->text(), QString::number(c.ShownMax));
      test::FindButton(d, "Button2")->click();
    });
    EXPECT_FALSE(ExecuteFullExtractOptions(false));
    EXPECT_EQ(FullExtractSettings.Max_Span, c.Stored);
    EXPECT_EQ(FullExtractSettings.Min_Span, c.Min);
  }
}

// Switching methods saves the edit's text into the method being left and shows the new method's
// own value. Here 0.5 is kept as the T-score while LL shows 7.0000, and switching back shows
// 0.5000.
TEST_F(FullExtractOptTest, SwitchingMethodsKeepsEachThreshold) {
  auto f = Form(false);
  f->IFMethodValueEdit->setText("0.5");
  f->IFLikehoodRB->click();
  EXPECT_EQ(f->IFMin_T_Score(), 0.5);
  EXPECT_EQ(f->ScoreTypeLabel->text().remove('&'), "Minimum LL");
  EXPECT_EQ(f->IFMethodValueEdit->text(), "7.0000");
  f->IFT_ScoreRB->click();
  EXPECT_EQ(f->IFMethodValueEdit->text(), "0.5000");

  f->EFValueEdit->setText("9");
  f->EFMutualInfRB->click();
  EXPECT_EQ(f->EFMin_Cost_Criteria(), 9);
  EXPECT_EQ(f->EFValueEdit->text(), "3.5000");
  f->EFValueEdit->setText("-1.25");
  f->EFCostCriteriaRB->click();
  EXPECT_EQ(f->EFMin_Mutual(), -1.25);
  EXPECT_EQ(f->EFValueEdit->text(), "9");
}

// Steps follow StepThreshold and show four decimals. The cost criterion is a whole number that
// does not step below 1, so from 1 down it stays "1". Once mutual information is chosen, its
// stored 3.5 steps up to "3.6000".
TEST_F(FullExtractOptTest, SpinnersStepTheEdits) {
  auto f = Form(false);
  f->IFMethodValueEdit->setText("0.0000");
  f->IFMethodValueUpDown->stepBy(-1);
  EXPECT_EQ(f->IFMethodValueEdit->text(), "-0.1000");
  f->IFMethodValueEdit->setText("-");  // no number counts as 0
  f->IFMethodValueUpDown->stepBy(1);
  EXPECT_EQ(f->IFMethodValueEdit->text(), "0.1000");

  f->EFValueEdit->setText("1");
  f->EFValueUpDown->stepBy(-1);
  EXPECT_EQ(f->EFValueEdit->text(), "1");
  f->EFValueUpDown->stepBy(1);
  EXPECT_EQ(f->EFValueEdit->text(), "2");
  f->EFValueEdit->clear();  // no number counts as 1
  f->EFValueUpDown->stepBy(1);
  EXPECT_EQ(f->EFValueEdit->text(), "2");
  f->EFMutualInfRB->click();
  f->EFValueUpDown->stepBy(1);
  EXPECT_EQ(f->EFValueEdit->text(), "3.6000");
}

// What was typed stays in a span edit when the edit is left, a number in
// the range or not (OK refuses the rest); the spinner takes a typed span in
// range.
TEST_F(FullExtractOptTest, SpanEditsKeepWhatWasTyped) {
  // A span edit keeps whatever was typed when focus leaves, even out of range or not a number. The
  // spinner value follows only typed spans in range, so after these cases min is 7 and max is 9.
  auto f = Form(false);
  f->show();
  f->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
  struct Case {
    QSpinBox* Spin;
    const char* Typed;
    const char* After;
  } cases[] = {
      {f->MinSpanUpDown, "1", "1"}, {f->MinSpanUpDown, "-3", "-3"}, {f->MinSpanUpDown, "x7", "x7"},
      {f->MinSpanUpDown, "7", "7"}, {f->MaxSpanUpDown, "99", "99"}, {f->MaxSpanUpDown, "9", "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    test::TypeInto(c.Spin, QString::fromLatin1(c.Typed));
    test::ClickInWindow(f->POSTagsCB);  // leaves the edit
    EXPECT_EQ(c.Spin->findChild<QLineEdit*>()->text(), c.After);
  }
  EXPECT_EQ(f->MinSpanUpDown->value(), 7);
  EXPECT_EQ(f->MaxSpanUpDown->value(), 9);
}

// Raising the minimum span to 3 selects mutual information for the initial filter. Setting the
// same value 3 again leaves the user's LL choice, and a change to 4 selects mutual information
// once more.
TEST_F(FullExtractOptTest, RaisingMinSpanSelectsMutualInformation) {
  auto f = Form(false);
  ASSERT_TRUE(f->IFT_ScoreRB->isChecked());
  f->MinSpanUpDown->setValue(3);
  EXPECT_TRUE(f->IFMutualRB->isChecked());
  EXPECT_EQ(f->ScoreTypeLabel->text().remove('&'), "Minimum MI");
  // The user may still choose another measure.
  f->IFLikehoodRB->click();
  f->MinSpanUpDown->setValue(3);
  EXPECT_TRUE(f->IFLikehoodRB->isChecked());
  f->MinSpanUpDown->setValue(4);
  EXPECT_TRUE(f->IFMutualRB->isChecked());
}

// Equal spans of 6 are refused with one warning. The form stays open and rejected, and focus moves
// to the maximum span. Raising the maximum to 7 is accepted with no further message.
TEST_F(FullExtractOptTest, OkRefusesMinSpanNotBelowMaxSpan) {
  auto f = Form(false);
  f->show();
  f->activateWindow();
  f->MinSpanUpDown->setValue(6);
  f->MaxSpanUpDown->setValue(6);
  f->OkButtonClick();
  EXPECT_EQ(ui.Messages,
            std::vector<std::u16string>{u"Max. Span must be greather than Min. Span."});
  // The title and the icon say the same.
  EXPECT_EQ(ui.Caption_, u"Warning");
  EXPECT_EQ(ui.Icon_, mtWarning);
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(f->result(), QDialog::Rejected);
  // Focus may land on the spinner or on its inner edit, so either counts.
  EXPECT_TRUE(f->focusWidget() == f->MaxSpanUpDown || f->focusWidget() == f->MaxSpanEdit);
  f->MaxSpanUpDown->setValue(7);
  f->OkButtonClick();
  EXPECT_EQ(f->result(), QDialog::Accepted);
  EXPECT_EQ(ui.Messages.size(), 1u);
}

// Button2 stores nothing, although the method, threshold and span were changed.
TEST_F(FullExtractOptTest, OkStoresEveryValueCancelNone) {
  const TFullExtractSettings before = FullExtractSettings;
  test::OnNextModal([](QWidget* w) {
    auto* d = static_cast<TFEOptForm*>(w);
    d->IFMutualRB->click();
    d->IFMethodValueEdit->setText("9");
    d->EFMutualInfRB->click();
    d->MaxSpanUpDown->setValue(9);
    test::FindButton(d, "Button2")->click();
  });
  EXPECT_FALSE(ExecuteFullExtractOptions(false));
  EXPECT_EQ(FullExtractSettings.IF_Score_Method, before.IF_Score_Method);
  EXPECT_EQ(FullExtractSettings.IFMin_Mutual_Info, before.IFMin_Mutual_Info);
  EXPECT_EQ(FullExtractSettings.EF_Score_Method, before.EF_Score_Method);
  EXPECT_EQ(FullExtractSettings.Max_Span, before.Max_Span);

  // OK stores every method's threshold: the T-score typed before switching to LL (2.5), the LL
  // typed after (11), and the cost criterion typed before switching to MI (8). The initial MI,
  // never edited, keeps 2.25.
  test::OnNextModal([](QWidget* w) {
    auto* d = static_cast<TFEOptForm*>(w);
    d->IFMethodValueEdit->setText("2.5");  // T-score
    d->IFLikehoodRB->click();
    d->IFMethodValueEdit->setText("11");  // log-likelihood, saved by OK
    d->EFValueEdit->setText("8");
    d->EFMutualInfRB->click();
    d->EFValueEdit->setText("0.75");
    d->MinSpanUpDown->setValue(2);
    d->MaxSpanUpDown->setValue(10);
    d->POSTagsCB->setChecked(false);
    test::FindButton(d, "OkButton")->click();
  });
  EXPECT_TRUE(ExecuteFullExtractOptions(false));
  const TFullExtractSettings& s = FullExtractSettings;
  EXPECT_EQ(s.IF_Score_Method, scLog_Likehood);
  EXPECT_EQ(s.IFMin_T_Score, 2.5);
  EXPECT_EQ(s.IFMin_Mutual_Info, 2.25);
  EXPECT_EQ(s.IFMin_Likehood, 11);
  EXPECT_EQ(s.EF_Score_Method, scMutualInformation);
  EXPECT_EQ(s.EFMin_Cost_Criteria, 8);
  EXPECT_EQ(s.EFMin_Mutual_Info, 0.75);
  EXPECT_EQ(s.Min_Span, 2);
  EXPECT_EQ(s.Max_Span, 10);
  EXPECT_FALSE(s.UsePOSTags);
}

// Without word tags, both modes disable and uncheck POS tags, and OK stores false even though the
// setting started true.
TEST_F(FullExtractOptTest, WithoutWordTagsPosTagsAreOffAndStoredFalse) {
  Config->WordTag = wtNone;
  for (bool ngrams : {true, false}) {
    SCOPED_TRACE(ngrams);
    FullExtractSettings.UsePOSTags = true;
    test::OnNextModal([](QWidget* w) {
      auto* d = static_cast<TFEOptForm*>(w);
      EXPECT_FALSE(d->POSTagsCB->isEnabled());
      EXPECT_FALSE(d->POSTagsCB->isChecked());
      test::FindButton(d, "OkButton")->click();
    });
    EXPECT_TRUE(ExecuteFullExtractOptions(ngrams));
    EXPECT_FALSE(FullExtractSettings.UsePOSTags);
  }
}

// A threshold that is no number is reported by name, not lost: OK keeps the
// dialog open, and a switch of method goes back to the method whose text it
// is. A cost criterion below 1, which its spinner never shows, is refused too.
TEST_F(FullExtractOptTest, ThresholdThatIsNoNumberIsReported) {
  // The message names the field and its rule.
  const char16_t* const kTScoreRule =
      u"Minimum T-Score must be a number from -1000000 to 1000000 with at most four decimals, "
      u"such as 2.5 or -1.";
  auto f = Form(false);
  f->show();
  // "-" is no number. Switching to LL is refused with this message, the T-score method stays
  // checked, and the text is kept.
  f->IFMethodValueEdit->setText("-");
  ui.Expect(kTScoreRule, mrOk);
  f->IFLikehoodRB->click();
  EXPECT_TRUE(f->IFT_ScoreRB->isChecked());
  EXPECT_EQ(f->ScoreTypeLabel->text().remove('&'), "Minimum T-Score");
  EXPECT_EQ(f->IFMethodValueEdit->text(), "-");

  ui.Expect(kTScoreRule, mrOk);
  f->OkButtonClick();
  EXPECT_EQ(f->result(), QDialog::Rejected);
  EXPECT_TRUE(f->isVisible());

  f->IFMethodValueEdit->setText("1");
  // An empty or zero cost criterion is refused by OK with its own message.
  for (const char* cost : {"", "0"}) {
    SCOPED_TRACE(cost);
    f->EFValueEdit->setText(cost);
    ui.Expect(u"Cost Criteria must be a whole number of at least 1.", mrOk);
    f->OkButtonClick();
    EXPECT_EQ(f->result(), QDialog::Rejected);
  }
  // Switching the final method away from the invalid "0" is refused as well. The stored cost
  // criterion keeps its loaded 5.
  ui.Expect(u"Cost Criteria must be a whole number of at least 1.", mrOk);
  f->EFMutualInfRB->click();
  EXPECT_TRUE(f->EFCostCriteriaRB->isChecked());
  EXPECT_EQ(f->EFValueEdit->text(), "0");
  EXPECT_EQ(f->EFMin_Cost_Criteria(), 5);
  // Five messages in all: the T-score switch, the T-score OK, two cost-criterion OKs and the
  // cost-criterion switch, each of error kind.
  ASSERT_EQ(ui.Asked.size(), 5u);
  for (const auto& asked : ui.Asked) EXPECT_EQ(asked.Request.Kind, mtError);
}

}  // namespace
}  // namespace tessary
