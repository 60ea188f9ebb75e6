#include "colloc/FullExtract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "colloc/CorpusIndexScope.h"
#include "colloc/CorpusTest.h"
#include "colloc/ListRows.h"
#include "colloc/StopList.h"
#include "platform/EError.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "support/TestIndex.h"

namespace tessary {
namespace {

using namespace std::string_literals;

// ---- Full extract ----

constexpr char16_t kLongTimeQuestion[] =
    u"Less than 10% of the bigrams were filtered. Full extract may take long time. Do you want "
    u"to continue?";

// Scores with the sequences, in the order of the list.
std::vector<std::pair<std::string, double>> Scored(const TCollocationList& L) {
  std::vector<std::pair<std::string, double>> rows;
  for (int i = 0; i < L.Count(); ++i) {
    rows.emplace_back(platform::Utf16ToUtf8(L.GetCollocation(i)), L.GetScore(i));
  }
  return rows;
}

// The "CT" files in a folder and the folders in it (where the run keeps its
// temporary files).
int TreeFilesIn(const std::string& AFolder) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(AFolder)) {
    if (e.path().filename().string().rfind("CT", 0) == 0) ++n;
  }
  return n;
}

class FullExtractTest : public CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    FullExtractSettings = {};
    FullExtractSettings.Min_Span = 2;
    FullExtractSettings.Max_Span = 4;
    FullExtractSettings.IF_Score_Method = scNone;
    FullExtractSettings.EF_Score_Method = scCost_Criterion;
    FullExtractSettings.EFMin_Cost_Criteria = 2;
    Config->Min_Word_Freq = 2;
  }
  // Counted by hand: the pairs a b (4), b c (4) and c d (3) are kept and grow
  // into a b c d (3), a b c e, b c d x, b c d z, b c e y, c d x a, c d z and
  // c d (the file ends).
  void LoadCountedCorpus() { LoadFiles({u"a b c d x a b c e y a b c d z", u"a b c d"}); }
  test::TempDir tmp_;
  test::ScopedEnv tmpdir_{"TMPDIR", tmp_.Path().c_str()};
};

TEST_F(FullExtractTest, SequencesCountedByHand) {
  LoadCountedCorpus();
  test::FakeUi ui;
  ui.Expect(kLongTimeQuestion, mrYes);  // all three pairs pass the filter
  auto L = MakeFullExtractList();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(ui.Asked.at(0).Request.FocusBtn, mbYes);
  EXPECT_TRUE(ui.Progress.empty());  // 19 positions * SpanRange 2 is small work
  EXPECT_EQ(L->Span(), 4);
  EXPECT_EQ(L->ScoreType(), scCost_Criterion);
  // a b c d: 3 * 3 = 9. b c d: 2 * (3 - (1 + 1)) = 2. Everything else is
  // below the threshold or occurs once.
  EXPECT_EQ(Scored(*L),
            (std::vector<std::pair<std::string, double>>{{"a b c d", 9}, {"b c d", 2}}));
  EXPECT_EQ(L->GetFrequency(0), 3);
  EXPECT_EQ(L->GetWord(3, 1), -1);
  EXPECT_FALSE(BusyExtracting);
  EXPECT_EQ(TreeFilesIn(tmp_.Path()), 0);
}

