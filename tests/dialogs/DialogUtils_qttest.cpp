#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <functional>
#include <string>

#include "dialogs/CountOptionsDialog.h"
#include "dialogs/DialogTest.h"
#include "dialogs/DialogUtils.h"
#include "dialogs/ExtractDialog.h"
#include "dialogs/LexicalBundleOptionsDialog.h"
#include "dialogs/NGramOptionsDialog.h"
#include "dialogs/PhraseFrameOptionsDialog.h"
#include "platform/IniFile.h"
#include "query/SearchHistory.h"
#include "settings/Config.h"
#include "settings/SettingsFile.h"
#include "support/FakeUi.h"
#include "support/TestFiles.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::Child;

class NumberBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { ShutDown(); }

  // Every stored number a box below edits is 4, but the minimal span 2.
  static void Reset() {
    StartUp();
    ReadConfiguration(platform::TIniFile("/nonexistent/tessary.ini"));
    WordPhraseHistory = {u"lord"};
    Config->SpanRange = 4;
    Config->Min_Word_Freq = 4;
    Config->LexBundleMinFreq = 4;
    Config->LexBundleMinMI = 4;
    FullExtractSettings.Min_Span = 2;
    FullExtractSettings.Max_Span = 4;
    FullExtractSettings.IF_Score_Method = scMutualInformation;
    FullExtractSettings.IFMin_Mutual_Info = 4;
    FullExtractSettings.EF_Score_Method = scCost_Criterion;
    FullExtractSettings.EFMin_Cost_Criteria = 4;
    FullExtractSettings.EFMin_Mutual_Info = 4;
  }

  // Runs a dialog whose box Name inside it gets Typed, as a user types it,
  // and then OK clicked (or Return pressed in the box); Prepare runs first,
  // on the open dialog. Answers whether the dialog closed with OK; when it
  // stayed open, what the box showed then and whether it had the focus.
  struct Outcome {
    bool Accepted = false;
    bool OpenAfterOk = false;
    QString Shown;
    bool FocusInBox = false;
  };
  static Outcome TypeAndOk(const std::function<bool()>& Run, const char* Name, const QString& Typed,
                           bool PressReturn,
                           const std::function<void(QWidget*)>& Prepare = nullptr) {
    Outcome out;
    test::OnNextModal([&](QWidget* d) {
      if (Prepare) Prepare(d);
      auto* box = Child<QWidget>(d, Name);
      auto* edit = qobject_cast<QLineEdit*>(box);
      if (!edit) edit = box->findChild<QLineEdit*>();
      test::TypeInto(box, Typed);
      if (PressReturn) {
        test::PressKey(box, Qt::Key_Return);
      } else {
        QPushButton* ok = nullptr;
        for (QPushButton* p : d->findChildren<QPushButton*>())
          if (p->isDefault()) ok = p;
        ASSERT_NE(ok, nullptr);
        test::ClickInWindow(ok);
      }
      out.OpenAfterOk = d->isVisible();
      if (!out.OpenAfterOk) return;
      out.Shown = edit->text();
      out.FocusInBox = d->focusWidget() == box || d->focusWidget() == edit;
      test::PressKey(box, Qt::Key_Escape);
    });
    out.Accepted = Run();
    return out;
  }
};

// One number box of an option dialog: how the dialog is run (answering
// whether it closed with OK), the box, the name and range its message gives,
// and the setting it stores.
struct Box {
  const char* Dialog;
  std::function<bool()> Run;
  const char* Name;
  const char* Caption;
  int Min, Max;
  std::function<int()> Stored;
  int Before = 4;
};

const Box kBoxes[] = {
    {"extract", [] { return ExecuteExtractDialog(false, esWordPhrase) != nullptr; }, "SpanUD",
     "Span", 2, 12, [] { return Config->SpanRange; }},
    {"n-gram", [] { return ExecuteFullExtractOptions(true); }, "MaxSpanUpDown", "Span", 2, 12,
     [] { return FullExtractSettings.Max_Span; }},
    {"full extract", [] { return ExecuteFullExtractOptions(false); }, "MinSpanUpDown", "Min. Span",
     2, 11, [] { return FullExtractSettings.Min_Span; }, 2},
    {"full extract", [] { return ExecuteFullExtractOptions(false); }, "MaxSpanUpDown", "Max. Span",
     3, 12, [] { return FullExtractSettings.Max_Span; }},
    {"p-frame",
     [] {
       TfrmPFrameOpt f;
       return f.exec() == QDialog::Accepted;
     },
     "udSpan", "Span", 3, 12, [] { return FullExtractSettings.Max_Span; }},
    {"lexical bundles",
     [] {
       TfrmLexBundleOpt f;
       return f.exec() == QDialog::Accepted;
     },
     "udSpan", "Span", 3, 12, [] { return FullExtractSettings.Max_Span; }},
    {"lexical bundles",
     [] {
       TfrmLexBundleOpt f;
       return f.exec() == QDialog::Accepted;
     },
     "udFreq", "Minimal Frequency", 0, 100, [] { return Config->LexBundleMinFreq; }},
    {"count options", [] { return EditCountOptions(); }, "MinFreqUpDown", "Minimal Word Frequency",
     1, 32767, [] { return Config->Min_Word_Freq; }},
};

