// The index header comes before Qt's: Qt defines "slots" as a macro.
#include "index/IndexLifecycle.h"
// clang-format off
#include "dialogs/PosTagDialog.h"
// clang-format on

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>

#include "dialogs/ConstrainOptionsDialog.h"
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

// Text of the rebuild question: ui.Expect(kRebuild, answer) queues the answer FakeUi gives when
// the dialog asks it.
const std::u16string kRebuild = u"The text index will be rebuild. Do you want to continue?";

// A cell that was never filled has no item, so this returns an empty string instead of
// dereferencing null; assertions on cleared cells compare against "".
QString Cell(const QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item ? item->text() : QString();
}

// QTableWidget::setItem takes ownership of the new item and replaces any item already in that
// cell.
void SetCell(QTableWidget* grid, int row, int column, const QString& text) {
  grid->setItem(row, column, new QTableWidgetItem(text));
}

// ASSERT_NE inside a void helper only returns from Click; the failure is still recorded, and the
// calling test goes on without the click.
void Click(QWidget* dialog, const char* name) {
  QAbstractButton* b = test::FindButton(dialog, QString::fromLatin1(name));
  ASSERT_NE(b, nullptr) << name;
  b->click();
}

// Each test starts from a fresh Config whose delimiters also contain the word-tag delimiter '_',
// and with no corpus files, so no rebuild question comes up unless LoadCorpus is called first.
class WordTagsCfgTest : public ::testing::Test {
 protected:
  // The '_' in delimiters equals wTagDelimiter, so OK with a new delimiter can be seen taking the
  // new one out of delimiters.
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    Config->delimiters = u".,;/_";
    Config->wTagDelimiter = u'_';
    Config->wTagStop = u'>';
    CorpusFiles.clear();
  }
  // The dialog held in WordTagsCfgDialog is released first, while Config still exists.
  void TearDown() override {
    WordTagsCfgDialog.reset();
    CorpusFiles.clear();
    Config.reset();
  }
  // A corpus is loaded, so tokenizing changes ask before they are made.
  void LoadCorpus() { CorpusFiles = {"/corpus/a.txt"}; }

  // A dialog loaded from Config, as each showing starts.
  std::unique_ptr<TWordTagsCfgDialog> Loaded() {
    // The same two loads a showing runs, so tests that drive the dialog without
    // ExecuteWordTagsDialog see the controls as a user would.
    auto d = std::make_unique<TWordTagsCfgDialog>();
    d->LoadFromConfig();
    d->LoadMetaGrid();
    return d;
  }

  // Records the questions asked (Asked), the messages shown and the beeps; each ui.Expect supplies
  // the answer to a question still to come.
  test::FakeUi ui;
};

TEST_F(WordTagsCfgTest, LoadsTheControlsFromConfig) {
  Config->WordTag = wtOutside;
  // Six starts with a closing stop of ']': the start grid must grow so the sixth start lands in
  // row 5.
  Config->wTagStarts = {u"<", u"[", u"{", u"(", u"<<", u"[["};
  Config->wTagStop = u']';
  Config->wTagBefore = true;
  // A meta-tag's values are shown joined with ", " in column 1 of its row.
  Config->wMetaTags = {{u"NOUN", {u"nn", u"nn1"}}, {u"VERB", {u"vb"}}};
  auto d = Loaded();
  EXPECT_TRUE(d->OutsideCB->isChecked());
  EXPECT_FALSE(d->EmbededCB->isChecked());
  EXPECT_TRUE(d->OutsidePanel->isEnabled());
  EXPECT_FALSE(d->EmbededPanel->isEnabled());
  EXPECT_TRUE(d->OutsideBeforeCB->isChecked());
  EXPECT_EQ(d->TagStopEdit->text(), "]");
  // More starts than rows: the grid grows to hold them all.
  ASSERT_EQ(d->TagStartGrid->rowCount(), 6);
  EXPECT_EQ(Cell(d->TagStartGrid, 5, 0), "[[");
  ASSERT_EQ(d->MetaGrid->rowCount(), 2);
  EXPECT_EQ(Cell(d->MetaGrid, 0, 0), "NOUN");
  EXPECT_EQ(Cell(d->MetaGrid, 0, 1), "nn, nn1");
  EXPECT_EQ(Cell(d->MetaGrid, 1, 0), "VERB");

  // The next showing loads again: fewer starts clear the cells, the grid
  // keeps its rows; no meta-tags leave one empty row.
  Config->WordTag = wtEmbeded;
  // One start after six: the grid keeps its six rows, and every row after the first is emptied
  // rather than removed.
  Config->wTagStarts = {u"<"};
  Config->wMetaTags.clear();
  d->LoadFromConfig();
  d->LoadMetaGrid();
  EXPECT_TRUE(d->EmbededCB->isChecked());
  EXPECT_FALSE(d->OutsideCB->isChecked());
  EXPECT_FALSE(d->OutsidePanel->isEnabled());
  EXPECT_EQ(d->TagStartGrid->rowCount(), 6);
  EXPECT_EQ(Cell(d->TagStartGrid, 0, 0), "<");
  EXPECT_EQ(Cell(d->TagStartGrid, 1, 0), "");
  ASSERT_EQ(d->MetaGrid->rowCount(), 1);
  EXPECT_EQ(Cell(d->MetaGrid, 0, 0), "");
}

