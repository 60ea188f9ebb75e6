#include "colloc/ExtensionTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "colloc/CorpusIndexScope.h"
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
      for (int k = 0; k < 2 + i; ++k) text += u"w"s + std::u16string(1, char16_t(u'0' + i)) + u" ";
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
    for (int k = 0; k < 4 + i; ++k) text += u"w"s + std::u16string(1, char16_t(u'0' + i)) + u" ";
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

TEST_F(TreeTest, TreesTakenUpAgainMatchTreesGrownAtOnce) {
  // Rows whose trees have wide nodes (more children than a list walk
  // handles, at the first and the second level) and narrow ones, fed
  // interleaved so that each tree is stored and read back many times, must
  // give the list of the same sequences fed row by row. Children keep the
  // order in which they first arrived, so the lists match row for row.
  struct Case {
    bool tagged;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.tagged);
    const std::vector<Ids> pairs{{1, 2}, {3, 4}, {5, 6}};
    const std::vector<Ids> pairTags{{7, 8}, {7, 8}, {9, -1}};
    std::mt19937 random(20);
    std::vector<std::pair<Ids, Ids>> adds;
    for (int i = 0; i < 3000; ++i) {
      const int row = static_cast<int>(random() % 3);
      // Row 0 spreads over 40 words at once, row 1 over 3 and then 30,
      // row 2 stays narrow.
      const int first = row == 0 ? 100 + static_cast<int>(random() % 40) : 200 + row;
      const int second = row == 1 ? 300 + static_cast<int>(random() % 30)
                                  : 400 + static_cast<int>(random() % 3);
      Ids words = pairs[row];
      words.push_back(first);
      words.push_back(second);
      if (random() % 4 == 0) words.pop_back();  // some occurrences end early
      Ids tags = pairTags[row];
      for (size_t k = 2; k < words.size(); ++k) tags.push_back(static_cast<int>(random() % 2));
      adds.push_back({words, tags});
    }
    auto feed = [&](TCollocationTree& T, const std::vector<std::pair<Ids, Ids>>& AAdds) {
      for (const auto& [words, tags] : AAdds) {
        T.Add(words.data(), c.tagged ? tags.data() : nullptr, static_cast<int>(words.size()));
      }
      T.Flush();
    };
    auto byRow = adds;
    std::stable_sort(byRow.begin(), byRow.end(),
                     [](const auto& a, const auto& b) { return a.first[0] < b.first[0]; });
    TCollocationTree interleaved(PairList(pairs, c.tagged ? pairTags : std::vector<Ids>{}),
                                 c.tagged, 4);
    TCollocationTree atOnce(PairList(pairs, c.tagged ? pairTags : std::vector<Ids>{}), c.tagged,
                            4);
    feed(interleaved, adds);
    feed(atOnce, byRow);
    const std::vector<Row> got = Rows(*interleaved.BuildCostCriteriaList(-1000000, nullptr));
    const std::vector<Row> want = Rows(*atOnce.BuildCostCriteriaList(-1000000, nullptr));
    EXPECT_EQ(got, want);
    // Every occurrence counts once at its row and at each word after it.
    std::map<std::pair<Ids, Ids>, int> counts;
    for (const auto& [words, tags] : adds) {
      for (size_t n = 2; n <= words.size(); ++n) {
        const Ids w(words.begin(), words.begin() + n);
        const Ids t = c.tagged ? Ids(tags.begin(), tags.begin() + n) : Ids{};
        ++counts[{w, t}];
      }
    }
    ASSERT_EQ(got.size(), counts.size());
    for (const Row& r : got) EXPECT_EQ(r.Freq, (counts[{r.Words, r.Tags}])) << r.Words.back();
  }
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

}  // namespace
}  // namespace tessary
