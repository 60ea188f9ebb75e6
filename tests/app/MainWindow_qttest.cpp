// The main window: menu states by corpus, busy flags and the kind of the active
// child, the messages, the status texts, the quit question, first activation,
// workspaces saved and opened again on a real index, and the errors that
// escape a command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusTipEvent>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/Analysis.h"
#include "app/CollocListWindow.h"
#include "app/ConcordanceWindow.h"
#include "app/CorpusCommands.h"
#include "app/CorpusLoader.h"
#include "app/MainWindow.h"
#include "app/Workspace.h"
#include "index/IndexLifecycle.h"
#include "index/TextIndex.h"
#include "platform/IniFile.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/FileHelpers.h"
#include "settings/SettingsFile.h"
#include "support/FakeUi.h"
#include "support/ReadOnlyView.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "textio/BufferedReader.h"
#include "textio/SharedFileStream.h"

namespace tessary {
namespace {

// Corpus management as the real one does it, on the real engine: streams for
// each file, then the workspace's saved index or a new one.
class TestCorpus : public TCorpusOperations {
 public:
  struct Load {
    std::vector<std::string> Files;
    bool FromWorkspace;
  };
  std::vector<Load> Loads;
  int Unloads = 0;
  int Rebuilds = 0;
  int Validations = 0;
  bool OpenedSavedIndex = false;

  void LoadCorpusFiles(const std::vector<std::string>& AFiles, bool AFromWorkspace) override {
    Loads.push_back({AFiles, AFromWorkspace});
    if (!RealFiles) return;
    const auto first = static_cast<int32_t>(CorpusFiles.size());
    for (const std::string& file : AFiles) {
      FileStreams.push_back(std::make_unique<TFileSynchroStream>(file));
      BufStreams.push_back(std::make_unique<TBufStream>(*FileStreams.back()));
      CorpusFiles.push_back(file);
    }
    OpenedSavedIndex = false;
    const std::string seq = WorkspaceFileName("SEQ_IDX");
    const std::string page = WorkspaceFileName("PAGE_IDX");
    if (AFromWorkspace && test::FileExists(seq) && test::FileExists(page)) {
      OpenTextIndex(seq, page, nullptr);
      OpenedSavedIndex = true;
    } else {
      CreateTextIndex();
      IndexCorpusFiles(first, static_cast<int32_t>(CorpusFiles.size()) - 1, nullptr);
    }
    ValidateWordCount();
  }
  void UnloadCorpus() override {
    ++Unloads;
    BufStreams.clear();
    FileStreams.clear();
    CorpusFiles.clear();
    if (CorpusIndex) CloseTextIndex(!HasWorkspace());
    WordCount = TypeCount = 0;
  }
  void ValidateWordCount() override {
    ++Validations;
    WordCount = TypeCount = 0;
    if (CorpusIndex) CorpusIndex->CountWordsTypes({ttWord}, WordCount, TypeCount);
  }
  void RebuildIndex() override { ++Rebuilds; }

  // Off: only the names are recorded, for tests of what is asked.
  bool RealFiles = true;
};

// A collocation list window as far as the menus see it.
class FakeListWindow : public QWidget, public TListWindowState {
 public:
  bool FullExtract = false;
  bool WordTag = false;
  TCollocScore Score = scNone;
  int Words = 2;
  bool Frequency = true;

  bool IsFullExtract() const override { return FullExtract; }
  bool IsWordTag() const override { return WordTag; }
  TCollocScore ScoreType() const override { return Score; }
  int Span() const override { return Words; }
  bool ShowsFrequency() const override { return Frequency; }
};

class MainFormTest : public ::testing::Test {
 protected:
  MainFormTest()
      : config_("XDG_CONFIG_HOME", (dir_.Path() + "config").c_str()),
        data_("XDG_DATA_HOME", (dir_.Path() + "data").c_str()),
        tmp_("TMPDIR", dir_.Path().c_str()) {
    StartUp();
  }
  ~MainFormTest() override {
    form_.reset();
    corpus_.UnloadCorpus();
    ShutDown();
  }

  TMainForm& Form(std::vector<std::string> Arguments = {}) {
    form_ = std::make_unique<TMainForm>(std::move(Arguments));
    form_->SetCorpusOperations(&corpus_);
    return *form_;
  }
  // A form past its first activation with every command wired, so that only
  // the rules decide.
  TMainForm& WiredForm() {
    TMainForm& form = Form();
    form.FormActivate();
    for (QAction* action : form.findChildren<QAction*>())
      if (!action->objectName().isEmpty() && !action->menu() && !action->isSeparator())
        form.Wire(action->objectName(), [] {});
    return form;
  }
  std::string Corpus(const std::string& Name, const std::u16string& Text) {
    const std::string file = dir_.File(Name);
    test::WriteUtf16File(file, Text);
    return file;
  }
  QAction* Item(const char* Name) {
    QAction* action = form_->Action(QString::fromLatin1(Name));
    EXPECT_NE(action, nullptr) << Name;
    return action;
  }
  FakeListWindow* AddList() {
    auto* list = new FakeListWindow;
    QMdiSubWindow* sub = form_->MdiArea()->addSubWindow(list);
    sub->show();
    form_->MdiArea()->setActiveSubWindow(sub);
    return list;
  }

