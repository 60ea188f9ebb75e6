// The index header comes before Qt's: Qt defines "slots" as a macro.
#include "index/IndexLifecycle.h"
// clang-format off
#include "dialogs/TagCharsDialog.h"
// clang-format on

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "dialogs/ConstrainOptionsDialog.h"
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

const std::u16string kRebuild = u"The text index will be rebuild. Do you want to continue?";

class TagCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    Config->TagStart = u'<';
    Config->TagStop = u'>';
    CorpusFiles.clear();
  }
  void TearDown() override {
    CorpusFiles.clear();
    Config.reset();
  }

  // Types Start and Stop into the dialog and presses OK; Answers are the
  // rebuild question's answers, one per press, and Cancel follows them
  // when the dialog is still open.
  bool Edit(const QString& Start, const QString& Stop, std::vector<int> Answers = {}) {
    test::OnNextModal([=, this](QWidget* w) {
      auto* f = static_cast<TTagCgfForm*>(w);
      EXPECT_EQ(f->TagStartEdit->text(), QString(QChar(Config->TagStart)));
      EXPECT_EQ(f->TagStopEdit->text(), QString(QChar(Config->TagStop)));
      f->TagStartEdit->setText(Start);
      f->TagStopEdit->setText(Stop);
      for (int answer : Answers) ui.Expect(kRebuild, answer);
      f->OkBtn->click();
      for (size_t i = 1; i < Answers.size(); ++i) f->OkBtn->click();
      if (f->isVisible()) f->CancelBtn->click();
    });
    return EditTagSettings();
  }

  test::FakeUi ui;
};

TEST_F(TagCfgTest, NewCharactersAreStoredAndReported) {
  EXPECT_TRUE(Edit("[", "]"));  // no corpus: no question
  EXPECT_TRUE(ui.Asked.empty());
  EXPECT_EQ(Config->TagStart, u'[');
  EXPECT_EQ(Config->TagStop, u']');

  EXPECT_FALSE(Edit("[", "]"));  // the same again
  EXPECT_TRUE(Edit("[", "#"));   // "#" is stored like any other
  EXPECT_EQ(Config->TagStop, u'#');
}

TEST_F(TagCfgTest, WithACorpusTheRebuildIsAskedFor) {
  CorpusFiles = {"/corpus/a.txt"};
  EXPECT_FALSE(Edit("[", ">", {mrNo}));  // declined: open, then Cancel
  EXPECT_EQ(Config->TagStart, u'<');
  EXPECT_TRUE(Edit("[", ">", {mrNo, mrYes}));
  EXPECT_EQ(Config->TagStart, u'[');
  EXPECT_EQ(ui.Asked.size(), 3u);
  EXPECT_FALSE(Edit("[", ">"));  // unchanged: no question
  EXPECT_EQ(ui.Asked.size(), 3u);
}

// A new index cannot be built under a running operation: OK says so, stores
// nothing and leaves the dialog open; the same characters still close it.
TEST_F(TagCfgTest, WhileBusyNewCharactersAreRefused) {
  CorpusFiles = {"/corpus/a.txt"};
  TBusyScope busy(BusyExtracting);
  bool openAfterRefusal = false;
  ui.Expect(kBusyRebuildMessage);
  test::OnNextModal([&](QWidget* w) {
    auto* f = static_cast<TTagCgfForm*>(w);
    f->TagStartEdit->setText("[");
    f->OkBtn->click();
    openAfterRefusal = f->isVisible();
    f->CancelBtn->click();
  });
  EXPECT_FALSE(EditTagSettings());
  EXPECT_TRUE(openAfterRefusal);
  EXPECT_EQ(Config->TagStart, u'<');
  EXPECT_FALSE(Edit("<", ">"));  // unchanged: closes without a word
  EXPECT_EQ(ui.Asked.size(), 1u);
  EXPECT_EQ(ui.Asked[0].Request.Kind, mtError);
}

TEST_F(TagCfgTest, OkOnlyWithTwoCharacters) {
  TTagCgfForm f;
  struct Case {
    const char* Start;
    const char* Stop;
    bool Enabled;
  } cases[] = {{"[", "]", true}, {"", "]", false}, {"[", " ", false}, {" ", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.Start << "\" \"" << c.Stop << '"');
    f.TagStartEdit->setText(c.Start);
    f.TagStopEdit->setText(c.Stop);
    EXPECT_EQ(f.OkBtn->isEnabled(), c.Enabled);
  }
  EXPECT_EQ(f.TagStartEdit->maxLength(), 1);
}

TEST_F(TagCfgTest, CancelStoresNothing) {
  test::OnNextModal([](QWidget* w) {
    auto* f = static_cast<TTagCgfForm*>(w);
    f->TagStartEdit->setText("{");
    f->CancelBtn->click();
  });
  EXPECT_FALSE(EditTagSettings());
  EXPECT_EQ(Config->TagStart, u'<');
}

}  // namespace
}  // namespace tessary
