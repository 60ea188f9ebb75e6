/*
 * Drives the constraint-options dialog offscreen, either as a bare form or through
 * ExecuteConstrainOptions, whose modal is scripted in advance with test::OnNextModal. Messages and
 * questions are expected beforehand through the fixture's FakeUi, and the answer to give, such as
 * mrYes or mrNo, is queued with them. The rebuild hook set in SetUp counts rebuilds and keeps
 * Config->ignoreCase as it was at that moment, so a test can tell whether values were stored
 * before the index was rebuilt. CorpusFiles and BusyIndexing are shared globals that tests set and
 * TearDown clears.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "dialogs/ConstrainOptionsDialog.h"
#include "dialogs/DialogTest.h"
#include "dialogs/StopListEditor.h"
#include "platform/IniFile.h"
#include "settings/Config.h"
#include "settings/SettingsFile.h"
#include "support/FakeUi.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::Child;
using test::Click;

// The exact text of the rebuild question, handed to ui.Expect together with the answer to give.
constexpr char16_t kRebuild[] = u"The text index will be rebuild. Do you want to continue?";

// Looks up the named edit under Parent and sets its text, converting from UTF-8 first.
void SetText(QWidget* Parent, const char* Name, const char* Text) {
  Child<QLineEdit>(Parent, Name)->setText(QString::fromUtf8(Text));
}

class ConstrainOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartUp();
    ReadConfiguration(platform::TIniFile("/nonexistent/tessary.ini"));
    // Counts each rebuild and keeps Config->ignoreCase as it was when the rebuild ran;
    // OkStoresEveryValue uses this to see that the new values were stored first.
    OnConstrainRebuildIndex = [this] {
      ++rebuilds;
      ignoreCaseAtRebuild = Config->ignoreCase;
    };
  }
  // Clears the hook and the globals the tests set, so that no test's state reaches the next one.
  void TearDown() override {
    OnConstrainRebuildIndex = nullptr;
    CorpusFiles.clear();
    BusyIndexing = false;
    ShutDown();
  }

  test::FakeUi ui;
  int rebuilds = 0;
  // Starts true so that it can only turn false if a rebuild runs after ignoreCase has been stored
  // as false.
  bool ignoreCaseAtRebuild = true;
};

// Each check shows its message, keeps the form open and focuses the edit to
// mend; the edits are taken in order, each compared with those after it.
TEST_F(ConstrainOptionsTest, ChecksOnOkNameTheFirstFault) {
  const struct {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Edits;
    std::u16string Message;
    const char* Focus;  // nullptr: no edit gets the focus
  } cases[] = {
      {"exactly 1 empty",
       {{"WC1Edit", ""}},
       u"Must specify a exactly 1 wildcard charecter!",
       "WC1Edit"},
      {"tag search empty",
       {{"SearchSepEdit", ""}},
       u"Must specify a tag search separator!",
       "SearchSepEdit"},
      {"two wildcards equal",
       {{"WC0or1Edit", "*"}},
       u"The wildcard charecter 0 or more is equal to the wildcard charecter 0 or 1!",
       "WC0orMoreEdit"},
      {"two separators equal",
       {{"SearchSepEdit", ">"}},
       u"The  tag search separator is equal to the  subsequent word separator!",
       "SearchSepEdit"},
      {"equality before a later empty edit",
       {{"WC1Edit", ""}, {"WC0or1Edit", "*"}},
       u"The wildcard charecter 0 or more is equal to the wildcard charecter 0 or 1!",
       "WC0orMoreEdit"},
      {"case counts",
       {{"WC0orMoreEdit", "a"}, {"WC0or1Edit", "A"}, {"EqualEdit", "a=b;;"}},
       u"Wrong syntax in equal charecters.",
       nullptr},
  };
  // In "equality before a later empty edit", WC1Edit is empty, yet the message is about the two
  // equal wildcards and the focus goes to WC0orMoreEdit. The earlier edit's comparison with the
  // later ones runs before the later edit is checked for being empty. In "case counts", "a" and
  // "A" pass as different wildcards, so the fault reported is the equal-characters syntax, which
  // focuses no edit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TConstrainOptionsForm form;
    form.LoadFromConfig();
    form.show();
    // Edits are applied in list order before OK, so one case can combine an emptied edit with a
    // clashing one.
    for (const auto& [name, text] : c.Edits) SetText(&form, name, text);
    ui.Expect(c.Message);
    Click(&form, "OKButton");
    // A refused OK leaves the dialog shown with its result Rejected instead of closing it.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    if (c.Focus) {
      QLineEdit* focused = Child<QLineEdit>(&form, c.Focus);
      EXPECT_EQ(form.focusWidget(), focused);
      // The whole text of the faulty edit is selected, ready to be retyped.
      EXPECT_EQ(focused->selectedText(), focused->text());
    }
  }
  // No refused OK stored anything, not even the "a=b;;" of the last case.
  EXPECT_EQ(Config->equalchars, u"");
}

TEST_F(ConstrainOptionsTest, OnlyChangesOfTokenizationNeedARebuild) {
  const struct {
    const char* Name;
    std::function<void(TConstrainValues&)> Change;
    bool Rebuild;
  } cases[] = {
      {"nothing", [](TConstrainValues&) {}, false},
      {"wildcards swapped", [](TConstrainValues& v) { std::swap(v.Chars[0], v.Chars[1]); }, false},
      {"wildcard now a letter", [](TConstrainValues& v) { v.Chars[0] = u"x"; }, true},
      // A unit above U+00FF is no special character: "*" leaves the set, while
      // ">" stays in it as a delimiter.
      {"wildcard above U+00FF", [](TConstrainValues& v) { v.Chars[0] = u"\u2192"; }, true},
      {"separator above U+00FF", [](TConstrainValues& v) { v.Chars[5] = u"\u2192"; }, false},
      {"ignore case", [](TConstrainValues& v) { v.IgnoreCase = !v.IgnoreCase; }, true},
      {"skip normal tags", [](TConstrainValues& v) { v.SkipNormalTags = !v.SkipNormalTags; }, true},
      {"skipping switched on", [](TConstrainValues& v) { v.SkippedChars.Used = true; }, true},
      {"skipped text while off", [](TConstrainValues& v) { v.SkippedChars.Text = u"'"; }, false},
      {"delimiters reordered and repeated",
       [](TConstrainValues& v) { v.Delimiteds = u"\"~`|\\/=+><}{][)(&^$#!:;,..."; }, false},
      {"delimiter added", [](TConstrainValues& v) { v.Delimiteds += u"@"; }, true},
      {"equal characters",
       [](TConstrainValues& v) {
         v.EqualChars = {true, u"a=b"};
       },
       false},
      {"stop list", [](TConstrainValues& v) { v.UseStopList = !v.UseStopList; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the values the dialog would load, so the one change is the only
    // difference.
    TConstrainValues v = ConstrainValuesFromConfig();
    c.Change(v);
    EXPECT_EQ(ConstrainNeedsIndexRebuild(v), c.Rebuild);
  }
  // With skipping on, the set of skipped characters decides, not their order.
  Config->useSkip = true;
  // With skipping on, "-=" and "==-" hold the same characters and need no rebuild, while "-='"
  // adds a character and does.
  Config->skippingchars = u"-=";
  TConstrainValues v = ConstrainValuesFromConfig();
  v.SkippedChars.Text = u"==-";
  EXPECT_FALSE(ConstrainNeedsIndexRebuild(v));
  v.SkippedChars.Text = u"-='";
  EXPECT_TRUE(ConstrainNeedsIndexRebuild(v));
}

TEST_F(ConstrainOptionsTest, OkStoresEveryValue) {
  TConstrainValues v;
  // Six characters that all differ from one another, so the checks on OK raise no message.
  v.Chars = {u"#", u"~", u"_", u"@", u"|", u"^"};
  v.UseStopList = true;
  v.SkipNormalTags = false;
  v.IgnoreCase = false;
  v.EqualChars = {true, u"a=\u00e4"};
  v.SkippedChars = {true, u"'"};
  v.Delimiteds = u".,";
  // A loaded corpus makes OK ask the rebuild question, which is answered Yes.
  CorpusFiles = {"loaded.txt"};
  ui.Expect(kRebuild, mrYes);
  // The values are put into the open modal, and OK then accepts it.
  test::OnNextModal([&](QWidget* d) {
    static_cast<TConstrainOptionsForm*>(d)->SetValues(v);
    Click(d, "OKButton");
  });
  EXPECT_TRUE(ExecuteConstrainOptions());
  const TConstrainValues stored = ConstrainValuesFromConfig();
  EXPECT_EQ(stored.Chars, v.Chars);
  EXPECT_TRUE(Config->useStopList);
  EXPECT_FALSE(Config->Skip_Normal_Tags);
  EXPECT_FALSE(Config->ignoreCase);
  EXPECT_EQ(Config->equalchars, v.EqualChars.Text);
  EXPECT_TRUE(Config->useEqual);
  EXPECT_EQ(Config->skippingchars, u"'");
  EXPECT_TRUE(Config->useSkip);
  EXPECT_EQ(Config->delimiters, u".,");
  // The rebuild comes after the values are stored.
  EXPECT_EQ(rebuilds, 1);
  // ignoreCase was already false in Config when the hook ran, so the values were stored before the
  // rebuild.
  EXPECT_FALSE(ignoreCaseAtRebuild);
}

// Declining the rebuild keeps the dialog open; Cancel then stores nothing.
TEST_F(ConstrainOptionsTest, DecliningTheRebuildThenCancelStoresNothing) {
  CorpusFiles = {"loaded.txt"};
  ui.Expect(kRebuild, mrNo);
  bool openAfterNo = false;
  test::OnNextModal([&](QWidget* d) {
    Child<QCheckBox>(d, "IgnoreCaseCB")->setChecked(false);
    Click(d, "OKButton");
    // Recorded after No and before Cancel: answering No keeps the dialog open.
    openAfterNo = d->isVisible();
    Click(d, "CancelButton");
  });
  EXPECT_FALSE(ExecuteConstrainOptions());
  EXPECT_TRUE(openAfterNo);
  // Still the loaded value true, because the unchecked box was never stored.
  EXPECT_TRUE(Config->ignoreCase);
  EXPECT_EQ(rebuilds, 0);
}

// While the program is busy a change that needs a new index is refused and
// the dialog stays open; other changes are stored.
TEST_F(ConstrainOptionsTest, BusyRefusesOnlyRebuildingChanges) {
  CorpusFiles = {"loaded.txt"};
  BusyIndexing = true;
  ui.Expect(kBusyRebuildMessage);
  bool openAfterRefusal = false;
  test::OnNextModal([&](QWidget* d) {
    // A letter as wildcard needs a rebuild, so this OK is refused with kBusyRebuildMessage.
    SetText(d, "WC0orMoreEdit", "x");
    Click(d, "OKButton");
    openAfterRefusal = d->isVisible();
    // Restoring "*" leaves only the equal characters changed, which need no rebuild, so the second
    // OK stores them.
    SetText(d, "WC0orMoreEdit", "*");
    SetText(d, "EqualEdit", "a=b");
    Click(d, "OKButton");
  });
  EXPECT_TRUE(ExecuteConstrainOptions());
  BusyIndexing = false;
  EXPECT_TRUE(openAfterRefusal);
  // The refused "x" never reached Config.
  EXPECT_EQ(Config->wild0orMore, u'*');
  EXPECT_EQ(Config->equalchars, u"a=b");
  EXPECT_EQ(rebuilds, 0);
}

TEST_F(ConstrainOptionsTest, RebuildAskedOnlyWithFilesLoaded) {
  const struct {
    const char* Name;
    bool Loaded;
    std::vector<std::pair<const char*, const char*>> Edits;
    bool Asked;
    int Rebuilds;
  } cases[] = {
      {"no corpus, new wildcard", false, {{"WC0orMoreEdit", "x"}}, false, 1},
      {"corpus, wildcards swapped", true, {{"WC0orMoreEdit", "%"}, {"WC0or1Edit", "*"}}, false, 0},
      {"corpus, only equal characters", true, {{"EqualEdit", "a=b"}}, false, 0},
  };
  // Without a corpus, a new wildcard rebuilds once without asking. With a corpus, swapping the
  // wildcards or changing only the equal characters needs no rebuild, so nothing is asked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Configuration and counts are reset for each case, because all the cases share one fixture.
    ReadConfiguration(platform::TIniFile("/nonexistent/tessary.ini"));
    rebuilds = 0;
    CorpusFiles.clear();
    if (c.Loaded) CorpusFiles = {"loaded.txt"};
    test::OnNextModal([&](QWidget* d) {
      for (const auto& [name, text] : c.Edits) SetText(d, name, text);
      Click(d, "OKButton");
    });
    // A question counts as asked when ui.Asked grows during the call.
    const size_t askedBefore = ui.Asked.size();
    EXPECT_TRUE(ExecuteConstrainOptions());
    EXPECT_EQ(ui.Asked.size() > askedBefore, c.Asked);
    EXPECT_EQ(rebuilds, c.Rebuilds);
  }
  // The equal characters of the last case were stored.
  EXPECT_EQ(Config->equalchars, u"a=b");
}

TEST_F(ConstrainOptionsTest, DefaultFillsTheControlsAndCancelKeepsConfig) {
  // Values that differ from the defaults, so Default visibly changes the controls, while Config
  // must keep these values after Cancel.
  Config->wild0orMore = u'#';
  Config->useStopList = true;
  Config->ignoreCase = false;
  Config->delimiters = u".";
  QString wild, delimiters, skipped;
  // These start opposite to the expected results, so the test fails if the modal never runs.
  bool editListEnabled = true, ignoreCase = false;
  test::OnNextModal([&](QWidget* d) {
    Click(d, "DefaultButton");
    wild = Child<QLineEdit>(d, "WC0orMoreEdit")->text();
    delimiters = Child<QLineEdit>(d, "DelimitersEdit")->text();
    skipped = Child<QLineEdit>(d, "SkippedEdit")->text();
    editListEnabled = Child<QPushButton>(d, "StopListBtn")->isEnabled();
    ignoreCase = Child<QCheckBox>(d, "IgnoreCaseCB")->isChecked();
    Click(d, "CancelButton");
  });
  EXPECT_FALSE(ExecuteConstrainOptions());
  EXPECT_EQ(wild, "*");
  EXPECT_EQ(delimiters.toStdU16String(), kDefaultDelimiters);
  EXPECT_EQ(delimiters.size(), 25);
  EXPECT_EQ(skipped, "-=");
  EXPECT_FALSE(editListEnabled);
  EXPECT_TRUE(ignoreCase);
  EXPECT_EQ(Config->wild0orMore, u'#');
  EXPECT_TRUE(Config->useStopList);
  EXPECT_FALSE(Config->ignoreCase);
  EXPECT_EQ(Config->delimiters, u".");
}

// "Edit List" follows "Use Stop List" and opens the stop-list editor.
TEST_F(ConstrainOptionsTest, EditListOpensTheStopListEditor) {
  TConstrainOptionsForm form;
  form.LoadFromConfig();
  auto* useList = Child<QCheckBox>(&form, "StopListCB");
  auto* editList = Child<QPushButton>(&form, "StopListBtn");
  form.show();
  // Unchecked first, so that the click below checks the box and enables the button.
  useList->setChecked(false);
  EXPECT_FALSE(editList->isEnabled());
  QTest::mouseClick(useList, Qt::LeftButton);
  EXPECT_TRUE(editList->isEnabled());
  QString caption;
  // The stop-list editor opens as its own modal, which is closed with its Close button.
  test::OnNextModal([&](QWidget* d) {
    caption = d->windowTitle();
    Click(d, "CloseButton");
  });
  QTest::mouseClick(editList, Qt::LeftButton);
  EXPECT_EQ(caption, "View Stop List");
}

}  // namespace
}  // namespace tessary
