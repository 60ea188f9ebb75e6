#include "app/Analysis.h"
#include "app/CorpusFixture.h"
#include "colloc/CollocationList.h"
#include "colloc/NGramCollection.h"
#include "dialogs/ConstrainOptionsDialog.h"
#include "dialogs/DialogTest.h"
#include "dialogs/ExtractDialog.h"
#include "platform/IniFile.h"
#include "query/PatternParser.h"
#include "query/SearchHistory.h"
#include "settings/SettingsFile.h"
#include "support_qt/QtHelpers.h"

#include <QLineEdit>

namespace tessary {
namespace {

// What one list window was given.
struct Shown {
  std::u16string Title;
  TExtractSyntax Syntax;
  TExtractOrder Order;
  bool FullExtract;
  int Rows;
  int Span;
  bool Cancelled;
  // In the order a new list window shows: by score, then frequency.
  bool SortedForShowing;
};

bool SortedForShowing(const TCollocationList& AList) {
  if (AList.FirstSort() != csScore || AList.SecondSort() != csFreq) return false;
  for (int i = 1; i < AList.Count(); ++i) {
    const double before = AList.GetScore(i - 1), score = AList.GetScore(i);
    if (score > before + 1e-8 ||
        (score > before - 1e-8 && AList.GetFrequency(i) > AList.GetFrequency(i - 1)))
      return false;
  }
  return true;
}

class AnalysisTest : public test::CorpusFixture {
 protected:
  void SetUp() override {
    CorpusFixture::SetUp();
    FullExtractSettings = {};
    FullExtractSettings.Min_Span = 2;
    FullExtractSettings.Max_Span = 3;
    Config->WidespreadThresold = 1;
    {
      test::FakeUi ui;
      ASSERT_TRUE(LoadCorpusFiles(
          {Utf16File("a.txt", u"the cat sat on the mat. the cat sat on the hat. a dog ran")},
          false));
    }
    // Every dialog answers OK and notes whether the program was busy then.
    AnalysisHooks.ExecuteExtractDialog = [this](bool ABatch, TExtractSyntax ASyntax) {
      NoteBusy();
      if (ABatch) return ParsePatternText(ASyntax, true, u"", {u"the cat", u"sat on"}).Records;
      return ParsePatternText(ASyntax, false, pattern, {}).Records;
    };
    AnalysisHooks.ExecuteFullExtractOptions = [this](bool ANGrams) {
      NoteBusy();
      optionModes.push_back(ANGrams);
      return answer;
    };
    AnalysisHooks.ExecutePFrameOptions = [this](bool& AInternalOnly) {
      NoteBusy();
      AInternalOnly = true;
      return answer;
    };
    AnalysisHooks.ExecuteLexBundleOptions = [this] {
      NoteBusy();
      return answer;
    };
    AnalysisHooks.ShowCollocList = [this](std::unique_ptr<TCollocationList> AList,
                                          const std::u16string& ATitle, TExtractSyntax ASyntax,
                                          TExtractOrder AOrder, bool AFullExtract) {
      ASSERT_TRUE(AList);
      lists.push_back({ATitle, ASyntax, AOrder, AFullExtract, AList->Count(), AList->Span(),
                       AList->Cancelled(), SortedForShowing(*AList)});
      busyWhenShown.push_back(static_cast<bool>(BusyExtracting));
      // Nothing may free the corpus while a command runs.
      unloadRefused.push_back(!UnloadCorpus());
    };
  }
  void TearDown() override {
    AnalysisHooks = {};
    OnConstrainRebuildIndex = nullptr;
    WordPhraseHistory.clear();
    FullExtractSettings = {};
    CorpusFixture::TearDown();
  }
  // The dialogs may rebuild the index (the extract dialog's options): the
  // extraction is not busy yet while they are open.
  void NoteBusy() { busyInDialog.push_back(static_cast<bool>(BusyExtracting)); }

