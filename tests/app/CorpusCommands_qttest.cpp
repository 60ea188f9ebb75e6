#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>

#include "app/Analysis.h"
#include "app/CollocListWindow.h"
#include "app/ConcordanceWindow.h"
#include "app/CorpusCommands.h"
#include "app/CorpusFixture.h"
#include "app/CorpusTextWindow.h"
#include "app/MainWindow.h"
#include "app/OpenCorporaWindow.h"
#include "app/QtUserInterface.h"
#include "app/WindowInput.h"
#include "colloc/CollocationList.h"
#include "dialogs/ConstrainOptionsDialog.h"
#include "settings/Config.h"
#include "settings/SettingsFile.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

// A click as the window system delivers it: on the window, where the control is.
void ClickOn(QWidget* AControl, Qt::KeyboardModifiers AModifiers = {}) {
  QWidget* window = AControl->window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, AModifiers,
                    AControl->mapTo(window, AControl->rect().center()));
}

// Presses Cancel in the progress window once the work has passed a quarter of
// its gauge, as a user who changes their mind does. So that the work cannot
// finish before the click, the engine's progress is followed on the job's
// thread too, and there the work waits at a quarter until the click is in.
class CancelOnTheWay : public TQtUserInterface {
 public:
  bool Pressed = false;

  bool ProgressOnAnyThread() const override { return true; }
  std::unique_ptr<TProgressForm> CreateProgress(TProgressKind AKind) override {
    if (!WorkThreadLink()) return TQtUserInterface::CreateProgress(AKind);
    return std::make_unique<TWaitAtAQuarter>(*this, AKind);
  }

 private:
  class TWaitAtAQuarter : public TProgressForm {
   public:
    TWaitAtAQuarter(CancelOnTheWay& AUser, TProgressKind AKind)
        : TProgressForm(AKind), FUser(AUser) {}

   protected:
    void Changed(TProgressChange AWhat) override {
      if (AWhat != pcGauge || FUser.Pressed || MaxValue() <= MinValue() ||
          Progress() - MinValue() < (MaxValue() - MinValue()) / 4)
        return;
      RunOnUiThread([this] {
        ASSERT_TRUE(test::WaitUntil([] { return test::ShownProgress() != nullptr; }));
        ClickOn(test::ShownProgress()->findChild<QPushButton*>("CancelBtn"));
        FUser.Pressed = true;
      });
    }

   private:
    CancelOnTheWay& FUser;
  };
};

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
    OpenConcordance = nullptr;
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
  // Shows the main window and makes it the active one, as the program starts.
  // The program's first activation reads the settings file: none is found
  // here, and the settings are those a user starts with.
  void ShowActive() {
    test::ScopedEnv config("XDG_CONFIG_HOME", temp.Path().c_str());
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  // Makes the main window active again, as the window system does when a
  // dialog closes, and lets the idle pass set the menus.
  void BackToMainWindow() {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->UpdateMenus();
  }
  // Child windows whose widget is a T.
  template <class T>
  int Windows() {
    int n = 0;
    for (QMdiSubWindow* sub : form->MdiArea()->subWindowList())
      n += dynamic_cast<T*>(sub->widget()) != nullptr;
    return n;
  }
  std::unique_ptr<TMainForm> form;
};

