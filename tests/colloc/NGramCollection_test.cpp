#include "colloc/NGramCollection.h"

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

// ---- N-gram collection over a corpus index ----

using NGramTest = CorpusTest;

TEST_F(NGramTest, WindowsNeverSpanTwoFiles) {
  // File 2 has no tokens and keeps its place.
  std::vector<test::TestToken> tokens;
  for (auto [text, file] : std::vector<std::pair<std::u16string, int>>{
           {u"a b c", 0}, {u"d e", 1}, {u"f", 3}, {u"g h", 4}}) {
    for (const auto& t : test::Words(text, file)) tokens.push_back(t);
  }
  Load(tokens);
  EXPECT_EQ(Collect(2), (Counts{{"a b", 1}, {"b c", 1}, {"d e", 1}, {"g h", 1}}));
  EXPECT_EQ(Collect(3), (Counts{{"a b c", 1}}));
  EXPECT_EQ(Collect(4), Counts{});
  TCollocationList one(2);
  CollectFileNGrams(2, false, 1, {ttWord}, nullptr, 4, false, nullptr, &one, false, false);
  EXPECT_EQ(CountsOf(one), (Counts{{"g h", 1}}));
}

TEST_F(NGramTest, TokensOfOtherTypesArePassedOver) {
  Load({{u"a", ttWord},
        {u"p", ttTagStart},
        {u"NN", ttPOSTagValue},
        {u"/p", ttTag},
        {u"b", ttWord},
        {u"VB", ttPOSTag},
        {u"c", ttWord}});
  Config->Skip_Normal_Tags = true;
  EXPECT_EQ(Collect(2), (Counts{{"a b", 1}, {"b c", 1}}));
  Config->Skip_Normal_Tags = false;
  EXPECT_EQ(Collect(2), (Counts{{"a p", 1}, {"p /p", 1}, {"/p b", 1}, {"b c", 1}}));
}

TEST_F(NGramTest, StopWordBlocksEveryWindowHoldingIt) {
  LoadFiles({u"a b c s d e f"});
  UseStopWords({u"S"});  // found ignoring case
  EXPECT_EQ(Collect(2), (Counts{{"a b", 1}, {"b c", 1}, {"d e", 1}, {"e f", 1}}));
  EXPECT_EQ(Collect(3), (Counts{{"a b c", 1}, {"d e f", 1}}));
  EXPECT_EQ(Collect(4), Counts{});
  Config->useStopList = false;
  EXPECT_EQ(Collect(4).size(), 4u);
}

TEST_F(NGramTest, RareWordsBlockNGramsButNotPhraseFrameSlots) {
  // a and b occur twice, c and d once.
  LoadFiles({u"a c b a d b"});
  Config->Min_Word_Freq = 2;
  EXPECT_EQ(Collect(3), Counts{});
  EXPECT_EQ(Collect(3, true), (Counts{{"* c b", 1},
                                      {"a * b", 2},
                                      {"a c *", 1},
                                      {"* b a", 1},
                                      {"c * a", 1},
                                      {"c b *", 1},
                                      {"* a d", 1},
                                      {"b * d", 1},
                                      {"b a *", 1},
                                      {"* d b", 1},
                                      {"a d *", 1}}));
  EXPECT_EQ(Collect(3, true, true), (Counts{{"a * b", 2}, {"c * a", 1}, {"b * d", 1}}));
  UseStopWords({u"d"});
  EXPECT_EQ(Collect(3, true, true), (Counts{{"a * b", 1}, {"c * a", 1}}));
}

TEST_F(NGramTest, PhraseFrameSlotTagMustReachTheMinimumFrequency) {
  // c occurs once with the frequent tag X; d once with the rare tag Y.
  Load(test::TaggedWords(u"a/X c/X b/X a/X d/Y b/X", false), true);
  Config->WordTag = wtEmbeded;
  Config->Min_Word_Freq = 2;
  TCollocationList L(3);
  CollectCorpusNGrams(&L, 3, true, 2, false, nullptr, true, true);
  EXPECT_EQ(CountsOf(L), (Counts{{"a X * b X", 1}, {"c X * a X", 1}}));
  for (int r = 0; r < L.Count(); ++r) {
    EXPECT_EQ(L.GetWord(1, r), -2);
    EXPECT_EQ(L.GetTag(1, r), -2);
  }
}