  std::u16string pattern = u"the cat";
  bool answer = true;
  std::vector<bool> optionModes;
  std::vector<bool> busyInDialog;
  std::vector<bool> busyWhenShown;
  std::vector<bool> unloadRefused;
  std::vector<Shown> lists;
};

TEST_F(AnalysisTest, EveryCommandHandsItsListToANewWindow) {
  struct Case {
    const char* Name;
    std::function<void()> Run;
    std::u16string Title;
    TExtractSyntax Syntax;
    TExtractOrder Order;
    bool FullExtract;
  } cases[] = {
      {"word/phrase", [] { ExtractCollocations(false, esWordPhrase); }, u"the cat", esWordPhrase,
       eoPhrase, false},
      {"regular expression", [] { ExtractCollocations(false, esRegExp); }, u"the cat", esRegExp,
       eoPhrase, false},
      {"batch", [] { ExtractCollocations(true, esWordPhrase); }, kBatchPatternTitle, esWordPhrase,
       eoPhrase, false},
      {"n-grams", RunNGrams, u"N-Grams (n = 3)", esWordPhrase, eoPhrase, true},
      {"p-frames", RunPFrames, u"P-Frames (n = 3)", esWordPhrase, eoPhrase, true},
      {"lexical bundles", RunLexicalBundles, u"Lexical Bundles (n = 3)", esWordPhrase, eoPhrase,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    lists.clear();
    busyInDialog.clear();
    busyWhenShown.clear();
    unloadRefused.clear();
    test::FakeUi ui;
    c.Run();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].Title, c.Title);
    EXPECT_EQ(lists[0].Syntax, c.Syntax);
    EXPECT_EQ(lists[0].Order, c.Order);
    EXPECT_EQ(lists[0].FullExtract, c.FullExtract);
    EXPECT_GT(lists[0].Rows, 0);
    EXPECT_FALSE(lists[0].Cancelled);
    EXPECT_TRUE(lists[0].SortedForShowing);
    EXPECT_EQ(busyInDialog, std::vector<bool>{false});
    EXPECT_EQ(busyWhenShown, std::vector<bool>{true});
    EXPECT_EQ(unloadRefused, std::vector<bool>{true});
    EXPECT_FALSE(BusyExtracting);
    EXPECT_EQ(CorpusFiles.size(), 1u);
  }
  EXPECT_EQ(optionModes, std::vector<bool>{true});  // n-grams asked in n-gram mode
}

// A run cancelled in its progress window gives what it had counted, and its
// list says it was cancelled, also when the run counts in two passes.
TEST_F(AnalysisTest, CancelledRunsMarkTheirListsCancelled) {
  {
    test::FakeUi ui;
    ASSERT_TRUE(LoadCorpusFiles({Utf16File("many.txt", test::RepeatedSentences(8000, 2))}, false));
  }
  pattern = u"the";
  struct Case {
    const char* Name;
    std::function<void()> Run;
    bool TwoPasses;
    std::vector<int> CancelAfterCalls;  // per progress window, in order
  } cases[] = {
      {"n-grams", RunNGrams, false, {10}},
      {"n-grams in two passes", RunNGrams, true, {10}},
      {"p-frames", RunPFrames, false, {10}},
      {"lexical bundles", RunLexicalBundles, false, {10}},
      {"word/phrase", [] { ExtractCollocations(false, esWordPhrase); }, false, {4}},
      // The one pass stops at once; the cancel comes in the first of the two.
      {"word/phrase in two passes",
       [] { ExtractCollocations(false, esWordPhrase); },
       true,
       {1000, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Two passes past a budget no list stays under; they need a minimum
    // frequency above 1.
    Config->Min_Word_Freq = c.TwoPasses ? 2 : 1;
    SetNGramOnePassBudget(c.TwoPasses ? 1 : 0);
    SetSearchOnePassBudget(c.TwoPasses ? 1 : 0);
    lists.clear();
    {
      test::FakeUi ui;
      c.Run();
      ASSERT_EQ(lists.size(), 1u);
      EXPECT_FALSE(lists[0].Cancelled);
      test::FakeUi cancelling;
      for (int calls : c.CancelAfterCalls) cancelling.CancelProgress(calls, 1);
      c.Run();
    }
    SetNGramOnePassBudget(0);
    SetSearchOnePassBudget(0);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(lists[1].Cancelled);
    EXPECT_GT(lists[1].Rows, 0);
    EXPECT_LT(lists[1].Rows, lists[0].Rows);
    EXPECT_EQ(lists[1].Title, lists[0].Title);
    EXPECT_FALSE(BusyExtracting);
  }
}

TEST_F(AnalysisTest, ListTooLargeForTheMemoryIsReportedAndTheProgramGoesOn) {
  // So little memory that no list can be made.
  struct Limit {
    Limit() { colloclist::SetMemoryLimit(1); }
    ~Limit() { colloclist::SetMemoryLimit(0); }
  } limit;
  const std::u16string message =
      u"not enough memory to build this list; raise the minimum frequency or use a smaller corpus";
  for (auto run : {+[] { ExtractCollocations(false, esWordPhrase); }, +[] { RunNGrams(); },
                   +[] { RunPFrames(); }, +[] { RunLexicalBundles(); }, +[] { RunFullExtract(); }}) {
    test::FakeUi ui;
    ui.Expect(message);
    run();
    EXPECT_TRUE(lists.empty());
    EXPECT_FALSE(BusyExtracting);
  }
}

TEST_F(AnalysisTest, FullExtractListsLongerSequencesOrNothingWhenRefused) {
  const std::u16string question =
      u"Less than 10% of the bigrams were filtered. Full extract may take long time. "
      u"Do you want to continue?";
  for (int reply : {mrYes, mrNo}) {
    SCOPED_TRACE(reply);
    lists.clear();
    optionModes.clear();
    {
      test::FakeUi ui;
      ui.Expect(question, reply);
      RunFullExtract();
    }
    EXPECT_EQ(lists.size(), reply == mrYes ? 1u : 0u);
    if (!lists.empty()) {
      EXPECT_EQ(lists[0].Title, u"Full Extract");
      EXPECT_TRUE(lists[0].FullExtract);
      EXPECT_EQ(lists[0].Span, 3);
    }
    EXPECT_EQ(optionModes, std::vector<bool>{false});  // asked in full-extract mode
    EXPECT_FALSE(BusyExtracting);
  }
}

TEST_F(AnalysisTest, WordTagListsOfTheFullExtractMenuFollowThePOSSetting) {
  FullExtractSettings.UsePOSTags = true;
  test::FakeUi ui;
  RunNGrams();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].Syntax, esWordTag);
}

TEST_F(AnalysisTest, CancelOrAFailingDialogOpensNoWindowAndLeavesNothingBusy) {
  answer = false;
  pattern = u"";  // an empty pattern is not parsed: no records
  {
    test::FakeUi ui;
    for (auto run :
         {+[] { ExtractCollocations(false, esWordPhrase); }, +[] { RunNGrams(); },
          +[] { RunPFrames(); }, +[] { RunLexicalBundles(); }, +[] { RunFullExtract(); }})
      run();
  }
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(busyInDialog.size(), 5u);
  EXPECT_FALSE(BusyExtracting);

  AnalysisHooks.ExecuteLexBundleOptions = []() -> bool { throw EError("broken dialog"); };
  EXPECT_THROW(RunLexicalBundles(), EError);
  EXPECT_FALSE(BusyExtracting);
}

TEST_F(AnalysisTest, CommandsWithoutTheirDialogAreUnavailableAndWithoutAnIndexRefused) {
  AnalysisHooks.ExecutePFrameOptions = nullptr;
  EXPECT_FALSE(AnalysisCommandAvailable(TAnalysisCommand::PFrames));
  EXPECT_TRUE(AnalysisCommandAvailable(TAnalysisCommand::NGrams));
  RunPFrames();
  EXPECT_TRUE(busyInDialog.empty());

  CloseTextIndex(true);
  test::FakeUi ui;
  ui.Expect(u"The text index is not open.");
  RunNGrams();
  EXPECT_TRUE(lists.empty());
  EXPECT_TRUE(busyInDialog.empty());
}

// A list window without rows would leave the user guessing whether anything
// ran: the user is told, and no window opens.
TEST_F(AnalysisTest, NothingFoundIsSaidAndOpensNoWindow) {
  struct Case {
    const char* Name;
    std::function<void()> Run;
    std::u16string Message;
  } cases[] = {
      {"word/phrase", [] { ExtractCollocations(false, esWordPhrase); },
       u"No collocations of \"größe\" were found."},
      {"n-grams", [] { RunNGrams(); }, u"No collocations were found."},
      {"full extract", [] { RunFullExtract(); }, u"No collocations were found."},
  };
  pattern = u"größe";
  Config->Min_Word_Freq = 100;  // no pair is that frequent
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::FakeUi ui;
    c.Run();
    EXPECT_EQ(ui.Messages, std::vector<std::u16string>{c.Message});
    EXPECT_TRUE(lists.empty());
    EXPECT_FALSE(BusyExtracting);
  }
}