// A typed number outside a box's range, or none (a minus sign and letters
// included), stays in the box as typed, also when OK is clicked (which takes
// the focus from the box first) or Return is pressed in it; OK then names the
// range and keeps the dialog open with the focus in the box, and nothing is
// stored. A number in range is stored.
TEST_F(NumberBoxTest, OkRefusesWhatIsOutOfRangeAndStoresWhatIsTyped) {
  for (const Box& b : kBoxes) {
    // Below the range, above it with a valid first digit, no number, in range.
    const QString below = QString::number(b.Min - 1);
    const QString above = QString::number(b.Max) + QStringLiteral("9");
    const QString inRange = QString::number(b.Min == 2 && b.Max == 11 ? 3 : 9);
    const QString typedCases[] = {
        below, above, QString(), QStringLiteral("-3"), QStringLiteral("abc"), inRange};
    for (const QString& typed : typedCases) {
      for (bool pressReturn : {true, false}) {
        SCOPED_TRACE(std::string(b.Dialog) + " " + b.Name + " \"" + typed.toStdString() +
                     (pressReturn ? "\" Return" : "\" OK clicked"));
        Reset();
        test::FakeUi ui;
        const bool refused = typed != inRange;
        if (refused)
          ui.Expect(QStringLiteral("%1 must be a whole number from %2 to %3.")
                        .arg(QString::fromLatin1(b.Caption))
                        .arg(b.Min)
                        .arg(b.Max)
                        .toStdU16String());
        const Outcome out = TypeAndOk(b.Run, b.Name, typed, pressReturn);
        EXPECT_EQ(out.Accepted, !refused);
        EXPECT_EQ(out.OpenAfterOk, refused);
        if (refused) {
          EXPECT_EQ(out.Shown, typed);
          EXPECT_TRUE(out.FocusInBox);
          EXPECT_EQ(b.Stored(), b.Before);
        } else {
          EXPECT_EQ(b.Stored(), inRange.toInt());
        }
      }
    }
  }
}

