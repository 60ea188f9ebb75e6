#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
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
    FullExtractSettings.Min_Span = 2;
    FullExtractSettings.Max_Span = 4;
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
     "udFreq", "Minimal Frequency", 0, 100, [] { return Config->Min_Word_Freq; }},
    {"count options", [] { return EditCountOptions(); }, "MinFreqUpDown", "Minimal Word Frequency",
     1, 32767, [] { return Config->Min_Word_Freq; }},
};

// A typed number outside a box's range, or none, stays in the box as typed,
// also when OK is clicked (which takes the focus from the box first) or Return
// is pressed in it; OK then names the range and keeps the dialog open with
// the focus in the box, and nothing is stored. A number in range is stored.
TEST_F(NumberBoxTest, OkRefusesWhatIsOutOfRangeAndStoresWhatIsTyped) {
  enum Finish { kReturn, kClickOk };
  for (const Box& b : kBoxes) {
    // Below the range, above it with a valid first digit, no number, in range.
    const QString below = QString::number(b.Min - 1);
    const QString above = QString::number(b.Max) + QStringLiteral("9");
    const QString inRange = QString::number(b.Min == 2 && b.Max == 11 ? 3 : 9);
    const QString typedCases[] = {below, above, QString(), inRange};
    for (const QString& typed : typedCases) {
      if (typed == QStringLiteral("-1")) continue;  // no key types a minus sign
      for (Finish finish : {kReturn, kClickOk}) {
        SCOPED_TRACE(std::string(b.Dialog) + " " + b.Name + " \"" + typed.toStdString() +
                     (finish == kReturn ? "\" Return" : "\" OK clicked"));
        Reset();
        test::FakeUi ui;
        const bool refused = typed != inRange;
        if (refused)
          ui.Expect(QStringLiteral("%1 must be a whole number from %2 to %3.")
                        .arg(QString::fromLatin1(b.Caption))
                        .arg(b.Min)
                        .arg(b.Max)
                        .toStdU16String());
        QString shownAfterOk;
        bool openAfterOk = false, focusInBox = false;
        test::OnNextModal([&](QWidget* d) {
          auto* box = Child<QSpinBox>(d, b.Name);
          test::TypeInto(box, typed);
          if (finish == kReturn) {
            test::PressKey(box, Qt::Key_Return);
          } else {
            QPushButton* ok = nullptr;
            for (QPushButton* p : d->findChildren<QPushButton*>())
              if (p->isDefault()) ok = p;
            ASSERT_NE(ok, nullptr);
            test::ClickInWindow(ok);
          }
          openAfterOk = d->isVisible();
          if (!openAfterOk) return;
          shownAfterOk = box->findChild<QLineEdit*>()->text();
          focusInBox = d->focusWidget() == box || d->focusWidget() == box->findChild<QLineEdit*>();
          test::PressKey(box, Qt::Key_Escape);
        });
        EXPECT_EQ(b.Run(), !refused);
        EXPECT_EQ(openAfterOk, refused);
        if (refused) {
          EXPECT_EQ(shownAfterOk, typed);
          EXPECT_TRUE(focusInBox);
          EXPECT_EQ(b.Stored(), b.Before);
        } else {
          EXPECT_EQ(b.Stored(), inRange.toInt());
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessary
