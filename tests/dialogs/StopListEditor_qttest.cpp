/*
 * Tests of the stop-list editor TViewStopListDlg against the global CorpusStopList. Each test sets
 * up the list, opens the editor modally through RunEditor and drives it from a callback that must
 * close it, then checks what the editor left in CorpusStopList, on disk and in StopListPath. File
 * choosers never appear: the ChooseFile hook records which chooser was asked, runs afterChoice and
 * returns chosen, with an empty name acting as a cancelled chooser. Questions such as "Save
 * changes?" are answered by FakeUi from the answers queued with ui.Expect.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdio>

#include "colloc/StopList.h"
#include "dialogs/DialogTest.h"
#include "dialogs/StopListEditor.h"
#include "platform/IniFile.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/SettingsFile.h"
#include "support/FakeUi.h"
#include "support/TestFiles.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::Child;
using test::Click;

using Words = std::vector<std::u16string>;

// Reads the list box rows in display order, which is sorted and may differ from the order
// CorpusStopList keeps.
Words ListItems(QWidget* Editor) {
  auto* list = Child<QListWidget>(Editor, "WordList");
  Words items;
  for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdU16String());
  return items;
}

// "&Add..." with Text typed into the input query and "Ok" pressed.
void AddWords(QWidget* Editor, const QString& Text) {
  // The input query is modal, so its callback must be registered before AddButton opens it.
  test::OnNextModal([Text](QWidget* q) {
    Child<QLineEdit>(q, "EditBox")->setText(Text);
    Click(q, "OkBtn");
  });
  Click(Editor, "AddButton");
}

class StopViewTest : public ::testing::Test {
 protected:
  // Configuration is read from a file that does not exist, and StopListPath starts as the
  // temporary folder, ending in a separator.
  void SetUp() override {
    StartUp();
    ReadConfiguration(platform::TIniFile("/nonexistent/tessary.ini"));
    StopListPath = dir.Path();
  }
  void TearDown() override { ShutDown(); }

  // Opens the editor modally and runs Steps in it; Steps closes it. The file
  // choosers answer `chosen` and run `afterChoice`.
  void RunEditor(std::function<void(QWidget*)> Steps) {
    TViewStopListDlg editor;
    // Replaces the file chooser: its object name tells which chooser was asked, afterChoice can
    // change the file after the choice, and the returned name is what the editor goes on with.
    editor.ChooseFile = [this](QFileDialog* chooser) {
      choosers.push_back(chooser->objectName());
      if (afterChoice) afterChoice();
      return chosen;
    };
    test::OnNextModal(std::move(Steps));
    // Every close in these tests goes through CloseButton, which leaves the dialog Rejected.
    EXPECT_EQ(editor.exec(), QDialog::Rejected);
  }

  // Marks the list valid, so each test starts from a loaded stop list under FileName.
  void SetStopList(const std::string& FileName, const Words& W) {
    CorpusStopList->SetFileName(FileName);
    CorpusStopList->Words() = W;
    CorpusStopList->SetValid(true);
  }

  test::TempDir dir;
  test::FakeUi ui;
  std::string chosen;
  std::function<void()> afterChoice;
  QStringList choosers;
};

TEST_F(StopViewTest, OpensWithTheWordsSortedAndTheFileName) {
  SetStopList(dir.File("words.txt"), {u"the", u"And", u"of"});
  Words shown;
  QString label;
  bool saveEnabled = false;
  RunEditor([&](QWidget* d) {
    shown = ListItems(d);
    label = Child<QLabel>(d, "FileNameLabel")->text();
    saveEnabled = Child<QPushButton>(d, "SaveButton")->isEnabled();
    Click(d, "CloseButton");
  });
  // Shown sorted, while the label shows only the base name of the file.
  EXPECT_EQ(shown, (Words{u"And", u"of", u"the"}));
  EXPECT_EQ(label, "words.txt");
  EXPECT_TRUE(saveEnabled);
}

// With no words there is nothing to remove or save until a word is added.
TEST_F(StopViewTest, ButtonsFollowTheList) {
  // Remove needs a current row and Save a non-empty list; once the only word is removed both turn
  // off, and the emptied list is saved as invalid.
  RunEditor([&](QWidget* d) {
    auto* remove = Child<QPushButton>(d, "RemoveButton");
    auto* save = Child<QPushButton>(d, "SaveButton");
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(save->isEnabled());
    AddWords(d, QStringLiteral("word"));
    EXPECT_TRUE(save->isEnabled());
    Child<QListWidget>(d, "WordList")->setCurrentRow(0);
    EXPECT_TRUE(remove->isEnabled());
    Click(d, "RemoveButton");
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(save->isEnabled());
    ui.Expect(u"Save changes?", mrOk);
    Click(d, "CloseButton");
  });
  EXPECT_TRUE(CorpusStopList->Words().empty());
  EXPECT_FALSE(CorpusStopList->Valid());
}

TEST_F(StopViewTest, AddCutsTheTextIntoNewWords) {
  // 250 x's, a space and "abcdefgh" make 259 characters; cut at 255 they keep the x's, the space
  // and "abcd".
  const QString longText = QString(250, QLatin1Char('x')) + QStringLiteral(" abcdefgh");
  Words shown;
  bool dirty = false;
  QString caption, prompt;
  bool listFont = false;
  RunEditor([&](QWidget* d) {
    test::OnNextModal([&](QWidget* q) {
      caption = q->windowTitle();
      prompt = Child<QLabel>(q, "PromptLabel")->text();
      listFont =
          Child<QLineEdit>(q, "EditBox")->font() == Child<QListWidget>(d, "WordList")->font();
      Click(q, "CancelBtn");
    });
    Click(d, "AddButton");
    // "The" after "the" adds nothing, so repeated words are matched without regard to case.
    AddWords(d, QStringLiteral("the"));
    AddWords(d, QStringLiteral("The"));
    // Commas, spaces and '*' all cut words here, and the empty pieces around them are dropped.
    AddWords(d, QStringLiteral(", alpha, beta*gamma"));
    AddWords(d, longText);  // only words within the first 255 characters
    shown = ListItems(d);
    dirty = static_cast<TViewStopListDlg*>(d)->Dirty();
    ui.Expect(u"Save changes?", mrOk);
    Click(d, "CloseButton");
  });
  EXPECT_EQ(caption, "Add to Stop List");
  EXPECT_EQ(prompt, "Enter word(s) to add to stop list:");
  EXPECT_TRUE(listFont);
  const std::u16string xs(250, u'x');
  // The list box is sorted while CorpusStopList keeps the order of adding, and Find ignores case.
  EXPECT_EQ(shown, (Words{u"abcd", u"alpha", u"beta", u"gamma", u"the", xs}));
  EXPECT_EQ(CorpusStopList->Words(), (Words{u"the", u"alpha", u"beta", u"gamma", xs, u"abcd"}));
  EXPECT_TRUE(dirty);
  EXPECT_TRUE(CorpusStopList->Valid());
  EXPECT_TRUE(CorpusStopList->Find(u"ALPHA"));
}

TEST_F(StopViewTest, RemoveTakesEverySelectedWord) {
  SetStopList("", {u"a", u"b", u"c", u"d"});
  Words shown;
  bool dirty = false, removeEnabledAfter = false;
  RunEditor([&](QWidget* d) {
    auto* list = Child<QListWidget>(d, "WordList");
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    // Select keeps row 0 selected while making row 2 current, so two rows are removed together.
    list->setCurrentRow(2, QItemSelectionModel::Select);
    Click(d, "RemoveButton");
    shown = ListItems(d);
    dirty = static_cast<TViewStopListDlg*>(d)->Dirty();
    removeEnabledAfter = Child<QPushButton>(d, "RemoveButton")->isEnabled();
    ui.Expect(u"Save changes?", mrOk);
    Click(d, "CloseButton");
  });
  EXPECT_EQ(shown, (Words{u"b", u"d"}));
  EXPECT_EQ(CorpusStopList->Words(), (Words{u"b", u"d"}));
  EXPECT_TRUE(dirty);
  // The two remaining rows are "b" and "d".
  EXPECT_EQ(removeEnabledAfter, true);  // another row became current
}

// Closing after changes with "Save changes?" answered Cancel brings back the
// words of the opening, but not a file name that "&Clear" dropped.
TEST_F(StopViewTest, CancelOnCloseBringsBackTheWords) {
  const std::string file = dir.File("words.txt");
  const struct {
    const char* Name;
    std::function<void(QWidget*)> Change;
    std::string FileName;
  } cases[] = {
      {"two adds",
       [](QWidget* d) {
         AddWords(d, QStringLiteral("one"));
         AddWords(d, QStringLiteral("two"));
       },
       file},
      {"clear",
       [this](QWidget* d) {
         ui.Expect(u"Remove all words from stop list?", mrOk);
         Click(d, "ClearButton");
         EXPECT_EQ(Child<QLabel>(d, "FileNameLabel")->text(), "");
         EXPECT_TRUE(ListItems(d).empty());
         EXPECT_TRUE(CorpusStopList->Words().empty());
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the same two words under the same file.
    SetStopList(file, {u"of", u"the"});
    RunEditor([&](QWidget* d) {
      c.Change(d);
      ui.Expect(u"Save changes?", mrCancel);
      Click(d, "CloseButton");
    });
    EXPECT_EQ(CorpusStopList->Words(), (Words{u"of", u"the"}));
    EXPECT_TRUE(CorpusStopList->Find(u"the"));
    EXPECT_EQ(CorpusStopList->FileName(), c.FileName);
  }
}

// Answering Cancel to Clear leaves the list unchanged, so the close that follows asks no question.
TEST_F(StopViewTest, ClearAnsweredCancelChangesNothing) {
  SetStopList("", {u"of"});
  RunEditor([&](QWidget* d) {
    ui.Expect(u"Remove all words from stop list?", mrCancel);
    Click(d, "ClearButton");
    EXPECT_EQ(ListItems(d), Words{u"of"});
    Click(d, "CloseButton");  // nothing changed: no question
  });
  EXPECT_EQ(CorpusStopList->Words(), Words{u"of"});
}

// Saving a list without a file asks for a name; the words stay in effect and
// a close afterwards asks nothing. Words the locale cannot hold survive.
TEST_F(StopViewTest, SaveUnderANewNameWritesTheList) {
  SetStopList("", {u"the", u"na\u00efve"});
  QString label;
  RunEditor([&](QWidget* d) {
    AddWords(d, QStringLiteral("\u2192arrow"));
    // A name without extension gets the chooser's default suffix, so "saved" is written as
    // "saved.TXT".
    chosen = dir.File("saved");
    Click(d, "SaveButton");
    label = Child<QLabel>(d, "FileNameLabel")->text();
    Click(d, "CloseButton");
  });
  EXPECT_EQ(choosers, QStringList{"SaveDialog"});
  const std::string saved = dir.File("saved.TXT");
  EXPECT_EQ(CorpusStopList->FileName(), saved);
  EXPECT_EQ(label, "saved.TXT");
  // After saving, StopListPath holds the folder of the saved file without the trailing separator
  // that dir.Path() has.
  EXPECT_EQ(StopListPath + "/", dir.Path());
  EXPECT_EQ(CorpusStopList->Words(), (Words{u"the", u"na\u00efve", u"\u2192arrow"}));
  EXPECT_TRUE(CorpusStopList->Valid());
  ASSERT_TRUE(test::FileExists(saved));
  // The file holds the words sorted as the list box shows them, not in CorpusStopList's order.
  EXPECT_EQ(StopListLines(test::ReadBytes(saved)), (Words{u"na\u00efve", u"the", u"\u2192arrow"}));
}

TEST_F(StopViewTest, FailedSaveForgetsTheFileNameButKeepsTheWords) {
  // The folder "missing" does not exist, so writing under it fails.
  const std::string bad = dir.File("missing/words.txt");
  SetStopList(bad, {u"of"});
  QString label = QStringLiteral("unchanged");
  RunEditor([&](QWidget* d) {
    AddWords(d, QStringLiteral("the"));
    ui.Expect(u"Unable to save to file \r\n" + platform::Utf8ToUtf16(bad));
    Click(d, "SaveButton");
    label = Child<QLabel>(d, "FileNameLabel")->text();
    ui.Expect(u"Save changes?", mrOk);
    Click(d, "CloseButton");
  });
  // The list already had a file name, so Save wrote to it without asking for a chooser.
  EXPECT_TRUE(choosers.isEmpty());  // the list had its file
  EXPECT_EQ(label, "");
  EXPECT_EQ(CorpusStopList->FileName(), "");
  EXPECT_EQ(CorpusStopList->Words(), (Words{u"of", u"the"}));
}

TEST_F(StopViewTest, LoadReplacesTheWordsByTheFile) {
  const std::string file = dir.File("other.txt");
  // A UTF-16 file with CRLF line ends, loaded in place of the words that were added.
  test::WriteUtf16File(file, u"zebra\r\nApple\r\nmango\r\n");
  SetStopList("", {u"of"});
  Words shown;
  QString label;
  bool dirty = true;
  RunEditor([&](QWidget* d) {
    AddWords(d, QStringLiteral("the"));
    chosen = file;
    Click(d, "LoadButton");
    shown = ListItems(d);
    label = Child<QLabel>(d, "FileNameLabel")->text();
    dirty = static_cast<TViewStopListDlg*>(d)->Dirty();
    // Loading leaves nothing changed since, so Dirty is false and the close asks nothing.
    Click(d, "CloseButton");  // loaded, so not changed since: no question
  });
  EXPECT_EQ(choosers, QStringList{"OpenDialog"});
  EXPECT_EQ(shown, (Words{u"Apple", u"mango", u"zebra"}));
  EXPECT_EQ(CorpusStopList->Words(), shown);
  EXPECT_EQ(CorpusStopList->FileName(), file);
  EXPECT_EQ(label, "other.txt");
  EXPECT_FALSE(dirty);
  EXPECT_TRUE(CorpusStopList->Find(u"MANGO"));
}

// A file that cannot be read leaves the stop list empty under its new name,
// while the list box and its label keep what they showed; closing offers the
// old words back.
TEST_F(StopViewTest, FailedLoadKeepsTheListShownAndCloseCanRestore) {
  const std::string file = dir.File("gone.txt");
  // The file exists when it is chosen, and afterChoice deletes it before the editor reads it, so
  // the read fails.
  test::WriteBytes(file, "word\n");
  SetStopList(dir.File("old.txt"), {u"of", u"the"});
  Words shown;
  QString label;
  RunEditor([&](QWidget* d) {
    ui.Expect(u"Unable to load words from \r\n" + platform::Utf8ToUtf16(file));
    chosen = file;
    afterChoice = [file] { std::remove(file.c_str()); };
    Click(d, "LoadButton");
    shown = ListItems(d);
    label = Child<QLabel>(d, "FileNameLabel")->text();
    EXPECT_TRUE(CorpusStopList->Words().empty());
    EXPECT_FALSE(CorpusStopList->Find(u"of"));
    ui.Expect(u"Save changes?", mrCancel);
    Click(d, "CloseButton");
  });
  EXPECT_EQ(shown, (Words{u"of", u"the"}));
  EXPECT_EQ(label, "old.txt");
  // Cancel on close restores the old words but keeps the name of the failed load.
  EXPECT_EQ(CorpusStopList->FileName(), file);
  EXPECT_EQ(CorpusStopList->Words(), (Words{u"of", u"the"}));
}

// A pipe, a folder or a file far too large to be a stop list is refused with
// the reason, without being read; the list box keeps what it showed.
TEST_F(StopViewTest, LoadRefusesWhatIsNotAStopListFile) {
  const std::string pipe = dir.File("pipe.txt");
  const std::string folder = dir.File("folder.txt");
  const std::string huge = dir.File("huge.txt");
  // A pipe, a folder, and a sparse file truncated to one byte over kMaxStopListBytes.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  test::WriteBytes(huge, "word\n");
  ASSERT_EQ(::truncate(huge.c_str(), kMaxStopListBytes + 1), 0);
  const std::pair<std::string, std::u16string> cases[] = {
      {pipe, u"It is a pipe, not a regular file."},
      {folder, u"It is a folder, not a regular file."},
      {huge, u"It is larger than 64 MB."},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(file);
    SetStopList("", {u"of"});
    Words shown;
    // The structured bindings are copied by init-capture, since C++17 lambdas cannot capture them
    // directly.
    RunEditor([&, file = file, reason = reason](QWidget* d) {
      ui.Expect(u"Unable to load words from \r\n" + platform::Utf8ToUtf16(file) + u"\r\n" + reason);
      chosen = file;
      Click(d, "LoadButton");
      shown = ListItems(d);
      ui.Expect(u"Save changes?", mrOk);
      Click(d, "CloseButton");
    });
    EXPECT_EQ(shown, Words{u"of"});
    // Even a refused load empties CorpusStopList while the list box keeps "of".
    EXPECT_TRUE(CorpusStopList->Words().empty());
  }
}

// A chooser left without a name saves and loads nothing.
TEST_F(StopViewTest, ChoosersCancelledChangeNothing) {
  SetStopList("", {u"of"});
  RunEditor([&](QWidget* d) {
    // chosen is empty, so both choosers act as cancelled.
    Click(d, "SaveButton");
    Click(d, "LoadButton");
    EXPECT_EQ(ListItems(d), Words{u"of"});
    Click(d, "CloseButton");
  });
  EXPECT_EQ(choosers, (QStringList{"SaveDialog", "OpenDialog"}));
  EXPECT_EQ(CorpusStopList->FileName(), "");
  EXPECT_EQ(CorpusStopList->Words(), Words{u"of"});

  // A second editor, not shown, is built only to inspect how the two choosers are set up.
  TViewStopListDlg editor;
  const struct {
    QFileDialog* Chooser;
    const char* Title;
    QFileDialog::AcceptMode Mode;
  } cases[] = {{editor.OpenDialog(), "Load New Stop List", QFileDialog::AcceptOpen},
               {editor.SaveDialog(), "Save Stop List", QFileDialog::AcceptSave}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.Chooser->windowTitle(), c.Title);
    EXPECT_EQ(c.Chooser->acceptMode(), c.Mode);
    EXPECT_EQ(c.Chooser->defaultSuffix(), "TXT");
    EXPECT_EQ(c.Chooser->nameFilters(), (QStringList{"Text Files (*.TXT *.txt)", "All Files (*)"}));
  }
}

}  // namespace
}  // namespace tessary