  test::TempDir dir_;
  test::ScopedEnv config_, data_, tmp_;
  test::FakeUi ui_;
  TestCorpus corpus_;
  std::unique_ptr<TMainForm> form_;
};

// ---- Menus ----

TEST_F(MainFormTest, MenusFollowCorpusAndBusyFlags) {
  TMainForm& form = WiredForm();
  struct Case {
    const char* name;
    bool loaded, busy, workspace;
    // Load, Unload, View, Open WS, Save WS, Save WS As, Extract en/shown, Full en/shown
    bool open, unload, view, openWs, saveWs, saveWsAs, extract, extractShown, full, fullShown;
  };
  const Case cases[] = {
      {"none", false, false, false, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0},
      {"loaded", true, false, false, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1},
      {"loaded, workspace", true, false, true, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {"loaded, busy", true, true, true, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1},
      {"none, busy", false, true, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorpusFiles = c.loaded ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{};
    BusyIndexing = c.busy;
    WorkspaceFile = c.workspace ? dir_.File("w.tws") : "";
    form.UpdateMenus();
    EXPECT_EQ(Item("FMF_Open")->isEnabled(), c.open);
    EXPECT_EQ(Item("FMF_Close")->isEnabled(), c.unload);
    EXPECT_EQ(Item("FMF_View")->isEnabled(), c.view);
    EXPECT_EQ(Item("FMF_LoadWorkspace")->isEnabled(), c.openWs);
    EXPECT_EQ(Item("FMF_SaveWorkspace")->isEnabled(), c.saveWs);
    EXPECT_EQ(Item("FMF_SaveWorkspaceAs")->isEnabled(), c.saveWsAs);
    EXPECT_EQ(Item("FM_Extract")->isEnabled(), c.extract);
    EXPECT_EQ(Item("FM_Extract")->isVisible(), c.extractShown);
    EXPECT_EQ(Item("FM_FullExtract")->isEnabled(), c.full);
    EXPECT_EQ(Item("FM_FullExtract")->isVisible(), c.fullShown);
    // Without a list window there is nothing to sort or display.
    EXPECT_FALSE(Item("FM_Sort")->isVisible());
    EXPECT_FALSE(Item("FM_Display")->isVisible());
    EXPECT_FALSE(Item("FM_Window")->isVisible());
    // Never limited by the rules.
    EXPECT_TRUE(Item("FMF_PrintSetup")->isEnabled());
    EXPECT_TRUE(Item("FMF_Exit")->isEnabled());
    // The guide has an item of its own, so that it is found without F1.
    EXPECT_TRUE(Item("FMI_Help")->isVisible());
    EXPECT_TRUE(Item("FMI_Help")->isEnabled());
  }
  BusyIndexing = false;
  WorkspaceFile.clear();
  CorpusFiles.clear();
}

TEST_F(MainFormTest, MenusFollowTheActiveListWindow) {
  TMainForm& form = WiredForm();
  form.show();
  CorpusFiles = {"a.txt"};
  FakeListWindow* list = AddList();

  // A pair list of a word/phrase search with scores.
  list->Score = scT_Score;
  form.UpdateMenus();
  EXPECT_TRUE(Item("FM_Window")->isVisible());
  EXPECT_TRUE(Item("FM_Sort")->isVisible() && Item("FM_Sort")->isEnabled());
  EXPECT_TRUE(Item("FME_Save")->isEnabled() && Item("FME_Print")->isEnabled());
  EXPECT_FALSE(Item("FMF_Save")->isEnabled() || Item("FMF_Print")->isEnabled());
  for (const char* name : {"FMS_POSTag", "FMS_Freq_POSTag", "FMS_Score_POSTag", "FMS_Alpha_POSTag",
                           "FMS_Pos_POSTag", "FMS_RevPos_POSTag"})
    EXPECT_FALSE(Item(name)->isEnabled()) << name;
  for (const char* name : {"FMS_Score", "FMS_Freq_Score", "FMS_Pos_Score", "FMS_POSTah_Freq",
                           "FMS_Position", "FMS_Alpha_RevPos"})
    EXPECT_TRUE(Item(name)->isEnabled()) << name;
  for (const char* name :
       {"FMD_Frequency", "FMD_MutualInformation", "FMD_TScore", "FMD_LogLikehood"})
    EXPECT_TRUE(Item(name)->isVisible() && Item(name)->isEnabled()) << name;
  EXPECT_TRUE(Item("FMD_TScore")->isChecked());
  EXPECT_FALSE(Item("FMD_MutualInformation")->isChecked());
  EXPECT_TRUE(Item("FMD_Frequency")->isChecked());

  // Span 3: only mutual information among the scores.
  list->Words = 3;
  list->WordTag = true;
  list->Score = scMutualInformation;
  form.UpdateMenus();
  EXPECT_FALSE(Item("FMD_TScore")->isVisible() || Item("FMD_TScore")->isEnabled());
  EXPECT_FALSE(Item("FMD_LogLikehood")->isVisible() || Item("FMD_LogLikehood")->isEnabled());
  EXPECT_TRUE(Item("FMD_MutualInformation")->isVisible());
  EXPECT_TRUE(Item("FMD_MutualInformation")->isChecked());
  EXPECT_TRUE(Item("FMS_POSTag")->isEnabled() && Item("FMS_Pos_POSTag")->isEnabled());

  // A full-extract list: no positions, no scores on display.
  list->FullExtract = true;
  form.UpdateMenus();
  EXPECT_TRUE(Item("FMF_Save")->isEnabled() && Item("FMF_Print")->isEnabled());
  EXPECT_FALSE(Item("FME_Save")->isEnabled() || Item("FME_Print")->isEnabled());
  for (const char* name : {"FMS_Position", "FMS_ReversePosition", "FMS_Freq_Pos", "FMS_Freq_RevPos",
                           "FMS_Score_Pos", "FMS_Alpha_RevPos", "FMS_POSTag_Pos",
                           "FMS_POSTag_RevPos", "FMS_Pos_POSTag", "FMS_RevPos_Score"})
    EXPECT_FALSE(Item(name)->isEnabled()) << name;
  EXPECT_TRUE(Item("FMS_Freq_POSTag")->isEnabled());
  for (const char* name : {"FMD_Frequency", "FMD_MutualInformation", "FMD_TScore",
                           "FMD_LogLikehood", "FMD_Sep1", "FMD_Sep2"})
    EXPECT_FALSE(Item(name)->isVisible()) << name;
  EXPECT_TRUE(Item("FMD_Font")->isVisible());

  // Busy: the list can be neither sorted nor re-scored.
  BusyExtracting.Enter();
  form.UpdateMenus();
  EXPECT_FALSE(Item("FM_Sort")->isEnabled() || Item("FM_Display")->isEnabled());
  EXPECT_FALSE(Item("FMF_Save")->isEnabled());
  BusyExtracting.Reset();
  CorpusFiles.clear();
}

// Two lists of one pattern, or of one command, are named apart in their title
// bars and the Window menu; the window opens at a share of the screen.
TEST_F(MainFormTest, ChildWindowsAreNamedApartAndTheWindowFitsTheScreen) {
  TMainForm& form = WiredForm();
  form.show();
  CorpusFiles = {"a.txt"};
  WordCount = 10;
  for (const char16_t* title : {u"lord", u"lord", u"N-Grams", u"N-Grams"})
    ShowCollocList(TCollocationList::CreateScore(2, scLog_Likehood), title, esWordPhrase, eoPhrase,
                   false, form.MdiArea());
  QApplication::processEvents();
  std::vector<QString> titles;
  for (QMdiSubWindow* sub : form.MdiArea()->subWindowList(QMdiArea::CreationOrder))
    titles.push_back(sub->windowTitle());
  EXPECT_EQ(titles, (std::vector<QString>{"lord", "lord (2)", "N-Grams", "N-Grams (2)"}));
  emit form.Menu("FM_Window")->aboutToShow();
  QStringList items;
  for (QAction* a : form.Menu("FM_Window")->actions())
    if (a->isCheckable()) items << a->text();
  EXPECT_EQ(items, (QStringList{"&1 lord", "&2 lord (2)", "&3 N-Grams", "&4 N-Grams (2)"}));
  CorpusFiles.clear();
  WordCount = 0;

  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(form.width(), available.width());
  EXPECT_LE(form.height(), available.height());
  EXPECT_GE(form.width(), available.width() * 4 / 5);
  EXPECT_GE(form.height(), available.height() * 4 / 5);
}

TEST_F(MainFormTest, MenusReadTheProgramsListWindow) {
  TMainForm& form = WiredForm();
  form.show();
  CorpusFiles = {"a.txt"};
  WordCount = 10;
  ShowCollocList(TCollocationList::CreateScore(2, scLog_Likehood), u"pairs", esWordTag, eoPhrase,
                 false, form.MdiArea());
  form.UpdateMenus();
  EXPECT_TRUE(Item("FMD_LogLikehood")->isVisible() && Item("FMD_LogLikehood")->isChecked());
  EXPECT_TRUE(Item("FMS_POSTag")->isEnabled());
  EXPECT_TRUE(Item("FME_Save")->isEnabled());
  ShowCollocList(TCollocationList::CreateScore(3, scMutualInformation), u"full", esWordPhrase,
                 eoPhrase, true, form.MdiArea());
  form.UpdateMenus();
  EXPECT_TRUE(Item("FMF_Save")->isEnabled());
  EXPECT_FALSE(Item("FMD_MutualInformation")->isVisible());
  EXPECT_FALSE(Item("FMS_POSTag")->isEnabled());
  CorpusFiles.clear();
  WordCount = 0;
}

TEST_F(MainFormTest, StatusBarCountsTheRowsOrLinesOfTheActiveResultWindow) {
  TMainForm& form = WiredForm();
  form.show();
  auto* count = form.findChild<QLabel*>(QStringLiteral("RowCountWindow"));
  ASSERT_NE(count, nullptr);
  EXPECT_FALSE(count->isVisible());
  auto list = TCollocationList::CreateScore(1, scNone);
  for (int32_t w = 0; w < 1234; ++w) list->AddItem(&w, nullptr, 1, 0);
  ShowCollocList(std::move(list), u"rows", esWordPhrase, eoPhrase, false, form.MdiArea());
  QMdiSubWindow* rows = form.MdiArea()->activeSubWindow();
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(count->isVisible());
  EXPECT_EQ(count->text(), QLocale().toString(1234) + QStringLiteral(" rows"));
  // A concordance counts its lines once it has found them (none here).
  TfrmConcordance::CreateWithList(form.MdiArea(), std::make_unique<TCollocationList>(2));
  QApplication::processEvents();
  EXPECT_EQ(count->text(), QStringLiteral("0 lines"));
  form.MdiArea()->setActiveSubWindow(rows);
  EXPECT_EQ(count->text(), QLocale().toString(1234) + QStringLiteral(" rows"));
  form.MdiArea()->closeAllSubWindows();
  QApplication::processEvents();
  EXPECT_FALSE(count->isVisible());
}

// A list made for T-score or log-likelihood holds sequences of more than two
// words, which only mutual information can score: it has no score column, and
// the status bar says why until the user chooses a score.
TEST_F(MainFormTest, StatusBarSaysWhyAScoreAskedForIsNotShown) {
  TMainForm& form = WiredForm();
  InstallAnalysisCommands(form);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  auto* status = form.findChild<QLabel*>(QStringLiteral("RowCountWindow"));
  ASSERT_NE(status, nullptr);
  corpus_.LoadCorpusFiles(
      {Corpus("a.txt", u"w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w0 w1 w2 w3 w4 w5")}, false);
  ASSERT_GE(CorpusIndex->Count(), 12);
  auto rows = [](int ASpan, TCollocScore AAsked) {
    auto list = std::make_unique<TCollocationList>(ASpan);
    for (int32_t w = 0; w < 12; ++w) {
      const std::vector<int32_t> words(static_cast<size_t>(ASpan), w);
      list->Add(words.data(), nullptr, 0, nullptr);
    }
    list->FreeHashTable();
    Config->Last_Method_Selected = AAsked;
    list->CalcScore(AAsked);
    return list;
  };
  struct Case {
    const char* Name;
    int Span;
    TCollocScore Asked;
    QString Status;
  } cases[] = {
      {"log-likelihood of 3 words", 3, scLog_Likehood,
       "12 rows; no Log Likehood: it scores word pairs (span 2) only"},
      {"t-score of 4 words", 4, scT_Score,
       "12 rows; no T-Score: it scores word pairs (span 2) only"},
      {"mutual information of 3 words", 3, scMutualInformation, "12 rows"},
      {"no score asked", 3, scNone, "12 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TcollocListForm* list = ShowCollocList(rows(c.Span, c.Asked), u"rows", esWordPhrase, eoPhrase,
                                           false, form.MdiArea());
    EXPECT_EQ(list->ScoreCol() >= 0, c.Asked == scMutualInformation);
    EXPECT_EQ(status->text().toStdString(), c.Status.toStdString());
  }

  // Display > Mutual Information (Alt+D, Down, Return) on the first list:
  // it is scored now, and the status bar has nothing to explain.
  form.MdiArea()->setActiveSubWindow(form.MdiArea()->subWindowList(QMdiArea::CreationOrder)[0]);
  form.UpdateMenus();
  QTest::keyClick(form.windowHandle(), Qt::Key_D, Qt::AltModifier);
  QTest::keyClick(form.windowHandle(), Qt::Key_Down);
  QTest::keyClick(form.windowHandle(), Qt::Key_Return);
  auto* first = qobject_cast<TcollocListForm*>(form.MdiArea()->activeSubWindow()->widget());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ScoreType(), scMutualInformation);
  EXPECT_EQ(status->text().toStdString(), "12 rows");
  form.MdiArea()->closeAllSubWindows();
  AnalysisHooks = {};
  OpenConcordance = nullptr;
}

TEST_F(MainFormTest, SortMenusHoldEveryOtherKey) {
  Form();
  const QString subs[] = {"FMS_Freq",     "FMS_Score",           "FMS_Alpha",
                          "FMS_Position", "FMS_ReversePosition", "FMS_POSTag"};
  const int counts[] = {6, 6, 6, 5, 5, 6};  // "No Second Sort" and the other keys
  for (int i = 0; i < 6; ++i) {
    int items = 0;
    for (QAction* action : form_->Menu(subs[i])->actions())
      if (!action->isSeparator()) ++items;
    EXPECT_EQ(items, counts[i]) << subs[i].toStdString();
  }
  for (const char* name : {"FMS_Freq_None", "FMS_Freq_Score", "FMS_Score_Alpha", "FMS_Pos_POSTag",
                           "FMS_RevPos_Freq", "FMS_POSTag_RevPos", "FMS_POSTah_Freq"})
    EXPECT_NE(form_->Action(name), nullptr) << name;
  EXPECT_EQ(form_->Action("FMS_Pos_RevPos"), nullptr);
  EXPECT_EQ(form_->Action("FMS_POSTag_Freq"), nullptr);
}

TEST_F(MainFormTest, CommandsWithoutTheirUnitStayDisabled) {
  TMainForm& form = Form();
  form.FormActivate();
  CorpusFiles = {"a.txt"};
  form.UpdateMenus();
  for (const char* name : {"FMF_Open", "FMF_View", "FME_WordPhrase", "FMF_Ngram", "FMI_About"})
    EXPECT_FALSE(Item(name)->isEnabled()) << name;
  EXPECT_TRUE(Item("FMF_Close")->isEnabled());
  form.SetCorpusOperations(nullptr);
  form.UpdateMenus();
  EXPECT_FALSE(Item("FMF_Close")->isEnabled());
  EXPECT_FALSE(Item("FMF_LoadWorkspace")->isEnabled());
  int runs = 0;
  form.Wire("FME_WordPhrase", [&] { ++runs; });
  form.UpdateMenus();
  ASSERT_TRUE(Item("FME_WordPhrase")->isEnabled());
  Item("FME_WordPhrase")->trigger();
  EXPECT_EQ(runs, 1);
  form.SetCorpusOperations(&corpus_);
  CorpusFiles.clear();
}

// ---- Messages and status ----

TEST_F(MainFormTest, MessagesReachTheCorpusManagement) {
  TMainForm& form = Form();
  corpus_.RealFiles = false;
  form.SendMessage(WM_REBUILDINDEX);
  form.SendMessage(WM_UNLOADCORPUS);
  form.SendMessage(WM_VALIDATEWORDCOUNT);
  form.SendMessage(WM_USER + 5);
  EXPECT_EQ(corpus_.Rebuilds, 1);
  EXPECT_EQ(corpus_.Unloads, 1);
  EXPECT_EQ(corpus_.Validations, 1);

  // Counts known: words and types; unknown: size and files after a recount.
  WordCount = 1234;
  TypeCount = 1;
  form.SendMessage(WM_DISPLAYCORPUSINFO);
  EXPECT_EQ(corpus_.Validations, 1);
  EXPECT_EQ(form.CorpusInfoText().toStdU16String(),
            FormatCount(1234, u"word") + u", " + FormatCount(1, u"type"));
  WordCount = TypeCount = 0;
  form.SendMessage(WM_DISPLAYCORPUSINFO);
  EXPECT_EQ(corpus_.Validations, 2);
  EXPECT_EQ(form.CorpusInfoText().toStdU16String(),
            FormatByteSize(0, true) + u", " + FormatCount(0, u"file"));
}

TEST_F(MainFormTest, HintShowsTheHighlightedItemOrTheFileCount) {
  TMainForm& form = Form();
  struct Case {
    std::vector<std::string> files;
    const char* expected;
  };
  const Case cases[] = {{{}, " No files loaded"},
                        {{"a"}, " 1 file in current corpus"},
                        {{"a", "b"}, " 2 files in current corpus"}};
  for (const Case& c : cases) {
    CorpusFiles = c.files;
    form.AppHint();
    EXPECT_EQ(form.HintText(), c.expected);
  }
  QStatusTipEvent tip(QStringLiteral("Quit Tessary"));
  QApplication::sendEvent(&form, &tip);
  EXPECT_EQ(form.HintText(), " Quit Tessary");
  QStatusTipEvent gone{QString()};
  QApplication::sendEvent(&form, &gone);
  EXPECT_EQ(form.HintText(), " 2 files in current corpus");
  CorpusFiles.clear();
}

TEST_F(MainFormTest, ErrorsEscapingACommandAreShown) {
  TMainForm& form = Form();
  form.FormActivate();
  form.Wire("FMO_Count", [] { throw EError("Invalid count."); });
  ui_.Expect(u"Invalid count.");
  form.Action("FMO_Count")->trigger();
  form.Wire("FMO_Count", [] { throw std::bad_alloc(); });
  form.Action("FMO_Count")->trigger();
  form.Wire("FMO_Count", [] { throw 42; });
  form.Action("FMO_Count")->trigger();
  ASSERT_EQ(ui_.Messages.size(), 2u);
  EXPECT_EQ(ui_.Messages[0].substr(0, 19), u"Not enough memory t");
  EXPECT_EQ(ui_.Messages[1].substr(0, 31), u"Internal error has occurred. Pl");
  // The program goes on: the reserve is back for the next report.
  ui_.Expect(u"Invalid count.");
  form.AppException(std::make_exception_ptr(EError("Invalid count.")));
}

TEST_F(MainFormTest, CloseChildrenByTagClosesOnlyThatTag) {
  TMainForm& form = Form();
  form.show();
  std::vector<QPointer<QMdiSubWindow>> subs;
  for (int tag : {1, 0, 1, 2}) {
    auto* child = new QWidget;
    child->setProperty("Tag", tag);
    subs.push_back(form.MdiArea()->addSubWindow(child));
    subs.back()->show();
  }
  CloseChildrenByTag(1);
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(subs[0].isNull());
  EXPECT_FALSE(subs[1].isNull());
  EXPECT_TRUE(subs[2].isNull());
  EXPECT_FALSE(subs[3].isNull());
}

TEST_F(MainFormTest, ActiveChildMenusGoIntoTheirPlace) {
  TMainForm& form = Form();
  form.show();
  auto addChild = [&](const char* menuName, int group) {
    auto* child = new QWidget;
    auto* menu = new QMenu(QString::fromLatin1(menuName), child);
    menu->setProperty("MenuGroup", group);
    QMdiSubWindow* sub = form.MdiArea()->addSubWindow(child);
    sub->show();
    return std::pair{sub, menu};
  };
  auto topMenus = [&] {
    QStringList titles;
    for (QAction* action : form.menuBar()->actions())
      if (action->menu()) titles << action->text().remove('&');
    return titles.join(',');
  };
  auto [text, textMenu] = addChild("Text", 1);
  auto [concordance, concordanceMenu] = addChild("Concordance", 5);
  form.MdiArea()->setActiveSubWindow(text);
  EXPECT_EQ(topMenus(), "File,Text,Extract,Full Extract,Display,Sort,Options,Window,Info");
  form.MdiArea()->setActiveSubWindow(concordance);
  EXPECT_EQ(topMenus(), "File,Extract,Full Extract,Display,Sort,Concordance,Options,Window,Info");
  // The Window menu lists the children.
  CorpusFiles.clear();
  form.UpdateMenus();
  QMenu* window = form.Menu("FM_Window");
  emit window->aboutToShow();
  int listed = 0;
  for (QAction* action : window->actions())
    if (action->isCheckable()) listed += 1 + (action->isChecked() ? 10 : 0);
  EXPECT_EQ(listed, 12);  // two children, the active one checked
  concordance->close();
  QApplication::processEvents();
  EXPECT_EQ(topMenus().count("Concordance"), 0);
}

// ---- Closing ----

TEST_F(MainFormTest, ClosingAsksAndExitDoesNot) {
  TMainForm& form = Form();
  form.FormActivate();
  form.show();
  corpus_.RealFiles = false;

  ui_.Expect(u"Do you really want to quit?", mrNo);
  EXPECT_FALSE(form.close());
  EXPECT_EQ(corpus_.Unloads, 0);
  EXPECT_FALSE(test::FileExists(WindowsDir + kSettingsFileName));

  // Busy: refused without a question.
  BusyLoading = true;
  EXPECT_FALSE(form.close());
  form.Exit();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(ui_.Beeps, 2);
  BusyLoading = false;

  ui_.Expect(u"Do you really want to quit?", mrYes);
  EXPECT_TRUE(form.close());
  EXPECT_EQ(corpus_.Unloads, 1);
  EXPECT_TRUE(test::FileExists(WindowsDir + kSettingsFileName));
  EXPECT_EQ(CorpusStopList, nullptr);

  // Exit asks nothing (an unexpected question fails the test).
  TMainForm& second = Form();
  second.show();
  second.Exit();
  EXPECT_FALSE(second.isVisible());
  EXPECT_EQ(corpus_.Unloads, 2);
}

TEST_F(MainFormTest, ClosingSavesAnOpenWorkspaceWhenAsked) {
  TMainForm& form = Form();
  form.FormActivate();
  const std::string workspace = dir_.File("w.tws");
  WorkspaceFile = workspace;
  CorpusFiles = {"/corpus/a.txt"};
  corpus_.RealFiles = false;
  SaveOnExit = false;
  form.Exit();
  EXPECT_FALSE(test::FileExists(workspace));
  TMainForm& second = Form();
  WorkspaceFile = workspace;
  CorpusFiles = {"/corpus/a.txt"};
  SaveOnExit = true;
  second.Exit();
  std::vector<std::u16string> flags;
  EXPECT_EQ(ReadWorkspaceCorpus(workspace, flags), std::vector<std::string>{"/corpus/a.txt"});
  WorkspaceFile.clear();
}

// ---- First activation ----

TEST_F(MainFormTest, FirstActivationOpensAWorkspaceOrLoadsFiles) {
  corpus_.RealFiles = false;
  const std::string workspace = dir_.File("novels.tws");
  const std::string listed = Corpus("a.txt", u"in the workspace");
  ASSERT_TRUE(SaveWorkspaceSettings(workspace));
  WriteWorkspaceCorpus(workspace, {listed}, {});
  const std::string upper = dir_.File("Upper.TWS");
  test::WriteBytes(upper, test::ReadBytes(workspace));
  const std::string text = Corpus("b.txt", u"one two");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool fromWorkspace;
    std::vector<std::string> loaded;
    const char* caption;
  };
  const Case cases[] = {
      {"workspace and files", {workspace, text}, true, {listed}, "Tessary - Novels"},
      {"upper-case extension", {upper}, true, {listed}, "Tessary - Upper"},
      {"file first", {text, workspace}, false, {}, "Tessary"},
      {"nothing", {}, false, {}, "Tessary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartUp();
    corpus_.Loads.clear();
    TMainForm& form = Form(c.args);
    EXPECT_FALSE(form.FirstActivationDone());
    form.FormActivate();
    EXPECT_TRUE(form.FirstActivationDone());
    form.FormActivate();  // later activations load nothing
    EXPECT_EQ(form.windowTitle(), c.caption);
    if (c.args.empty()) {
      EXPECT_TRUE(corpus_.Loads.empty());
      EXPECT_EQ(form.HintText(), " No files loaded");
      continue;
    }
    ASSERT_EQ(corpus_.Loads.size(), 1u);
    EXPECT_EQ(corpus_.Loads[0].FromWorkspace, c.fromWorkspace);
    if (c.fromWorkspace) {
      EXPECT_EQ(corpus_.Loads[0].Files, c.loaded);
      EXPECT_EQ(WorkspaceFile, c.args[0]);
    } else {
      // Both as corpus files.
      EXPECT_EQ(corpus_.Loads[0].Files, c.args);
      EXPECT_TRUE(WorkspaceFile.empty());
    }
  }
}

TEST_F(MainFormTest, FirstActivationReadsSaveOnExitFromTheSettingsFile) {
  SaveOnExit = true;
  WriteSaveOnExit();
  StartUp();
  EXPECT_FALSE(SaveOnExit);
  TMainForm& form = Form();
  form.FormActivate();
  EXPECT_TRUE(SaveOnExit);
  form.UpdateMenus();
  EXPECT_TRUE(Item("FMC_SaveOnExit")->isChecked());
  Item("FMC_SaveOnExit")->trigger();
  EXPECT_FALSE(SaveOnExit);
  EXPECT_FALSE(Item("FMC_SaveOnExit")->isChecked());
  SaveOnExit = true;
  ReadSaveOnExit();
  EXPECT_FALSE(SaveOnExit);
}

// ---- Workspaces ----

TEST_F(MainFormTest, WorkspaceRoundTripKeepsCorpusSettingsAndIndex) {
  TMainForm& form = Form();
  form.FormActivate();
  const std::vector<std::string> files = {Corpus("a.txt", u"the cat sat on the mat"),
                                          Corpus("b.txt", u"a dog and the cat")};
  corpus_.LoadCorpusFiles(files, false);
  const int32_t words = WordCount;
  ASSERT_GT(words, 0);
  const std::string tempSeq = SeqIndexFile, tempPage = PageIndexFile;
  Config->Min_Word_Freq = 7;

  const std::string workspace = dir_.File("work/novels.tws");
  ASSERT_TRUE(MakeFolders(dir_.File("work")));
  form.ChooseFile = [&](const TFileChoice& c) {
    EXPECT_TRUE(c.Save);
    EXPECT_EQ(c.Title, "Save Workspace As");
    return QString::fromStdString(workspace);
  };
  form.Action("FMF_SaveWorkspaceAs")->trigger();
  EXPECT_EQ(WorkspaceFile, workspace);
  EXPECT_EQ(WorkspaceDir, dir_.File("work/novels/"));
  EXPECT_EQ(WorkspacePath, dir_.File("work/"));
  // The temporary index moved into the folder and is no longer temporary.
  EXPECT_TRUE(test::FileExists(dir_.File("work/novels/SEQ_IDX.tmp")));
  EXPECT_TRUE(test::FileExists(dir_.File("work/novels/PAGE_IDX.tmp")));
  EXPECT_FALSE(test::FileExists(tempSeq));
  EXPECT_FALSE(test::FileExists(tempPage));
  EXPECT_EQ(form.windowTitle(), "Tessary - Novels");  // the workspace Save now writes

  // Another session: defaults, no corpus, then the workspace.
  form.UnloadCorpus();
  EXPECT_TRUE(test::FileExists(dir_.File("work/novels/SEQ_IDX.tmp")));
  StartUp();
  ASSERT_NE(Config->Min_Word_Freq, 7);
  TMainForm& again = Form();
  again.FormActivate();
  again.ChooseFile = [&](const TFileChoice& c) {
    EXPECT_FALSE(c.Save);
    EXPECT_EQ(c.Title, "Select Workspace to Open");
    return QString::fromStdString(workspace);
  };
  corpus_.Loads.clear();
  again.Action("FMF_LoadWorkspace")->trigger();
  EXPECT_EQ(Config->Min_Word_Freq, 7);
  EXPECT_EQ(CorpusFiles, files);
  ASSERT_EQ(corpus_.Loads.size(), 1u);
  EXPECT_TRUE(corpus_.Loads[0].FromWorkspace);
  EXPECT_TRUE(corpus_.OpenedSavedIndex);
  EXPECT_EQ(WordCount, words);
  EXPECT_EQ(again.windowTitle(), "Tessary - Novels");
  EXPECT_EQ(again.HintText(), " 2 files in current corpus");

  // Save As from one workspace to another: both keep an index.
  const std::string copy = dir_.File("work/x.tws");
  again.ChooseFile = [&](const TFileChoice&) { return QString::fromStdString(copy); };
  again.Action("FMF_SaveWorkspaceAs")->trigger();
  EXPECT_EQ(WorkspaceFile, copy);
  for (const char* f : {"work/novels/SEQ_IDX.tmp", "work/novels/PAGE_IDX.tmp", "work/x/SEQ_IDX.tmp",
                        "work/x/PAGE_IDX.tmp"})
    EXPECT_TRUE(test::FileExists(dir_.File(f))) << f;
  std::vector<std::u16string> flags;
  EXPECT_EQ(ReadWorkspaceCorpus(copy, flags), files);

  // Busy: the index stays where it is and the corpus stays loaded.
  BusyIndexing = true;
  again.SaveWorkspaceAs(dir_.File("work/busy.tws"), true);
  EXPECT_FALSE(again.OpenWorkspace(workspace));
  BusyIndexing = false;
  EXPECT_FALSE(test::FileExists(dir_.File("work/busy.tws")));
  EXPECT_EQ(WorkspaceFile, copy);
  EXPECT_EQ(CorpusFiles, files);

  // Opening another workspace keeps the open one's index files.
  ASSERT_TRUE(again.OpenWorkspace(workspace));
  EXPECT_TRUE(test::FileExists(dir_.File("work/x/SEQ_IDX.tmp")));
  EXPECT_TRUE(corpus_.OpenedSavedIndex);
}

TEST_F(MainFormTest, WorkspaceRoundTripWithTheProgramsCorpusManagement) {
  TMainForm& form = Form();
  InstallCorpusCommands(form);
  form.FormActivate();
  // The second file is UTF-8: it is read through a converted copy, and the
  // workspace names the file itself.
  const std::string utf8 = dir_.File("b.txt");
  test::WriteBytes(utf8, "a dog and the cat");
  const std::vector<std::string> files = {Corpus("a.txt", u"the cat sat on the mat"), utf8};
  form.CorpusOperations()->LoadCorpusFiles(files, false);
  ASSERT_EQ(CorpusFiles.size(), 2u);
  EXPECT_NE(CorpusFiles[1], utf8);
  const int32_t words = WordCount;
  ASSERT_GT(words, 0);
  const std::string workspace = dir_.File("novels.tws");
  form.ChooseFile = [&](const TFileChoice&) { return QString::fromStdString(workspace); };
  form.Action("FMF_SaveWorkspaceAs")->trigger();
  EXPECT_EQ(SeqIndexFile, dir_.File("novels/SEQ_IDX.tmp"));
  std::vector<std::u16string> flags;
  EXPECT_EQ(ReadWorkspaceCorpus(workspace, flags), files);

  form.UnloadCorpus();
  EXPECT_TRUE(CorpusFiles.empty());
  EXPECT_TRUE(test::FileExists(dir_.File("novels/SEQ_IDX.tmp")));
  Config->Min_Word_Freq = 9;
  const size_t windowsBefore = ui_.Progress.size();
  ASSERT_TRUE(form.OpenWorkspace(workspace));
  EXPECT_NE(Config->Min_Word_Freq, 9);
  ASSERT_EQ(CorpusFiles.size(), 2u);
  EXPECT_EQ(CorpusFiles[0], files[0]);
  EXPECT_EQ(CorpusSourceName(CorpusFiles[1]), utf8);
  EXPECT_EQ(WordCount, words);
  EXPECT_EQ(SeqIndexFile, dir_.File("novels/SEQ_IDX.tmp"));
  // The saved index was opened, not built again.
  for (size_t i = windowsBefore; i < ui_.Progress.size(); ++i)
    EXPECT_NE(ui_.Progress[i].Caption, u"Building index");
  form.UnloadCorpus();
  CorpusHooks = {};
}

// A workspace on a read-only disk opens to read, with its saved index, and
// says it cannot be saved there; a save says why, once. It is locked against
// a second Tessary all the same.
TEST_F(MainFormTest, AWorkspaceOnAReadOnlyDiskOpensToReadAndSaysItCannotBeSaved) {
  TMainForm& form = Form();
  InstallCorpusCommands(form);
  form.FormActivate();
  form.CorpusOperations()->LoadCorpusFiles({Corpus("a.txt", u"the cat sat on the mat")}, false);
  const int32_t words = WordCount;
  ASSERT_GT(words, 0);
  ASSERT_TRUE(MakeFolders(dir_.File("disk")));
  form.ChooseFile = [&](const TFileChoice&) {
    return QString::fromStdString(dir_.File("disk/novels.tws"));
  };
  form.Action("FMF_SaveWorkspaceAs")->trigger();
  ASSERT_EQ(WorkspaceFile, dir_.File("disk/novels.tws"));
  form.UnloadCorpus();
  OpenWorkspaceLock().Unlock();
  WorkspaceFile.clear();

  const test::ReadOnlyView view(dir_.File("disk"), dir_.File("read-only"));
  if (!view.Made()) GTEST_SKIP() << "no read-only mount can be made here";
  const std::string workspace = dir_.File("read-only/novels.tws");
  const size_t windowsBefore = ui_.Progress.size();
  ui_.Expect(platform::Utf8ToUtf16(workspace) +
             u" is open to read only: it cannot be saved there (Read-only file system).");
  ASSERT_TRUE(form.OpenWorkspace(workspace));
  EXPECT_EQ(WordCount, words);
  EXPECT_TRUE(TextIndexReadOnly());
  for (size_t i = windowsBefore; i < ui_.Progress.size(); ++i)
    EXPECT_NE(ui_.Progress[i].Caption, u"Building index");
  TWorkspaceLock second;
  EXPECT_EQ(second.Lock(workspace), TWorkspaceLock::wlOpenElsewhere);

  ui_.Expect(u"Could not write to configuration file " + platform::Utf8ToUtf16(workspace) +
             u"!\r\nA new file cannot be made in its folder: Read-only file system.");
  form.UpdateMenus();
  form.Action("FMF_SaveWorkspace")->trigger();
  form.UnloadCorpus();
  OpenWorkspaceLock().Unlock();
  WorkspaceFile.clear();
  CorpusHooks = {};
}

// After Save Workspace As the caption names the new workspace, which is the
// one the next Save Workspace writes.
TEST_F(MainFormTest, CaptionFollowsTheWorkspaceSavedAs) {
  TMainForm& form = Form();
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  corpus_.LoadCorpusFiles({Corpus("a.txt", u"the cat sat on the mat")}, false);
  const std::string study = dir_.File("study.tws"), study2 = dir_.File("study2.tws");
  std::string chosen = study;
  form.ChooseFile = [&](const TFileChoice&) { return QString::fromStdString(chosen); };
  // File > Save Workspace As (Alt+F, A), as the user types it.
  auto saveAs = [&] {
    form.UpdateMenus();
    QTest::keyClick(form.windowHandle(), Qt::Key_F, Qt::AltModifier);
    QTest::keyClick(form.windowHandle(), Qt::Key_A);
  };
  saveAs();
  ASSERT_EQ(WorkspaceFile, study);
  EXPECT_EQ(form.windowTitle().toStdString(), "Tessary - Study");

  chosen = study2;
  saveAs();
  ASSERT_EQ(WorkspaceFile, study2);
  EXPECT_EQ(form.windowTitle().toStdString(), "Tessary - Study2");

  // File > Save Workspace (Alt+F, S) writes study2, not study.
  corpus_.LoadCorpusFiles({Corpus("b.txt", u"a dog")}, false);
  form.UpdateMenus();
  QTest::keyClick(form.windowHandle(), Qt::Key_F, Qt::AltModifier);
  QTest::keyClick(form.windowHandle(), Qt::Key_S);
  std::vector<std::u16string> flags;
  EXPECT_EQ(ReadWorkspaceCorpus(study2, flags).size(), 2u);
  EXPECT_EQ(ReadWorkspaceCorpus(study, flags).size(), 1u);
  EXPECT_EQ(form.windowTitle().toStdString(), "Tessary - Study2");
}

TEST_F(MainFormTest, SavingUnderTheOpenNameTouchesNoIndex) {
  TMainForm& form = Form();
  form.FormActivate();
  corpus_.RealFiles = false;
  const std::string workspace = dir_.File("w.tws");
  WorkspaceFile = workspace;
  form.SetWorkspaceDir(false);
  CorpusFiles = {"/corpus/a.txt", "/corpus/b.txt"};
  CorpusFileFlags = {u"1"};
  form.ChooseFile = [&](const TFileChoice&) { return QString::fromStdString(workspace); };
  form.Action("FMF_SaveWorkspaceAs")->trigger();
  EXPECT_FALSE(test::FileExists(dir_.File("w")));  // no folder made
  std::vector<std::u16string> flags;
  EXPECT_EQ(ReadWorkspaceCorpus(workspace, flags), CorpusFiles);
  EXPECT_EQ(flags, std::vector<std::u16string>{u"1"});

  // A shorter list leaves none of the longer one behind.
  CorpusFiles = {"/corpus/c.txt"};
  CorpusFileFlags.clear();
  form.SaveWorkspaceCommand();
  EXPECT_EQ(ReadWorkspaceCorpus(workspace, flags), CorpusFiles);
  EXPECT_TRUE(flags.empty());
  CorpusFiles.clear();
  WorkspaceFile.clear();
}

TEST_F(MainFormTest, UnreadableWorkspaceKeepsTheCorpus) {
  TMainForm& form = Form();
  form.FormActivate();
  corpus_.RealFiles = false;
  CorpusFiles = {"/corpus/a.txt"};
  const std::string missing = dir_.File("missing.tws");
  ui_.Expect(u"Could not read from configuration file " + platform::Utf8ToUtf16(missing) +
             u"!\r\nThe file does not exist.");
  EXPECT_FALSE(form.OpenWorkspace(missing));
  EXPECT_EQ(corpus_.Unloads, 0);
  EXPECT_EQ(CorpusFiles.size(), 1u);
  EXPECT_TRUE(WorkspaceFile.empty());
  EXPECT_EQ(form.windowTitle(), "Tessary");
  CorpusFiles.clear();
}

// A file that does not read as a workspace (a text chosen by mistake, a
// settings file, a pipe, a folder) is refused with a message and nothing
// changes: corpus, caption, no folder beside it, the file itself untouched.
TEST_F(MainFormTest, FileThatIsNotAWorkspaceIsNeverOpenedAsOne) {
  TMainForm& form = Form();
  form.FormActivate();
  corpus_.RealFiles = false;
  const std::string workspace = dir_.File("real.tws");
  ASSERT_TRUE(SaveWorkspaceSettings(workspace));
  WriteWorkspaceCorpus(workspace, {"/corpus/w.txt"}, {});
  const std::string settings = dir_.File("settings.tws");
  ASSERT_TRUE(SaveSettingsTo(settings));  // settings, but no corpus list
  const std::string text = dir_.File("notes.txt");
  test::WriteBytes(text, "Dear diary,\r\ntoday I chose the wrong file.\r\n");
  const std::string textTws = dir_.File("letter.tws");
  test::WriteBytes(textTws, "[GeneralConfiguration]\nnot the rest\n");
  const std::string pipe = dir_.File("pipe.tws");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string folder = dir_.File("folder.tws");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

  for (const std::string& file : {text, textTws, settings, pipe, folder, workspace}) {
    SCOPED_TRACE(file);
    const bool isWorkspace = file == workspace;
    const std::string bytes = file == pipe || file == folder ? "" : test::ReadBytes(file);
    CorpusFiles = {"/corpus/loaded.txt"};
    WorkspaceFile.clear();
    form.setWindowTitle("Tessary");
    corpus_.Unloads = 0;
    form.ChooseFile = [&](const TFileChoice&) { return QString::fromStdString(file); };
    if (!isWorkspace) ui_.Expect(platform::Utf8ToUtf16(file) + u" is not a Tessary workspace.");
    form.Action("FMF_LoadWorkspace")->trigger();
    EXPECT_EQ(WorkspaceFile, isWorkspace ? file : "");
    EXPECT_EQ(corpus_.Unloads, isWorkspace ? 1 : 0);
    if (isWorkspace) {
      ASSERT_FALSE(corpus_.Loads.empty());
      EXPECT_EQ(corpus_.Loads.back().Files, std::vector<std::string>{"/corpus/w.txt"});
    } else {
      EXPECT_EQ(CorpusFiles, std::vector<std::string>{"/corpus/loaded.txt"});
    }
    EXPECT_EQ(form.windowTitle(), isWorkspace ? "Tessary - Real" : "Tessary");
    EXPECT_EQ(std::filesystem::exists(WorkspaceFolderOf(file)), isWorkspace);
    if (file != pipe && file != folder) {
      EXPECT_EQ(test::ReadBytes(file), bytes);
    }
    if (!isWorkspace) {
      // The next save has no workspace to write into.
      form.UpdateMenus();
      EXPECT_FALSE(Item("FMF_SaveWorkspace")->isEnabled());
    }
  }

  // Named on the command line: refused the same way; the arguments are then
  // loaded as corpus files, as for any settings that cannot be read.
  CorpusFiles.clear();
  WorkspaceFile.clear();
  StartUp();
  corpus_.Loads.clear();
  ui_.Expect(platform::Utf8ToUtf16(textTws) + u" is not a Tessary workspace.");
  TMainForm& started = Form({textTws});
  started.FormActivate();
  EXPECT_TRUE(WorkspaceFile.empty());
  EXPECT_EQ(started.windowTitle(), "Tessary");
  EXPECT_FALSE(std::filesystem::exists(WorkspaceFolderOf(textTws)));
  ASSERT_EQ(corpus_.Loads.size(), 1u);
  EXPECT_FALSE(corpus_.Loads[0].FromWorkspace);
  EXPECT_EQ(test::ReadBytes(textTws), "[GeneralConfiguration]\nnot the rest\n");
  CorpusFiles.clear();
}

// Save Workspace As onto an existing file that is not a workspace asks first;
// onto a workspace it asks nothing beyond the file dialog's own question.
TEST_F(MainFormTest, SaveAsAsksBeforeReplacingAFileThatIsNotAWorkspace) {
  TMainForm& form = Form();
  form.FormActivate();
  corpus_.RealFiles = false;
  const std::string old = dir_.File("old.tws");
  ASSERT_TRUE(SaveWorkspaceSettings(old));
  WriteWorkspaceCorpus(old, {"/corpus/old.txt"}, {});
  struct Case {
    const char* name;
    std::string file;
    std::optional<int> answer;  // none: no question
    bool saved;
  };
  const std::string text = "my novel, chapter one\n";
  const Case cases[] = {
      {"text kept", dir_.File("novel.txt"), mrCancel, false},
      {"text replaced", dir_.File("novel2.txt"), mrOk, true},
      {"workspace (control)", old, std::nullopt, true},
      {"new file (control)", dir_.File("new.tws"), std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file != old) test::WriteBytes(c.file, text);
    if (std::string(c.name) == "new file (control)") std::remove(c.file.c_str());
    WorkspaceFile.clear();
    CorpusFiles = {"/corpus/a.txt"};
    form.ChooseFile = [&](const TFileChoice&) { return QString::fromStdString(c.file); };
    if (c.answer)
      ui_.Expect(platform::Utf8ToUtf16(c.file) + u" is not a Tessary workspace.\r\nReplace it?",
                 *c.answer);
    form.Action("FMF_SaveWorkspaceAs")->trigger();
    EXPECT_EQ(WorkspaceFile, c.saved ? c.file : "");
    EXPECT_EQ(std::filesystem::exists(WorkspaceFolderOf(c.file)), c.saved);
    if (c.saved) {
      EXPECT_TRUE(ReadsAsWorkspace(c.file));
      std::vector<std::u16string> flags;
      EXPECT_EQ(ReadWorkspaceCorpus(c.file, flags), CorpusFiles);
    } else {
      EXPECT_EQ(test::ReadBytes(c.file), text);
    }
  }
  CorpusFiles.clear();
  WorkspaceFile.clear();
}

// A corpus file overwritten since the workspace was saved no longer fits the
// saved index: opening the workspace says which file changed and indexes
// anew, so that counts and text are those of the file as it is now. That
// holds too for a file copied over with its old size and time kept (cp -p,
// rsync -t, a restore from backup), which only its content tells.
TEST_F(MainFormTest, CorpusFileChangedSinceTheWorkspaceWasSavedRebuildsTheIndex) {
  TMainForm& form = Form();
  InstallCorpusCommands(form);
  form.FormActivate();
  const std::string workspace = dir_.File("novels.tws");
  const std::string a = Corpus("a.txt", u"the cat sat on the mat");
  const std::string b = dir_.File("b.txt");  // UTF-8: read through a copy
  enum How { Grown, SameSize, SameSizeAndTime };
  enum Written { Current, BeforeStamps, BeforeHashes };
  struct Case {
    const char* name;
    std::string changed;  // empty: nothing changed
    How how;
    Written written;
    const char16_t* newWord;  // a word only the new text has
    int32_t words;            // after opening
  };
  const Case cases[] = {
      {"nothing changed (control)", "", Grown, Current, nullptr, 11},
      {"UTF-16 file grown", a, Grown, Current, u"three", 8},
      {"UTF-16 file rewritten with the same size", a, SameSize, Current, u"dog", 11},
      {"UTF-16 file copied over keeping size and time", a, SameSizeAndTime, Current, u"dog", 11},
      {"converted file rewritten", b, Grown, Current, u"birds", 8},
      {"converted file copied over keeping size and time", b, SameSizeAndTime, Current, u"cow", 11},
      {"workspace without stamps", "", Grown, BeforeStamps, nullptr, 11},
      {"workspace without hashes", "", Grown, BeforeHashes, nullptr, 11},
      {"workspace without hashes, file rewritten", a, SameSize, BeforeHashes, u"dog", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteUtf16File(a, u"the cat sat on the mat");
    test::WriteBytes(b, "a dog and the cat");
    form.CorpusOperations()->LoadCorpusFiles({a, b}, false);
    ASSERT_EQ(CorpusFiles.size(), 2u);
    form.ChooseFile = [&](const TFileChoice&) { return QString::fromStdString(workspace); };
    WorkspaceFile.clear();
    std::remove(workspace.c_str());
    form.Action("FMF_SaveWorkspaceAs")->trigger();
    ASSERT_EQ(WorkspaceFile, workspace);
    std::vector<std::u16string> flags;
    std::vector<TFileStamp> stamps;
    ASSERT_EQ(ReadWorkspaceCorpus(workspace, flags, &stamps), (std::vector<std::string>{a, b}));
    EXPECT_EQ(stamps, (std::vector<TFileStamp>{FileStampWithHashOf(a), FileStampWithHashOf(b)}));
    EXPECT_TRUE(stamps[0].Hash && stamps[1].Hash);
    form.UnloadCorpus();
    if (c.written != Current) {
      platform::TIniFile ini(workspace);
      for (const std::u16string& key : ini.ReadSection(u"Corpus files")) {
        const bool stamp = key.rfind(u"File size", 0) == 0 || key.rfind(u"File time", 0) == 0;
        if (key.rfind(u"File hash", 0) == 0 || (stamp && c.written == BeforeStamps))
          ini.DeleteKey(u"Corpus files", key);
      }
      ini.UpdateFile();
    }

    if (!c.changed.empty()) {
      struct stat before;
      ASSERT_EQ(::stat(c.changed.c_str(), &before), 0);
      if (c.changed == a)
        test::WriteUtf16File(a, c.how == Grown ? u"one two three" : u"the dog ran to the hat");
      else
        test::WriteBytes(b, c.how == Grown ? "birds sing" : "a cow and the pig");
      // Written in place, with a time stamp that surely differs, or with the
      // old one put back.
      const struct timespec later[2] = {{0, UTIME_OMIT}, {4102444800, 0}};
      const struct timespec old[2] = {{0, UTIME_OMIT}, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, c.changed.c_str(), c.how == SameSizeAndTime ? old : later, 0),
                0);
      if (c.how == SameSizeAndTime) {
        ASSERT_TRUE(FileStampOf(c.changed).SameSizeAndTime(stamps[c.changed == a ? 0 : 1]));
      }
      ui_.Expect(platform::Utf8ToUtf16(c.changed) +
                 u"\r\nhas changed since the workspace was saved. The text index will be rebuilt.");
    }
    const size_t windowsBefore = ui_.Progress.size();
    ASSERT_TRUE(form.OpenWorkspace(workspace));
    ASSERT_EQ(CorpusFiles.size(), 2u);
    EXPECT_EQ(WordCount, c.words);
    EXPECT_EQ(SeqIndexFile, dir_.File("novels/SEQ_IDX.tmp"));
    bool built = false;
    for (size_t i = windowsBefore; i < ui_.Progress.size(); ++i)
      built = built || ui_.Progress[i].Caption == u"Building index";
    EXPECT_EQ(built, !c.changed.empty());
    // The tokens come from the file as it is now.
    if (c.newWord) {
      EXPECT_NE(CorpusIndex->FindToken(c.newWord, ttWord), nullptr);
    }
    form.UnloadCorpus();
  }
  CorpusHooks = {};
  WorkspaceFile.clear();
}

// A workspace open in another Tessary is neither opened nor saved over: the
// two would write one index and one workspace file. The other program's
// lock goes with it, however it ends.
TEST_F(MainFormTest, WorkspaceOpenInAnotherTessaryIsLeftAlone) {
  TMainForm& form = Form();
  form.FormActivate();
  corpus_.RealFiles = false;
  Config->Min_Word_Freq = 5;
  const std::string workspace = dir_.File("shared.tws");
  ASSERT_TRUE(SaveWorkspaceSettings(workspace));
  WriteWorkspaceCorpus(workspace, {"/corpus/shared.txt"}, {});
  ASSERT_TRUE(MakeFolders(WorkspaceFolderOf(workspace)));
  const std::string bytes = test::ReadBytes(workspace);
  Config->Min_Word_Freq = 3;

  // The other program: it locks the workspace, which it knows by a name of
  // its own (a hard link in another folder), and waits to be killed.
  const std::string otherName = dir_.File("elsewhere/shared.tws");
  ASSERT_TRUE(MakeFolders(dir_.File("elsewhere")));
  ASSERT_EQ(::link(workspace.c_str(), otherName.c_str()), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const int fd = ::open(otherName.c_str(), O_RDONLY | O_CLOEXEC);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = '0';
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, '1');

  const std::u16string openElsewhere =
      platform::Utf8ToUtf16(workspace) + u" is open in another Tessary.";
  CorpusFiles = {"/corpus/mine.txt"};
  ui_.Expect(openElsewhere);
  EXPECT_FALSE(form.OpenWorkspace(workspace));
  EXPECT_TRUE(WorkspaceFile.empty());
  EXPECT_EQ(CorpusFiles, std::vector<std::string>{"/corpus/mine.txt"});
  EXPECT_EQ(Config->Min_Word_Freq, 3);  // its settings not taken
  EXPECT_EQ(corpus_.Unloads, 0);
  EXPECT_EQ(form.windowTitle(), "Tessary");

  form.ChooseFile = [&](const TFileChoice&) { return QString::fromStdString(workspace); };
  ui_.Expect(openElsewhere);
  form.Action("FMF_SaveWorkspaceAs")->trigger();
  EXPECT_TRUE(WorkspaceFile.empty());
  EXPECT_EQ(test::ReadBytes(workspace), bytes);

  // Named on the command line: the settings file is read, and the workspace
  // is not loaded as a corpus file either.
  StartUp();
  corpus_.Loads.clear();
  ui_.Expect(openElsewhere);
  TMainForm& started = Form({workspace});
  started.FormActivate();
  EXPECT_TRUE(WorkspaceFile.empty());
  EXPECT_TRUE(corpus_.Loads.empty());

  // Killed, the other program holds nothing: the workspace opens, and from
  // now on this program holds it.
  ::kill(other, SIGKILL);
  ASSERT_EQ(::waitpid(other, nullptr, 0), other);
  CorpusFiles.clear();
  ASSERT_TRUE(started.OpenWorkspace(workspace));
  EXPECT_EQ(WorkspaceFile, workspace);
  EXPECT_EQ(Config->Min_Word_Freq, 5);
  TWorkspaceLock second;
  EXPECT_EQ(second.Lock(workspace), TWorkspaceLock::wlOpenElsewhere);
  EXPECT_EQ(second.Lock(otherName), TWorkspaceLock::wlOpenElsewhere);
  // Opening it again in this program keeps it, by either name.
  ASSERT_TRUE(started.OpenWorkspace(workspace));
  EXPECT_EQ(second.Lock(workspace), TWorkspaceLock::wlOpenElsewhere);
  ASSERT_TRUE(started.OpenWorkspace(otherName));
  EXPECT_EQ(second.Lock(workspace), TWorkspaceLock::wlOpenElsewhere);
  ASSERT_TRUE(started.OpenWorkspace(workspace));
  // Saved under another name, the first is free and the new one held.
  const std::string renamed = dir_.File("renamed.tws");
  started.ChooseFile = [&](const TFileChoice&) { return QString::fromStdString(renamed); };
  started.Action("FMF_SaveWorkspaceAs")->trigger();
  ASSERT_EQ(WorkspaceFile, renamed);
  EXPECT_EQ(second.Lock(workspace), TWorkspaceLock::wlLocked);
  TWorkspaceLock third;
  EXPECT_EQ(third.Lock(renamed), TWorkspaceLock::wlOpenElsewhere);
  OpenWorkspaceLock().Unlock();
  CorpusFiles.clear();
  WorkspaceFile.clear();
}

// A second workspace whose index folder is a link to the folder of a
// workspace open in another Tessary (cp w.tws x.tws; ln -s w x) would have
// both write one index: it is not used, and the message names the lock. In
// this one program the two share the folder and its lock.
TEST_F(MainFormTest, AWorkspaceWhoseIndexFolderAnotherTessaryHoldsIsLeftAlone) {
  TMainForm& form = Form();
  form.FormActivate();
  corpus_.RealFiles = false;
  Config->Min_Word_Freq = 5;
  const std::string first = dir_.File("w.tws"), second = dir_.File("x.tws");
  ASSERT_TRUE(SaveWorkspaceSettings(first));
  WriteWorkspaceCorpus(first, {"/corpus/shared.txt"}, {});
  ASSERT_TRUE(MakeFolders(dir_.File("w")));
  std::filesystem::copy_file(first, second);
  std::filesystem::create_directory_symlink(dir_.File("w"), dir_.File("x"));
  Config->Min_Word_Freq = 3;

  // The other program has w.tws open: it holds the folder w.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const int fd = ::open(dir_.File("w").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = '0';
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, '1');

  CorpusFiles = {"/corpus/mine.txt"};
  ui_.Expect(platform::Utf8ToUtf16(second) +
             u" is not used: it cannot be locked against a second Tessary.\r\nIts index folder " +
             platform::Utf8ToUtf16(dir_.File("x")) +
             u" is locked by another Tessary, which has a workspace open there.");
  EXPECT_FALSE(form.OpenWorkspace(second));
  EXPECT_TRUE(WorkspaceFile.empty());
  EXPECT_EQ(CorpusFiles, std::vector<std::string>{"/corpus/mine.txt"});
  EXPECT_EQ(Config->Min_Word_Freq, 3);
  EXPECT_EQ(corpus_.Unloads, 0);
  // Nor is one saved over it.
  form.ChooseFile = [&](const TFileChoice&) { return QString::fromStdString(second); };
  ui_.Expect(platform::Utf8ToUtf16(second) +
             u" is not used: it cannot be locked against a second Tessary.\r\nIts index folder " +
             platform::Utf8ToUtf16(dir_.File("x")) +
             u" is locked by another Tessary, which has a workspace open there.");
  form.Action("FMF_SaveWorkspaceAs")->trigger();
  EXPECT_TRUE(WorkspaceFile.empty());

  // Gone, the other program holds nothing. Here both workspaces open, one
  // after the other, sharing the folder's lock, which stays held by this
  // program throughout.
  ::kill(other, SIGKILL);
  ASSERT_EQ(::waitpid(other, nullptr, 0), other);
  CorpusFiles.clear();
  ASSERT_TRUE(form.OpenWorkspace(first));
  ASSERT_TRUE(form.OpenWorkspace(second));
  EXPECT_EQ(WorkspaceFile, second);
  const int probe = ::open(dir_.File("w").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the folder is not locked";
  ::close(probe);
  OpenWorkspaceLock().Unlock();
  CorpusFiles.clear();
  WorkspaceFile.clear();
}

// A corpus file whose name cannot be stored in the workspace (a line break in
// it) is named at the save; the others are written.
TEST_F(MainFormTest, SaveNamesTheCorpusFileThatCouldNotBeWritten) {
  TMainForm& form = Form();
  form.FormActivate();
  corpus_.RealFiles = false;
  const std::string workspace = dir_.File("w.tws");
  ASSERT_TRUE(SaveWorkspaceSettings(workspace));
  WorkspaceFile = workspace;
  const std::string odd = "/corpus/two\nlines.txt";
  CorpusFiles = {"/corpus/a.txt", odd, "/corpus/c.txt"};
  ui_.Expect(u"The corpus file " + platform::Utf8ToUtf16(odd) +
             u"\r\ncould not be written into the workspace: its name holds a line break.");
  form.SaveWorkspaceCommand();
  std::vector<std::u16string> flags;
  EXPECT_EQ(ReadWorkspaceCorpus(workspace, flags),
            (std::vector<std::string>{"/corpus/a.txt", "/corpus/c.txt"}));
  CorpusFiles.clear();
  WorkspaceFile.clear();
}

TEST(WorkspaceNames, TitleAndExtension) {
  struct Case {
    const char* file;
    const char16_t* title;
    bool workspace;
  };
  const Case cases[] = {
      {"/w/novels.tws", u"Novels", true},   {"/w/x.tws", u"x", true},
      {"/w/MY Work.TWS", u"My work", true}, {"/w/1abc.Tws", u"1abc", true},
      {"/w/ÄBC.tws", u"Äbc", true},         {"/w/a.tws.txt", u"A.tws", false},
      {"/w.tws/file", u"File", false},      {"/w/noext", u"Noext", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkspaceTitle(c.file), c.title) << c.file;
    EXPECT_EQ(IsWorkspaceFileName(c.file), c.workspace) << c.file;
  }
  EXPECT_EQ(WorkspaceFolderOf("/w.d/novels.tws"), "/w.d/novels");
  EXPECT_EQ(WorkspaceFolderOf("/w.d/novels"), "/w.d/novels");
}

}  // namespace
}  // namespace tessary
