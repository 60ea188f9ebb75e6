#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/CorpList.h"
#include "app/CorpusCommands.h"
#include "app/CorpusFixture.h"
#include "app/Main.h"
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

}  // namespace
}  // namespace tessary