TEST_F(NGramTest, TagsFoundBeforeOrAfterTheirWords) {
  for (bool before : {false, true}) {
    SCOPED_TRACE(before);
    Load(test::TaggedWords(u"a/X b c/Z", before), true);
    Config->WordTag = wtOutside;
    Config->wTagBefore = before;
    EXPECT_EQ(Collect(2, false, false, true), (Counts{{"a X b", 1}, {"b c Z", 1}}));
  }
}

TEST_F(NGramTest, FileSpreadAndBundlesAtTheRangeThreshold) {
  LoadFiles({u"p q p q p q p q p q p q p q p q p q p q", u"a b a b a b a b a b", u"x", u"a b a b",
             u"r s"});
  TCollocationList L(2);
  CollectCorpusNGrams(&L, 2, false, 1, false, nullptr, false, false);
  const Counts all = CountsOf(L);
  EXPECT_EQ(all.at("p q"), 10);
  EXPECT_EQ(all.at("a b"), 7);
  std::map<std::string, int> files;
  for (int i = 0; i < L.Count(); ++i)
    files[platform::Utf16ToUtf8(L.GetCollocation(i))] = L.GetFoundInFiles(i);
  EXPECT_EQ(files, (std::map<std::string, int>{
                       {"p q", 1}, {"q p", 1}, {"a b", 2}, {"b a", 2}, {"r s", 1}}));

  FullExtractSettings.Max_Span = 2;
  Config->Last_Method_Selected = scNone;
  struct Case {
    int threshold;
    Counts kept;
  };
  const std::vector<Case> cases = {
      {1, {{"p q", 10}, {"q p", 9}, {"a b", 7}, {"b a", 5}, {"r s", 1}}},
      {2, {{"a b", 7}, {"b a", 5}}},
      {3, {}},
  };
  for (const Case& c : cases) {
    Config->WidespreadThresold = c.threshold;
    EXPECT_EQ(CountsOf(*MakeNGramList(false, false, true)), c.kept) << c.threshold;
  }
}

TEST_F(NGramTest, PositionsModeRecordsTheNewestTokenOfEachOccurrence) {
  LoadFiles({u"a b c a b", u"a b"});
  TCollocationList L(2);
  const Ids ab{0, 1};  // token IDs of a and b
  L.Add(ab.data(), nullptr, 0, nullptr);
  L.SetFrequency(0, 0);
  int32_t slots[3] = {-1, -1, -1};
  TPositionSlice slice{slots, 3};
  L.SetObject(0, &slice);
  CollectCorpusNGrams(&L, 2, false, 1, true, nullptr, false, false);
  EXPECT_EQ(L.Count(), 1);
  EXPECT_EQ(L.GetFrequency(0), 3);
  EXPECT_EQ(Ids(slots, slots + 3), (Ids{1, 4, 6}));
  // A slice too short for what is found is never written past.
  L.SetFrequency(0, 0);
  slice.Size = 2;
  EXPECT_THROW(CollectCorpusNGrams(&L, 2, false, 1, true, nullptr, false, false), EError);
}

TEST_F(NGramTest, ListIsCroppedScoredAndBusyOnlyWhileRunning) {
  LoadFiles({u"a b a b c a b"});
  FullExtractSettings.Max_Span = 2;
  Config->Min_Word_Freq = 2;
  Config->Last_Method_Selected = scT_Score;
  auto L = MakeNGramList(false, false, false);
  EXPECT_FALSE(BusyExtracting);
  EXPECT_EQ(CountsOf(*L), (Counts{{"a b", 3}}));  // "b a" once is cropped
  EXPECT_EQ(L->ScoreType(), scT_Score);
  EXPECT_NEAR(L->GetScore(0), TScoreOf(3, 3, 3, 7), 1e-12);
}

