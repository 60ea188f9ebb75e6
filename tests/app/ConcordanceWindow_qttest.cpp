// The concordance window, offscreen: opened in the main window's MDI area, the
// lines drawn with their hits in one column and in colour, the context pane,
// the Sort menu, the export form, saving through the save dialog and printing
// to PDF.
#include <gtest/gtest.h>

// The engine's headers come before Qt's, whose "slots" keyword would clash
// with a name in them.
// clang-format off
#include "app/ConcordanceCorpus.h"
// clang-format on

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/ConcordanceExportDialog.h"
#include "app/ConcordanceWindow.h"
#include "app/PdfPrinter.h"
#include "app/PrintUtils.h"
#include "app/QtUserInterface.h"
#include "app/WindowInput.h"
#include "dialogs/DialogTest.h"
#include "platform/Unicode.h"
#include "support/FakeUi.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::ConcordanceCorpus;

// Where the pictures of the window and of a printed page go, for a person to
// look at.
const char* const kPictures = "/tmp/tessary-concordance";

class ConcordanceWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area = new QMdiArea;
    main.setCentralWidget(area);
    main.resize(800, 520);
  }
  // Opens a concordance of the list in the main window, shown as in the program.
  TfrmConcordance* Open(std::unique_ptr<TCollocationList> AList) {
    main.show();
    return TfrmConcordance::CreateWithList(&main, std::move(AList));
  }
  QAction* Action(TfrmConcordance* w, const char* AName) {
    QAction* a = w->findChild<QAction*>(QString::fromLatin1(AName));
    EXPECT_NE(a, nullptr) << AName;
    return a;
  }
  std::vector<std::u16string> Texts(TfrmConcordance* w) {
    std::vector<std::u16string> texts;
    QAbstractItemModel* model = w->lbList()->model();
    for (int i = 0; i < model->rowCount(); ++i)
      texts.push_back(model->index(i, 0).data().toString().toStdU16String());
    return texts;
  }

  ConcordanceCorpus corpus;
  QMainWindow main;
  QMdiArea* area = nullptr;
};

TEST_F(ConcordanceWindowTest, OpensAsAChildWindowWithItsLinesAndFreesItselfWhenClosed) {
  corpus.Load({{"wine.txt", test::kWine}, {"short.txt", test::kShort}});
  auto list = ConcordanceCorpus::Words({u"red", u"wine"});
  TCollocationList* rows = list.get();
  QPointer<TfrmConcordance> w = Open(std::move(list));
  ASSERT_EQ(area->subWindowList().size(), 1);
  EXPECT_EQ(area->subWindowList()[0]->widget(), w.data());
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Concordance: red wine"));  // the row it shows
  EXPECT_EQ(w->ColList(), rows);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->Count(), 3);
  EXPECT_EQ(Texts(w), (std::vector<std::u16string>{
                          u"The red wine is good. Red wine and red wine again; white wi",
                          u"The red wine is good. Red wine and red wine again; white wine.",
                          u"Wine, red wine."}));
  EXPECT_EQ(w->ItemIndex(), -1);
  EXPECT_TRUE(w->reContext()->toPlainText().isEmpty());
  // The context pane sits above the lines, 95 pixels high.
  EXPECT_EQ(w->Splitter()->widget(0), w->reContext());
  EXPECT_EQ(w->Splitter()->widget(1), w->lbList());
  EXPECT_EQ(w->Splitter()->sizes().at(0), 95);
  // Large enough to read lines with their context, inside the area.
  const QMdiSubWindow* sub = area->subWindowList()[0];
  const QSize areaSize = area->viewport()->size();
  EXPECT_GE(sub->width(), areaSize.width() * 2 / 3);
  EXPECT_GE(sub->height(), areaSize.height() * 2 / 3);
  EXPECT_TRUE(area->viewport()->rect().contains(sub->geometry()));

  area->subWindowList()[0]->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  EXPECT_TRUE(area->subWindowList().isEmpty());
}

TEST_F(ConcordanceWindowTest, WithoutAnMdiAreaItIsAWindowOfItsOwn) {
  corpus.Load({{"wine.txt", test::kWine}});
  QWidget owner;
  QPointer<TfrmConcordance> w =
      TfrmConcordance::CreateWithList(&owner, ConcordanceCorpus::Words({u"wine"}));
  EXPECT_TRUE(w->isWindow());
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->Count(), 4);
  w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
}