// The boxes for thresholds: a number with decimals that the box shows whole
// (at most a million either way, at most four decimals), or the full
// extract's cost criterion, a whole number from 1 up. What is not such a
// number is kept as typed and refused by name; nothing is stored, and the
// dialog stays.
TEST_F(NumberBoxTest, ThresholdsAreRefusedByNameUnlessANumber) {
  const auto fullExtract = [] { return ExecuteFullExtractOptions(false); };
  const auto bundles = [] {
    TfrmLexBundleOpt f;
    return f.exec() == QDialog::Accepted;
  };
  const auto clickFirst = [](const char* Button) {
    return [Button](QWidget* d) { test::Click(d, Button); };
  };
  const std::u16string rule =
      u" must be a number from -1000000 to 1000000 with at most four decimals, such as 2.5 or "
      u"-1.";
  const std::u16string miRule = u"Minimum MI" + rule;
  const std::u16string efMiRule = u"Mutual Information" + rule;
  const std::u16string bundleMiRule = u"Minimal mutual information" + rule;
  const char16_t* const kMi = miRule.c_str();
  const char16_t* const kCost = u"Cost Criteria must be a whole number of at least 1.";
  const char16_t* const kEfMi = efMiRule.c_str();
  const char16_t* const kBundleMi = bundleMiRule.c_str();
  struct Case {
    std::function<bool()> Run;
    const char* Name;
    std::function<void(QWidget*)> Prepare;
    const char* Typed;
    const char16_t* Message;  // null: taken
    std::function<double()> Stored;
    double After;
  };
  const auto ifMi = [] { return FullExtractSettings.IFMin_Mutual_Info; };
  const auto cost = [] { return double(FullExtractSettings.EFMin_Cost_Criteria); };
  const auto efMi = [] { return FullExtractSettings.EFMin_Mutual_Info; };
  const auto bundleMi = [] { return Config->LexBundleMinMI; };
  const Case cases[] = {
      {fullExtract, "IFMethodValueUpDown", nullptr, "abc", kMi, ifMi, 4},
      {fullExtract, "IFMethodValueUpDown", nullptr, "-", kMi, ifMi, 4},
      {fullExtract, "IFMethodValueUpDown", nullptr, "1.5.2", kMi, ifMi, 4},
      {fullExtract, "IFMethodValueUpDown", nullptr, "2,5", kMi, ifMi, 4},
      {fullExtract, "IFMethodValueUpDown", nullptr, "999999999999", kMi, ifMi, 4},
      {fullExtract, "IFMethodValueUpDown", nullptr, "-1000000.5", kMi, ifMi, 4},
      {fullExtract, "IFMethodValueUpDown", nullptr, "0.00001", kMi, ifMi, 4},
      {fullExtract, "IFMethodValueUpDown", nullptr, "1e3", nullptr, ifMi, 1000},
      {fullExtract, "IFMethodValueUpDown", nullptr, "-1000000", nullptr, ifMi, -1000000},
      {fullExtract, "IFMethodValueUpDown", nullptr, "0.12340", nullptr, ifMi, 0.1234},
      {fullExtract, "IFMethodValueUpDown", nullptr, "-0.75", nullptr, ifMi, -0.75},
      {fullExtract, "EFValueUpDown", nullptr, "0", kCost, cost, 4},
      {fullExtract, "EFValueUpDown", nullptr, "-3", kCost, cost, 4},
      {fullExtract, "EFValueUpDown", nullptr, "2.5", kCost, cost, 4},
      {fullExtract, "EFValueUpDown", nullptr, "abc", kCost, cost, 4},
      {fullExtract, "EFValueUpDown", nullptr, "99999999999", kCost, cost, 4},
      {fullExtract, "EFValueUpDown", nullptr, "2147483647", nullptr, cost, 2147483647},
      {fullExtract, "EFValueUpDown", nullptr, "1", nullptr, cost, 1},
      {fullExtract, "EFValueUpDown", clickFirst("EFMutualInfRB"), "x", kEfMi, efMi, 4},
      {fullExtract, "EFValueUpDown", clickFirst("EFMutualInfRB"), "1234567", kEfMi, efMi, 4},
      {fullExtract, "EFValueUpDown", clickFirst("EFMutualInfRB"), "-1.5", nullptr, efMi, -1.5},
      {bundles, "edtMI", nullptr, "abc", kBundleMi, bundleMi, 4},
      {bundles, "edtMI", nullptr, "", kBundleMi, bundleMi, 4},
      {bundles, "edtMI", clickFirst("cbMi"), "-", kBundleMi, bundleMi, 4},
      {bundles, "edtMI", nullptr, "1.00005", kBundleMi, bundleMi, 4},
      {bundles, "edtMI", nullptr, "3.25", nullptr, bundleMi, 3.25},
  };
  for (const Case& c : cases) {
    for (bool pressReturn : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + " \"" + c.Typed +
                   (pressReturn ? "\" Return" : "\" OK clicked"));
      Reset();
      test::FakeUi ui;
      if (c.Message) ui.Expect(c.Message);
      const Outcome out =
          TypeAndOk(c.Run, c.Name, QString::fromLatin1(c.Typed), pressReturn, c.Prepare);
      EXPECT_EQ(out.Accepted, c.Message == nullptr);
      if (c.Message) {
        EXPECT_TRUE(out.OpenAfterOk);
        EXPECT_EQ(out.Shown, QString::fromLatin1(c.Typed));
        EXPECT_TRUE(out.FocusInBox);
        ASSERT_EQ(ui.Asked.size(), 1u);
        EXPECT_EQ(ui.Asked[0].Request.Kind, mtError);
      }
      EXPECT_EQ(c.Stored(), c.After);
    }
  }
}

// Whether Edit shows its whole text, none of it scrolled out of sight: the
// room inside its frame and its margins of 2 on each side.
bool ShowsWhole(const QLineEdit* Edit) {
  const int frame = Edit->hasFrame()
                        ? Edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Edit)
                        : 0;
  const int room =
      Edit->width() - 2 * frame - 2 * 2 - Edit->textMargins().left() - Edit->textMargins().right();
  return Edit->fontMetrics().horizontalAdvance(Edit->text()) <= room;
}