TEST_F(CorpusCommandsTest, LoadCommandFillsTheStatusBarAndTheListOfOpenCorpora) {
  const std::string a = Utf16File("a.txt", u"The cat sat on the mat.");
  BytesFile("b.txt", "A dog and a cat.");
  test::FakeUi ui;
  form->UpdateMenus();
  ASSERT_TRUE(form->Action("FMF_Open")->isEnabled());
  ChooseInNextOpenDialog(QString::fromStdString(corpus.Path()), "\"a.txt\" \"b.txt\"");
  form->Action("FMF_Open")->trigger();

  ASSERT_EQ(CorpusFiles.size(), 2u);
  EXPECT_EQ(form->CorpusInfoText(), "11 words, 10 types");
  EXPECT_EQ(form->HintText(), " 2 files in current corpus");
  // The first file is shown.
  ASSERT_EQ(form->MdiArea()->subWindowList().size(), 1);
  EXPECT_TRUE(FindFullTextForm(form->MdiArea(), a));

  form->UpdateMenus();
  ASSERT_TRUE(form->Action("FMF_View")->isEnabled());
  form->Action("FMF_View")->trigger();
  ASSERT_TRUE(CorporaListDlg);
  EXPECT_TRUE(CorporaListDlg->isVisible());
  EXPECT_EQ(CorporaListDlg->windowTitle(), "Select File(s) to View");
  auto* list = CorporaListDlg->findChild<QListWidget*>("CorporaList");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(1)->text().toStdString(), corpus.File("b.txt"));  // not its copy
  list->setCurrentRow(1);
  test::FindButton(CorporaListDlg, "ShowBtn")->click();
  EXPECT_TRUE(FindFullTextForm(form->MdiArea(), CorpusFiles[1]));
  list->clearSelection();
  list->setCurrentRow(0);
  CorporaListDlg->grab().save("/tmp/corpora/CorporaListDlg.png");
  form->grab().save("/tmp/corpora/MainForm.png");

  // Removing the first file closes its text window only.
  ASSERT_EQ(CorporaListDlg->SelectedRows(), std::vector<int>{0});
  test::FindButton(CorporaListDlg, "RemoveBtn")->click();
  ASSERT_EQ(CorpusFiles.size(), 1u);
  EXPECT_FALSE(FindFullTextForm(form->MdiArea(), a));
  EXPECT_TRUE(FindFullTextForm(form->MdiArea(), CorpusFiles[0]));
  EXPECT_EQ(form->CorpusInfoText(), "5 words, 5 types");

  // Unload through the menu: the status shows the empty corpus.
  form->Action("FMF_Close")->trigger();
  EXPECT_TRUE(CorpusFiles.empty());
  EXPECT_EQ(form->CorpusInfoText(), "0 bytes, 0 files");
  EXPECT_EQ(form->HintText(), " No files loaded");
  EXPECT_EQ(list->count(), 0);
  EXPECT_TRUE(form->MdiArea()->subWindowList().isEmpty());
}

// Unloading is busy work: child windows that take a while to go (a big
// concordance frees its lines) bring up its progress window, and keys typed
// meanwhile are dropped rather than run once it is done.
TEST_F(CorpusCommandsTest, UnloadShowsItsProgressAndDropsKeysTypedMeanwhile) {
  TQtUserInterface ui;
  test::ShowProgressAtOnce atOnce;
  LoadCorpusFiles({Utf16File("a.txt", u"The cat sat on the mat.")}, false);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->activateWindow();
  form->MdiArea()->setFocus();
  int optionsShown = 0;
  QObject::connect(form->findChild<QMenu*>("FM_Options"), &QMenu::aboutToShow,
                   [&optionsShown] { ++optionsShown; });
  // Alt+O opens the Options menu while nothing runs.
  test::WindowKey(form.get(), Qt::Key_O, Qt::AltModifier);
  ASSERT_EQ(optionsShown, 1);
  if (QWidget* menu = QApplication::activePopupWidget()) menu->close();

  // Child windows that take a while to go. Keys typed meanwhile wait for the
  // next look at pending events, as the window system's queue holds them.
  for (int i = 0; i < 3; ++i) {
    auto* slow = new QWidget;
    form->MdiArea()->addSubWindow(slow)->show();
    QObject::connect(slow, &QObject::destroyed, [this] {
      QTest::qSleep(60);
      QTimer::singleShot(0, form.get(), [this] {
        // The main window keeps the focus, as under a window manager; the
        // offscreen platform loses it with the active child window.
        form->activateWindow();
        test::WindowKey(form.get(), Qt::Key_O, Qt::AltModifier);
      });
    });
  }
  QString progress;
  test::WhenProgressShows look([&progress](TProgressWindow& p) { progress = p.windowTitle(); });
  form->Action("FMF_Close")->trigger();
  EXPECT_TRUE(CorpusFiles.empty());
  EXPECT_TRUE(form->MdiArea()->subWindowList().isEmpty());
  EXPECT_EQ(progress, "Unloading the corpus");
  QCoreApplication::processEvents();
  EXPECT_EQ(test::ShownProgress(), nullptr);
  EXPECT_EQ(optionsShown, 1);
}