TEST_F(ConcordanceWindowTest, ShowingAgainKeepsTheLinesAndTheirOrder) {
  corpus.Load({{"wine.txt", test::kWine}, {"short.txt", test::kShort}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  Action(w, "Sort1stLeftNoSecond")->trigger();
  const std::vector<std::u16string> sorted = Texts(w);
  QMdiSubWindow* sub = area->subWindowList()[0];
  sub->showMinimized();
  sub->showNormal();
  EXPECT_EQ(Texts(w), sorted);
  EXPECT_EQ(w->Core().Sorts, (std::vector<TSortOptions>{{soLeft, 1}}));
}

// The list gets the first row's lines while the rest are looked for, and they
// keep their place when all are there.
// Opening a concordance builds only what shows: its save dialog comes when
// asked for.
TEST_F(ConcordanceWindowTest, AWindowOpensWithoutItsSaveDialog) {
  corpus.Load({{"wine.txt", test::kWine}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  ASSERT_GT(w->Count(), 0);
  EXPECT_EQ(w->findChild<QFileDialog*>(), nullptr);
}

TEST_F(ConcordanceWindowTest, TheFirstLinesAreListedWhileTheRestAreFound) {
  corpus.Load({{"wine.txt", test::kWine}, {"short.txt", test::kShort}});
  const int32_t red = ConcordanceCorpus::Id(u"red"), wine = ConcordanceCorpus::Id(u"wine");
  auto* w = new TfrmConcordance(ConcordanceCorpus::Rows({{{red, wine}}, {{wine}}}));
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  QAbstractItemModel* model = w->lbList()->model();
  // The lines the list got while they were being found, and how many came
  // first.
  std::vector<std::u16string> early;
  int firstBatch = 0;
  QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                   [&](const QModelIndex&, int AFirst, int ALast) {
                     if (AFirst == 0) firstBatch = ALast + 1;
                     for (int i = AFirst; i <= ALast; ++i)
                       early.push_back(model->index(i, 0).data().toString().toStdU16String());
                   });
  area->addSubWindow(w);
  main.show();
  w->show();
  const std::vector<std::u16string> all = Texts(w);
  ASSERT_EQ(all.size(), 3u + 5u);
  // The three lines of red, wine came before the lines of wine were placed.
  EXPECT_EQ(firstBatch, 3);
  ASSERT_LE(early.size(), all.size());
  EXPECT_EQ(early, std::vector<std::u16string>(all.begin(), all.begin() + early.size()));
}

// The pane shows the text around the selected line, line breaks as they are,
// only the hit in blue, and is scrolled so that the hit can be seen.
TEST_F(ConcordanceWindowTest, SelectingALineFillsTheContextPane) {
  const std::u16string head(1100, u'h');
  corpus.Load({{"wine.txt", test::kWine}, {"long.txt", head + u" red\r\nwine."}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  ASSERT_EQ(w->Count(), 3);
  w->SetItemIndex(1);
  EXPECT_EQ(w->reContext()->toPlainText(),
            QStringLiteral("The red wine is good.\nRed wine and red\n\nwine again; white wine."));
  QTextDocument* doc = w->reContext()->document();
  auto colourAt = [doc](int APos) {
    QTextCursor c(doc);
    c.setPosition(APos);
    c.setPosition(APos + 1, QTextCursor::KeepAnchor);
    return c.charFormat().foreground().color();
  };
  const int hitStart =
      static_cast<int>(QStringLiteral("The red wine is good.\nRed wine and ").size());
  const int hitLength = static_cast<int>(QStringLiteral("red\n\nwine").size());
  for (int p = 0; p < doc->characterCount() - 1; ++p) {
    if (doc->characterAt(p) == QChar::ParagraphSeparator) continue;
    const bool inHit = p >= hitStart && p < hitStart + hitLength;
    EXPECT_EQ(colourAt(p) == QColor(0, 0, 255), inHit) << p;
  }

  // Moving the selection with the keyboard shows the next line's context,
  // 1025 characters before the hit, with the hit in view.
  w->lbList()->setFocus();
  QTest::keyClick(w->lbList(), Qt::Key_Down);
  EXPECT_EQ(w->ItemIndex(), 2);
  const QString text = w->reContext()->toPlainText();
  EXPECT_EQ(text, QString(1024, QLatin1Char('h')) + QStringLiteral(" red\nwine."));
  QTextCursor hit(doc);
  hit.setPosition(1025);
  const QRect where = w->reContext()->cursorRect(hit);
  EXPECT_TRUE(w->reContext()->viewport()->rect().contains(where)) << where.top();
  EXPECT_GT(w->reContext()->verticalScrollBar()->value(), 0);
  EXPECT_EQ(w->reContext()->textCursor().position(), 1025 - 100);
}

// What is drawn in one row of a list picture: the extent of everything that
// is not background, the extent of the blue (hit) pixels, and how many pixels
// are blue and how many black.
struct RowInk {
  int Left, Right, BlueLeft, BlueRight, Blue = 0, Black = 0;
};

RowInk InkOf(const QImage& AImage, const QRect& ARow, const QColor& ABackground) {
  RowInk ink{ARow.right(), ARow.left(), ARow.right(), ARow.left()};
  for (int y = ARow.top(); y <= ARow.bottom(); ++y) {
    for (int x = ARow.left(); x <= ARow.right(); ++x) {
      const QColor c = AImage.pixelColor(x, y);
      if (c == ABackground) continue;
      ink.Left = std::min(ink.Left, x);
      ink.Right = std::max(ink.Right, x);
      if (c.blue() > 150 && c.red() < 100 && c.green() < 100) {
        ++ink.Blue;
        ink.BlueLeft = std::min(ink.BlueLeft, x);
        ink.BlueRight = std::max(ink.BlueRight, x);
      }
      if (c.red() < 60 && c.green() < 60 && c.blue() < 60) ++ink.Black;
    }
  }
  return ink;
}

// Every hit starts in the middle of the list, whatever the widths of the
// letters before it: the left context ends there and the right context
// follows the hit. The hit is blue, and black on the selected line.
TEST_F(ConcordanceWindowTest, TheHitsStartInOneColumnInTheMiddleOfTheList) {
  // Left contexts of narrow and wide letters, and none at all.
  corpus.Load({{"widths.txt", u"wine iiii wine WWWW wine lll wine MMMMMMMM wine ii."}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"wine"}));
  ASSERT_EQ(w->Count(), 5);
  TRowGridView* list = w->lbList();
  const QImage image = list->viewport()->grab().toImage();
  const QColor base = list->palette().color(QPalette::Base);
  std::vector<RowInk> inks;
  for (int i = 0; i < w->Count(); ++i) {
    SCOPED_TRACE(i);
    const QRect row = list->visualRect(list->model()->index(i, 0));
    const RowInk ink = InkOf(image, row, base);
    ASSERT_GT(ink.Blue, 0);
    // The hit in the middle, its left context before it and the right
    // context after it; the first line has nothing on its left (but the
    // softened edge of its first letter).
    EXPECT_NEAR(ink.BlueLeft, row.left() + row.width() / 2, 2);
    if (i == 0)
      EXPECT_GE(ink.Left, ink.BlueLeft - 2);
    else
      EXPECT_LT(ink.Left, ink.BlueLeft - 10);
    EXPECT_GT(ink.Right, ink.BlueRight + 10);
    inks.push_back(ink);
  }
  // One column to the pixel: the same hit drawn at the same place.
  for (const RowInk& ink : inks) {
    EXPECT_EQ(ink.BlueLeft, inks.front().BlueLeft);
    EXPECT_EQ(ink.BlueRight, inks.front().BlueRight);
    EXPECT_EQ(ink.Blue, inks.front().Blue);
  }

  w->SetItemIndex(1);
  const QRect row = list->visualRect(list->model()->index(1, 0));
  const RowInk selected =
      InkOf(list->viewport()->grab().toImage(), row, list->palette().color(QPalette::Highlight));
  EXPECT_EQ(selected.Blue, 0);
  EXPECT_GT(selected.Black, 0);
  EXPECT_LT(selected.Left, inks[1].BlueLeft - 10);
  EXPECT_GT(selected.Right, inks[1].BlueRight + 10);
}

TEST_F(ConcordanceWindowTest, SortMenuHasItsItemsHintsAndShortcuts) {
  corpus.Load({{"wine.txt", test::kWine}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"wine"}));
  QMenu* menu = w->MainMenu();
  EXPECT_EQ(menu->title(), QStringLiteral("&Concordance"));
  QMenu* sort = w->findChild<QMenu*>(QStringLiteral("Sort1"));
  ASSERT_NE(sort, nullptr);
  QStringList captions;
  for (QAction* a : sort->actions())
    captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(captions,
            (QStringList{"2nd L&eft", "1st &Left", "&Search Term", "1st &Right", "2nd R&ight", "-",
                         "1st Ri&ght, 1st Left", "1st Le&ft, 1st Right", "-", "&Original Order"}));
  QStringList inSearchTerm;
  for (QAction* a : w->findChild<QMenu*>(QStringLiteral("SortSearchTerm"))->actions())
    inSearchTerm << a->text();
  EXPECT_EQ(inSearchTerm,
            (QStringList{"&No Second Sort", "2nd L&eft", "1st &Left", "1st &Right", "2nd R&ight"}));
  QStringList items;
  for (QAction* a : menu->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(items, (QStringList{"&Sort", "-", "Save To &File...", "&Print..."}));

  struct Hint {
    const char* Item;
    const char* Text;
  };
  for (const Hint& h : std::vector<Hint>{
           {"Sort2ndLeftItem", "Sort hits based on second word to the left"},
           {"SortSearchTermItem", "Sort hits based on alphabetical order of search term"},
           {"SortSearchTermNoSecond", "Sort hits based on alphabetical order of search term"},
           {"SortSearchTermThen2ndLeft",
            "Sort hits based on search term and then second word to the left"},
           {"Sort1stLeftThenSearchTerm",
            "Sort hits based on first word to the left and then the search term"},
           {"Sort2ndRightThen1stRight",
            "Sort hits based on second word to the right and then first word to the right"},
           {"N1stRight1stLeft1",
            "Sort hits based on first word to the right and then first word to the left"},
           {"N1stLeft1stRight1",
            "Sort hits based on first word to the left and then first word to the right"},
           {"OriginalOrder1", "Sort hits in the order they were found"},
       }) {
    EXPECT_EQ(Action(w, h.Item)->statusTip(), QString::fromLatin1(h.Text)) << h.Item;
  }
  EXPECT_EQ(Action(w, "N1stRight1stLeft1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F1));
  EXPECT_EQ(Action(w, "N1stLeft1stRight1")->shortcut(),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F1));
}

TEST_F(ConcordanceWindowTest, SortCommandsReorderTheLinesAndTheSelectionFollows) {
  corpus.Load({{"s.txt", u"key zz\nmm key aa bb\nBB key Aa\ncc AA key"}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"key"}));
  ASSERT_EQ(w->Count(), 4);
  w->SetItemIndex(1);  // key@3, between mm and aa
  const QString context = w->reContext()->toPlainText();
  auto orders = [w] {
    std::vector<int> o;
    for (const TConcordanceLine& l : ConcordanceCorpus::Lines(w->Core())) o.push_back(l.Data.Order);
    return o;
  };
  struct Case {
    const char* Item;
    std::vector<TSortOptions> Sorts;
    std::vector<int> Orders;
  };
  for (const Case& k : std::vector<Case>{
           {"Sort1stLeftNoSecond", {{soLeft, 1}}, {0, 3, 2, 1}},
           {"Sort1stRightThen1stLeft", {{soRight, 1}, {soLeft, 1}}, {3, 2, 1, 0}},
           {"Sort2ndLeftThen1stRight", {{soLeft, 2}, {soRight, 1}}, {0, 2, 3, 1}},
           {"OriginalOrder1", {}, {0, 1, 2, 3}},
       }) {
    SCOPED_TRACE(k.Item);
    Action(w, k.Item)->trigger();
    EXPECT_EQ(w->Core().Sorts, k.Sorts);
    EXPECT_EQ(orders(), k.Orders);
    std::vector<std::u16string> fromCore;
    for (const TConcordanceLine& l : ConcordanceCorpus::Lines(w->Core()))
      fromCore.push_back(l.Text);
    EXPECT_EQ(Texts(w), fromCore);
    ASSERT_GE(w->ItemIndex(), 0);
    EXPECT_EQ(w->Core().Line(w->ItemIndex()).Data.Order, 1);
    EXPECT_EQ(w->reContext()->toPlainText(), context);
  }

  // The shortcuts reach the window that has the focus.
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  w->lbList()->setFocus();
  QTest::keyClick(w->lbList(), Qt::Key_F1, Qt::ControlModifier);
  EXPECT_EQ(w->Core().Sorts, (std::vector<TSortOptions>{{soRight, 1}, {soLeft, 1}}));
  QTest::keyClick(w->lbList(), Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(w->Core().Sorts, (std::vector<TSortOptions>{{soLeft, 1}, {soRight, 1}}));
}

TEST_F(ConcordanceWindowTest, ExportFormStartsFromItsDefaultsEveryTime) {
  corpus.Load({{"wine.txt", test::kWine}, {"short.txt", test::kShort}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  std::vector<std::u16string> st{u"kept"};

  // Defaults, then Cancel: nothing added.
  test::OnNextModal([](QWidget* d) {
    auto* form = qobject_cast<TfrmExportConfig*>(d);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Export data"));
    QDir().mkpath(QString::fromLatin1(kPictures));
    EXPECT_TRUE(d->grab().save(QString::fromLatin1(kPictures) + QStringLiteral("/export.png")));
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("Prompt"))->text(),
              QStringLiteral("Enter maximum number of &lines to print/save:"));
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("NoLimitLabel"))->text(),
              QStringLiteral("(0 indicates no limit)"));
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("MaxLinesEdit"));
    auto* upDown = d->findChild<QSpinBox*>(QStringLiteral("MaxLinesUpDown"));
    EXPECT_EQ(edit->text(), QStringLiteral("0"));
    EXPECT_EQ(edit->maxLength(), 7);
    EXPECT_EQ(upDown->minimum(), 0);
    EXPECT_EQ(upDown->maximum(), 32000);
    EXPECT_EQ(upDown->singleStep(), 15);
    for (const char* box : {"ShowFileBox", "ConcealHits", "LinesCB"})
      EXPECT_FALSE(d->findChild<QCheckBox*>(QString::fromLatin1(box))->isChecked()) << box;
    EXPECT_EQ(d->findChild<QCheckBox*>(QStringLiteral("ShowFileBox"))->text(),
              QStringLiteral("Show &file names on each line"));
    // Changed, but cancelled.
    upDown->setValue(2);
    form->LinesCB()->setChecked(true);
    QTest::mouseClick(test::FindButton(d, QStringLiteral("CancelBtn")), Qt::LeftButton);
  });
  EXPECT_FALSE(w->MakeText(st));
  EXPECT_EQ(st, std::vector<std::u16string>{u"kept"});

  // The next form has its defaults again; a limit typed in the edit counts.
  test::OnNextModal([](QWidget* d) {
    auto* form = qobject_cast<TfrmExportConfig*>(d);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->MaxLinesUpDown()->value(), 0);
    EXPECT_FALSE(form->LinesCB()->isChecked());
    form->MaxLinesEdit()->selectAll();
    QTest::keyClicks(form->MaxLinesEdit(), QStringLiteral("1"));
    form->ConcealHits()->setChecked(true);
    QTest::mouseClick(test::FindButton(d, QStringLiteral("OKBtn")), Qt::LeftButton);
  });
  EXPECT_TRUE(w->MakeText(st));
  EXPECT_EQ(st, (std::vector<std::u16string>{
                    u"kept", u"The [[________]] is good. Red wine and red wine again; white wi"}));
  EXPECT_TRUE(w->findChildren<TfrmExportConfig*>().isEmpty());
}

// Answers the export form with OK after Setup, then runs Next on the dialog
// that follows it.
// A person types the name once the dialog shows the folder, with no file of
// the list selected. The dialog lists the folder in the background and is kept
// from one save to the next: a file it selected for an earlier name (when the
// listing arrived) would otherwise be the one chosen, whatever is typed.
void TypeNameOnceListed(QFileDialog* ADialog, const QString& AFolder, const QString& AName) {
  ADialog->setDirectory(AFolder);
  auto* view = ADialog->findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(
      test::WaitUntil([view] { return view->model()->rowCount(view->rootIndex()) > 0; }, 10000));
  view->clearSelection();
  ADialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(AName);
}

void AnswerExportThen(std::function<void(TfrmExportConfig*)> Setup,
                      std::function<void(QWidget*)> Next) {
  test::OnNextModal([Setup, Next](QWidget* d) {
    auto* form = qobject_cast<TfrmExportConfig*>(d);
    ASSERT_NE(form, nullptr);
    if (Setup) Setup(form);
    if (Next) test::OnNextModal(Next);
    QTest::mouseClick(test::FindButton(d, QStringLiteral("OKBtn")), Qt::LeftButton);
  });
}

TEST_F(ConcordanceWindowTest, SaveWritesTheExportToTheChosenFile) {
  corpus.Load({{"wine.txt", test::kWine}, {"short.txt", test::kShort}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  test::TempDir dir;
  auto choose = [](const std::string& APath) {
    return [APath](QWidget* d) {
      auto* dialog = qobject_cast<QFileDialog*>(d);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->objectName(), QStringLiteral("sdLines"));
      EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("txt"));
      EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Text Files (*.txt)")});
      // As a person would: the folder, then the name typed.
      const QFileInfo file(QString::fromStdString(APath));
      TypeNameOnceListed(dialog, file.absolutePath(), file.fileName());
      static_cast<QDialog*>(dialog)->accept();
    };
  };

  // A name without an extension gets ".txt"; an older file is replaced only
  // after a question, which "No" answers by going back to the choice of a file.
  test::WriteBytes(dir.File("lines.txt"), "older text");
  QString question;
  const auto replace = [&](const char* AAnswer) {
    return [&question, AAnswer, &dir](QWidget* d) {
      auto* dialog = qobject_cast<QFileDialog*>(d);
      ASSERT_NE(dialog, nullptr);
      TypeNameOnceListed(dialog, QString::fromStdString(dir.Path()), QStringLiteral("lines"));
      test::OnNextModal([&question, AAnswer](QWidget* box) {
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QAbstractButton* answer = test::FindButton(box, QString::fromLatin1(AAnswer));
        ASSERT_TRUE(label && answer) << "no question";
        question = label->text();
        QTest::mouseClick(answer, Qt::LeftButton);
      });
      static_cast<QDialog*>(dialog)->accept();
      EXPECT_EQ(dialog->isVisible(), AAnswer == std::string("No"));
      if (dialog->isVisible()) dialog->reject();
    };
  };
  AnswerExportThen(nullptr, replace("No"));
  Action(w, "miSaveToFile")->trigger();
  EXPECT_EQ(question, QStringLiteral("lines.txt already exists.\nDo you want to replace it?"));
  EXPECT_EQ(test::ReadBytes(dir.File("lines.txt")), "older text");
  AnswerExportThen(
      [](TfrmExportConfig* f) {
        f->LinesCB()->setChecked(true);
        f->MaxLinesUpDown()->setValue(2);
      },
      replace("Yes"));
  Action(w, "miSaveToFile")->trigger();
  const std::string saved =
      "Line 1: The [[red wine]] is good. Red wine and red wine again; white wi\r\n"
      "Line 2: The red wine is good. Red wine and [[red wine]] again; white wine.\r\n";
  EXPECT_EQ(test::ReadBytes(dir.File("lines.txt")), saved);
  // A new file is written without a question.
  AnswerExportThen(nullptr, choose(dir.File("new")));
  Action(w, "miSaveToFile")->trigger();
  EXPECT_NE(test::ReadBytes(dir.File("new.txt")).find("[[red wine]]"), std::string::npos);

  // Cancel in either dialog writes nothing.
  test::ClickOnNextModal(QStringLiteral("CancelBtn"));
  Action(w, "miSaveToFile")->trigger();
  AnswerExportThen(nullptr, [](QWidget* d) { qobject_cast<QDialog*>(d)->reject(); });
  Action(w, "miSaveToFile")->trigger();
  EXPECT_EQ(test::ReadBytes(dir.File("lines.txt")), saved);
  EXPECT_FALSE(test::FileExists(dir.File("lines.txt.txt")));

  // A file that cannot be written (its folder is not there) is reported.
  const std::string bad = dir.File("missing/lines.txt");
  test::FakeUi ui;
  ui.Expect(platform::Utf8ToUtf16("Cannot create file \"" + bad + "\". No such file or directory"));
  AnswerExportThen(nullptr, [&dir](QWidget* d) {
    auto* dialog = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(dialog, nullptr);
    TypeNameOnceListed(dialog, QString::fromStdString(dir.Path()),
                       QStringLiteral("missing/lines.txt"));
    static_cast<QDialog*>(dialog)->accept();
  });
  Action(w, "miSaveToFile")->trigger();
  ASSERT_EQ(ui.Asked.size(), 1u);
  EXPECT_EQ(ui.Asked[0].Request.Kind, mtError);
}

// Cancel in the progress window, clicked as the window system delivers it,
// stops finding the lines, and the new window goes as if it had never opened;
// it stops a save too, and the old file stays with nothing half-written
// beside it.
// A line limit typed beyond the range stays as typed, and OK names the range
// and keeps the form open, instead of exporting with another limit.
TEST_F(ConcordanceWindowTest, ExportFormRefusesALimitOutOfRange) {
  corpus.Load({{"wine.txt", test::kWine}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  for (const QString& typed : {QStringLiteral("320009"), QString(), QStringLiteral("1")}) {
    SCOPED_TRACE(typed.toStdString());
    const bool refused = typed != QStringLiteral("1");
    test::FakeUi ui;
    if (refused) ui.Expect(u"The maximum number of lines must be a whole number from 0 to 32000.");
    QString shown;
    test::OnNextModal([&](QWidget* d) {
      auto* form = qobject_cast<TfrmExportConfig*>(d);
      ASSERT_NE(form, nullptr);
      test::TypeInto(form->MaxLinesEdit(), typed);
      test::ClickInWindow(test::FindButton(d, QStringLiteral("OKBtn")));
      if (!d->isVisible()) return;
      shown = form->MaxLinesEdit()->text();
      test::PressKey(form->MaxLinesEdit(), Qt::Key_Escape);
    });
    std::vector<std::u16string> st;
    EXPECT_EQ(w->MakeText(st), !refused);
    if (refused) {
      EXPECT_EQ(shown, typed);
      EXPECT_TRUE(st.empty());
    } else {
      EXPECT_EQ(st.size(), 1u);
    }
  }
}

TEST_F(ConcordanceWindowTest, CancelStopsFindingOrSavingTheLinesAndLeavesNothing) {
  TQtUserInterface ui;
  test::ShowProgressAtOnce atOnce;
  constexpr int kLines = 200000;
  std::u16string text;
  for (int i = 0; i < kLines; ++i) text += u"red wine ";
  corpus.Load({{"many.txt", text}});
  auto cancelWhenShown = [](bool& AClicked) {
    return std::make_unique<test::WhenProgressShows>([&AClicked](TProgressWindow& p) {
      test::WindowClick(p.findChild<QPushButton*>(QStringLiteral("CancelBtn")));
      AClicked = true;
    });
  };

  bool clicked = false;
  auto cancel = cancelWhenShown(clicked);
  QPointer<TfrmConcordance> stopped = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  cancel.reset();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(test::ShownProgress(), nullptr);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(stopped.isNull());
  EXPECT_TRUE(area->subWindowList().isEmpty());

  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  ASSERT_EQ(w->Count(), kLines);
  test::TempDir dir;
  test::WriteBytes(dir.File("lines.txt"), "older text");
  AnswerExportThen(nullptr, [&dir](QWidget* d) {
    auto* dialog = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(dialog, nullptr);
    TypeNameOnceListed(dialog, QString::fromStdString(dir.Path()), QStringLiteral("lines.txt"));
    test::ClickOnNextModal(QStringLiteral("Yes"));  // replace it
    static_cast<QDialog*>(dialog)->accept();
  });
  clicked = false;
  cancel = cancelWhenShown(clicked);
  Action(w, "miSaveToFile")->trigger();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(test::ShownProgress(), nullptr);
  // Compared whole, not printed: the export would fill the screen.
  EXPECT_TRUE(test::ReadBytes(dir.File("lines.txt")) == "older text");
  EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files),
            QStringList{"lines.txt"});
}

// Closing frees the lines as busy work, while the window is still whole: keys
// typed while a big concordance goes are dropped, not run once it is gone.
TEST_F(ConcordanceWindowTest, KeysTypedWhileClosingAreDropped) {
  TQtUserInterface ui;
  corpus.Load({{"wine.txt", test::kWine}});
  int shortcuts = 0;
  auto* action = new QAction(&main);
  action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  main.addAction(action);
  QObject::connect(action, &QAction::triggered, [&shortcuts] { ++shortcuts; });
  QPointer<TfrmConcordance> w = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  main.activateWindow();
  test::WindowKey(&main, Qt::Key_K, Qt::ControlModifier);
  ASSERT_EQ(shortcuts, 1);

  // The lines go on a job's thread; the keys come while the window thread
  // waits for it.
  bool typed = false;
  QTimer::singleShot(0, &main, [this, &typed] {
    typed = JobRunning();
    test::WindowKey(&main, Qt::Key_K, Qt::ControlModifier);
  });
  area->subWindowList()[0]->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  QCoreApplication::processEvents();
  EXPECT_TRUE(typed);
  EXPECT_EQ(shortcuts, 1);
}

TEST_F(ConcordanceWindowTest, PrintPutsTheExportOnLandscapePages) {
  // 50 lines: more than one page at six lines an inch.
  std::u16string text;
  for (int i = 0; i < 50; ++i)
    text += u"Number " + platform::Utf8ToUtf16(std::to_string(i)) + u" holds red wine\r\n";
  corpus.Load({{"many.txt", text}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  ASSERT_EQ(w->Count(), 50);
  QDir().mkpath(QString::fromLatin1(kPictures));
  const QString pdf = QString::fromLatin1(kPictures) + QStringLiteral("/printed.pdf");
  QFile::remove(pdf);
  // The program's printer as File > Print Setup would leave it: the window
  // prints there, not on a printer of its own.
  test::PdfPrinterScope scope(pdf.toStdString());
  QPrinter& printer = Printer();
  EXPECT_EQ(w->Printer(), &printer);

  // Cancel in the printer set-up prints nothing.
  AnswerExportThen(nullptr, [](QWidget* d) {
    EXPECT_EQ(d->objectName(), QStringLiteral("PrinterSetupDialog"));
    qobject_cast<QDialog*>(d)->reject();
  });
  Action(w, "miPrint")->trigger();
  EXPECT_FALSE(QFile::exists(pdf));

  AnswerExportThen([](TfrmExportConfig* f) { f->LinesCB()->setChecked(true); },
                   [](QWidget* d) { qobject_cast<QDialog*>(d)->accept(); });
  Action(w, "miPrint")->trigger();
  ASSERT_TRUE(QFile::exists(pdf));
  EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
  EXPECT_EQ(printer.outputFileName(), pdf);

  EXPECT_EQ(test::PdfPages(pdf.toStdString()), 2);
  const std::string info = test::RunPoppler(QStringLiteral("pdfinfo"), {pdf});
  EXPECT_NE(info.find("842 x 595"), std::string::npos) << info;  // A4 across
  const std::string first = test::PdfText(pdf.toStdString(), 1, 1);
  const std::string second = test::PdfText(pdf.toStdString(), 2, 2);
  EXPECT_NE(first.find("Line 1: Number 0 holds [[red wine]]"), std::string::npos) << first;
  EXPECT_EQ(first.find("Number 49 holds"), std::string::npos);
  EXPECT_NE(second.find("Line 50: "), std::string::npos) << second;
  EXPECT_NE(second.find("Number 49 holds [[red wine]]"), std::string::npos) << second;

  // The first page as a picture: text starts three quarters of an inch in
  // and from the top, and nothing is drawn in the margins.
  const QString png = QString::fromLatin1(kPictures) + QStringLiteral("/printed");
  test::RunPoppler(QStringLiteral("pdftoppm"),
                   {"-png", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf, png});
  QImage page(png + QStringLiteral(".png"));
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(page.size(), QSize(842, 595));
  int left = page.width(), top = page.height(), bottom = 0;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      if (qGray(page.pixel(x, y)) > 128) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EXPECT_NEAR(left, 54, 3);
  EXPECT_NEAR(top, 54, 4);
  EXPECT_LE(bottom, 595 - 72);
}

// A print to a file that is cancelled, or refused because a corpus file has
// changed since the lines were found, leaves the file it would have replaced
// as it was, and nothing beside it.
TEST_F(ConcordanceWindowTest, ACancelledOrRefusedPrintLeavesTheOldFile) {
  test::ShowProgressAtOnce atOnce;
  constexpr int kLines = 100000;
  std::u16string text;
  for (int i = 0; i < kLines; ++i) text += u"red wine ";
  corpus.Load({{"many.txt", text}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"red", u"wine"}));
  ASSERT_EQ(w->Count(), kLines);
  test::TempDir dir;
  const std::string pdf = dir.File("old.pdf");
  test::WriteBytes(pdf, "an older document");
  test::PdfPrinterScope scope(pdf);
  auto print = [&] {
    AnswerExportThen(nullptr, test::AcceptPrintDialog);
    Action(w, "miPrint")->trigger();
    EXPECT_EQ(test::ShownProgress(), nullptr);
    EXPECT_EQ(test::ReadBytes(pdf), "an older document");
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files),
              QStringList{"old.pdf"});
    EXPECT_EQ(Printer().outputFileName().toStdString(), pdf);
  };

  {
    SCOPED_TRACE("cancelled");
    bool clicked = false;
    test::WhenProgressShows cancel([&clicked](TProgressWindow& p) {
      test::WindowClick(p.findChild<QPushButton*>(QStringLiteral("CancelBtn")));
      clicked = true;
    });
    print();
    EXPECT_TRUE(clicked);
  }
  {
    SCOPED_TRACE("refused");
    std::ofstream(CorpusFiles[0], std::ios::app | std::ios::binary) << "xx";
    test::FakeUi ui;
    ui.Expect(
        platform::Utf8ToUtf16("The concordance cannot be saved or printed: the corpus file \"" +
                              CorpusFiles[0] + "\" has changed since its lines were found."));
    print();
  }
}