// The progress window names the work, and once the corpus is counted, the
// work that follows (the workers' counts joined, the crop, the scores), with
// a gauge that only shows that it goes on, rather than a full one that
// stands still; on one thread and on several.
TEST_F(NGramTest, ProgressNamesTheWorkAndTheStageAfterTheCount) {
  std::u16string text;
  for (int i = 0; i < 3000; ++i) text += u"a b c ";
  LoadFiles({text});
  FullExtractSettings.Max_Span = 3;
  Config->Last_Method_Selected = scNone;
  Config->WidespreadThresold = 1;
  struct Case {
    bool PFrames, Bundles;
    std::u16string Caption;
  } cases[] = {{false, false, u"Extracting N-Grams"},
               {true, false, u"Extracting phrase frames"},
               {false, true, u"Extracting lexical bundles"}};
  for (int workers : {1, 2}) {
    SetCountingWorkers(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << platform::Utf16ToUtf8(c.Caption) << ", " << workers);
      test::FakeUi ui;
      EXPECT_GT(MakeNGramList(c.PFrames, false, c.Bundles)->Count(), 0);
      ASSERT_EQ(ui.Progress.size(), 1u);
      EXPECT_EQ(ui.Progress[0].Captions,
                (std::vector<std::u16string>{c.Caption, u"Putting the list together"}));
      EXPECT_EQ(ui.Progress[0].MaxValue, ui.Progress[0].MinValue);
    }
  }
  SetCountingWorkers(0);
}

// Lexical bundles are cropped to a minimal frequency of their own, n-grams
// to that of every list, words rarer than it blocking their windows alike.
TEST_F(NGramTest, BundlesHaveAMinimalFrequencyOfTheirOwn) {
  LoadFiles({u"a b a b c"});
  FullExtractSettings.Max_Span = 2;
  Config->Last_Method_Selected = scNone;
  Config->WidespreadThresold = 1;
  const Counts all = {{"a b", 2}, {"b a", 1}, {"b c", 1}};
  const Counts frequent = {{"a b", 2}};
  struct Case {
    int MinWordFreq, BundleMinFreq;
    Counts NGrams, Bundles;
  } cases[] = {{2, 0, frequent, all}, {1, 2, all, frequent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.MinWordFreq << " " << c.BundleMinFreq);
    Config->Min_Word_Freq = c.MinWordFreq;
    Config->LexBundleMinFreq = c.BundleMinFreq;
    EXPECT_EQ(CountsOf(*MakeNGramList(false, false, false)), c.NGrams);
    EXPECT_EQ(CountsOf(*MakeNGramList(false, false, true)), c.Bundles);
  }
}

TEST_F(NGramTest, MutualInformationFilterOfTheBundleOptionsAppliesToNGrams) {
  LoadFiles({u"a b a b x y c d"});
  FullExtractSettings.Max_Span = 2;
  Config->LexBundleUseMI = true;
  Config->Last_Method_Selected = scMutualInformation;
  // log2(O * N / (f1 * f2)) with N = 8: "a b" and "b x" 2, "b a" 1, the rest 3.
  Config->LexBundleMinMI = 2.5;
  auto L = MakeNGramList(false, false, false);
  EXPECT_EQ(L->ScoreType(), scMutualInformation);
  EXPECT_EQ(CountsOf(*L), (Counts{{"x y", 1}, {"y c", 1}, {"c d", 1}}));
  for (int i = 0; i < L->Count(); ++i) EXPECT_DOUBLE_EQ(L->GetScore(i), 3.0);
  Config->LexBundleMinMI = 2;  // exactly reached
  EXPECT_EQ(MakeNGramList(false, false, false)->Count(), 5);
}

