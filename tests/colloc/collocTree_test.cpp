#include "colloc/collocTree.h"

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
#include "colloc/StopList.h"
#include "platform/EError.h"
#include "platform/Unicode.h"
#include "settings/ConcPrefs.h"
#include "support/FakeUi.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "support/TestIndex.h"

namespace tessary {
namespace {

using Ids = std::vector<int32_t>;

// One record of a result list: its words up to the first -1, tags the same
// length (empty for an untagged list), frequency and score.
struct Row {
  Ids Words;
  Ids Tags;
  int Freq;
  double Score;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  os << "{";
  for (int32_t w : r.Words) os << w << " ";
  os << "/ ";
  for (int32_t t : r.Tags) os << t << " ";
  return os << "f" << r.Freq << " s" << r.Score << "}";
}

std::vector<Row> Rows(const TCollocationList& L) {
  std::vector<Row> rows;
  for (int i = 0; i < L.Count(); ++i) {
    Row r{{}, {}, L.GetFrequency(i), L.GetScore(i)};
    for (int c = 0; c < L.Span() && L.GetWord(c, i) != -1; ++c) {
      r.Words.push_back(L.GetWord(c, i));
      if (L.TagsExists(i)) r.Tags.push_back(L.GetTag(c, i));
    }
    rows.push_back(r);
  }
  return rows;
}

// A counting pair list holding the given rows (words, and tags when given).
std::unique_ptr<TCollocationList> PairList(const std::vector<Ids>& AWords,
                                           const std::vector<Ids>& ATags = {}) {
  auto list = std::make_unique<TCollocationList>(static_cast<int>(AWords.at(0).size()));
  for (size_t i = 0; i < AWords.size(); ++i) {
    list->Add(AWords[i].data(), ATags.empty() ? nullptr : ATags[i].data(), 0, nullptr);
  }
  return list;
}

class TreeTest : public ::testing::Test {
 protected:
  void AddTimes(TCollocationTree& T, int ATimes, const Ids& AWords, const Ids& ATags = {}) {
    for (int i = 0; i < ATimes; ++i) {
      T.Add(AWords.data(), ATags.empty() ? nullptr : ATags.data(), static_cast<int>(AWords.size()));
    }
  }
};

// ---- The cost criterion ----

TEST(TreeNodeCalcFreq, ThresholdIsReachedInUntaggedAndExceededInTaggedTrees) {
  // Children of frequency 1, 2 and 3 at level 3 weigh 2, 4 and 6.
  struct Case {
    int64_t threshold;
    int64_t untagged;
    int64_t tagged;
  };
  const std::vector<Case> cases = {
      {3, 5, 5}, {4, 5, 3}, {5, 3, 3}, {6, 3, 0}, {7, 0, 0}, {0, 6, 6}, {-1, 6, 6},
  };
  TDNode d;
  TQNode q;
  for (int f = 1; f <= 3; ++f) {
    for (int i = 0; i < f; ++i) {
      const int32_t w = 10 + f, t = 20 + f;
      d.AddSuffix(&w, nullptr, 1);
      q.AddSuffix(&w, &t, 1);
    }
  }
  for (const Case& c : cases) {
    EXPECT_EQ(d.CalcFreq(3, c.threshold), c.untagged) << c.threshold;
    EXPECT_EQ(q.CalcFreq(3, c.threshold), c.tagged) << c.threshold;
  }
  EXPECT_EQ(TDNode().CalcFreq(3, 0), 0);
}

TEST_F(TreeTest, PairMostlyInLongerSequencesGivesWayToThem) {
  TCollocationTree T(PairList({{1, 2}}), false, 3);
  AddTimes(T, 8, {1, 2, 3});
  AddTimes(T, 2, {1, 2, 4});
  T.Flush();
  auto L = T.BuildCostCriteriaList(3, nullptr);
  EXPECT_EQ(L->Span(), 3);
  EXPECT_EQ(L->ScoreType(), scCost_Criterion);
  // The pair scores 1 * (10 - (8 + 2)) = 0; the extensions 2 * 8 and 2 * 2.
  EXPECT_EQ(Rows(*L), (std::vector<Row>{{{1, 2, 3}, {}, 8, 16}, {{1, 2, 4}, {}, 2, 4}}));
}

TEST_F(TreeTest, ExtensionAtTheThresholdCountsAgainstItsPairOnlyInUntaggedTrees) {
  for (bool tagged : {false, true}) {
    SCOPED_TRACE(tagged);
    const Ids tags2{7, 8}, tags3{7, 8, 9};
    TCollocationTree T(tagged ? PairList({{1, 2}}, {tags2}) : PairList({{1, 2}}), tagged, 3);
    // Eight occurrences end after the pair; two continue with word 3.
    AddTimes(T, 8, {1, 2}, tagged ? tags2 : Ids{});
    AddTimes(T, 2, {1, 2, 3}, tagged ? tags3 : Ids{});
    T.Flush();
    auto L = T.BuildCostCriteriaList(4, nullptr);
    // 2 * 2 equals the threshold: subtracted with >=, kept with >.
    const Row pair{{1, 2}, tagged ? tags2 : Ids{}, 10, tagged ? 10.0 : 8.0};
    const Row ext{{1, 2, 3}, tagged ? tags3 : Ids{}, 2, 4};
    EXPECT_EQ(Rows(*L), (std::vector<Row>{pair, ext}));
  }
}

TEST_F(TreeTest, RowsWithoutTreesOrFollowersAndForeignSequences) {
  TCollocationTree T(PairList({{1, 2}, {3, 4}, {5, 6}}), false, 4);
  AddTimes(T, 3, {5, 6});     // the file ends after the pair every time
  AddTimes(T, 2, {9, 9, 1});  // no row
  AddTimes(T, 2, {1});        // shorter than a row
  T.Flush();
  EXPECT_EQ(T.StreamPosition(0), 0);
  EXPECT_EQ(T.StreamPosition(1), 0);
  EXPECT_EQ(T.StreamPosition(2), 11);
  auto L = T.BuildCostCriteriaList(1, nullptr);
  EXPECT_EQ(Rows(*L), (std::vector<Row>{{{5, 6}, {}, 3, 3}}));  // (s - 1) * f
}

TEST_F(TreeTest, WalkListsInPreOrderWithChildrenInOrderOfArrival) {
  TCollocationTree T(PairList({{1, 2}, {3, 4}}), false, 4);
  // More children than the linear look-up handles, arriving in falling order.
  for (int w = 30; w >= 20; --w) AddTimes(T, 1, {1, 2, w, 7});
  AddTimes(T, 1, {1, 2, 25, 8});
  AddTimes(T, 1, {3, 4, 5});
  T.Flush();
  auto L = T.BuildCostCriteriaList(-1000, nullptr);
  std::vector<Ids> got;
  for (const Row& r : Rows(*L)) got.push_back(r.Words);
  std::vector<Ids> want{{1, 2}};
  for (int w = 30; w >= 20; --w) {
    want.push_back({1, 2, w});
    want.push_back({1, 2, w, 7});
    if (w == 25) want.push_back({1, 2, 25, 8});
  }
  want.push_back({3, 4});
  want.push_back({3, 4, 5});
  EXPECT_EQ(got, want);
  EXPECT_EQ(L->GetFrequency(0), 12);
}

TEST_F(TreeTest, MinimumFrequencyLeavesOutRareSequencesAndKeepsTheOrder) {
  // Both walks: the list with a minimum frequency is the full list without
  // the rows below it, in the same order.
  for (const bool mi : {false, true}) {
    SCOPED_TRACE(mi ? "mutual information" : "cost criterion");
    // Tokens w0..w9 get the IDs 0..9, each a frequency for the scores.
    std::u16string text;
    for (int i = 0; i < 10; ++i)
      for (int k = 0; k < 2 + i; ++k) text += u"w" + std::u16string(1, char16_t(u'0' + i)) + u" ";
    test::CorpusIndexScope index(test::Words(text));
    const int32_t savedCount = WordCount;
    WordCount = 1000;
    TCollocationTree T(PairList({{1, 2}, {3, 4}}), false, 4);
    AddTimes(T, 3, {1, 2, 5, 6});
    AddTimes(T, 1, {1, 2, 5, 7});
    AddTimes(T, 2, {1, 2, 8});
    AddTimes(T, 1, {3, 4, 9});
    T.Flush();
    auto build = [&](int32_t AMinFreq) {
      T.SetMinFrequency(AMinFreq);
      return Rows(mi ? *T.BuildMIList(-1e9, nullptr) : *T.BuildCostCriteriaList(-1000, nullptr));
    };
    const std::vector<Row> all = build(0);
    ASSERT_EQ(all.size(), 7u);
    for (int32_t minFreq : {2, 3, 7}) {
      std::vector<Row> want;
      for (const Row& r : all)
        if (r.Freq >= minFreq) want.push_back(r);
      EXPECT_EQ(build(minFreq), want) << minFreq;
    }
    EXPECT_EQ(build(3).size(), 3u);  // 1 2 (6 times), 1 2 5 (4), 1 2 5 6 (3)
    WordCount = savedCount;
  }
}

TEST_F(TreeTest, TwelveWordSequenceIsListedWhole) {
  TCollocationTree T(PairList({{1, 2}}), false, 12);
  AddTimes(T, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  T.Flush();
  auto L = T.BuildCostCriteriaList(0, nullptr);
  ASSERT_EQ(L->Count(), 11);
  EXPECT_EQ(Rows(*L).back().Words, (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(L->GetScore(10), 11.0);
  const Ids thirteen{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  EXPECT_THROW(T.Add(thirteen.data(), nullptr, 13), EError);
}

TEST_F(TreeTest, TreeLeftAndResumedKeepsEveryCount) {
  TCollocationTree T(PairList({{1, 2}, {3, 4}}), false, 3);
  AddTimes(T, 2, {1, 2, 5});
  AddTimes(T, 1, {3, 4, 6});
  AddTimes(T, 3, {1, 2, 5});  // the first row's tree comes back from the file
  AddTimes(T, 1, {1, 2, 7});
  // No Flush: the build stores what is still in memory.
  auto L = T.BuildCostCriteriaList(-100, nullptr);
  EXPECT_EQ(Rows(*L), (std::vector<Row>{{{1, 2}, {}, 6, 0},
                                        {{1, 2, 5}, {}, 5, 10},
                                        {{1, 2, 7}, {}, 1, 2},
                                        {{3, 4}, {}, 1, 0},
                                        {{3, 4, 6}, {}, 1, 2}}));
}

TEST_F(TreeTest, ManyTreesThroughTheFileKeepEveryCount) {
  // More stored trees than one block of the file holds, and trees taken up
  // again both from the file and from what is not written yet.
  const int rows = 70000;
  std::vector<Ids> pairs;
  for (int i = 0; i < rows; ++i) pairs.push_back({i, i + 1});
  TCollocationTree T(PairList(pairs), false, 3);
  for (int i = 0; i < rows; ++i) AddTimes(T, 1, {i, i + 1, i + 2});
  AddTimes(T, 2, {0, 1, 7});                // stored first: back from the file
  AddTimes(T, 1, {rows - 2, rows - 1, 9});  // stored last: not written yet
  AddTimes(T, 1, {5, 6, 7});
  T.Flush();
  auto L = T.BuildCostCriteriaList(-100, nullptr);
  const std::vector<Row> got = Rows(*L);
  ASSERT_EQ(got.size(), size_t{2 * rows + 2});
  EXPECT_EQ(std::vector<Row>(got.begin(), got.begin() + 3),
            (std::vector<Row>{{{0, 1}, {}, 3, 0}, {{0, 1, 2}, {}, 1, 2}, {{0, 1, 7}, {}, 2, 4}}));
  // Row r > 0 starts at 2 r + 1.
  EXPECT_EQ(got[12], (Row{{5, 6, 7}, {}, 2, 4}));
  EXPECT_EQ(got[2 * 999 + 1], (Row{{999, 1000}, {}, 1, 0}));
  EXPECT_EQ(std::vector<Row>(got.end() - 5, got.end()),
            (std::vector<Row>{{{rows - 2, rows - 1}, {}, 2, 0},
                              {{rows - 2, rows - 1, rows}, {}, 1, 2},
                              {{rows - 2, rows - 1, 9}, {}, 1, 2},
                              {{rows - 1, rows}, {}, 1, 0},
                              {{rows - 1, rows, rows + 1}, {}, 1, 2}}));
}

TEST_F(TreeTest, RowGivenByTheCallerCountsAsTheLookedUpRow) {
  TCollocationTree byRow(PairList({{1, 2}, {3, 4}}), false, 3);
  TCollocationTree lookedUp(PairList({{1, 2}, {3, 4}}), false, 3);
  const std::vector<std::pair<int, Ids>> adds{
      {1, {3, 4, 5}}, {0, {1, 2}}, {1, {3, 4, 6}}, {0, {1, 2, 7}}, {1, {3, 4, 5}}};
  for (const auto& [row, words] : adds) {
    byRow.AddRow(row, words.data(), nullptr, static_cast<int>(words.size()));
    lookedUp.Add(words.data(), nullptr, static_cast<int>(words.size()));
  }
  for (int bad : {-1, 2}) EXPECT_THROW(byRow.AddRow(bad, adds[0].second.data(), nullptr, 3), EError);
  const std::vector<Row> got = Rows(*byRow.BuildCostCriteriaList(-100, nullptr));
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(got, Rows(*lookedUp.BuildCostCriteriaList(-100, nullptr)));
}

TEST_F(TreeTest, MutualInformationWalkScoresEverySequence) {
  // Tokens w0..w5 get the IDs 0..5 and the frequencies 4..9.
  std::u16string text;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 4 + i; ++k) text += u"w" + std::u16string(1, char16_t(u'0' + i)) + u" ";
  test::CorpusIndexScope index(test::Words(text));
  const int32_t savedCount = WordCount;
  WordCount = 1000;
  TCollocationTree T(PairList({{1, 2}}), false, 3);
  AddTimes(T, 3, {1, 2, 3});
  AddTimes(T, 1, {1, 2, 4});
  T.Flush();
  const double f[] = {5, 6, 7};
  const double pairMI = MutualInformationOf(4, f, 2, 1000);
  const double longMI = MutualInformationOf(3, f, 3, 1000);
  const double f4[] = {5, 6, 8};
  const double shortMI = MutualInformationOf(1, f4, 3, 1000);
  // About 7.06, 13.80 and 12.02: a threshold just above the pair keeps the rest.
  ASSERT_LT(pairMI + 0.001, shortMI);
  auto L = T.BuildMIList(pairMI + 0.001, nullptr);
  EXPECT_EQ(L->ScoreType(), scMutualInformation);
  EXPECT_EQ(Rows(*L), (std::vector<Row>{{{1, 2, 3}, {}, 3, longMI}, {{1, 2, 4}, {}, 1, shortMI}}));
  auto all = T.BuildMIList(pairMI, nullptr);
  EXPECT_EQ(all->Count(), 3);
  WordCount = savedCount;
}

// ---- Tagged trees ----

void ExpectSameTree(const TQNode& A, const TQNode& B) {
  ASSERT_EQ(A.Frequency(), B.Frequency());
  ASSERT_EQ(A.Children().size(), B.Children().size());
  for (size_t i = 0; i < A.Children().size(); ++i) {
    EXPECT_EQ(A.Children()[i].Key, B.Children()[i].Key);
    ExpectSameTree(*A.Children()[i].Node, *B.Children()[i].Node);
  }
}

TEST(TreeNodeStream, TaggedTreeReadsBackWithKeysAndTagsAtEveryLevel) {
  TQNode root;
  root.IncFrequency();
  const Ids w1{3, 4, 5}, t1{-1, 40, 50}, w2{3, 4, 6}, t2{-1, 41, -1}, w3{7, 0, 0}, t3{70, 0, 1};
  root.AddSuffix(w1.data(), t1.data(), 3);
  root.AddSuffix(w2.data(), t2.data(), 3);
  root.AddSuffix(w3.data(), t3.data(), 2);
  std::string bytes;
  root.WriteToStream(bytes);
  const std::string name = "mem";
  colloctree::TTreeReader reader(bytes.data(), bytes.size(), name);
  auto back = TQNode::CreateFromStream(reader);
  EXPECT_EQ(reader.Left(), 0u);
  ExpectSameTree(root, *back);
  // The key of word 3 without tag: the word low, ones in the high half.
  const auto& first = back->Children()[0];
  EXPECT_EQ(static_cast<uint64_t>(first.Key), 0xFFFFFFFF00000003ull);
  EXPECT_EQ(TQNode::KeyWord(first.Key), 3);
  EXPECT_EQ(TQNode::KeyTag(first.Key), -1);
  EXPECT_EQ(TQNode::KeyTag(first.Node->Children()[1].Key), 41);
}

TEST(TreeNodeStream, KeyWithoutNodeIsKeptAndSkipped) {
  // Frequency 4, one child: key 9 followed by -1 (no node).
  std::string bytes;
  for (int32_t v : {4, 1, 9, -1}) bytes.append(reinterpret_cast<const char*>(&v), 4);
  const std::string name = "mem";
  colloctree::TTreeReader reader(bytes.data(), bytes.size(), name);
  auto node = TDNode::CreateFromStream(reader);
  ASSERT_EQ(node->Children().size(), 1u);
  EXPECT_EQ(node->Children()[0].Node, nullptr);
  EXPECT_EQ(node->CalcFreq(2, 0), 0);
  std::string again;
  node->WriteToStream(again);
  EXPECT_EQ(again, bytes);
}

TEST(TreeNodeStream, DamagedBytesRaiseErrorNamingTheFile) {
  auto bytesOf = [](std::vector<int32_t> AValues) {
    return std::string(reinterpret_cast<const char*>(AValues.data()), AValues.size() * 4);
  };
  const std::vector<std::string> damaged = {
      bytesOf({4}),                     // ends inside the node
      bytesOf({4, 2, 9, -1}),           // fewer children than counted
      bytesOf({4, 0x7FFFFFFF, 9, -1}),  // a count far beyond the bytes
      bytesOf({4, -3}),                 // negative count
      bytesOf({-4, 0}),                 // negative frequency
  };
  const std::string fileName = "tree.bin";
  for (const std::string& bytes : damaged) {
    colloctree::TTreeReader reader(bytes.data(), bytes.size(), fileName);
    try {
      TDNode::CreateFromStream(reader);
      ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
    } catch (const EError& e) {
      EXPECT_NE(std::string(e.what()).find("\"tree.bin\" is damaged"), std::string::npos);
    }
  }
  // A chain of single children deeper than any sequence.
  std::vector<int32_t> deep;
  for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {1, 1, 5});
  deep.insert(deep.end(), {1, 0});
  const std::string bytes = bytesOf(deep);
  colloctree::TTreeReader reader(bytes.data(), bytes.size(), fileName);
  EXPECT_THROW(TDNode::CreateFromStream(reader), EError);
}

TEST_F(TreeTest, TaggedTreeThroughTheFileKeepsTags) {
  const Ids pairTags{10, -1};
  TCollocationTree T(PairList({{1, 2}}, {pairTags}), true, 4);
  AddTimes(T, 2, {1, 2, 3, 4}, {10, -1, 30, 40});
  AddTimes(T, 1, {1, 2, 3, 4}, {10, -1, 31, -1});
  AddTimes(T, 1, {1, 2, 3}, {11, -1, 30});  // another tag on the pair: no row
  T.Flush();
  auto L = T.BuildCostCriteriaList(-100, nullptr);
  EXPECT_EQ(Rows(*L), (std::vector<Row>{{{1, 2}, {10, -1}, 3, 0},
                                        {{1, 2, 3}, {10, -1, 30}, 2, 0},
                                        {{1, 2, 3, 4}, {10, -1, 30, 40}, 2, 6},
                                        {{1, 2, 3}, {10, -1, 31}, 1, 0},
                                        {{1, 2, 3, 4}, {10, -1, 31, -1}, 1, 3}}));
}

// ---- The temporary file ----

TEST_F(TreeTest, TemporaryFileIsPrivateStartsWithMarkAndGoesWithTheTree) {
  std::string name;
  {
    TCollocationTree T(PairList({{1, 2}, {3, 4}}), false, 3);
    name = T.TempFileName();
    EXPECT_EQ(std::filesystem::path(name).filename().string().rfind("CT", 0), 0u);
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    AddTimes(T, 1, {3, 4, 5});
    AddTimes(T, 1, {1, 2, 5});
    T.Flush();
    EXPECT_EQ(T.StreamPosition(1), 11);
    EXPECT_GT(T.StreamPosition(0), 11);
    std::ifstream in(name, std::ios::binary);
    std::string lead(11, '\0');
    in.read(lead.data(), 11);
    EXPECT_EQ(lead, std::string("C\0o\0l\0l\0o\0c", 11));
  }
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST_F(TreeTest, DamagedTemporaryFileRaisesInsteadOfCrashing) {
  TCollocationTree T(PairList({{1, 2}}), false, 3);
  AddTimes(T, 1, {1, 2, 5});
  T.Flush();
  // Overwrite the stored child count with a huge one.
  {
    std::fstream f(T.TempFileName(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(11 + 4);
    const int32_t huge = 1 << 30;
    f.write(reinterpret_cast<const char*>(&huge), 4);
  }
  EXPECT_THROW(T.BuildCostCriteriaList(0, nullptr), EError);
  // A file cut short.
  std::filesystem::resize_file(T.TempFileName(), 14);
  try {
    T.BuildCostCriteriaList(0, nullptr);
    ADD_FAILURE();
  } catch (const EError& e) {
    EXPECT_NE(std::string(e.what()).find(T.TempFileName()), std::string::npos) << e.what();
  }
}

TEST_F(TreeTest, CancelDuringBuildReturnsRowsWalkedSoFar) {
  std::vector<Ids> pairs;
  for (int i = 0; i < 40; ++i) pairs.push_back({i, i + 1});
  TCollocationTree T(PairList(pairs), false, 2);
  for (const Ids& p : pairs) AddTimes(T, 1, p);
  T.Flush();
  test::FakeUi ui;
  ui.CancelProgress(2, 1);  // during the check before row 16
  auto progress = CreateProgressForm(false);
  progress->SetMaxValue(100);
  auto L = T.BuildCostCriteriaList(0, progress.get());
  EXPECT_EQ(L->Count(), 16);
  EXPECT_EQ(progress->Progress(), 2);
}

// ---- N-gram collection over a corpus index ----

// Sequence text (tags upper-cased after their words) to frequency.
using Counts = std::map<std::string, int>;

Counts CountsOf(const TCollocationList& L) {
  Counts c;
  for (int i = 0; i < L.Count(); ++i)
    c[platform::Utf16ToUtf8(L.GetCollocation(i))] += L.GetFrequency(i);
  return c;
}

// A fresh settings object, stop list, index and corpus for every test; the
// program's own come back afterwards.
class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConfig_ = std::move(Config);
    Config = std::make_unique<ConcordConfig>();
    Config->Min_Word_Freq = 1;
    Config->SpanRange = 2;
    Config->Skip_Normal_Tags = true;
    savedStop_ = std::move(CorpusStopList);
    CorpusStopList = std::make_unique<TStopList>();
    savedIndex_ = std::move(CorpusIndex);
    savedFiles_ = CorpusFiles;
    savedSettings_ = FullExtractSettings;
    savedWordCount_ = WordCount;
  }
  void TearDown() override {
    CorpusIndex.reset();
    index_.reset();
    CorpusIndex = std::move(savedIndex_);
    CorpusStopList = std::move(savedStop_);
    Config = std::move(savedConfig_);
    CorpusFiles = savedFiles_;
    FullExtractSettings = savedSettings_;
    WordCount = savedWordCount_;
  }
  // Makes CorpusIndex from the tokens; WordCount counts the words.
  void Load(const std::vector<test::TestToken>& ATokens, bool APOSMarked = false) {
    CorpusIndex.reset();
    index_ = std::make_unique<test::TestIndex>(ATokens, APOSMarked, false);
    CorpusIndex = index_->Release();
    CorpusFiles.clear();
    for (int f = 0; f < CorpusIndex->SeqIndex().FilesCount(); ++f) {
      CorpusFiles.push_back("file" + std::to_string(f) + ".txt");
    }
    int32_t types = 0;
    CorpusIndex->CountWordsTypes({ttWord}, WordCount, types);
  }
  // Files of blank-separated words, file i from texts[i].
  void LoadFiles(const std::vector<std::u16string>& ATexts) {
    std::vector<test::TestToken> tokens;
    for (size_t f = 0; f < ATexts.size(); ++f) {
      for (const auto& t : test::Words(ATexts[f], static_cast<int32_t>(f))) tokens.push_back(t);
    }
    Load(tokens);
  }
  void UseStopWords(const std::vector<std::u16string>& AWords) {
    CorpusStopList->Words() = AWords;
    CorpusStopList->SetValid(true);
    Config->useStopList = true;
  }
  Counts Collect(int AN, bool APFrames = false, bool AInnerOnly = false, bool ATags = false) {
    TCollocationList L(AN);
    CollectCorpusNGrams(&L, AN, ATags, Config->Min_Word_Freq, false, nullptr, APFrames, AInnerOnly);
    return CountsOf(L);
  }

 private:
  std::unique_ptr<ConcordConfig> savedConfig_;
  std::unique_ptr<TStopList> savedStop_;
  std::unique_ptr<TTextIndex> savedIndex_;
  std::vector<std::string> savedFiles_;
  TFullExtractSettings savedSettings_;
  int32_t savedWordCount_ = 0;
  std::unique_ptr<test::TestIndex> index_;
};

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

// Sets the memory budget of MakeNGramList's one-pass count while it lives.
struct OnePassBudget {
  explicit OnePassBudget(uint64_t ABytes) { SetNGramOnePassBudget(ABytes); }
  ~OnePassBudget() { SetNGramOnePassBudget(0); }
};

TEST_F(NGramTest, ListOutgrowingItsBudgetAnywhereGivesTheListOfOnePass) {
  // Skewed words in files of 4,096, 7,000 and 5,000 tokens. Budgets that
  // switch to two passes at the very start, at the start of the second file
  // and inside it must give the list of a count in one pass: same rows, counts,
  // file spreads and order, for n-grams, phrase frames and bundles, tagged or
  // not, at several minimum frequencies.
  std::mt19937 rng(20);
  std::geometric_distribution<int> pick(0.15);
  std::vector<test::TestToken> tokens;
  // A word and its tag take two positions.
  const int32_t words[] = {4096 / 2, 7000 / 2, 5000 / 2};
  for (int f = 0; f < 3; ++f) {
    std::u16string text;
    for (int i = 0; i < words[f]; ++i) {
      text += u"w" + platform::Utf8ToUtf16(std::to_string(pick(rng)));
      text += i % 3 ? u"/NN " : u"/VB ";
    }
    for (const auto& t : test::TaggedWords(text, false, f)) tokens.push_back(t);
  }
  Load(tokens, true);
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << (c.frames ? " frames" : "")
                                    << (c.bundles ? " bundles" : "") << (c.tags ? " tags" : "")
                                    << " min " << c.minFreq);
    FullExtractSettings.Max_Span = c.n;
    FullExtractSettings.UsePOSTags = c.tags;
    Config->Min_Word_Freq = c.minFreq;
    Config->WidespreadThresold = 2;
    Config->Last_Method_Selected = scNone;
    auto image = [&](uint64_t ABudget, int32_t& AProgressMax) {
      OnePassBudget budget(ABudget);
      test::FakeUi ui;
      auto L = MakeNGramList(c.frames, false, c.bundles);
      AProgressMax = ui.Progress.size() == 1 ? ui.Progress[0].MaxValue : -1;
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
    ASSERT_EQ(stopsAt(empty + extra), 8192);
    budgets.push_back(empty + extra);
    for (const uint64_t b : budgets) {
      SCOPED_TRACE(b);
      const int32_t at = stopsAt(b);
      EXPECT_EQ(image(b, max), expected);
      // Both scans of the rest count in the progress.
      EXPECT_EQ(max, positions / 512 + (positions - at) / 512);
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

// Lets a test change settings while the extraction lets events through, as
// a user could.
class ChangingUi : public test::FakeUi {
 public:
  std::function<void()> OnFirstEvents;
  void ProcessMessages() override {
    FakeUi::ProcessMessages();
    if (ProcessCalls == 1 && OnFirstEvents) OnFirstEvents();
  }
};

TEST_F(FullExtractTest, SettingsChangedDuringTheRunDoNotReachIt) {
  LoadCountedCorpus();
  Config->SpanRange = 10000;  // a progress window, so events are let through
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
  EXPECT_EQ(ui.ProcessCalls, 4);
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
      files.push_back(u"s" + platform::Utf8ToUtf16(std::to_string(i)) + u" t" +
                      platform::Utf8ToUtf16(std::to_string(i)));
    }
    for (int i = 0; i < c.doubles; ++i) {
      const std::u16string pair = u"d" + platform::Utf8ToUtf16(std::to_string(i)) + u" e" +
                                  platform::Utf8ToUtf16(std::to_string(i));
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
  // ProcessMessages calls: 1 counting scan, 2 recording scan, 3 pass 1, 4 pass 2.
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
      EXPECT_EQ(ui.Progress[0].ProcessCalls, 4);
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
  test::FakeUi ui;  // the question about the pairs kept would fail the test
  ui.CancelProgress(2, 1);
  EXPECT_EQ(MakeFullExtractList(), nullptr);
  ASSERT_EQ(ui.Progress.size(), 1u);
  EXPECT_EQ(ui.Progress[0].ProcessCalls, 2);  // nothing ran after the cancel
  EXPECT_EQ(ui.Progress[0].Caption, u"Extracting N-grams");
  EXPECT_TRUE(ui.Progress[0].Freed);
  EXPECT_EQ(TreeFilesIn(tmp_.Path()), 0);
  EXPECT_FALSE(BusyExtracting);
}

struct FullExtractBudget {
  explicit FullExtractBudget(uint64_t ABytes) { SetFullExtractOnePassBudget(ABytes); }
  ~FullExtractBudget() { SetFullExtractOnePassBudget(0); }
};

TEST_F(FullExtractTest, PairCountOutgrowingItsBudgetGivesTheListOfOnePass) {
  // Skewed words, tagged, in files of 4,096, 7,000 and 5,000 positions. A pair
  // count that switches to two passes at the very start, at the start of the
  // second file or inside it must give the list of one pass: same sequences,
  // counts, scores and order, tagged or not, by both final scores and at
  // several minimum frequencies.
  // Between the skewed words come set phrases of three to five words, so
  // that strong pairs have longer sequences to grow into.
  std::mt19937 rng(7);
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
        const std::string word = p < 12 ? "p" + std::to_string(p) + "x" + std::to_string(k)
                                        : "w" + std::to_string(pick(rng));
        text += platform::Utf8ToUtf16(word);
        text += i % 3 ? u"/NN " : u"/VB ";
      }
      --i;
    }
    for (const auto& t : test::TaggedWords(text, false, f)) tokens.push_back(t);
  }
  Load(tokens, true);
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
    auto extract = [&](uint64_t ABudget) {
      FullExtractBudget budget(ABudget);
      test::FakeUi ui;  // the question would fail the test: few pairs are kept
      auto L = MakeFullExtractList();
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
    ASSERT_EQ(stopsAt(empty + extra), 8192);
    for (const uint64_t b : {uint64_t{1}, empty, empty + extra}) {
      SCOPED_TRACE(b);
      EXPECT_EQ(extract(b), expected);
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
    once += u"w" + platform::Utf8ToUtf16(std::to_string(i)) + u" ";
    const std::u16string pair = u"p" + platform::Utf8ToUtf16(std::to_string(i)) + u" q" +
                                platform::Utf8ToUtf16(std::to_string(i)) + u" ";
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
  // thousand nodes fits; one of 60,000 does not, and the run ends with the
  // message instead of growing past the limit.
  struct Limit {
    explicit Limit(uint64_t ABytes) { colloclist::SetMemoryLimit(ABytes); }
    ~Limit() { colloclist::SetMemoryLimit(0); }
  };
  auto corpus = [](int AOccurrences) {
    std::u16string text;
    for (int i = 0; i < AOccurrences; ++i) {
      text += u"a b x" + platform::Utf8ToUtf16(std::to_string(i)) + u" y z w ";
    }
    return text;
  };
  FullExtractSettings.Max_Span = 6;
  struct Case {
    int occurrences;
    bool fits;
  };
  const std::vector<Case> cases = {{2000, true}, {15000, false}, {2000, true}};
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

}  // namespace
}  // namespace tessary
