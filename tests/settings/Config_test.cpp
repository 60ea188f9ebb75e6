/*
 * Checks the global program state. StartUp builds Config and the other globals with empty or
 * default values and runs the registered module hooks by stage; ShutDown runs their ends in
 * reverse and clears the state, and both may be called again. The busy flags and their nesting
 * count, the suppress-menu toggle, workspace names and meta-tag lookup are covered too. A global
 * environment points the per-user config and cache folders at a temporary folder for the whole
 * run.
 */
#include "settings/Config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

// Start-up makes the per-user config folder; keep the tests out of the real
// one for the whole program.
class PrivateXdgFolders : public ::testing::Environment {
 public:
  // Runs once before any test, and the overrides last until TearDown.
  void SetUp() override {
    home_ = std::make_unique<test::TempDir>();
    config_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", home_->File("config").c_str());
    cache_ = std::make_unique<test::ScopedEnv>("XDG_CACHE_HOME", home_->File("cache").c_str());
  }
  void TearDown() override {
    // Undone in reverse order, so the variables are restored before the folder they point into is
    // removed.
    cache_.reset();
    config_.reset();
    home_.reset();
  }

 private:
  std::unique_ptr<test::TempDir> home_;
  std::unique_ptr<test::ScopedEnv> config_, cache_;
};
// Registering during static initialisation lets gtest pick up the environment without a custom
// main; gtest takes ownership of the object.
const auto* const kXdg = ::testing::AddGlobalTestEnvironment(new PrivateXdgFolders);

class ConcPrefsTest : public ::testing::Test {
 protected:
  void SetUp() override { StartUp(); }
  void TearDown() override { ShutDown(); }
};

TEST_F(ConcPrefsTest, StartUpLeavesTheDocumentedState) {
  ASSERT_NE(Config, nullptr);
  EXPECT_TRUE(Config->delimiters.empty());
  EXPECT_TRUE(Config->skippingchars.empty());
  EXPECT_TRUE(Config->equalchars.empty());
  for (char16_t c : {Config->wild0orMore, Config->wild0or1, Config->wildExactly1,
                     Config->tagSearchChar, Config->tagUnorderedChar, Config->tagSubsequentChar})
    EXPECT_EQ(c, u'\0');
  EXPECT_EQ(Config->SpanRange, 0);
  EXPECT_EQ(Config->Min_Word_Freq, 0);
  EXPECT_EQ(Config->Last_Method_Selected, scNone);
  EXPECT_EQ(Config->WordTag, wtNone);
  EXPECT_TRUE(Config->wTagStarts.empty());
  EXPECT_TRUE(Config->wMetaTags.empty());
  EXPECT_EQ(VersionString, u"Version 2.1 (Build 783)");
  EXPECT_EQ(WordCount, 0);
  EXPECT_EQ(TypeCount, 0);
  EXPECT_FALSE(IsBusy());
  EXPECT_FALSE(HasWorkspace());
  EXPECT_TRUE(CorpusFiles.empty());
  EXPECT_EQ(FullExtractSettings.Max_Span, 0);
  EXPECT_EQ(FullExtractSettings.IF_Score_Method, scNone);
  // The folders end in the separator, as the settings file's paths expect.
  ASSERT_FALSE(ExeDir.empty());
  EXPECT_EQ(ExeDir.back(), '/');
  ASSERT_FALSE(WindowsDir.empty());
  EXPECT_EQ(WindowsDir.back(), '/');
}

TEST_F(ConcPrefsTest, DefaultFonts) {
  EXPECT_EQ(SystemFont.Name, u"MS Sans Serif");
  EXPECT_EQ(SystemFont.Size, 8);
  EXPECT_EQ(SystemFont.Style, 0);
  EXPECT_FALSE(CorpusFont.Name.empty());
  // The normal font is the corpus font exactly.
  EXPECT_EQ(Config->NormalFont, CorpusFont);
  // Only the colour tells the highlight fonts from the stock font.
  TFont hilite = CorpusFont;
  hilite.Color = 0xFF0000;
  EXPECT_EQ(Config->HiliteFont, hilite);
  TFont tessary = CorpusFont;
  tessary.Color = 255;
  EXPECT_EQ(Config->TessaryFont, tessary);

  // A settings read starts from the defaults again.
  Config->NormalFont.Size = 30;
  // Changes the system font so that the reset below can be seen to undo it.
  SetSystemFont(TFont{u"Courier", 12, fsBold, 0, 0});
  EXPECT_EQ(SystemFont.Name, u"Courier");
  // Restores both the edited normal font and the system font set just above.
  CreateDefaultFonts();
  EXPECT_EQ(Config->NormalFont, CorpusFont);
  EXPECT_EQ(SystemFont.Name, u"MS Sans Serif");
}