TEST_F(NGramTest, ScoringErrorIsShownAndTheListKept) {
  LoadFiles({u"a b"});
  FullExtractSettings.Max_Span = 2;
  Config->Last_Method_Selected = scMutualInformation;
  WordCount = 0;
  test::FakeUi ui;
  ui.Expect(u"Floating point division by zero");
  auto L = MakeNGramList(false, false, false);
  EXPECT_EQ(ui.Asked.at(0).Request.Kind, mtError);
  EXPECT_EQ(CountsOf(*L), (Counts{{"a b", 1}}));
  EXPECT_FALSE(BusyExtracting);
}

TEST_F(NGramTest, CancelKeepsWhatWasCounted) {
  std::u16string text;
  for (int i = 0; i < 3000; ++i) text += u"a b ";
  LoadFiles({text, u"c d"});
  FullExtractSettings.Max_Span = 2;
  Config->Last_Method_Selected = scNone;
  test::FakeUi ui;
  ui.CancelProgress(2, 1);  // at position 512
  auto L = MakeNGramList(false, false, false);
  ASSERT_EQ(ui.Progress.size(), 1u);
  EXPECT_EQ(ui.Progress[0].Caption, u"Extracting N-Grams");
  EXPECT_EQ(ui.Progress[0].MaxValue, 6002 / 512);
  EXPECT_EQ(ui.Progress[0].Labels, (std::vector<std::u16string>{u"file0.txt"}));
  EXPECT_TRUE(ui.Progress[0].Freed);
  // Positions 0 to 511 hold 511 windows.
  EXPECT_EQ(CountsOf(*L), (Counts{{"a b", 256}, {"b a", 255}}));
  EXPECT_FALSE(BusyExtracting);
}

// Skewed words with tags (a word and its tag take two positions) in files of
// the given numbers of positions.
std::vector<test::TestToken> SkewedTaggedTokens(uint32_t ASeed,
                                                const std::vector<int32_t>& APositions) {
  std::mt19937 rng(ASeed);
  std::geometric_distribution<int> pick(0.15);
  std::vector<test::TestToken> tokens;
  for (int f = 0; f < static_cast<int>(APositions.size()); ++f) {
    std::u16string text;
    for (int i = 0; i < APositions[f] / 2; ++i) {
      text += test::NumberedWord(u"w", pick(rng));
      text += i % 3 ? u"/NN " : u"/VB ";
    }
    for (const auto& t : test::TaggedWords(text, false, f)) tokens.push_back(t);
  }
  return tokens;
}

// Sets the memory budget of MakeNGramList's one-pass count while it lives.
struct OnePassBudget {
  explicit OnePassBudget(uint64_t ABytes) { SetNGramOnePassBudget(ABytes); }
  ~OnePassBudget() { SetNGramOnePassBudget(0); }
};

// Sets the number of parts of the two passes while it lives.
struct KeyParts {
  explicit KeyParts(uint32_t AParts) { SetNGramKeyParts(AParts); }
  ~KeyParts() { SetNGramKeyParts(0); }
};