// The menu items run the real option dialogs; OK in each gives a list window.
TEST_F(CorpusCommandsTest, AboutOpensTheAboutBoxWithTheVersion) {
  form->UpdateMenus();
  ASSERT_TRUE(form->Action("FMI_About")->isEnabled());
  QString shownVersion;
  test::OnNextModal([&](QWidget* w) {
    EXPECT_EQ(w->objectName(), "AboutBox");
    for (QLabel* label : w->findChildren<QLabel*>())
      if (label->text().startsWith("Version")) shownVersion = label->text();
    QMetaObject::invokeMethod(w->findChild<QPushButton*>("OKBtn"), "click", Qt::QueuedConnection);
  });
  form->Action("FMI_About")->trigger();
  EXPECT_EQ(shownVersion, QString::fromStdU16String(VersionString));
}

TEST_F(CorpusCommandsTest, AnalysisMenuItemsRunTheirDialogsAndShowTheList) {
  test::FakeUi ui;
  LoadCorpusFiles(
      {Utf16File("a.txt", u"the cat sat on the mat. the cat sat on the hat. a dog ran")}, false);
  FullExtractSettings = {};
  FullExtractSettings.Min_Span = 2;
  FullExtractSettings.Max_Span = 3;
  form->UpdateMenus();

  std::vector<bool> busyInDialog;
  auto answer = [&](std::function<void(QWidget*)> AClick) {
    return [&busyInDialog, AClick](QWidget* d) {
      busyInDialog.push_back(static_cast<bool>(BusyExtracting));
      AClick(d);
    };
  };
  struct Case {
    const char* Item;
    std::function<void(QWidget*)> Answer;
    QString Title;
    bool FullExtract;
  } cases[] = {
      {"FME_WordPhrase",
       [](QWidget* d) {
         d->findChild<QComboBox*>("SearchString")->setEditText("the cat");
         test::FindButton(d, "OKButton")->click();
       },
       "the cat", false},
      {"FMF_Ngram", [](QWidget* d) { test::FindButton(d, "OkButton")->click(); }, "N-Grams (n = 3)",
       true},
      {"miPFrame",
       [](QWidget* d) {
         d->findChild<QCheckBox*>("cbInternalOnly")->setChecked(true);
         test::FindButton(d, "btnOk")->click();
       },
       "P-Frames (n = 3)", true},
      {"miLexicalBundles", [](QWidget* d) { test::FindButton(d, "btnOk")->click(); },
       "Lexical Bundles (n = 3)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Item);
    busyInDialog.clear();
    const int before = form->MdiArea()->subWindowList().size();
    ASSERT_TRUE(form->Action(c.Item)->isEnabled());
    test::OnNextModal(answer(c.Answer));
    form->Action(c.Item)->trigger();
    // The extraction is busy only once its dialog has closed: the dialog's
    // own options may still rebuild the index.
    EXPECT_EQ(busyInDialog, std::vector<bool>{false});
    EXPECT_FALSE(BusyExtracting);
    ASSERT_EQ(form->MdiArea()->subWindowList().size(), before + 1);
    TcollocListForm* list = ActiveCollocList(*form);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->windowTitle(), c.Title);
    EXPECT_EQ(list->FullExtract(), c.FullExtract);
    EXPECT_GT(list->List().Count(), 0);
  }
  form->MdiArea()->currentSubWindow()->grab().save("/tmp/corpora/LexicalBundles.png");

  // Cancel in an option dialog: nothing runs, no window opens.
  const int before = form->MdiArea()->subWindowList().size();
  test::ClickOnNextModal("Cancel");
  form->Action("FMF_Extract")->trigger();
  EXPECT_EQ(form->MdiArea()->subWindowList().size(), before);
  EXPECT_FALSE(BusyExtracting);

  // A double click on a row opens its concordance.
  TcollocListForm* list = ActiveCollocList(*form);
  ASSERT_TRUE(list);
  list->Grid()->selectRow(1);
  list->GridDblClick();
  EXPECT_EQ(Windows<TfrmConcordance>(), 1);

  // A rebuild closes the list and concordance windows: their rows and lines
  // belong to the old index.
  RebuildIndex();
  EXPECT_EQ(Windows<TfrmConcordance>(), 0);
  EXPECT_EQ(Windows<TcollocListForm>(), 0);
  EXPECT_EQ(Windows<TFullTextForm>(), 1);  // the corpus text stays
}