TEST_F(ConcPrefsTest, StartUpAndShutDownRunAgainFromAClearState) {
  Config->delimiters = u".,";
  Config->wMetaTags.push_back({u"NOUN", {u"NN", u"NNS"}});
  WordCount = 42;
  WorkspaceFile = "/tmp/study.tws";
  BusyLoading = true;
  // Enter raises the extraction count, so ShutDown has to clear that count as well as the plain
  // flags.
  BusyExtracting.Enter();
  FullExtractSettings.Max_Span = 5;
  CorpusFiles.push_back("/tmp/a.txt");
  ShutDown();
  EXPECT_EQ(Config, nullptr);
  EXPECT_TRUE(VersionString.empty());
  ShutDown();  // a second end does nothing

  StartUp();
  EXPECT_TRUE(Config->delimiters.empty());
  EXPECT_TRUE(Config->wMetaTags.empty());
  EXPECT_EQ(WordCount, 0);
  EXPECT_FALSE(HasWorkspace());
  EXPECT_FALSE(IsBusy());
  EXPECT_EQ(FullExtractSettings.Max_Span, 0);
  EXPECT_TRUE(CorpusFiles.empty());
  EXPECT_EQ(VersionString, u"Version 2.1 (Build 783)");
  StartUp();  // started twice: ends first, then starts
  EXPECT_NE(Config, nullptr);
}

// Records the order in which the registered modules run.
std::vector<std::string> calls;
void LanguagesUp() { calls.push_back("languages up"); }
void LanguagesDown() { calls.push_back("languages down"); }
void StopListUp() {
  // The global state's own values are set before its registered slots.
  calls.push_back(Config ? "stoplist up after settings" : "stoplist up without settings");
}
void StopListDown() { calls.push_back("stoplist down"); }
void MainUp() { calls.push_back("main up"); }
// Config is still set while the main window stage ends, because module ends run before the global
// state is freed.
void MainDown() { calls.push_back(Config ? "main down before settings" : "main down late"); }

TEST(ModuleOrder, SetUpsRunInStageOrderAndEndsInReverse) {
  // Registered out of order on purpose.
  RegisterModule(TModuleStage::MainWindow, MainUp, MainDown);
  RegisterModule(TModuleStage::GlobalState, StopListUp, StopListDown);
  RegisterModule(TModuleStage::Languages, LanguagesUp, LanguagesDown);
  RegisterModule(TModuleStage::Languages, LanguagesUp, LanguagesDown);  // no double
  // Two rounds show that registrations persist across ShutDown and run again on the next StartUp.
  for (int run = 0; run < 2; ++run) {
    calls.clear();
    StartUp();
    ShutDown();
    // Languages runs first, then GlobalState, then MainWindow, even though they were registered in
    // the opposite order.
    EXPECT_EQ(calls, (std::vector<std::string>{"languages up", "stoplist up after settings",
                                               "main up", "main down before settings",
                                               "stoplist down", "languages down"}));
  }
}

TEST(BusyFlags, AnyFlagMakesTheProgramBusy) {
  StartUp();
  // Each of the three flags alone makes IsBusy true, and clearing it makes it false again.
  for (std::atomic<bool>* flag : {&BusyLoading, &BusyIndexing, &BusyPrinting}) {
    *flag = true;
    EXPECT_TRUE(IsBusy());
    *flag = false;
    EXPECT_FALSE(IsBusy());
  }
  // The extraction flag is entered and left like a counter rather than set.
  BusyExtracting.Enter();
  EXPECT_TRUE(IsBusy());
  BusyExtracting.Leave();
  EXPECT_FALSE(IsBusy());
  ShutDown();
}