TEST_F(WordTagsCfgTest, AtMostOneMarkingIsOn) {
  // Config's default marking is wtNone, so both panels start disabled; the check boxes behave like
  // radio buttons that can also both be off.
  auto d = Loaded();
  EXPECT_FALSE(d->EmbededPanel->isEnabled());
  EXPECT_FALSE(d->OutsidePanel->isEnabled());
  d->EmbededCB->click();
  EXPECT_TRUE(d->EmbededPanel->isEnabled());
  d->OutsideCB->click();
  EXPECT_FALSE(d->EmbededCB->isChecked());
  EXPECT_FALSE(d->EmbededPanel->isEnabled());
  EXPECT_TRUE(d->OutsidePanel->isEnabled());
  d->OutsideCB->click();
  EXPECT_FALSE(d->OutsideCB->isChecked());
  EXPECT_FALSE(d->OutsidePanel->isEnabled());
}

// Each case stores a marking, loads the dialog, makes one edit and checks Modified: only the
// marking itself, the stop and the starts while outside, and the delimiter while embedded count.
TEST_F(WordTagsCfgTest, ModifiedCountsOnlyWhatDecidesTokenizing) {
  struct Case {
    const char* Name;
    TWordTags Stored;
    std::function<void(TWordTagsCfgDialog&)> Edit;
    bool Modified;
  } cases[] = {
      {"nothing", wtOutside, [](TWordTagsCfgDialog&) {}, false},
      {"embedded to outside", wtEmbeded, [](TWordTagsCfgDialog& d) { d.OutsideCB->click(); }, true},
      {"outside to none", wtOutside, [](TWordTagsCfgDialog& d) { d.OutsideCB->click(); }, true},
      {"before word", wtOutside, [](TWordTagsCfgDialog& d) { d.OutsideBeforeCB->click(); }, false},
      {"meta-tags", wtOutside,
       [](TWordTagsCfgDialog& d) {
         // The comma operator runs both calls in one statement, filling name and values of row 0.
         SetCell(d.MetaGrid, 0, 0, "X"), SetCell(d.MetaGrid, 0, 1, "y");
       },
       false},
      {"stop while outside", wtOutside, [](TWordTagsCfgDialog& d) { d.TagStopEdit->setText("]"); },
       true},
      {"stop while embedded", wtEmbeded, [](TWordTagsCfgDialog& d) { d.TagStopEdit->setText("]"); },
       false},
      {"delimiter while embedded", wtEmbeded,
       [](TWordTagsCfgDialog& d) { d.DelimiterEdit->setText("/"); }, true},
      {"delimiter while outside", wtOutside,
       [](TWordTagsCfgDialog& d) { d.DelimiterEdit->setText("/"); }, false},
      {"start case", wtOutside, [](TWordTagsCfgDialog& d) { SetCell(d.TagStartGrid, 0, 0, "<T"); },
       true},
      {"start added", wtOutside, [](TWordTagsCfgDialog& d) { SetCell(d.TagStartGrid, 3, 0, "["); },
       true},
      {"start padded, blank between", wtOutside,
       [](TWordTagsCfgDialog& d) {
         // Starts are compared after trimming and without blank cells: "  <t ", "  ", "{" reduce
         // to {"<t", "{"}, the stored list, so this is unmodified, while "<T" counts as a change.
         SetCell(d.TagStartGrid, 0, 0, "  <t ");
         SetCell(d.TagStartGrid, 1, 0, "  ");
         SetCell(d.TagStartGrid, 2, 0, "{");
       },
       false},
  };
  // Each case gets its own freshly loaded dialog, and the ASSERT_FALSE makes sure the expected
  // flag comes from the edit alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Config->WordTag = c.Stored;
    Config->wTagStarts = {u"<t", u"{"};
    auto d = Loaded();
    ASSERT_FALSE(d->Modified());
    c.Edit(*d);
    EXPECT_EQ(d->Modified(), c.Modified);
  }
}