// Lines longer than the list are cut on both sides, and the hits stand one
// above the other in the middle. The picture is kept for a person to look at.
TEST_F(ConcordanceWindowTest, LongLinesAreCutOnBothSidesAroundTheHit) {
  corpus.Load({{"prose.txt",
                u"Grapes become wine in autumn. Red wine is fermented with the skins; white "
                u"wine is pressed first, and the juice alone ferments.\r\nOld wine keeps in cool "
                u"cellars, and good wine needs time. A glass of wine with dinner is a custom in "
                u"many places, and the wine of the region is drunk young."}});
  TfrmConcordance* w = Open(ConcordanceCorpus::Words({u"wine"}));
  area->subWindowList()[0]->move(10, 10);
  ASSERT_EQ(w->Count(), 7);
  w->SetItemIndex(3);
  TRowGridView* list = w->lbList();
  const QImage image = list->viewport()->grab().toImage();
  const QColor base = list->palette().color(QPalette::Base);
  for (int i : {2, 4, 5}) {  // unselected lines with 51 characters on either side
    SCOPED_TRACE(i);
    const QRect row = list->visualRect(list->model()->index(i, 0));
    const RowInk ink = InkOf(image, row, base);
    EXPECT_LE(ink.Left - row.left(), 2);
    EXPECT_LE(row.right() - ink.Right, 2);
    EXPECT_NEAR(ink.BlueLeft, row.left() + row.width() / 2, 2);
  }
  QDir().mkpath(QString::fromLatin1(kPictures));
  EXPECT_TRUE(main.grab().save(QString::fromLatin1(kPictures) + QStringLiteral("/window.png")));
}

}  // namespace
}  // namespace tessary