// A number the settings file holds is the number in use: the box shows it as
// it is and whole, also one the box would not take, which OK then refuses by
// name, as if it had been typed. A number the box takes is stored as read.
TEST_F(NumberBoxTest, NumbersOfTheSettingsFileAreShownAsTheyAre) {
  const auto fullExtract = [] { return ExecuteFullExtractOptions(false); };
  const auto counts = [] { return EditCountOptions(); };
  const std::u16string decimals =
      u" must be a number from -1000000 to 1000000 with at most four decimals, such as 2.5 or "
      u"-1.";
  struct Case {
    const char* Ini;
    std::function<bool()> Run;
    const char* Name;
    const char* Shown;
    std::u16string Message;  // empty: taken
  } cases[] = {
      {"[ExtractConfiguration]\nMin_Word_Freq=0\n", counts, "MinFreqUpDown", "0",
       u"Minimal Word Frequency must be a whole number from 1 to 32767."},
      {"[ExtractConfiguration]\nMin_Word_Freq=2147483647\n", counts, "MinFreqUpDown", "2147483647",
       u"Minimal Word Frequency must be a whole number from 1 to 32767."},
      {"[ExtractConfiguration]\nMin_Word_Freq=32767\n", counts, "MinFreqUpDown", "32767", u""},
      {"[FullExtractConfiguration]\nIF_Score_Method=2\nIFMin_Mutual_Info=999999999999\n",
       fullExtract, "IFMethodValueUpDown", "999999999999", u"Minimum MI" + decimals},
      {"[FullExtractConfiguration]\nIF_Score_Method=4\nIFMin_Likehood=0.00001\n", fullExtract,
       "IFMethodValueUpDown", "1e-05", u"Minimum LL" + decimals},
      {"[FullExtractConfiguration]\nIF_Score_Method=2\nIFMin_Mutual_Info=-1000000\n", fullExtract,
       "IFMethodValueUpDown", "-1000000.0000", u""},
      {"[FullExtractConfiguration]\nEF_Score_Method=2\nEFMin_Mutual_Info=-2.5e-300\n", fullExtract,
       "EFValueUpDown", "-2.5e-300", u"Mutual Information" + decimals},
      {"[FullExtractConfiguration]\nEF_Score_Method=3\nEFMin_Cost_Criteria=0\n", fullExtract,
       "EFValueUpDown", "0", u"Cost Criteria must be a whole number of at least 1."},
      {"[FullExtractConfiguration]\nEF_Score_Method=3\nEFMin_Cost_Criteria=2147483647\n",
       fullExtract, "EFValueUpDown", "2147483647", u""},
      {"[FullExtractConfiguration]\nMin_Span=12\nMax_Span=12\n", fullExtract, "MinSpanUpDown", "12",
       u"Min. Span must be a whole number from 2 to 11."},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ini);
    Reset();
    test::WriteBytes(dir.File("tessary.ini"), c.Ini);
    ReadConfiguration(platform::TIniFile(dir.File("tessary.ini")));
    const TFullExtractSettings before = FullExtractSettings;
    const int minFreqBefore = Config->Min_Word_Freq;
    test::FakeUi ui;
    if (!c.Message.empty()) ui.Expect(c.Message);
    QString shown;
    bool whole = false;
    bool openAfterOk = false;
    test::OnNextModal([&](QWidget* d) {
      auto* box = Child<QWidget>(d, c.Name);
      const QLineEdit* edit = box->findChild<QLineEdit*>();
      shown = edit->text();
      whole = ShowsWhole(edit);
      test::Click(d, d->findChild<QPushButton*>("OKBtn") ? "OKBtn" : "OkButton");
      openAfterOk = d->isVisible();
      if (openAfterOk) test::PressKey(box, Qt::Key_Escape);
    });
    EXPECT_EQ(c.Run(), c.Message.empty());
    EXPECT_EQ(shown.toStdString(), c.Shown);
    EXPECT_TRUE(whole);
    EXPECT_EQ(openAfterOk, !c.Message.empty());
    EXPECT_EQ(ui.Asked.size(), c.Message.empty() ? 0u : 1u);
    // Refused or taken as read, the number in use stays.
    EXPECT_EQ(FullExtractSettings.IFMin_Mutual_Info, before.IFMin_Mutual_Info);
    EXPECT_EQ(FullExtractSettings.IFMin_Likehood, before.IFMin_Likehood);
    EXPECT_EQ(FullExtractSettings.EFMin_Mutual_Info, before.EFMin_Mutual_Info);
    EXPECT_EQ(FullExtractSettings.EFMin_Cost_Criteria, before.EFMin_Cost_Criteria);
    EXPECT_EQ(FullExtractSettings.Min_Span, before.Min_Span);
    EXPECT_EQ(Config->Min_Word_Freq, minFreqBefore);
  }
}

}  // namespace
}  // namespace tessary