// Lists of one command and n that differ only in their options are told apart
// by the options that differ from the first such list; the counter is left
// for a list made again with the same options.
TEST_F(CorpusCommandsTest, ListCaptionsNameTheOptionThatDiffers) {
  test::FakeUi ui;
  LoadCorpusFiles(
      {Utf16File("a.txt", u"the cat sat on the mat. the cat sat on the hat. the cat sat on it")},
      false);
  FullExtractSettings = {};
  FullExtractSettings.Max_Span = 3;
  form->show();  // the counter is given as a window shows
  form->UpdateMenus();
  struct Case {
    const char* Item;
    const char* MinFreq;
    const char* Mi;  // empty: no minimum MI
    bool InternalOnly;
    QString Title;
  } cases[] = {
      {"miLexicalBundles", "1", "", false, "Lexical Bundles (n = 3)"},
      {"miLexicalBundles", "2", "", false, "Lexical Bundles (n = 3, min. freq. 2)"},
      {"miLexicalBundles", "1", "0.5", false, "Lexical Bundles (n = 3, MI \u2265 0.5)"},
      {"miLexicalBundles", "1", "", false, "Lexical Bundles (n = 3) (2)"},
      {"miLexicalBundles", "2", "0.5", false,
       "Lexical Bundles (n = 3, min. freq. 2, MI \u2265 0.5)"},
      {"miPFrame", "", "", false, "P-Frames (n = 3)"},
      {"miPFrame", "", "", true, "P-Frames (n = 3, internal slots)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title.toStdString());
    test::OnNextModal([&c](QWidget* d) {
      if (QString(c.Item) == "miPFrame") {
        d->findChild<QCheckBox*>("cbInternalOnly")->setChecked(c.InternalOnly);
        test::FindButton(d, "btnOk")->click();
        return;
      }
      d->findChild<QLineEdit*>("edtMinFreq")->setText(c.MinFreq);
      d->findChild<QCheckBox*>("cbMi")->setChecked(*c.Mi != 0);
      if (*c.Mi) d->findChild<QLineEdit*>("edtMI")->setText(c.Mi);
      test::FindButton(d, "btnOk")->click();
    });
    form->Action(c.Item)->trigger();
    TcollocListForm* list = ActiveCollocList(*form);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->windowTitle().toStdString(), c.Title.toStdString());
  }
}

// The lexical bundles' minimal frequency is theirs: a bundle run with 0
// keeps its pairs seen once, and leaves the minimal frequency of every other
// list, which the count options show, as it was.
TEST_F(CorpusCommandsTest, LexicalBundlesKeepTheirMinimalFrequencyApart) {
  test::FakeUi ui;
  LoadCorpusFiles(
      {Utf16File("a.txt", u"the cat sat on the mat. the cat sat on the hat. the dog ran off")},
      false);
  Config->Min_Word_Freq = 2;
  FullExtractSettings = {};
  FullExtractSettings.Max_Span = 3;
  form->show();
  form->UpdateMenus();
  auto lowest = [](const TcollocListForm* AList) {
    int low = INT32_MAX;
    for (int r = 0; r < AList->List().Count(); ++r)
      low = std::min(low, AList->List().GetFrequency(r));
    return low;
  };
  test::OnNextModal([](QWidget* d) {
    d->findChild<QLineEdit*>("edtMinFreq")->setText("0");
    test::FindButton(d, "btnOk")->click();
  });
  form->Action("miLexicalBundles")->trigger();
  TcollocListForm* bundles = ActiveCollocList(*form);
  ASSERT_TRUE(bundles);
  EXPECT_EQ(lowest(bundles), 1);
  EXPECT_EQ(Config->Min_Word_Freq, 2);

  test::OnNextModal([](QWidget* d) {
    d->findChild<QComboBox*>("SearchString")->setEditText("the");
    test::FindButton(d, "OKButton")->click();
  });
  form->Action("FME_WordPhrase")->trigger();
  TcollocListForm* pairs = ActiveCollocList(*form);
  ASSERT_TRUE(pairs && pairs != bundles);
  EXPECT_EQ(lowest(pairs), 2);

  QString shown;
  test::OnNextModal([&](QWidget* d) {
    shown = d->findChild<QLineEdit*>("MinFreqEdit")->text();
    test::FindButton(d, "CancelBtn")->click();
  });
  form->Action("FMO_Count")->trigger();
  EXPECT_EQ(shown, "2");
}