TEST_F(NGramTest, ListOutgrowingItsBudgetAnywhereGivesTheListOfOnePass) {
  // Skewed words in files of 4,096, 7,000 and 5,000 tokens. Budgets that
  // switch to two passes at the very start, at the start of the second file
  // and inside it must give the list of a count in one pass: same rows, counts,
  // file spreads and order, for n-grams, phrase frames and bundles, tagged or
  // not, at several minimum frequencies; so must two passes in parts of the
  // keys, each part counting its keys in scans of its own. At a minimum
  // frequency of 1 the rest is counted in one pass for each part.
  Load(SkewedTaggedTokens(20, {4096, 7000, 5000}), true);
  Config->WordTag = wtEmbeded;
  const int32_t positions = CorpusIndex->SeqIndex().Count();
  struct Case {
    int n;
    bool frames, bundles, tags;
    int minFreq;
  };
  const std::vector<Case> cases = {
      {2, false, false, false, 2}, {3, false, false, true, 2}, {3, false, false, false, 5},
      {4, true, false, false, 2},  {3, true, false, true, 3},  {3, false, true, false, 2},
      {3, true, false, false, 1},  {2, false, false, true, 1}, {3, false, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.n << (c.frames ? " frames" : "") << (c.bundles ? " bundles" : "")
                 << (c.tags ? " tags" : "") << " min " << c.minFreq);
    FullExtractSettings.Max_Span = c.n;
    FullExtractSettings.UsePOSTags = c.tags;
    Config->Min_Word_Freq = c.minFreq;
    Config->LexBundleMinFreq = c.minFreq;
    Config->WidespreadThresold = 2;
    Config->Last_Method_Selected = scNone;
    auto image = [&](uint64_t ABudget, int32_t& AProgressMax) {
      OnePassBudget budget(ABudget);
      test::FakeUi ui;
      auto L = MakeNGramList(c.frames, false, c.bundles);
      // The top the scans planned, before the work after them emptied the
      // gauge.
      AProgressMax = -1;
      if (ui.Progress.size() == 1)
        for (const int top : ui.Progress[0].MaxValues)
          if (top > ui.Progress[0].MinValue) AProgressMax = top;
      std::vector<std::pair<Row, int>> rows;
      for (const Row& r : Rows(*L)) rows.emplace_back(r, 0);
      for (int i = 0; i < L->Count(); ++i) rows[i].second = L->GetFoundInFiles(i);
      return rows;
    };
    // Where a count in one pass with this budget stops.
    auto stopsAt = [&](uint64_t ABudget) {
      auto scan = TNGramScan::FromConfig(c.n, c.tags, c.minFreq, c.frames, false);
      scan->SetMemoryBudget(ABudget);
      TCollocationList L(c.n);
      scan->ScanCorpus(false, nullptr, &L);
      return scan->StoppedAt();
    };
    int32_t max = 0;
    const auto expected = image(uint64_t{1} << 40, max);
    EXPECT_EQ(max, positions / 512);
    EXPECT_GT(expected.size(), 20u);
    const uint64_t empty = TCollocationList(c.n).MemoryBytes();
    std::vector<uint64_t> budgets = {1, empty};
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
    budgets.push_back(empty + extra);
    for (const uint64_t b : budgets) {
      for (const uint32_t parts : {1u, 2u, 8u}) {
        SCOPED_TRACE(testing::Message() << "budget " << b << ", " << parts << " parts");
        KeyParts keyParts(parts);
        const int32_t at = stopsAt(b);
        EXPECT_EQ(image(b, max), expected);
        // The first scan up to the switch, then both scans of the rest (in
        // parts: of the whole corpus) for every part count in the progress;
        // at a minimum frequency of 1, one scan of the rest for every part.
        if (c.minFreq == 1) {
          EXPECT_EQ(max, at / 512 + int32_t(parts) * ((positions - at) / 512));
        } else {
          const int32_t rest = parts == 1 ? positions - at : positions;
          EXPECT_EQ(max, at / 512 + int32_t(2 * parts) * (rest / 512));
        }
      }
    }
  }
}

TEST_F(NGramTest, CancelAboveMinimumFrequencyKeepsWhatWasCountedCropped) {
  // With the whole corpus scanned twice (a budget that the list outgrows at
  // once), a cancel in the first scan still gives the cropped counts of the
  // positions it saw, and the progress runs over both scans.
  OnePassBudget budget(1);
  std::u16string text;
  for (int i = 0; i < 3000; ++i) text += i < 300 ? u"a b c " : u"a b ";
  LoadFiles({text, u"c d"});
  FullExtractSettings.Max_Span = 2;
  Config->Min_Word_Freq = 2;
  Config->Last_Method_Selected = scNone;
  {
    test::FakeUi ui;
    ui.CancelProgress(2, 1);  // at position 512
    auto L = MakeNGramList(false, false, false);
    ASSERT_EQ(ui.Progress.size(), 1u);
    EXPECT_EQ(ui.Progress[0].MaxValue, 2 * (6302 / 512));
    // Positions 0 to 511 hold 171 times "a b", 170 times "b c" and "c a".
    EXPECT_EQ(CountsOf(*L), (Counts{{"a b", 171}, {"b c", 170}, {"c a", 170}}));
  }
  test::FakeUi ui;
  // The first scan asks at positions 0, 512, ..., 6144 of file 0: 13 times.
  ui.CancelProgress(13 + 2, 1);  // at position 512 of the second scan
  EXPECT_EQ(CountsOf(*MakeNGramList(false, false, false)),
            (Counts{{"a b", 171}, {"b c", 170}, {"c a", 170}}));
  EXPECT_EQ(CountsOf(*MakeNGramList(false, false, false)),
            (Counts{{"a b", 3000}, {"b c", 300}, {"c a", 300}, {"b a", 2699}}));
}

