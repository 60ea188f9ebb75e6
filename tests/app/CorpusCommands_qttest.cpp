#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/Analysis.h"
#include "app/CorpList.h"
#include "app/CorpusCommands.h"
#include "app/CorpusFixture.h"
#include "app/Main.h"
#include "colloc/collocList.h"
#include "dialogs/ConstrainOptions.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

class CorpusCommandsTest : public test::CorpusFixture {
 protected:
  void SetUp() override {
    CorpusFixture::SetUp();
    form = std::make_unique<TMainForm>();
    InstallCorpusCommands(*form);
    InstallAnalysisCommands(*form);
  }
  void TearDown() override {
    form.reset();
    AnalysisHooks = {};
    OnConstrainRebuildIndex = nullptr;
    CorpusFixture::TearDown();
  }
  // Chooses the files in the next open dialog, as a user types their names.
  void ChooseInNextOpenDialog(const QString& AFolder, const QString& ANames) {
    test::OnNextModal([=](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      ASSERT_TRUE(dialog);
      EXPECT_EQ(dialog->windowTitle(), "Select File(s) to Open");
      EXPECT_EQ(dialog->selectedNameFilter(), "All Files (*)");
      dialog->setDirectory(AFolder);
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText(ANames);
      QMetaObject::invokeMethod(dialog, "accept");
    });
  }
  std::unique_ptr<TMainForm> form;
};

TEST_F(CorpusCommandsTest, LoadCommandFillsTheStatusBarAndTheListOfOpenCorpora) {
  Utf16File("a.txt", u"The cat sat on the mat.");
  BytesFile("b.txt", "A dog and a cat.");
  CorpusHooks.ShowFullText = nullptr;
  test::FakeUi ui;
  form->UpdateMenus();
  ASSERT_TRUE(form->Action("FMF_Open")->isEnabled());
  ChooseInNextOpenDialog(QString::fromStdString(corpus.Path()), "\"a.txt\" \"b.txt\"");
  form->Action("FMF_Open")->trigger();

  ASSERT_EQ(CorpusFiles.size(), 2u);
  EXPECT_EQ(form->CorpusInfoText(), "11 words, 10 types");
  EXPECT_EQ(form->HintText(), " 2 files in current corpus");

  form->UpdateMenus();
  ASSERT_TRUE(form->Action("FMF_View")->isEnabled());
  form->Action("FMF_View")->trigger();
  ASSERT_TRUE(CorporaListDlg);
  EXPECT_TRUE(CorporaListDlg->isVisible());
  EXPECT_EQ(CorporaListDlg->windowTitle(), "Select File(s) to View");
  auto* list = CorporaListDlg->findChild<QListWidget*>("CorporaList");
  ASSERT_EQ(list->count(), 2);
  list->setCurrentRow(0);
  CorporaListDlg->grab().save("/tmp/corpora/CorporaListDlg.png");

  // Unload through the menu: the status shows the empty corpus.
  form->Action("FMF_Close")->trigger();
  EXPECT_TRUE(CorpusFiles.empty());
  EXPECT_EQ(form->CorpusInfoText(), "0 bytes, 0 files");
  EXPECT_EQ(form->HintText(), " No files loaded");
  EXPECT_EQ(list->count(), 0);
}

// The menu items run the real option dialogs; OK in each gives a list.
TEST_F(CorpusCommandsTest, AnalysisMenuItemsRunTheirDialogsAndShowTheList) {
  struct Given {
    std::u16string Title;
    bool FullExtract;
    bool Busy;
  };
  std::vector<Given> given;
  AnalysisHooks.ShowCollocList = [&](std::unique_ptr<TCollocationList> AList,
                                     const std::u16string& ATitle, TExtractSyntax, TExtractOrder,
                                     bool AFullExtract) {
    EXPECT_TRUE(AList);
    given.push_back({ATitle, AFullExtract, static_cast<bool>(BusyExtracting)});
  };
  InstallAnalysisCommands(*form);
  test::FakeUi ui;
  LoadCorpusFiles(
      {Utf16File("a.txt", u"the cat sat on the mat. the cat sat on the hat. a dog ran")}, false);
  FullExtractSettings = {};
  FullExtractSettings.Min_Span = 2;
  FullExtractSettings.Max_Span = 3;
  form->UpdateMenus();

  struct Case {
    const char* Item;
    std::function<void(QWidget*)> Answer;
    std::u16string Title;
    bool FullExtract;
  } cases[] = {
      {"FME_WordPhrase",
       [](QWidget* d) {
         d->findChild<QComboBox*>("SearchString")->setEditText("the cat");
         test::FindButton(d, "OKButton")->click();
       },
       u"the cat", false},
      {"FMF_Ngram", [](QWidget* d) { test::FindButton(d, "OkButton")->click(); }, u"N-Grams", true},
      {"miPFrame",
       [](QWidget* d) {
         d->findChild<QCheckBox*>("cbInternalOnly")->setChecked(true);
         test::FindButton(d, "btnOk")->click();
       },
       u"P-Frames", true},
      {"miLexicalBundles", [](QWidget* d) { test::FindButton(d, "btnOk")->click(); },
       u"Lexical Bundles", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Item);
    given.clear();
    ASSERT_TRUE(form->Action(c.Item)->isEnabled());
    test::OnNextModal(c.Answer);
    form->Action(c.Item)->trigger();
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].Title, c.Title);
    EXPECT_EQ(given[0].FullExtract, c.FullExtract);
    EXPECT_TRUE(given[0].Busy);
    EXPECT_FALSE(BusyExtracting);
  }
  // Cancel in an option dialog: nothing runs.
  given.clear();
  test::ClickOnNextModal("Cancel");
  form->Action("FMF_Extract")->trigger();
  EXPECT_TRUE(given.empty());
  EXPECT_FALSE(BusyExtracting);
}

}  // namespace
}  // namespace tessary