// Pattern lists of one pattern, and full extracts, are told apart by what
// they were made with: span, score, syntax, the limits of the filters; the
// counter only tells apart lists made with the same options.
TEST_F(CorpusCommandsTest, PatternAndFullExtractCaptionsNameTheirOptions) {
  test::FakeUi ui;
  std::u16string text;
  for (const char16_t* s : {u"the lord said unto moses. ", u"the lord spoke unto aaron. ",
                            u"a man said unto the people. ", u"the people said unto the lord. "})
    for (int i = 0; i < 5; ++i) text += s;
  LoadCorpusFiles({Utf16File("a.txt", text)}, false);
  form->show();
  form->UpdateMenus();
  struct Case {
    const char* Item;
    int Span;
    TCollocScore Score;
    double InitialLL;  // full extract: the minimum of its first filter
    QString Title;
  } cases[] = {
      {"FME_WordPhrase", 5, scMutualInformation, 0, "lord"},
      // Log-likelihood scores pairs only: the list of span 5 has no score.
      {"FME_WordPhrase", 5, scLog_Likehood, 0, "lord (no score)"},
      {"FME_WordPhrase", 2, scLog_Likehood, 0, "lord (span 2, LL)"},
      {"FME_RegEx", 5, scMutualInformation, 0, "lord (regular expression)"},
      {"FME_WordPhrase", 2, scLog_Likehood, 0, "lord (span 2, LL) (2)"},
      {"FMF_Extract", 0, scNone, -3, "Full Extract"},
      {"FMF_Extract", 0, scNone, 1, "Full Extract (initial LL \u2265 1)"},
      {"FMF_Extract", 0, scNone, -3, "Full Extract (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title.toStdString());
    if (c.Span) {
      Config->SpanRange = c.Span;
      Config->Last_Method_Selected = c.Score;
      test::OnNextModal([](QWidget* d) {
        d->findChild<QComboBox*>("SearchString")->setEditText("lord");
        test::FindButton(d, "OKButton")->click();
      });
    } else {
      FullExtractSettings = {};
      FullExtractSettings.Min_Span = 2;
      FullExtractSettings.Max_Span = 3;
      FullExtractSettings.IF_Score_Method = scLog_Likehood;
      FullExtractSettings.IFMin_Likehood = c.InitialLL;
      FullExtractSettings.EF_Score_Method = scCost_Criterion;
      FullExtractSettings.EFMin_Cost_Criteria = 1;
      test::OnNextModal([](QWidget* d) { test::FindButton(d, "OkButton")->click(); });
    }
    form->Action(c.Item)->trigger();
    TcollocListForm* list = ActiveCollocList(*form);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->windowTitle().toStdString(), c.Title.toStdString());
  }
}

// The list commands act on the active list window, as the menus enable them.
TEST_F(CorpusCommandsTest, ListCommandsActOnTheActiveListWindow) {
  test::FakeUi ui;
  LoadCorpusFiles({Utf16File("a.txt", u"the cat sat on the mat. the cat sat")}, false);
  test::OnNextModal([](QWidget* d) {
    d->findChild<QComboBox*>("SearchString")->setEditText("the *");
    test::FindButton(d, "OKButton")->click();
  });
  form->UpdateMenus();
  form->Action("FME_WordPhrase")->trigger();
  TcollocListForm* list = ActiveCollocList(*form);
  ASSERT_TRUE(list);
  auto enabled = [&](const char* AItem) {
    form->UpdateMenus();
    QAction* action = form->Action(AItem);
    return action && action->isEnabled();
  };
  auto run = [&](const char* AItem) {
    ASSERT_TRUE(enabled(AItem)) << AItem;
    form->Action(AItem)->trigger();
  };
  const TCollocScore start = list->ScoreType();
  run("FMD_MutualInformation");
  EXPECT_EQ(list->ScoreType(), start == scMutualInformation ? scNone : scMutualInformation);
  run("FMD_MutualInformation");
  EXPECT_EQ(list->ScoreType(), start);
  const bool freq = list->DisplayFreq();
  run("FMD_Frequency");
  EXPECT_EQ(list->DisplayFreq(), !freq);
  run("FMS_Alpha_Freq");
  EXPECT_EQ(list->FirstSort(), csAlpha);
  EXPECT_EQ(list->SecondSort(), csFreq);
  EXPECT_FALSE(enabled("FMS_Freq_POSTag"));  // a word/phrase list has no tags
  run("FMS_Freq_None");
  EXPECT_EQ(list->FirstSort(), csFreq);
  EXPECT_EQ(list->SecondSort(), csNone);
  EXPECT_TRUE(enabled("FME_Save") && enabled("FME_Print"));
  EXPECT_FALSE(enabled("FMF_Save"));

  list->Grid()->selectRow(1);
  QApplication::clipboard()->clear();
  run("miCopy");
  EXPECT_FALSE(list->SelectionText().empty());
  EXPECT_EQ(QApplication::clipboard()->text().toStdU16String(), list->SelectionText());

  // While an extraction runs the list commands wait.
  BusyExtracting.Enter();
  EXPECT_FALSE(enabled("FME_Save"));
  EXPECT_FALSE(form->Menu("FM_Sort")->menuAction()->isEnabled());
  BusyExtracting.Leave();
}

// A run cancelled in its progress window shows what it had counted, and says
// so: after its caption and after the number of rows in the status bar.
TEST_F(CorpusCommandsTest, CancelledExtractionSaysItsListIsPartial) {
  ShowActive();
  Config->Min_Word_Freq = 2;  // the crop of every list
  {
    test::FakeUi quiet;
    ASSERT_TRUE(LoadCorpusFiles({Utf16File("many.txt", test::RepeatedSentences(8000, 2))}, false));
  }
  TQtUserInterface ui;
  FullExtractSettings = {};
  FullExtractSettings.Max_Span = 3;
  auto* status = form->findChild<QLabel*>("RowCountWindow");
  ASSERT_TRUE(status);

  struct Case {
    const char* Name;
    std::function<void()> Run;
    QString Caption;
  } cases[] = {
      {"n-grams",
       [&] {
         test::OnNextModal([](QWidget* d) { ClickOn(test::FindButton(d, "OkButton")); });
         QTest::keyClick(form->windowHandle(), Qt::Key_U, Qt::AltModifier);
         QTest::keyClick(form->windowHandle(), Qt::Key_N);
       },
       "N-Grams (n = 3)"},
      {"word / phrase",
       [&] {
         test::OnNextModal([](QWidget* d) {
           d->findChild<QComboBox*>("SearchString")->setEditText("the");
           ClickOn(test::FindButton(d, "OKButton"));
         });
         QTest::keyClick(form->windowHandle(), Qt::Key_W, Qt::ControlModifier);
       },
       "the"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BackToMainWindow();
    c.Run();
    TcollocListForm* whole = ActiveCollocList(*form);
    ASSERT_TRUE(whole);
    const int rows = whole->List().Count();
    EXPECT_EQ(whole->windowTitle().toStdString(), c.Caption.toStdString());
    EXPECT_EQ(status->text().toStdString(), (QLocale().toString(rows) + " rows").toStdString());

    CancelOnTheWay cancel;
    BackToMainWindow();
    c.Run();
    ASSERT_TRUE(cancel.Pressed);
    TcollocListForm* partial = ActiveCollocList(*form);
    ASSERT_TRUE(partial && partial != whole);
    const int counted = partial->List().Count();
    EXPECT_GT(counted, 0);
    EXPECT_LT(counted, rows);
    EXPECT_EQ(partial->windowTitle().toStdString(),
              (c.Caption + " (cancelled: partial)").toStdString());
    EXPECT_EQ(status->text().toStdString(),
              (QLocale().toString(counted) + " rows (cancelled: partial)").toStdString());
    EXPECT_FALSE(BusyExtracting);
  }
}

// Captions say what a window holds: the n of an n-gram list, the row of a
// concordance, or the first of its rows and their number.
TEST_F(CorpusCommandsTest, CaptionsSayWhatTheWindowHolds) {
  form->resize(900, 700);
  ShowActive();
  test::FakeUi ui;
  ASSERT_TRUE(LoadCorpusFiles(
      {Utf16File("a.txt", u"the cat sat on the mat. the cat sat on the hat. a dog ran")}, false));
  FullExtractSettings = {};
  for (int n : {3, 2}) {
    FullExtractSettings.Max_Span = n;
    BackToMainWindow();
    test::OnNextModal([](QWidget* d) { ClickOn(test::FindButton(d, "OkButton")); });
    QTest::keyClick(form->windowHandle(), Qt::Key_U, Qt::AltModifier);
    QTest::keyClick(form->windowHandle(), Qt::Key_N);
  }
  std::vector<std::string> captions;
  for (QMdiSubWindow* sub : form->MdiArea()->subWindowList(QMdiArea::CreationOrder))
    if (dynamic_cast<TcollocListForm*>(sub->widget()))
      captions.push_back(sub->windowTitle().toStdString());
  EXPECT_EQ(captions, (std::vector<std::string>{"N-Grams (n = 3)", "N-Grams (n = 2)"}));

  // A double click on a row opens the concordance of that row.
  TcollocListForm* list = ActiveCollocList(*form);
  ASSERT_TRUE(list);
  TRowGridView* grid = list->Grid();
  auto rowCell = [&](int ARow) {
    const QRect cell = grid->visualRect(grid->model()->index(ARow, list->CollocCol()));
    return grid->viewport()->mapTo(grid->window(), cell.center());
  };
  const QString first = QString::fromStdU16String(list->List().GetCollocation(0));
  QTest::mouseDClick(grid->window()->windowHandle(), Qt::LeftButton, {}, rowCell(0));
  auto* concordance = dynamic_cast<TfrmConcordance*>(form->MdiArea()->currentSubWindow()->widget());
  ASSERT_TRUE(concordance);
  EXPECT_EQ(form->MdiArea()->currentSubWindow()->windowTitle().toStdString(),
            ("Concordance: " + first).toStdString());

  // Three rows: the first of them and their number. A double click would
  // first select its own row alone, so the selected rows are opened directly.
  form->MdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(list->parentWidget()));
  QTest::mouseClick(grid->window()->windowHandle(), Qt::LeftButton, {}, rowCell(0));
  QTest::mouseClick(grid->window()->windowHandle(), Qt::LeftButton, Qt::ShiftModifier, rowCell(2));
  int top = 0, bottom = 0;
  ASSERT_TRUE(list->SelectedRows(top, bottom));
  ASSERT_EQ(bottom - top, 2);
  list->GridDblClick();
  EXPECT_EQ(form->MdiArea()->currentSubWindow()->windowTitle().toStdString(),
            ("Concordance: " + first + " \u2026 (3 rows)").toStdString());
}

// New tag characters change what is a token: the list windows close and the
// index is built anew with the new characters.
TEST_F(CorpusCommandsTest, NormalTagsChangedRebuildTheIndex) {
  test::FakeUi ui;
  LoadCorpusFiles({Utf16File("a.txt", u"one [b]two[/b] three")}, false);
  auto tagB = [] {
    return CorpusIndex->FindToken(u"b", ttTagStart) || CorpusIndex->FindToken(u"b", ttTag);
  };
  EXPECT_FALSE(tagB());
  FullExtractSettings = {};
  FullExtractSettings.Max_Span = 2;
  test::ClickOnNextModal("OkButton");
  form->Action("FMF_Ngram")->trigger();
  ASSERT_EQ(Windows<TcollocListForm>(), 1);

  ui.Expect(u"The text index will be rebuild. Do you want to continue?", mrYes);
  test::OnNextModal([](QWidget* d) {
    d->findChild<QLineEdit*>("TagStartEdit")->setText("[");
    d->findChild<QLineEdit*>("TagStopEdit")->setText("]");
    test::FindButton(d, "OkBtn")->click();
  });
  form->Action("CMD_TagSettings")->trigger();
  EXPECT_EQ(Config->TagStart, u'[');
  EXPECT_EQ(Windows<TcollocListForm>(), 0);
  ASSERT_TRUE(CorpusIndex);
  EXPECT_TRUE(tagB());
  EXPECT_EQ(form->CorpusInfoText(), "5 words, 4 types");
}

// Closing the main window that ends the program writes the settings and
// closes the corpus's index, but hands the rows of its list
// windows on whole instead of freeing them; a main window whose close does
// not end the program frees them.
TEST_F(CorpusCommandsTest, TheProgramsEndKeepsTheListsWholeAfterWritingTheSettings) {
  test::FakeUi ui;
  const std::string windowsDir = WindowsDir;
  for (const bool ends : {false, true}) {
    SCOPED_TRACE(ends ? "the program ends" : "the program goes on");
    form = std::make_unique<TMainForm>();
    InstallCorpusCommands(*form);
    InstallAnalysisCommands(*form);
    form->SetEndsTheProgram(ends);
    test::TempDir config;
    WindowsDir = config.Path();
    LoadCorpusFiles({Utf16File("a.txt", u"the cat sat on the mat. the cat sat on the hat.")},
                    false);
    ASSERT_TRUE(CorpusIndex);
    FullExtractSettings = {};
    FullExtractSettings.Min_Span = 2;
    FullExtractSettings.Max_Span = 2;
    test::ClickOnNextModal("OkButton");
    form->Action("FMF_Ngram")->trigger();
    TcollocListForm* window = ActiveCollocList(*form);
    ASSERT_TRUE(window);
    const TCollocationList* rows = &window->List();
    const int count = rows->Count();
    ASSERT_GT(count, 0);
    // "the cat", "cat sat", "sat on" and "on the" twice each, every other
    // pair once.
    std::vector<int> frequencies;
    for (int r = 0; r < count; ++r) frequencies.push_back(rows->GetFrequency(r));

    form->Exit();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Windows<TcollocListForm>(), 0);
    EXPECT_TRUE(test::FileExists(config.Path() + kSettingsFileName));
    EXPECT_TRUE(CorpusFiles.empty());
    EXPECT_FALSE(CorpusIndex);
    std::vector<std::unique_ptr<TCollocationList>>& kept = ListsKeptToTheEnd();
    const auto found = std::find_if(kept.begin(), kept.end(),
                                    [rows](const auto& AList) { return AList.get() == rows; });
    if (ends) {
      ASSERT_NE(found, kept.end());
      EXPECT_EQ((*found)->Count(), count);
      std::vector<int> kept_frequencies;
      for (int r = 0; r < count; ++r) kept_frequencies.push_back((*found)->GetFrequency(r));
      EXPECT_EQ(kept_frequencies, frequencies);
      EXPECT_EQ(std::count(frequencies.begin(), frequencies.end(), 2), 4);
    } else {
      EXPECT_EQ(found, kept.end());
      EXPECT_TRUE(kept.empty());
    }
    KeepListsToTheEnd(false);
    kept.clear();
    form.reset();
    WindowsDir = windowsDir;
  }
}

}  // namespace
}  // namespace tessary