// The extract dialog's options may change a setting that needs a new index:
// nothing runs yet, so the index is rebuilt and the search then runs on it.
TEST_F(AnalysisTest, ExtractDialogOptionsCanRebuildTheIndex) {
  AnalysisHooks.ExecuteExtractDialog = [](bool ABatch, TExtractSyntax ASyntax) {
    return ExecuteExtractDialog(ABatch, ASyntax);
  };
  OnConstrainRebuildIndex = [] { RebuildIndex(); };
  // The settings a user starts with, which the constraint dialog accepts.
  ReadConfiguration(platform::TIniFile("/nonexistent/tessary.ini"));
  WordPhraseHistory = {u"the cat"};  // the dialog opens with it
  const int listsClosedBefore = closedLists;
  test::FakeUi ui;
  test::OnNextModal([&](QWidget* d) {
    test::OnNextModal([&](QWidget* c) {
      test::Child<QLineEdit>(c, "WC0orMoreEdit")->setText(QStringLiteral("x"));
      ui.Expect(u"The text index will be rebuild. Do you want to continue?", mrYes);
      test::Click(c, "OKButton");
    });
    test::Click(d, "OptionsButton");
    test::Click(d, "OKButton");
  });
  ExtractCollocations(false, esWordPhrase);
  EXPECT_EQ(Config->wild0orMore, u'x');
  EXPECT_EQ(closedLists, listsClosedBefore + 1);  // the rebuild closed the list windows
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].Title, u"the cat");
  EXPECT_EQ(lists[0].Rows, 1);
  EXPECT_FALSE(BusyExtracting);
}

}  // namespace
}  // namespace tessary