TEST_F(FullExtractTest, PairOccurrencesPassOverOtherTokensAndStayInsideFiles) {
  // File 0 ends with "a" and file 1 starts with "b": no occurrence of a b.
  // A markup tag between a and b is passed over when tags are skipped and
  // breaks the pair otherwise (the tag itself occurs once, too rarely).
  // Up to two words, each kept pair is listed with how often it was found.
  std::vector<test::TestToken> tokens;
  auto add = [&tokens](std::u16string_view AText, int32_t AFile) {
    for (const auto& t : test::Words(AText, AFile)) tokens.push_back(t);
  };
  add(u"a", 0);
  tokens.push_back({u"p", ttTagStart, 0});
  add(u"b x a b y a", 0);
  add(u"b a b q", 1);
  add(u"c d c d", 2);
  Load(tokens);
  FullExtractSettings.Max_Span = 2;
  struct Case {
    bool skipTags;
    std::vector<std::pair<std::string, double>> want;
  };
  const std::vector<Case> cases = {{true, {{"a b", 3}, {"c d", 2}}},
                                   {false, {{"a b", 2}, {"c d", 2}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skipTags);
    Config->Skip_Normal_Tags = c.skipTags;
    test::FakeUi ui;
    auto L = MakeFullExtractList();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(Scored(*L), c.want);
    EXPECT_EQ(L->GetFrequency(0), c.want[0].second);
  }
}

// Lets a test change settings at the extraction's first checkpoint, as
// another thread could.
class ChangingUi : public test::FakeUi {
 public:
  std::function<void()> OnFirstEvents;
  void Polled() override {
    if (PollCalls == 1 && OnFirstEvents) OnFirstEvents();
  }
};

TEST_F(FullExtractTest, SettingsChangedDuringTheRunDoNotReachIt) {
  LoadCountedCorpus();
  Config->SpanRange = 10000;  // a progress window, so the run has checkpoints
  ChangingUi ui;
  ui.Expect(kLongTimeQuestion, mrYes);
  ui.OnFirstEvents = [this] {
    Config->Min_Word_Freq = 1;
    Config->Skip_Normal_Tags = false;
    UseStopWords({u"c"});
    FullExtractSettings.Min_Span = 3;
    FullExtractSettings.Max_Span = 2;
    FullExtractSettings.UsePOSTags = true;
    FullExtractSettings.EF_Score_Method = scMutualInformation;
  };
  auto L = MakeFullExtractList();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(ui.PollCalls, 4);
  EXPECT_EQ(Scored(*L),
            (std::vector<std::pair<std::string, double>>{{"a b c d", 9}, {"b c d", 2}}));
}

TEST_F(FullExtractTest, MutualInformationOfEveryListedSequence) {
  LoadCountedCorpus();
  FullExtractSettings.EF_Score_Method = scMutualInformation;
  FullExtractSettings.EFMin_Mutual_Info = -1000;
  test::FakeUi ui;
  ui.Expect(kLongTimeQuestion, mrYes);
  auto L = MakeFullExtractList();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(L->ScoreType(), scMutualInformation);
  // Those seen at least twice, in walk order.
  EXPECT_EQ(
      CountsOf(*L),
      (Counts{{"a b", 4}, {"a b c", 4}, {"a b c d", 3}, {"b c", 4}, {"b c d", 3}, {"c d", 3}}));
  for (int i = 0; i < L->Count(); ++i) {
    const auto& r = L->Record(i);
    int len = 0;
    while (len < 4 && r.Words()[len] != -1) ++len;
    EXPECT_DOUBLE_EQ(r.Score, MutualInformation(r.Words(), nullptr, r.Freq, len));
  }
}

TEST_F(FullExtractTest, TaggedSequencesKeepTheirTags) {
  Load(test::TaggedWords(u"a/X b/Y c/Z a/X b/Y c/Z", false), true);
  Config->WordTag = wtEmbeded;
  FullExtractSettings.UsePOSTags = true;
  FullExtractSettings.Max_Span = 3;
  FullExtractSettings.EFMin_Cost_Criteria = 1;
  // c a occurs once and is filtered: two pairs of three kept, no question.
  auto L = MakeFullExtractList();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(Scored(*L),
            (std::vector<std::pair<std::string, double>>{{"a X b Y c Z", 4}, {"b Y c Z", 1}}));
}

TEST_F(FullExtractTest, QuestionOnlyWhenMoreThanNinetyPercentOfThePairsAreKept) {
  // Pairs of two-word files: a pair alone in the corpus has the mutual
  // information log2(N), one in two files log2(N / 2); the threshold lies
  // between, so exactly the single pairs are kept.
  struct Case {
    int singles, doubles;
    bool asked;
  };
  const std::vector<Case> cases = {{95, 5, true}, {90, 10, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.singles);
    std::vector<std::u16string> files;
    for (int i = 0; i < c.singles; ++i) {
      files.push_back(test::NumberedWord(u"s", i) + u" " + test::NumberedWord(u"t", i));
    }
    for (int i = 0; i < c.doubles; ++i) {
      const std::u16string pair = test::NumberedWord(u"d", i) + u" " + test::NumberedWord(u"e", i);
      files.push_back(pair);
      files.push_back(pair);
    }
    files.push_back(u"");
    LoadFiles(files);
    Config->Min_Word_Freq = 1;
    FullExtractSettings.IF_Score_Method = scMutualInformation;
    FullExtractSettings.IFMin_Mutual_Info = std::log2(double(WordCount)) - 0.5;
    test::FakeUi ui;
    if (c.asked) ui.Expect(kLongTimeQuestion, mrNo);
    auto L = MakeFullExtractList();
    EXPECT_EQ(ui.Asked.size(), c.asked ? 1u : 0u);
    // A No gives no list. Otherwise every kept pair ends its file, so its cost
    // criterion is 1 * 1, below the threshold 2: an empty list.
    ASSERT_EQ(L == nullptr, c.asked);
    if (!c.asked) {
      EXPECT_EQ(L->Count(), 0);
    }
    EXPECT_EQ(TreeFilesIn(tmp_.Path()), 0);
    EXPECT_FALSE(BusyExtracting);
  }
}

TEST_F(FullExtractTest, LongerStartingSequencesAreScoredByMutualInformation) {
  LoadCountedCorpus();
  FullExtractSettings.Min_Span = 3;
  FullExtractSettings.IF_Score_Method = scT_Score;
  FullExtractSettings.IFMin_T_Score = -1000;     // would keep everything
  FullExtractSettings.IFMin_Mutual_Info = 1000;  // keeps nothing
  auto L = MakeFullExtractList();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(L->Count(), 0);
  EXPECT_EQ(FullExtractSettings.IF_Score_Method, scMutualInformation);
  // Pairs keep their method.
  FullExtractSettings.Min_Span = 2;
  FullExtractSettings.IF_Score_Method = scT_Score;
  FullExtractSettings.IFMin_T_Score = 1000;
  MakeFullExtractList();
  EXPECT_EQ(FullExtractSettings.IF_Score_Method, scT_Score);
}

TEST_F(FullExtractTest, CancelGivesNoListAndLeavesNoTreeFile) {
  LoadCountedCorpus();
  Config->SpanRange = 10000;  // enough work for a progress window
  // Checkpoints: 1 counting scan, 2 recording scan, 3 pass 1, 4 pass 2.
  for (int cancelAt : {1, 2, 3, 4, 0}) {
    SCOPED_TRACE(cancelAt);
    test::FakeUi ui;
    // The question comes between the two scans: a cancel in the counting
    // scan ends the run before it.
    if (cancelAt != 1) ui.Expect(kLongTimeQuestion, mrYes);
    if (cancelAt > 0) ui.CancelProgress(cancelAt, 1);
    auto L = MakeFullExtractList();
    EXPECT_EQ(L == nullptr, cancelAt > 0);
    ASSERT_EQ(ui.Progress.size(), 1u);
    EXPECT_TRUE(ui.Progress[0].Freed);
    if (cancelAt == 0) {
      EXPECT_EQ(ui.Progress[0].PollCalls, 4);
      EXPECT_EQ(ui.Progress[0].Caption, u"Full Extract - Pass 2");
      EXPECT_EQ(L->Count(), 2);
    }
    EXPECT_EQ(TreeFilesIn(tmp_.Path()), 0);
    EXPECT_FALSE(BusyExtracting);
  }
}

TEST_F(FullExtractTest, CancelInTheCountingScanStopsThereWithoutAQuestion) {
  // 4,000 positions: the counting scan looks at the cancel button at 0, 512,
  // 1,024 ... and has counted pairs by its second look.
  std::u16string text;
  for (int i = 0; i < 1000; ++i) text += u"a b c d ";
  LoadFiles({text});
  Config->SpanRange = 10000;  // enough work for a progress window
  test::FakeUi ui;            // the question about the pairs kept would fail the test
  ui.CancelProgress(2, 1);
  EXPECT_EQ(MakeFullExtractList(), nullptr);
  ASSERT_EQ(ui.Progress.size(), 1u);
  EXPECT_EQ(ui.Progress[0].PollCalls, 2);  // nothing ran after the cancel
  EXPECT_EQ(ui.Progress[0].Caption, u"Extracting the full list");
  EXPECT_TRUE(ui.Progress[0].Freed);
  EXPECT_EQ(TreeFilesIn(tmp_.Path()), 0);
  EXPECT_FALSE(BusyExtracting);
}

// Skewed words, tagged, in files of 4,096, 7,000 and 5,000 positions;
// between them come set phrases of three to five words, so that strong pairs
// have longer sequences to grow into.
std::vector<test::TestToken> PhraseTokens(uint32_t ASeed) {
  std::mt19937 rng(ASeed);
  std::geometric_distribution<int> pick(0.03);
  std::uniform_int_distribution<int> phrase(0, 59);
  std::vector<test::TestToken> tokens;
  const int32_t words[] = {4096 / 2, 7000 / 2, 5000 / 2};
  for (int f = 0; f < 3; ++f) {
    std::u16string text;
    for (int i = 0; i < words[f]; ++i) {
      const int p = phrase(rng);
      const int length = p < 12 ? 3 + p % 3 : 1;
      for (int k = 0; k < length && i < words[f]; ++k, ++i) {
        const std::string word = p < 12 ? "p"s + std::to_string(p) + "x" + std::to_string(k)
                                        : "w"s + std::to_string(pick(rng));
        text += platform::Utf8ToUtf16(word);
        text += i % 3 ? u"/NN " : u"/VB ";
      }
      --i;
    }
    for (const auto& t : test::TaggedWords(text, false, f)) tokens.push_back(t);
  }
  return tokens;
}

struct FullExtractBudget {
  explicit FullExtractBudget(uint64_t ABytes) { SetFullExtractOnePassBudget(ABytes); }
  ~FullExtractBudget() { SetFullExtractOnePassBudget(0); }
};

struct RecordChunk {
  explicit RecordChunk(int32_t APositions) { SetFullExtractRecordChunk(APositions); }
  ~RecordChunk() { SetFullExtractRecordChunk(0); }
};

TEST_F(FullExtractTest, PairCountOutgrowingItsBudgetOrOnSeveralThreadsGivesTheListOfOnePass) {
  // A pair count that switches to two passes at the very start, at the start
  // of the second file or inside it must give the list of one pass: same
  // sequences, counts, scores and order, tagged or not, by both final scores
  // and at several minimum frequencies. So must a run whose pairs are
  // counted, recorded, grown and walked on several threads, each counting
  // its share of the pairs in one pass or two, also when the record goes by
  // chunks that end inside files and between two steps of the progress.
  Load(PhraseTokens(7), true);
  Config->WordTag = wtEmbeded;
  struct Case {
    bool tags;
    int minFreq;
    TCollocScore final;
  };
  const std::vector<Case> cases = {{false, 2, scCost_Criterion},
                                   {true, 2, scMutualInformation},
                                   {false, 5, scMutualInformation},
                                   {true, 3, scCost_Criterion}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.tags ? "tags" : "words") << " min " << c.minFreq
                                    << " score " << int(c.final));
    FullExtractSettings.Max_Span = 5;
    FullExtractSettings.UsePOSTags = c.tags;
    FullExtractSettings.IF_Score_Method = scLog_Likehood;
    FullExtractSettings.IFMin_Likehood = 1;
    FullExtractSettings.EF_Score_Method = c.final;
    FullExtractSettings.EFMin_Cost_Criteria = 1;
    FullExtractSettings.EFMin_Mutual_Info = 0;
    Config->Min_Word_Freq = c.minFreq;
    auto extract = [&](uint64_t ABudget, int AThreads = 1) {
      FullExtractBudget budget(ABudget);
      SetCountingWorkers(AThreads);
      test::FakeUi ui;  // the question would fail the test: few pairs are kept
      auto L = MakeFullExtractList();
      SetCountingWorkers(0);
      EXPECT_TRUE(ui.Asked.empty());
      return L ? Rows(*L) : std::vector<Row>{};
    };
    auto stopsAt = [&](uint64_t ABudget) {
      auto scan = TNGramScan::FromConfig(2, c.tags, c.minFreq, false, false);
      scan->SetMemoryBudget(ABudget);
      TCollocationList L(2);
      scan->ScanCorpus(false, nullptr, &L);
      return scan->StoppedAt();
    };
    const auto expected = extract(uint64_t{1} << 40);
    ASSERT_GT(expected.size(), 10u);
    const uint64_t empty = TCollocationList(2).MemoryBytes();
    ASSERT_EQ(stopsAt(1), 0);
    ASSERT_EQ(stopsAt(empty), 4096);
    uint64_t extra = 1024;
    while (stopsAt(empty + extra) == 4096) extra *= 2;
    // The least budget that holds the first 4096 positions: the scan stops
    // at the next check.
    for (uint64_t low = 0; extra - low > 1;) {
      const uint64_t mid = (low + extra) / 2;
      (stopsAt(empty + mid) == 4096 ? low : extra) = mid;
    }
    ASSERT_EQ(stopsAt(empty + extra), 8192);
    for (const uint64_t b : {uint64_t{1}, empty, empty + extra}) {
      SCOPED_TRACE(b);
      EXPECT_EQ(extract(b), expected);
      for (const int threads : {2, 5, 8}) EXPECT_EQ(extract(b, threads), expected) << threads;
      RecordChunk chunk(1000);
      EXPECT_EQ(extract(b, 3), expected) << "chunks";
    }
  }
}