// With a corpus, OK asks about the rebuild: No keeps the dialog open with nothing stored, and Yes
// stores every control.
TEST_F(WordTagsCfgTest, OkStoresEverythingAndReportsTheRebuild) {
  LoadCorpus();
  Config->WordTag = wtOutside;
  Config->wTagStarts = {u"<"};
  Config->wMetaTags = {{u"OLD", {u"o"}}};
  bool openAfterNo = false;
  // The callback runs once the next modal dialog is up, here the one ExecuteWordTagsDialog opens,
  // and it must close it.
  test::OnNextModal([&](QWidget* w) {
    auto* d = static_cast<TWordTagsCfgDialog*>(w);
    d->EmbededCB->click();
    d->DelimiterEdit->setText("/");
    d->TagStopEdit->setText("]");
    // " [ " trims to "[", the blank row 1 is skipped and "{" follows, giving {"[", "{"}.
    SetCell(d->TagStartGrid, 0, 0, " [ ");
    SetCell(d->TagStartGrid, 2, 0, "{");
    // The values " o ,, p " are split at commas, trimmed and stripped of empty pieces, giving
    // {"o", "p"}.
    SetCell(d->MetaGrid, 0, 1, " o ,, p ");
    d->OutsideBeforeCB->setChecked(true);
    ui.Expect(kRebuild, mrNo);
    Click(d, "OkBtn");
    openAfterNo = d->isVisible();
    ui.Expect(kRebuild, mrYes);
    Click(d, "OkBtn");
  });
  // ExecuteWordTagsDialog returns true when the stored change needs a new index.
  EXPECT_TRUE(ExecuteWordTagsDialog());
  EXPECT_TRUE(openAfterNo);
  EXPECT_EQ(ui.Asked.size(), 2u);
  EXPECT_EQ(Config->WordTag, wtEmbeded);
  EXPECT_EQ(Config->wTagDelimiter, u'/');
  // The new tag delimiter '/' is taken out of ".,;/_", leaving ".,;_".
  EXPECT_EQ(Config->delimiters, u".,;_");
  EXPECT_EQ(Config->wTagStop, u']');
  EXPECT_TRUE(Config->wTagBefore);
  EXPECT_EQ(Config->wTagStarts, (std::vector<std::u16string>{u"[", u"{"}));
  ASSERT_EQ(Config->wMetaTags.size(), 1u);
  EXPECT_EQ(Config->wMetaTags[0].Values, (std::vector<std::u16string>{u"o", u"p"}));

  // A later change of the delimiter does not put the removed one back.
  test::OnNextModal([&](QWidget* w) {
    auto* d = static_cast<TWordTagsCfgDialog*>(w);
    EXPECT_EQ(d->DelimiterEdit->text(), "/");
    d->DelimiterEdit->setText("_");
    ui.Expect(kRebuild, mrYes);
    Click(d, "OkBtn");
  });
  EXPECT_TRUE(ExecuteWordTagsDialog());
  EXPECT_EQ(Config->wTagDelimiter, u'_');
  EXPECT_EQ(Config->delimiters, u".,;");
}

// Only the before-word box and the meta-tags change, neither of which decides tokenizing: they are
// stored without a question, and the call returns false.
TEST_F(WordTagsCfgTest, ChangesThatKeepTokenizingAreAppliedWithoutAQuestion) {
  LoadCorpus();
  Config->WordTag = wtOutside;
  Config->wTagStarts = {u"<"};
  test::OnNextModal([](QWidget* w) {
    auto* d = static_cast<TWordTagsCfgDialog*>(w);
    d->OutsideBeforeCB->setChecked(true);
    SetCell(d->MetaGrid, 0, 0, "N");
    SetCell(d->MetaGrid, 0, 1, "nn");
    Click(d, "OkBtn");
  });
  EXPECT_FALSE(ExecuteWordTagsDialog());
  EXPECT_TRUE(ui.Asked.empty());
  EXPECT_TRUE(Config->wTagBefore);
  ASSERT_EQ(Config->wMetaTags.size(), 1u);
  EXPECT_EQ(Config->wMetaTags[0].Name, u"N");
}