// Sets the threads of the counts while it lives.
struct CountingThreads {
  explicit CountingThreads(int AWorkers) { SetCountingWorkers(AWorkers); }
  ~CountingThreads() { SetCountingWorkers(0); }
};

// Sets the positions each thread of a count reads at a time while it lives.
struct CountingBlock {
  explicit CountingBlock(int32_t APositions) { SetCountingBlock(APositions); }
  ~CountingBlock() { SetCountingBlock(0); }
};

TEST_F(NGramTest, CountOnSeveralThreadsGivesTheListOfOne) {
  // Each thread counts its share of the keys; the joined list must be the
  // one thread's: same rows, counts, file spreads, scores and order, in one
  // pass or two (switching at the start or on the way), in parts of the keys
  // or not. Two threads each scan the whole corpus for their share, and each
  // share switches to two passes on its own; more pass the keys round, reading
  // the corpus in blocks of their usual size (one round here) and in blocks
  // of 700 positions, whose windows reach back into the block before and
  // whose rounds begin and end inside files.
  // A last file of a few words: windows at the ends of files take part.
  Load(SkewedTaggedTokens(31, {4096, 7000, 5000, 6}), true);
  Config->WordTag = wtEmbeded;
  struct Case {
    int n;
    bool frames, inner, bundles, tags;
    int minFreq;
    uint64_t budget;
    uint32_t parts;
  };
  const uint64_t ample = uint64_t{1} << 40, midway = 3 << 19;
  const std::vector<Case> cases = {
      {2, false, false, false, false, 1, ample, 0},  {2, false, false, false, false, 2, ample, 0},
      {3, false, false, false, true, 2, 1, 0},       {4, true, false, false, false, 2, ample, 0},
      {4, true, true, false, true, 3, 1, 2},         {3, false, false, true, false, 2, 1, 4},
      {5, true, false, false, false, 5, 1, 0},       {2, false, false, false, false, 2, midway, 0},
      {4, true, false, false, false, 1, 1, 0},       {3, false, false, false, true, 1, 1, 2},
      {2, false, false, false, false, 1, midway, 4}, {3, true, true, false, false, 1, midway, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.n << (c.frames ? " frames" : "") << (c.inner ? " inner" : "")
                 << (c.bundles ? " bundles" : "") << (c.tags ? " tags" : "") << " min " << c.minFreq
                 << " budget " << c.budget << " parts " << c.parts);
    FullExtractSettings.Max_Span = c.n;
    FullExtractSettings.UsePOSTags = c.tags;
    Config->Min_Word_Freq = c.minFreq;
    Config->LexBundleMinFreq = c.minFreq;
    Config->WidespreadThresold = 2;
    Config->Last_Method_Selected = scMutualInformation;
    OnePassBudget budget(c.budget);
    KeyParts keyParts(c.parts);
    auto image = [&](int AWorkers) {
      CountingThreads threads(AWorkers);
      auto L = MakeNGramList(c.frames, c.inner, c.bundles);
      EXPECT_FALSE(L->Cancelled());
      std::vector<std::pair<Row, int>> rows;
      for (const Row& r : Rows(*L)) rows.emplace_back(r, 0);
      for (int i = 0; i < L->Count(); ++i) rows[i].second = L->GetFoundInFiles(i);
      return rows;
    };
    const auto expected = image(1);
    EXPECT_GT(expected.size(), 20u);
    for (const int block : {0, 700}) {
      CountingBlock blocks(block);
      for (const int workers : {2, 3, 8})
        EXPECT_EQ(image(workers), expected) << workers << " threads, block " << block;
    }
  }
}

