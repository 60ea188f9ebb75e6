// A corpus file that is not UTF-16 is read through a converted copy, which is
// deleted when the program ends: wherever a window names the file, it names
// the file the user chose.
#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QTest>

#include <algorithm>

#include "app/ConcordanceExportDialog.h"
#include "app/ConcordanceWindow.h"
#include "app/CorpusFixture.h"
#include "app/CorpusTextWindow.h"
#include "app/TextPrinter.h"
#include "colloc/CollocationList.h"
#include "platform/Unicode.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

// A print job that keeps only its title.
class TTitlePage : public TPrintPage {
 public:
  explicit TTitlePage(std::u16string& ATitle) : Title(ATitle) {}
  void BeginDoc(const std::u16string& ATitle) override { Title = ATitle; }
  void NewPage() override {}
  void EndDoc() override {}
  void Abort() override {}
  int PageWidth() override { return 1000; }
  int PageHeight() override { return 1000; }
  int LineHeight() override { return 10; }
  int TextWidth(std::u16string_view AText) override { return static_cast<int>(AText.size()); }
  void TextOut(int, int, std::u16string_view) override {}

 private:
  std::u16string& Title;
};

class ConvertedNamesTest : public test::CorpusFixture {
 protected:
  void SetUp() override {
    CorpusFixture::SetUp();
    chosen = BytesFile("notes.txt", "Red wine and red wine.\r\nGood wine.\r\n");
    test::FakeUi ui;
    ASSERT_TRUE(LoadCorpusFiles({chosen}, false));
    ASSERT_EQ(CorpusFiles.size(), 1u);
    // The file shown and read is the copy.
    ASSERT_EQ(CorpusFiles[0].rfind(ConvertedFolder(), 0), 0u) << CorpusFiles[0];
    // Indexing names the chosen file, never the copy.
    std::vector<std::u16string> labels;
    for (const auto& p : ui.Progress) labels.insert(labels.end(), p.Labels.begin(), p.Labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), platform::Utf8ToUtf16(chosen)), labels.end());
    for (const std::u16string& l : labels) EXPECT_EQ(l.find(u"utf16"), std::u16string::npos);
    area = new QMdiArea;
    main.setCentralWidget(area);
    main.resize(800, 600);
    main.show();
  }
  void TearDown() override {
    TFullTextForm::PrintPageFactory = nullptr;
    delete area;  // the windows go before the streams they read
    CorpusFixture::TearDown();
  }

  std::string chosen;
  QMainWindow main;
  QMdiArea* area = nullptr;
};

TEST_F(ConvertedNamesTest, CorpusTextCaptionAndPrintNameTheChosenFile) {
  TFullTextForm* text = ShowFullText(area, CorpusFiles[0], false);
  ASSERT_TRUE(test::WaitUntil([text] { return text->Completed(); }));
  EXPECT_EQ(text->windowTitle(), "Corpus Text - notes.txt");
  EXPECT_EQ(text->fileName, CorpusFiles[0]);  // still found by the loaded name
  EXPECT_EQ(FindFullTextForm(area, CorpusFiles[0]), text);

  std::u16string title;
  TFullTextForm::PrintPageFactory = [&title](const QFont&) {
    return std::make_unique<TTitlePage>(title);
  };
  test::FakeUi ui;
  text->TMT_Print->trigger();
  EXPECT_EQ(title, u"Tessary - " + platform::Utf8ToUtf16(chosen));
  ASSERT_EQ(ui.Progress.size(), 1u);
  EXPECT_EQ(ui.Progress[0].Labels.back(), u"Printing notes.txt...");
}

TEST_F(ConvertedNamesTest, ConcordanceExportNamesTheChosenFile) {
  auto list = std::make_unique<TCollocationList>(1);
  const int32_t good = CorpusIndex->FindToken(u"Good", ttWord)->TokenID();
  const int32_t row[] = {good};
  list->Add(row, nullptr, 0, nullptr);
  TfrmConcordance* w = TfrmConcordance::CreateWithList(&main, std::move(list));
  ASSERT_EQ(w->Count(), 1);

  const std::string saved = corpus.File("lines.txt");
  test::OnNextModal([&saved](QWidget* d) {
    auto* form = qobject_cast<TfrmExportConfig*>(d);
    ASSERT_NE(form, nullptr);
    form->ShowFileBox()->setChecked(true);
    test::OnNextModal([&saved](QWidget* s) {
      auto* dialog = qobject_cast<QFileDialog*>(s);
      ASSERT_NE(dialog, nullptr);
      const QFileInfo file(QString::fromStdString(saved));
      dialog->setDirectory(file.absolutePath());
      s->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(file.fileName());
      static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(test::FindButton(d, QStringLiteral("OKBtn")), Qt::LeftButton);
  });
  w->findChild<QAction*>(QStringLiteral("miSaveToFile"))->trigger();
  // The file name on a line of its own, then the concordance line.
  const std::string text = test::ReadBytes(saved);
  EXPECT_EQ(text.substr(0, chosen.size() + 2), chosen + "\r\n");
  EXPECT_NE(text.find("[[Good]] wine."), std::string::npos) << text;
  EXPECT_EQ(text.find("utf16"), std::string::npos) << text;
}

}  // namespace
}  // namespace tessary