// A new marking needs a new index, which cannot be built under a running
// operation: OK says so and stores nothing, not even the meta-tags, and the
// dialog stays open. A change that keeps the index is stored.
TEST_F(WordTagsCfgTest, WhileBusyANewMarkingIsRefused) {
  LoadCorpus();
  // Marks an extracting operation as running for as long as busy is in scope.
  TBusyScope busy(BusyExtracting);
  bool openAfterRefusal = false;
  // The busy refusal is expected as a message, not as a question with an answer.
  ui.Expect(kBusyRebuildMessage);
  test::OnNextModal([&](QWidget* w) {
    auto* d = static_cast<TWordTagsCfgDialog*>(w);
    d->EmbededCB->click();
    SetCell(d->MetaGrid, 0, 0, "N");
    SetCell(d->MetaGrid, 0, 1, "nn");
    Click(d, "OkBtn");
    openAfterRefusal = d->isVisible();
    Click(d, "CancelBtn");
  });
  EXPECT_FALSE(ExecuteWordTagsDialog());
  EXPECT_TRUE(openAfterRefusal);
  // The refused OK stored nothing, so the marking stays at its default and the meta-tags typed
  // with it are gone.
  EXPECT_EQ(Config->WordTag, wtNone);
  EXPECT_TRUE(Config->wMetaTags.empty());

  // A meta-tag alone keeps the index, so even while busy it is stored; Asked still holds only the
  // refusal.
  test::OnNextModal([](QWidget* w) {
    auto* d = static_cast<TWordTagsCfgDialog*>(w);
    SetCell(d->MetaGrid, 0, 0, "N");
    SetCell(d->MetaGrid, 0, 1, "nn");
    Click(d, "OkBtn");
  });
  EXPECT_FALSE(ExecuteWordTagsDialog());
  EXPECT_EQ(Config->wMetaTags.size(), 1u);
  EXPECT_EQ(ui.Asked.size(), 1u);
}

// Without corpus files a new marking is stored with no question, yet the call still reports that
// the index needs rebuilding.
TEST_F(WordTagsCfgTest, NoCorpusNoQuestion) {
  test::OnNextModal([](QWidget* w) {
    auto* d = static_cast<TWordTagsCfgDialog*>(w);
    d->EmbededCB->click();
    Click(d, "OkBtn");
  });
  EXPECT_TRUE(ExecuteWordTagsDialog());
  EXPECT_TRUE(ui.Asked.empty());
  EXPECT_EQ(Config->WordTag, wtEmbeded);
}

// Every kind of edit is made before Cancel, and Config must still hold what the dialog loaded.
TEST_F(WordTagsCfgTest, CancelStoresNothing) {
  Config->WordTag = wtEmbeded;
  Config->wMetaTags = {{u"A", {u"a"}}};
  test::OnNextModal([](QWidget* w) {
    auto* d = static_cast<TWordTagsCfgDialog*>(w);
    d->OutsideCB->click();
    SetCell(d->TagStartGrid, 0, 0, "<");
    d->OutsideBeforeCB->setChecked(true);
    SetCell(d->MetaGrid, 0, 0, "B");
    Click(d, "CancelBtn");
  });
  EXPECT_FALSE(ExecuteWordTagsDialog());
  EXPECT_EQ(Config->WordTag, wtEmbeded);
  EXPECT_FALSE(Config->wTagBefore);
  EXPECT_TRUE(Config->wTagStarts.empty());
  ASSERT_EQ(Config->wMetaTags.size(), 1u);
  EXPECT_EQ(Config->wMetaTags[0].Name, u"A");
}

