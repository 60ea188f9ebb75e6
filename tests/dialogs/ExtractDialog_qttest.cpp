/*
 * Tests of the extract dialog as ExecuteExtractDialog runs it. Each test sets the histories and
 * Config, registers a callback with test::OnNextModal that drives the open dialog by object name,
 * then checks what the call answered and what it left in the histories and Config. SetUp reads the
 * configuration from /nonexistent/tessary.ini, empties every extract history and the batch
 * history, and fixes the span at 5 and word tags as embedded, so each test starts from the same
 * state. Messages the dialog raises go to the FakeUi member. A few tests build TExtractDialog
 * directly to check its examples and span edit without running it modally.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "dialogs/DialogTest.h"
#include "dialogs/ExtractDialog.h"
#include "platform/IniFile.h"
#include "query/PatternParser.h"
#include "query/SearchHistory.h"
#include "settings/Config.h"
#include "settings/SettingsFile.h"
#include "support/FakeUi.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::Child;
using test::Click;

// Collects the item texts of Box in list order, index 0 first, so a test can compare the drop-down
// with a history; an empty box gives an empty list.
QStringList ItemsOf(QComboBox* Box) {
  QStringList items;
  for (int i = 0; i < Box->count(); ++i) items << Box->itemText(i);
  return items;
}

class ExtractDialogTest : public ::testing::Test {
 protected:
  // StartUp comes first and is paired with ShutDown in TearDown, so every test runs between one
  // StartUp and one ShutDown.
  void SetUp() override {
    StartUp();
    ReadConfiguration(platform::TIniFile("/nonexistent/tessary.ini"));
    // All three syntax histories are cleared, so a test that fills one sees nothing left over in
    // another when it switches syntax.
    for (TExtractSyntax s : {esWordPhrase, esRegExp, esWordTag}) ExtractHistoryOf(s).clear();
    BatchHistory.clear();
    LastBatchSyntax = esWordPhrase;
    // 5 is the span that later checks expect to find unchanged, proving that a refused or
    // cancelled dialog stored no span.
    Config->SpanRange = 5;
    Config->WordTag = wtEmbeded;
  }
  void TearDown() override { ShutDown(); }

  // A fixture member, so it lives across the modal run and the checks after it; tests call Expect
  // on it before running the dialog and read Asked afterwards.
  test::FakeUi ui;
};

TEST_F(ExtractDialogTest, SingleModeOpensWithTheHistoryOfItsSyntax) {
  WordPhraseHistory = {u"newest", u"older"};
  RegExpHistory = {u"colou?r"};
  QStringList opened, afterSwitch, afterEmpty;
  QString openedText, reclickedText, switchedText, emptyText;
  bool batchHidden = false, wordTagEnabled = false;
  test::OnNextModal([&](QWidget* d) {
    auto* box = Child<QComboBox>(d, "SearchString");
    opened = ItemsOf(box);
    openedText = box->currentText();
    batchHidden = !Child<QWidget>(d, "BatchPanel")->isVisible() &&
                  Child<QWidget>(d, "PatternPanel")->isVisible();
    wordTagEnabled = Child<QRadioButton>(d, "WordTagRB")->isEnabled();
    // Text is set before the selected button is clicked again, to show that such a click keeps the
    // text and does not reload the history.
    box->setEditText(QStringLiteral("typed, then replaced"));
    Click(d, "WordPhraseRB");  // selected
    reclickedText = box->currentText();
    Click(d, "RegExpRB");
    afterSwitch = ItemsOf(box);
    switchedText = box->currentText();
    Click(d, "WordTagRB");
    afterEmpty = ItemsOf(box);
    emptyText = box->currentText();
    Click(d, "CancelButton");
  });
  // Cancel makes the call answer null.
  EXPECT_EQ(ExecuteExtractDialog(false, esWordPhrase), nullptr);
  EXPECT_EQ(opened, QStringList({"newest", "older"}));
  EXPECT_EQ(openedText, "newest");
  EXPECT_TRUE(batchHidden);
  EXPECT_TRUE(wordTagEnabled);
  EXPECT_EQ(reclickedText, "typed, then replaced");
  EXPECT_EQ(afterSwitch, QStringList({"colou?r"}));
  EXPECT_EQ(switchedText, "colou?r");
  EXPECT_TRUE(afterEmpty.isEmpty());
  EXPECT_EQ(emptyText, "");
}

TEST_F(ExtractDialogTest, OkStoresHistoryAndSpanAndAnswersTheParsedPattern) {
  Config->SpanRange = 20;  // out of range: the up-down shows 12
  WordPhraseHistory = {u"older"};
  int shownSpan = 0;
  test::OnNextModal([&](QWidget* d) {
    // Read inside the dialog: Config->SpanRange was 20, so a shown 12 means the value was clamped
    // to the box's maximum, and OK then stores that 12.
    shownSpan = Child<QSpinBox>(d, "SpanUD")->value();
    Child<QComboBox>(d, "SearchString")->setEditText(QStringLiteral("post + office%"));
    Click(d, "OKButton");
  });
  std::unique_ptr<TExtractRecords> r = ExecuteExtractDialog(false, esWordPhrase);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(shownSpan, 12);
  EXPECT_EQ(Config->SpanRange, 12);
  EXPECT_EQ(r->Syntax(), esWordPhrase);
  EXPECT_EQ(r->PatternString(), u"post + office%");
  // "post + office%" parses into one record of two terms joined by "+".
  ASSERT_EQ(r->Count(), 1);
  EXPECT_EQ(r->GetRecords(0).TermsCount(), 2);
  // The accepted pattern goes to the front of the history, ahead of the older entry.
  EXPECT_EQ(WordPhraseHistory, (std::vector<std::u16string>{u"post + office%", u"older"}));
}

// A pattern is one line: line breaks pasted or typed into the box are
// removed, so that no pattern with one is run or kept in the history (where
// no settings file could store it).
TEST_F(ExtractDialogTest, PatternBoxTakesOneLine) {
  struct Case {
    const char* name;
    QString pasted;
    bool viaClipboard;
    QString pattern;
  };
  // The expected pattern is the input with every "\r" and "\n" dropped; for example "colou?r\nful"
  // becomes "colou?rful", ten characters, and the cursor must stand at 10.
  const Case cases[] = {
      {"one line (control)", "post + office%", true, "post + office%"},
      {"pasted with its line end", "post office\r\n", true, "post office"},
      {"expression over two lines", "colou?r\nful", true, "colou?rful"},
      {"typed line feed and return", "in\r of\n", false, "in of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WordPhraseHistory = {u"older"};
    QString shown;
    int cursor = -1;
    test::OnNextModal([&](QWidget* d) {
      QLineEdit* edit = Child<QComboBox>(d, "SearchString")->lineEdit();
      // The box is cleared first, so it holds only the inserted text and the cursor check can
      // compare with the pattern's size.
      edit->clear();
      if (c.viaClipboard) {
        QApplication::clipboard()->setText(c.pasted);
        edit->paste();
      } else {
        edit->insert(c.pasted);
      }
      shown = edit->text();
      cursor = edit->cursorPosition();
      Click(d, "OKButton");
    });
    std::unique_ptr<TExtractRecords> r = ExecuteExtractDialog(false, esWordPhrase);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(shown, c.pattern);
    EXPECT_EQ(cursor, c.pattern.size());  // the cursor stays after the inserted text
    EXPECT_EQ(r->PatternString(), c.pattern.toStdU16String());
    EXPECT_EQ(WordPhraseHistory,
              (std::vector<std::u16string>{c.pattern.toStdU16String(), u"older"}));
  }
}

// The search runs on exactly the text typed, pasted or picked. The history
// offers its entries in a list under the box; they never change the case of
// what was typed nor add to it unless one is picked.
TEST_F(ExtractDialogTest, PatternIsSearchedAsTypedOrPicked) {
  enum Finish { kReturn, kClickOk };
  struct Case {
    const char* name;
    TExtractSyntax syntax;
    std::u16string history;
    QString typed;  // typed key by key, or pasted with Ctrl+V when pasted is set
    bool pasted;
    bool pick;  // Down and Return in the list: the first entry offered
    Finish finish;
    QString listed;  // the entry the list offers after typing, "" for no list
    std::u16string searched;
  };
  // listed is the completer's first suggestion after typing. With history "lord%", typing "lord"
  // lists "lord%" but searches "lord" unless Down and Return pick the entry; typing "LORD" or a
  // text whose case differs from the entry gets no list at all.
  const Case cases[] = {
      {"beginning of an entry, Return", esWordPhrase, u"lord%", "lord", false, false, kReturn,
       "lord%", u"lord"},
      {"beginning of an entry, OK clicked", esWordPhrase, u"lord%", "lord", false, false, kClickOk,
       "lord%", u"lord"},
      {"entry picked from the list", esWordPhrase, u"lord%", "lo", false, true, kReturn, "lord%",
       u"lord%"},
      {"an entry in other case, typed", esWordTag, u"house&nn%", "house&NN%", false, false, kReturn,
       "", u"house&NN%"},
      {"an entry in other case, pasted", esWordTag, u"house&nn%", "house&NN%", true, false,
       kClickOk, "", u"house&NN%"},
      {"the case of the entry's start differs", esWordPhrase, u"lord%", "LORD", false, false,
       kReturn, "", u"LORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtractHistoryOf(c.syntax) = {c.history};
    QString listed, shownBeforeOk;
    bool openAfterOk = false;
    test::OnNextModal([&](QWidget* d) {
      auto* box = Child<QComboBox>(d, "SearchString");
      // TypeInto with an empty text only focuses and clears the box; Ctrl+V then pastes the
      // clipboard through the window, as a user would.
      if (c.pasted) {
        QApplication::clipboard()->setText(c.typed);
        test::TypeInto(box, QString());
        test::PressKey(box, Qt::Key_V, Qt::ControlModifier);
      } else {
        test::TypeInto(box, c.typed);
      }
      // The list exists only if the box has a completer; its first row is what the list offers.
      QAbstractItemView* list = box->completer() ? box->completer()->popup() : nullptr;
      if (list && list->isVisible() && list->model()->rowCount() > 0)
        listed = list->model()->index(0, 0).data().toString();
      if (c.pick) {
        test::PressKey(box, Qt::Key_Down);
        test::PressKey(box, Qt::Key_Return);
      }
      shownBeforeOk = box->currentText();
      if (c.finish == kReturn) {
        test::PressKey(box, Qt::Key_Return);
      } else {
        // A click beside an open list only closes the list, as everywhere.
        const bool listOpen = list && list->isVisible();
        test::ClickInWindow(Child<QPushButton>(d, "OKButton"));
        // If the first click only closed the list, the dialog is still visible and a second click
        // on OK is what runs the search.
        if (listOpen && d->isVisible()) test::ClickInWindow(Child<QPushButton>(d, "OKButton"));
      }
      // A dialog still open runs what it shows on a second Return.
      openAfterOk = d->isVisible();
      if (openAfterOk) test::PressKey(box, Qt::Key_Return);
    });
    std::unique_ptr<TExtractRecords> r = ExecuteExtractDialog(false, c.syntax);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(shownBeforeOk.toStdU16String(), c.searched);
    EXPECT_FALSE(openAfterOk);
    EXPECT_EQ(r->PatternString(), c.searched);
    // Whatever was searched, typed or picked, becomes the newest history entry.
    EXPECT_EQ(ExtractHistoryOf(c.syntax).front(), c.searched);
  }
}

// A faulty pattern shows the parser's message and keeps the dialog open with
// the focus on the text; Cancel afterwards stores nothing.
TEST_F(ExtractDialogTest, FaultyPatternKeepsTheDialogOpenAndCancelStoresNothing) {
  WordPhraseHistory = {u"older"};
  // Three messages in order: the blank pattern refused twice (OK clicked, then OK pressed with
  // Space), then the "&" that a word/phrase pattern may not hold.
  ui.Expect(u"The pattern is empty.");
  ui.Expect(u"The pattern is empty.");
  ui.Expect(u"Invalid character in extract pattern: \"&\".");
  bool openAfterBlank = false, openAfterFaulty = false, focusInBox = false;
  test::OnNextModal([&](QWidget* d) {
    auto* box = Child<QComboBox>(d, "SearchString");
    // The span is changed so that Config->SpanRange still being 5 afterwards shows that Cancel
    // stored nothing.
    Child<QSpinBox>(d, "SpanUD")->setValue(9);
    box->setEditText(QStringLiteral("   "));
    Click(d, "OKButton");
    openAfterBlank = d->isVisible();
    Child<QPushButton>(d, "OKButton")->setFocus();
    test::KeyClick(d, Qt::Key_Space);  // OK from the keyboard; the focus goes back
    focusInBox = d->focusWidget() == box || d->focusWidget() == box->lineEdit();
    box->setEditText(QStringLiteral("computer&nn"));
    test::KeyClick(d, Qt::Key_Return);  // the default button
    openAfterFaulty = d->isVisible();
    test::KeyClick(d, Qt::Key_Escape);
  });
  EXPECT_EQ(ExecuteExtractDialog(false, esWordPhrase), nullptr);
  EXPECT_TRUE(openAfterBlank);
  EXPECT_TRUE(openAfterFaulty);
  EXPECT_TRUE(focusInBox);
  EXPECT_EQ(ui.Asked.size(), 3u);
  EXPECT_EQ(Config->SpanRange, 5);
  EXPECT_EQ(WordPhraseHistory, std::vector<std::u16string>{u"older"});
}

TEST_F(ExtractDialogTest, BatchOpensWithTheLastBatchAndAnswersOneRecordPerLine) {
  // The empty middle line is kept, so the memo shows the three entries joined by line feeds.
  BatchHistory = {u"colou?r", u"", u"\\bof\\b"};
  LastBatchSyntax = esRegExp;
  QString memo;
  bool patternHidden = false, regExpChecked = false;
  test::OnNextModal([&](QWidget* d) {
    auto* memoBox = Child<QPlainTextEdit>(d, "BatchStrings");
    memo = memoBox->toPlainText();
    patternHidden = !Child<QWidget>(d, "PatternPanel")->isVisible() &&
                    Child<QWidget>(d, "BatchPanel")->isVisible();
    regExpChecked = Child<QRadioButton>(d, "RegExpRB")->isChecked();
    Click(d, "WordPhraseRB");
    // Of the four lines here, only "post office" and "tea + cup" become records, giving a count of
    // 2, while the history keeps the empty middle line and drops the empty one after the last line
    // end.
    memoBox->setPlainText(QStringLiteral("post office\n\ntea + cup\n"));
    Click(d, "OKButton");
  });
  // esWordTag is passed, yet the dialog opens in LastBatchSyntax (esRegExp), as regExpChecked
  // shows; switching to word/phrase then becomes the new LastBatchSyntax.
  std::unique_ptr<TExtractRecords> r = ExecuteExtractDialog(true, esWordTag);
  EXPECT_EQ(memo, "colou?r\n\n\\bof\\b");
  EXPECT_TRUE(patternHidden);
  EXPECT_TRUE(regExpChecked);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->PatternString(), kBatchPatternTitle);
  EXPECT_EQ(r->Syntax(), esWordPhrase);
  EXPECT_EQ(r->Count(), 2);
  EXPECT_EQ(BatchHistory, (std::vector<std::u16string>{u"post office", u"", u"tea + cup"}));
  EXPECT_EQ(LastBatchSyntax, esWordPhrase);
}

TEST_F(ExtractDialogTest, BatchWithAFaultyLineStoresNothing) {
  BatchHistory = {u"old batch"};
  // Raised by "bad +", the second line; the good first line does not save the batch.
  ui.Expect(u"Incorrect use of \"+\" at the end of the extract term.");
  bool open = false;
  test::OnNextModal([&](QWidget* d) {
    Child<QPlainTextEdit>(d, "BatchStrings")->setPlainText(QStringLiteral("good line\nbad +"));
    // A span of 3 that must not reach Config, which stays 5 after the refusal and Cancel.
    Child<QSpinBox>(d, "SpanUD")->setValue(3);
    Click(d, "OKButton");
    open = d->isVisible();
    Click(d, "CancelButton");
  });
  EXPECT_EQ(ExecuteExtractDialog(true, esWordPhrase), nullptr);
  EXPECT_TRUE(open);
  EXPECT_EQ(BatchHistory, std::vector<std::u16string>{u"old batch"});
  EXPECT_EQ(Config->SpanRange, 5);
}

// Without word tags the word/tag button is disabled, yet a last batch in that
// syntax opens with it selected and parses in it.
TEST_F(ExtractDialogTest, WordTagWithoutTagsIsDisabledButKeepsTheBatchSyntax) {
  // No word tags, yet the last batch syntax is word/tag.
  Config->WordTag = wtNone;
  LastBatchSyntax = esWordTag;
  BatchHistory = {u"run&vbn"};
  bool enabled = true, checked = false;
  test::OnNextModal([&](QWidget* d) {
    auto* rb = Child<QRadioButton>(d, "WordTagRB");
    enabled = rb->isEnabled();
    checked = rb->isChecked();
    Click(d, "OKButton");
  });
  std::unique_ptr<TExtractRecords> r = ExecuteExtractDialog(true, esWordPhrase);
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(checked);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Syntax(), esWordTag);
}

// "&Options..." runs the constraint options, which store their own values;
// the extract dialog stays open and its example keeps the old characters.
TEST_F(ExtractDialogTest, OptionsRunTheConstraintDialogAndStayOpen) {
  bool open = false;
  QString examplesBefore, examplesAfter;
  test::OnNextModal([&](QWidget* d) {
    examplesBefore = Child<QLabel>(d, "Examples")->text();
    // Registered before Options is clicked, because the options dialog opens modally inside that
    // click and its callback must already be waiting.
    test::OnNextModal([](QWidget* options) {
      options->findChild<QLineEdit*>(QStringLiteral("WC0or1Edit"))->setText(QStringLiteral("~"));
      QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("OKButton")),
                        Qt::LeftButton);
    });
    Click(d, "OptionsButton");
    open = d->isVisible();
    examplesAfter = Child<QLabel>(d, "Examples")->text();
    Click(d, "CancelButton");
  });
  EXPECT_EQ(ExecuteExtractDialog(false, esWordPhrase), nullptr);
  EXPECT_TRUE(open);
  // The options dialog stored the character typed into WC0or1Edit.
  EXPECT_EQ(Config->wild0or1, u'~');
  EXPECT_EQ(examplesAfter, examplesBefore);
}

TEST_F(ExtractDialogTest, ExamplesUseTheConfiguredCharacters) {
  // Distinct characters, so each one's place in the examples can be seen: "~" for wild0or1, "_"
  // for wildExactly1, "#" for wild0orMore and "@" for tagSearchChar; the regular-expression
  // example uses none of them.
  Config->wild0orMore = u'#';
  Config->wild0or1 = u'~';
  Config->wildExactly1 = u'_';
  Config->tagSearchChar = u'@';
  const struct {
    TExtractSyntax Syntax;
    const char* Text;
  } cases[] = {
      {esWordPhrase,
       R"(e.g. "colo~r table", "post + office_", "computer + program#", "post > office?")"},
      {esRegExp, R"(e.g. "colou?r", "\ba\W\w+\Wof\b", "(\b[A-Z]\w*\W){2}")"},
      {esWordTag, R"(e.g. "computer@nn~ + run~@vbn + #@nn1")"},
  };
  for (const auto& c : cases) {
    TExtractDialog d;
    // The label is read right after UpdateExamples, without showing the dialog.
    d.SetSyntax(c.Syntax);
    d.UpdateExamples();
    EXPECT_EQ(Child<QLabel>(&d, "Examples")->text().toStdString(), c.Text);
  }
}

// Leaving the span edit keeps what was typed: a span in range is taken, and
// anything else stays for OK to refuse while the last valid span is kept.
TEST_F(ExtractDialogTest, LeavingTheSpanEditKeepsWhatWasTyped) {
  const struct {
    const char* Typed;
    const char* Shown;
    int Span;
  } cases[] = {{"7", "7", 7}, {"1", "1", 4},   {"", "", 4},
               {"x", "x", 4}, {"-3", "-3", 4}, {"20", "20", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    TExtractDialog d;
    d.SetSpan(4);
    d.show();
    // The dialog is made the active window so that keys sent to its window reach the focused spin
    // box.
    QApplication::setActiveWindow(&d);
    test::TypeInto(Child<QSpinBox>(&d, "SpanUD"), QString::fromLatin1(c.Typed));
    // Clicking the search box takes the focus from the span box, which is the leaving under test.
    test::ClickInWindow(Child<QComboBox>(&d, "SearchString"));
    EXPECT_EQ(d.Span(), c.Span);
    EXPECT_EQ(Child<QLineEdit>(&d, "SpanEdit")->text(), c.Shown);
  }
}

}  // namespace
}  // namespace tessary