TEST_F(FullExtractTest, QuestionAfterASwitchedPairCountGoesByEveryPair) {
  // After the switch to two passes the pairs that stay below the minimum
  // frequency are not counted; whether most pairs are kept must still be
  // decided on all of them. Case "repeated": 3,000 words said twice, so all
  // pairs but the one across the seam occur twice and are kept. Case
  // "halves": each word pair is said twice in a row, so the pairs across
  // two pairs (once each) are half of them and the question is not due.
  struct Case {
    const char* name;
    std::u16string text;
    bool asked;
  };
  std::u16string once, doubled;
  for (int i = 0; i < 3000; ++i) {
    once += test::NumberedWord(u"w", i) + u" ";
    const std::u16string pair =
        test::NumberedWord(u"p", i) + u" " + test::NumberedWord(u"q", i) + u" ";
    doubled += pair + pair;
  }
  const std::vector<Case> cases = {{"repeated", once + once, true}, {"halves", doubled, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadFiles({c.text});
    for (const uint64_t budget : {uint64_t{1} << 40, uint64_t{1}, uint64_t{300000}}) {
      SCOPED_TRACE(budget);
      FullExtractBudget b(budget);
      for (const TModalResult answer : {mrNo, mrYes}) {
        test::FakeUi ui;
        if (c.asked) ui.Expect(kLongTimeQuestion, answer);
        auto L = MakeFullExtractList();
        EXPECT_EQ(ui.Asked.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(L == nullptr, c.asked && answer == mrNo);
        EXPECT_EQ(TreeFilesIn(tmp_.Path()), 0);
        if (!c.asked) break;
      }
    }
  }
}

TEST_F(FullExtractTest, TreeBeyondTheMemoryLimitStopsWithTheMessageAndLeavesNoFile) {
  // The pair "a b" goes on with a word of its own each time and three shared
  // ones: every occurrence adds four nodes to its tree, while the pair list
  // and the position arrays stay small. Under a limit of 8 MB a tree of a few
  // thousand nodes fits; one of 160,000 does not, and the run ends with the
  // message instead of growing past the limit.
  struct Limit {
    explicit Limit(uint64_t ABytes) { colloclist::SetMemoryLimit(ABytes); }
    ~Limit() { colloclist::SetMemoryLimit(0); }
  };
  auto corpus = [](int AOccurrences) {
    std::u16string text;
    for (int i = 0; i < AOccurrences; ++i) {
      text += test::NumberedWord(u"a b x", i) + u" y z w ";
    }
    return text;
  };
  FullExtractSettings.Max_Span = 6;
  struct Case {
    int occurrences;
    bool fits;
  };
  const std::vector<Case> cases = {{2000, true}, {40000, false}, {2000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.occurrences);
    LoadFiles({corpus(c.occurrences)});
    std::vector<Row> unlimited;
    {
      test::FakeUi ui;
      ui.Expect(kLongTimeQuestion, mrYes);  // the four pairs of frequent words are kept
      auto L = MakeFullExtractList();
      ASSERT_NE(L, nullptr);
      unlimited = Rows(*L);
    }
    ASSERT_FALSE(unlimited.empty());
    Limit limit(8u << 20);
    Config->SpanRange = 10000;  // a progress window, which tells the pass that failed
    test::FakeUi ui;
    ui.Expect(kLongTimeQuestion, mrYes);
    if (c.fits) {
      // The limit is no obstacle to the pairs and positions, and what the
      // failed run held was given back.
      auto L = MakeFullExtractList();
      ASSERT_NE(L, nullptr);
      EXPECT_EQ(Rows(*L), unlimited);
    } else {
      try {
        MakeFullExtractList();
        ADD_FAILURE() << "the limit was never reached";
      } catch (const ENotEnoughMemory& e) {
        EXPECT_STREQ(e.what(),
                     "not enough memory to build this list; raise the minimum frequency or use "
                     "a smaller corpus");
      }
      // The tree was refused as it grew, not the list walked from it later.
      ASSERT_EQ(ui.Progress.size(), 1u);
      EXPECT_EQ(ui.Progress[0].Caption, u"Full Extract - Pass 1");
      EXPECT_TRUE(ui.Progress[0].Freed);
    }
    Config->SpanRange = 2;
    EXPECT_EQ(TreeFilesIn(tmp_.Path()), 0);
    EXPECT_FALSE(BusyExtracting);
  }
}

TEST_F(FullExtractTest, CancelOnSeveralThreadsGivesNoList) {
  std::u16string text;
  for (int i = 0; i < 20000; ++i) text += test::NumberedWord(u"a b c d x", i % 7) + u" ";
  LoadFiles({text});
  Config->SpanRange = 10000;  // enough work for a progress window
  SetCountingWorkers(4);
  for (const int at : {0, 30}) {
    SCOPED_TRACE(at);
    test::FakeUi ui;
    // Counted until the cancel, so that the question may come or not.
    ui.CancelProgressAt(at, 1);
    std::unique_ptr<TCollocationList> L;
    try {
      L = MakeFullExtractList();
    } catch (...) {
      SetCountingWorkers(0);
      throw;
    }
    EXPECT_EQ(L, nullptr);
    EXPECT_TRUE(ui.Asked.empty());
    EXPECT_EQ(TreeFilesIn(tmp_.Path()), 0);
    EXPECT_FALSE(BusyExtracting);
  }
  SetCountingWorkers(0);
}

}  // namespace
}  // namespace tessary