// A missing tag start, or an emptied one-character edit of the marking in
// use, beeps and keeps the dialog open with the focus on the control.
TEST_F(WordTagsCfgTest, MissingMarkingBeepsAndStaysOpen) {
  // Each case makes the marking in use incomplete; OK must beep, leave the result Rejected, keep
  // the dialog shown and move the focus to the control named in Focus.
  struct Case {
    const char* Name;
    std::function<void(TWordTagsCfgDialog&)> Edit;
    const char* Focus;
  } cases[] = {
      {"no start", [](TWordTagsCfgDialog& d) { d.OutsideCB->click(); }, "TagStartGrid"},
      {"blank starts",
       [](TWordTagsCfgDialog& d) {
         d.OutsideCB->click();
         SetCell(d.TagStartGrid, 1, 0, "   ");
       },
       "TagStartGrid"},
      {"no stop",
       [](TWordTagsCfgDialog& d) {
         d.OutsideCB->click();
         SetCell(d.TagStartGrid, 0, 0, "<");
         d.TagStopEdit->clear();
       },
       "TagStopEdit"},
      {"no delimiter",
       [](TWordTagsCfgDialog& d) {
         d.EmbededCB->click();
         d.DelimiterEdit->clear();
       },
       "DelimiterEdit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto d = Loaded();
    // The dialog is shown and activated so that focusWidget reports where OkBtnClick put the
    // focus.
    d->show();
    d->activateWindow();
    c.Edit(*d);
    const int beeps = ui.Beeps;
    // OkBtnClick is called directly, outside any exec, so the result stays at its initial Rejected
    // unless OK accepts.
    d->OkBtnClick();
    EXPECT_EQ(ui.Beeps, beeps + 1);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_TRUE(d->isVisible());
    QWidget* focus = d->focusWidget();
    // With no focus widget the name compares as "", which fails against every expected name.
    EXPECT_EQ(focus ? focus->objectName().toStdString() : "", c.Focus);
  }
  // None of the refused OKs wrote the marking to Config.
  EXPECT_EQ(Config->WordTag, wtNone);
}

TEST_F(WordTagsCfgTest, AddEditAndRemoveMetaTags) {
  auto d = Loaded();
  // The first meta-tag fills the empty row.
  test::OnNextModal([](QWidget* e) {
    EXPECT_EQ(e->windowTitle(), "Add new meta-tag");
    // The editor trims both texts: "  Noun " becomes "Noun" and " nn, nn1 " becomes "nn, nn1".
    e->findChild<QLineEdit*>("NameEdit")->setText("  Noun ");
    e->findChild<QLineEdit*>("ContentsEdit")->setText(" nn, nn1 ");
    Click(e, "OkBtn");
  });
  d->AddBtnClick();
  ASSERT_EQ(d->MetaGrid->rowCount(), 1);
  EXPECT_EQ(Cell(d->MetaGrid, 0, 0), "Noun");
  EXPECT_EQ(Cell(d->MetaGrid, 0, 1), "nn, nn1");

  test::OnNextModal([](QWidget* e) {
    e->findChild<QLineEdit*>("NameEdit")->setText("Verb");
    e->findChild<QLineEdit*>("ContentsEdit")->setText("vb");
    Click(e, "OkBtn");
  });
  d->AddBtnClick();
  ASSERT_EQ(d->MetaGrid->rowCount(), 2);
  EXPECT_EQ(Cell(d->MetaGrid, 1, 0), "Verb");

  // Editing row 0 shows its texts; keeping its own name is no duplicate.
  d->MetaGrid->setCurrentCell(0, 0);
  test::OnNextModal([](QWidget* e) {
    EXPECT_EQ(e->windowTitle(), "Edit meta-tag");
    EXPECT_EQ(e->findChild<QLineEdit*>("NameEdit")->text(), "Noun");
    EXPECT_EQ(e->findChild<QLineEdit*>("ContentsEdit")->text(), "nn, nn1");
    e->findChild<QLineEdit*>("ContentsEdit")->setText("nn2");
    Click(e, "OkBtn");
  });
  d->EditBtnClick();
  EXPECT_EQ(Cell(d->MetaGrid, 0, 1), "nn2");
  EXPECT_TRUE(ui.Messages.empty());

  // Removing asks with No focused; No keeps the row.
  d->MetaGrid->setCurrentCell(1, 0);
  // The removal question quotes the name and is asked as a warning with No focused; No leaves both
  // rows.
  ui.Expect(u"Remove \"Verb\" ?", mrNo);
  d->RemoveBtnClick();
  ASSERT_EQ(ui.Asked.size(), 1u);
  EXPECT_EQ(ui.Asked[0].Request.Kind, mtWarning);
  EXPECT_EQ(ui.Asked[0].Request.FocusBtn, mbNo);
  EXPECT_EQ(d->MetaGrid->rowCount(), 2);
  ui.Expect(u"Remove \"Verb\" ?", mrYes);
  d->RemoveBtnClick();
  EXPECT_EQ(d->MetaGrid->rowCount(), 1);
  // The last row is cleared, not removed; then Remove does nothing.
  d->MetaGrid->setCurrentCell(0, 0);
  ui.Expect(u"Remove \"Noun\" ?", mrYes);
  d->RemoveBtnClick();
  ASSERT_EQ(d->MetaGrid->rowCount(), 1);
  EXPECT_EQ(Cell(d->MetaGrid, 0, 0), "");
  d->RemoveBtnClick();
  EXPECT_EQ(ui.Asked.size(), 3u);

  // Cancel in the editor changes nothing.
  test::ClickOnNextModal("CancelBtn");
  d->AddBtnClick();
  EXPECT_EQ(d->MetaGrid->rowCount(), 1);
  EXPECT_EQ(Cell(d->MetaGrid, 0, 0), "");
}

TEST_F(WordTagsCfgTest, MetaTagEditorChecks) {
  // Rows "Noun" and "noun" differ only in case; current row 1 is the row an edit counts as its
  // own.
  QTableWidget grid(3, 2);
  SetCell(&grid, 0, 0, "Noun");
  SetCell(&grid, 1, 0, "VERB");
  SetCell(&grid, 2, 0, "noun");  // a duplicate the settings file may hold
  grid.setCurrentCell(1, 0);

  // Names are compared trimmed and without regard to case against every row, skipping the current
  // row only while editing: " NOUN " hits rows 0 and 2, so the message appears twice, and "verb"
  // is its own name when editing but a duplicate of row 1 when adding.
  struct Case {
    const char* Name;
    bool AddNew;
    QString NameText, Contents;
    int Messages;      // "Duplicated meta-tag name." shown this often
    const char* Beep;  // the edit that got the focus with a beep, or null
    bool Accepted;
  } cases[] = {
      {"blank name", true, "  ", "x", 0, "NameEdit", false},
      {"blank contents", true, "Adj", " \t", 0, "ContentsEdit", false},
      {"new name", true, "Adj", "jj", 0, nullptr, true},
      {"other case, once per row", true, " NOUN ", "x", 2, nullptr, false},
      {"own name while editing", false, "verb", "vb", 0, nullptr, true},
      {"own name while adding", true, "verb", "vb", 1, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ui.Messages.clear();
    const int beeps = ui.Beeps;
    bool accepted = false;
    QString focus;
    test::OnNextModal([&](QWidget* e) {
      e->findChild<QLineEdit*>("NameEdit")->setText(c.NameText);
      e->findChild<QLineEdit*>("ContentsEdit")->setText(c.Contents);
      Click(e, "OkBtn");
      // The editor is hidden only when OK accepted its input.
      accepted = !e->isVisible();
      if (QWidget* f = e->focusWidget()) focus = f->objectName();
      // An editor still open after OK is cancelled so that EditMetaTag can return.
      if (!accepted) Click(e, "CancelBtn");
    });
    std::u16string name, contents;
    // EditMetaTag returns whether the editor was accepted and fills name and contents from it.
    EXPECT_EQ(EditMetaTag(name, contents, c.AddNew, &grid), c.Accepted);
    EXPECT_EQ(accepted, c.Accepted);
    EXPECT_EQ(ui.Messages.size(), static_cast<size_t>(c.Messages));
    for (const auto& m : ui.Messages) EXPECT_EQ(m, u"Duplicated meta-tag name.");
    EXPECT_EQ(ui.Beeps, beeps + (c.Beep ? 1 : 0));
    if (c.Beep) {
      EXPECT_EQ(focus.toStdString(), c.Beep);
    }
    if (c.Accepted) {
      // The accepted name is the trimmed text, " Adj" style padding removed.
      EXPECT_EQ(name, c.NameText.trimmed().toStdU16String());
    }
  }
}

}  // namespace
}  // namespace tessary