TEST_F(NGramTest, CountOnSeveralThreadsThatRunsOutOfMemoryEndsWithTheMessage) {
  // Bigrams that almost all differ. The threads of a count wait for one
  // another round by round: one that fails, whether as it makes its list
  // (its table refused) or on the way (the list of its records refused as it
  // grows past 3 MB), must end the count with its error rather than leave
  // the others waiting.
  std::mt19937 random(7);
  std::u16string text;
  for (int i = 0; i < 400000; ++i) text += test::NumberedWord(u"w", random() % 90000) + u" ";
  LoadFiles({text, text});
  FullExtractSettings.Max_Span = 2;
  Config->Min_Word_Freq = 1;
  Config->Last_Method_Selected = scNone;
  struct Limit {
    explicit Limit(uint64_t ABytes) { colloclist::SetMemoryLimit(ABytes); }
    ~Limit() { colloclist::SetMemoryLimit(0); }
  };
  for (const uint64_t bytes : {uint64_t{128} << 10, uint64_t{3} << 20}) {
    for (const int workers : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << bytes << " bytes, " << workers << " threads");
      CountingThreads threads(workers);
      Limit limit(bytes);
      EXPECT_THROW(MakeNGramList(false, false, false), ENotEnoughMemory);
      EXPECT_FALSE(BusyExtracting);
    }
  }
  // And the memory the failed counts took was given back.
  const Counts all = CountsOf(*MakeNGramList(false, false, false));
  EXPECT_GT(all.size(), 390000u);
  CountingThreads threads(3);
  EXPECT_EQ(CountsOf(*MakeNGramList(false, false, false)), all);
}

TEST_F(NGramTest, CountOnSeveralThreadsShowsItsStepsAndStopsOnACancel) {
  std::u16string text;
  for (int i = 0; i < 60000; ++i) text += test::NumberedWord(u"w", i % 977) + u" ";
  LoadFiles({text, text});
  FullExtractSettings.Max_Span = 3;
  Config->Last_Method_Selected = scNone;
  // Threads that each scan the whole corpus, and threads that pass the keys
  // round.
  for (const int workers : {2, 4}) {
    SCOPED_TRACE(testing::Message() << workers << " threads");
    CountingThreads threads(workers);
    TCollocationList* full = nullptr;
    std::unique_ptr<TCollocationList> whole;
    {
      test::FakeUi ui;
      whole = MakeNGramList(false, false, false);
      full = whole.get();
      ASSERT_EQ(ui.Progress.size(), 1u);
      // The gauge ran full, then the work after the count emptied it.
      ASSERT_GE(ui.Progress[0].MaxValues.size(), 2u);
      EXPECT_EQ(ui.Progress[0].MaxValues.end()[-2], 120000 / 512);
      EXPECT_EQ(ui.Progress[0].FurthestProgress, 120000 / 512);
      EXPECT_EQ(ui.Progress[0].MaxValue, ui.Progress[0].MinValue);
      EXPECT_FALSE(full->Cancelled());
    }
    const Counts all = CountsOf(*full);
    // A cancel seen by the watching thread stops every count where it is: the
    // list holds part of what a whole count holds, and says so. A window
    // cancelled before the count begins stops it before it counts anything.
    for (const int at : {0, 20}) {
      SCOPED_TRACE(at);
      test::FakeUi ui;
      ui.CancelProgressAt(at, 1);
      auto L = MakeNGramList(false, false, false);
      EXPECT_TRUE(L->Cancelled());
      EXPECT_FALSE(BusyExtracting);
      for (const auto& [text, freq] : CountsOf(*L)) {
        ASSERT_TRUE(all.count(text)) << text;
        EXPECT_LE(freq, all.at(text)) << text;
      }
      if (at == 0) {
        EXPECT_EQ(L->Count(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace tessary