TEST(BusyFlags, NestedExtractionKeepsTheOuterCommandBusy) {
  StartUp();
  {
    TBusyScope command(BusyExtracting);
    {
      TBusyScope extraction(BusyExtracting);
    }
    // The extraction's end must not clear the flag the command still holds.
    EXPECT_TRUE(IsBusy());
  }
  EXPECT_FALSE(IsBusy());
  // TBusyScope leaves in its destructor, so an exception still releases the count.
  try {
    TBusyScope command(BusyExtracting);
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(IsBusy());
  BusyExtracting.Leave();  // an unmatched end does not go below zero
  // After the extra Leave, a single Enter is enough to be busy, which shows the count stayed at
  // zero.
  BusyExtracting.Enter();
  EXPECT_TRUE(IsBusy());
  BusyExtracting.Leave();
  ShutDown();
}

TEST(ToggleSuppressItem, KeepsOneKindOfTextVisible) {
  enum Item { T, P, W };
  struct Case {
    TSuppressOptions before;
    Item clicked;
    bool changed;
    TSuppressOptions after;
  };
  // A click that would check all three kinds is refused and changes nothing. Unchecking is always
  // allowed, and any other check is applied. The options and the matching menu items must end up
  // alike.
  const Case cases[] = {
      {{true, true, false}, W, false, {true, true, false}},  // third one refused
      {{true, false, true}, P, false, {true, false, true}},
      {{false, true, true}, T, false, {false, true, true}},
      {{true, false, false}, T, true, {false, false, false}},  // off always allowed
      {{true, true, false}, T, true, {false, true, false}},
      {{false, false, false}, W, true, {false, false, true}},
      {{false, true, false}, T, true, {true, true, false}},
  };
  for (const Case& c : cases) {
    TSuppressOptions options = c.before;
    // The items start with the same checks as the options, in T, P, W order, so the clicked value
    // indexes into them.
    TCheckItem items[3] = {{c.before.Tags}, {c.before.PartOfSpeech}, {c.before.Words}};
    bool changed = ToggleSuppressItem(options, items[T], items[P], items[W], items[c.clicked]);
    EXPECT_EQ(changed, c.changed) << "clicked " << c.clicked;
    EXPECT_EQ(options, c.after) << "clicked " << c.clicked;
    EXPECT_EQ(items[T].Checked, c.after.Tags);
    EXPECT_EQ(items[P].Checked, c.after.PartOfSpeech);
    EXPECT_EQ(items[W].Checked, c.after.Words);
  }
}

TEST(Names, WorkspaceFilesAndFolders) {
  StartUp();
  WorkspaceDir = "/home/ann/Study/";
  // The file name is the workspace folder, then the name, then ".tmp". Setting only the folder
  // does not count as having a workspace; that needs WorkspaceFile.
  EXPECT_EQ(WorkspaceFileName("PAGE_IDX"), "/home/ann/Study/PAGE_IDX.tmp");
  EXPECT_FALSE(HasWorkspace());
  WorkspaceFile = "/home/ann/Study.tws";
  EXPECT_TRUE(HasWorkspace());
  // An empty path stays empty rather than becoming a lone separator, and a path that already ends
  // in "/" is left unchanged.
  EXPECT_EQ(WithTrailingBackslash(""), "");
  EXPECT_EQ(WithTrailingBackslash("/data"), "/data/");
  EXPECT_EQ(WithTrailingBackslash("/data/"), "/data/");
  ShutDown();
}

TEST(ConcordConfig, RemoveWordTagsInfoEmptiesBothLists) {
  ConcordConfig config;
  config.RemoveWordTagsInfo();  // empty: nothing to do
  config.wTagStarts = {u"_", u"/"};
  config.wMetaTags.push_back({u"VERB", {u"VB", u"VBD", u"VBZ"}});
  config.wMetaTags.push_back({u"ADJ", {}});
  // Names are compared without regard to case, and -1 means no meta-tag matches.
  EXPECT_EQ(IndexOfMetaTag(config.wMetaTags, u"verb"), 0);
  EXPECT_EQ(IndexOfMetaTag(config.wMetaTags, u"Adj"), 1);
  EXPECT_EQ(IndexOfMetaTag(config.wMetaTags, u"NOUN"), -1);
  config.RemoveWordTagsInfo();
  EXPECT_TRUE(config.wTagStarts.empty());
  EXPECT_TRUE(config.wMetaTags.empty());
}

}  // namespace
}  // namespace tessary
