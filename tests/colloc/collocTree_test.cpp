#include "colloc/collocTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "colloc/FakeCollocIndex.h"
#include "platform/EError.h"
#include "settings/ConcPrefs.h"
#include "support/FakeUi.h"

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

// Sets Max_Span for the duration of a test.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = FullExtractSettings; }
  void TearDown() override { FullExtractSettings = saved_; }
  void AddTimes(TCollocationTree& T, int ATimes, const Ids& AWords, const Ids& ATags = {}) {
    for (int i = 0; i < ATimes; ++i) {
      T.Add(AWords.data(), ATags.empty() ? nullptr : ATags.data(), static_cast<int>(AWords.size()));
    }
  }
  TFullExtractSettings saved_;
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
  FullExtractSettings.Max_Span = 3;
  TCollocationTree T(PairList({{1, 2}}), false);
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
  FullExtractSettings.Max_Span = 3;
  for (bool tagged : {false, true}) {
    SCOPED_TRACE(tagged);
    const Ids tags2{7, 8}, tags3{7, 8, 9};
    TCollocationTree T(tagged ? PairList({{1, 2}}, {tags2}) : PairList({{1, 2}}), tagged);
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
  FullExtractSettings.Max_Span = 4;
  TCollocationTree T(PairList({{1, 2}, {3, 4}, {5, 6}}), false);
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
  FullExtractSettings.Max_Span = 4;
  TCollocationTree T(PairList({{1, 2}, {3, 4}}), false);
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

TEST_F(TreeTest, TwelveWordSequenceIsListedWhole) {
  FullExtractSettings.Max_Span = 12;
  TCollocationTree T(PairList({{1, 2}}), false);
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
  FullExtractSettings.Max_Span = 3;
  TCollocationTree T(PairList({{1, 2}, {3, 4}}), false);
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

TEST_F(TreeTest, MutualInformationWalkScoresEverySequence) {
  test::TFakeCollocIndex index;
  for (int i = 0; i < 6; ++i) index.Add(u"w" + std::u16string(1, char16_t(u'0' + i)), 4 + i);
  const int32_t savedCount = WordCount;
  WordCount = 1000;
  FullExtractSettings.Max_Span = 3;
  TCollocationTree T(PairList({{1, 2}}), false);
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
  colloctree::TTreeReader reader(bytes.data(), bytes.size(), "mem");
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
  colloctree::TTreeReader reader(bytes.data(), bytes.size(), "mem");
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
  for (const std::string& bytes : damaged) {
    colloctree::TTreeReader reader(bytes.data(), bytes.size(), "tree.bin");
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
  colloctree::TTreeReader reader(bytes.data(), bytes.size(), "tree.bin");
  EXPECT_THROW(TDNode::CreateFromStream(reader), EError);
}

TEST_F(TreeTest, TaggedTreeThroughTheFileKeepsTags) {
  FullExtractSettings.Max_Span = 4;
  const Ids pairTags{10, -1};
  TCollocationTree T(PairList({{1, 2}}, {pairTags}), true);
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
  FullExtractSettings.Max_Span = 3;
  std::string name;
  {
    TCollocationTree T(PairList({{1, 2}, {3, 4}}), false);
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
  FullExtractSettings.Max_Span = 3;
  TCollocationTree T(PairList({{1, 2}}), false);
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
  FullExtractSettings.Max_Span = 2;
  std::vector<Ids> pairs;
  for (int i = 0; i < 40; ++i) pairs.push_back({i, i + 1});
  TCollocationTree T(PairList(pairs), false);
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
