#include "colloc/CollocationList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "colloc/CorpusIndexScope.h"
#include "platform/Unicode.h"
#include "platform/WorkerThreads.h"
#include "settings/Config.h"

namespace tessary {
namespace {

using Ids = std::vector<int32_t>;

// Makes the list's work on every core take ACores threads while it lives.
struct Cores {
  explicit Cores(int ACores) { platform::SetCoresForWork(ACores); }
  ~Cores() { platform::SetCoresForWork(0); }
};

std::vector<int> Freqs(const TCollocationList& L) {
  std::vector<int> f;
  for (int i = 0; i < L.Count(); ++i) f.push_back(L.GetFrequency(i));
  return f;
}

Ids WordsOf(const TCollocationList& L, int ARow) {
  Ids w;
  for (int c = 0; c < L.Span(); ++c) w.push_back(L.GetWord(c, ARow));
  return w;
}

// ---- Counting ----

TEST(CollocListCounting, RepeatedKeyKeepsFirstTermStartAndMask) {
  TCollocationList L(3);
  const Ids w{4, 5, 6}, mask1{0, 1, 1}, mask2{1, 0, 0};
  L.Add(w.data(), nullptr, 1, mask1.data());
  L.Add(w.data(), nullptr, 2, mask2.data());
  L.Add(w.data(), nullptr, 0, nullptr);
  ASSERT_EQ(L.Count(), 1);
  EXPECT_EQ(L.GetFrequency(0), 3);
  EXPECT_EQ(L.GetFoundInFiles(0), 1);
  EXPECT_EQ(L.GetTermStart(0), 1);
  EXPECT_EQ(L.GetMatchMask(0, 0), 0);
  EXPECT_EQ(L.GetMatchMask(1, 0), 1);
  EXPECT_EQ(L.GetMatchMask(2, 0), 1);
  EXPECT_FALSE(L.TagsExists(0));
}

TEST(CollocListCounting, SameIdsInOtherOrderShareBucketButStayApart) {
  const Ids a{5, 7}, b{7, 5};
  EXPECT_EQ(CollocHash(a.data(), nullptr, 2), CollocHash(b.data(), nullptr, 2));
  TCollocationList L(2);
  L.Add(a.data(), nullptr, 0, nullptr);
  L.Add(b.data(), nullptr, 0, nullptr);
  L.Add(a.data(), nullptr, 0, nullptr);
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(WordsOf(L, 0), a);
  EXPECT_EQ(L.GetFrequency(0), 2);
  EXPECT_EQ(WordsOf(L, 1), b);
  EXPECT_EQ(L.GetFrequency(1), 1);
}

TEST(CollocListCounting, HashOfExtremeSumsStaysInTable) {
  struct Case {
    Ids words;
    Ids tags;
    uint32_t bucket;
  };
  const std::vector<Case> cases = {
      {{INT32_MIN, 0}, {}, 0},          // the sum whose magnitude overflows
      {{-1, -1}, {}, 2},                // magnitude of a negative sum
      {{INT32_MAX, 1}, {}, 0},          // wraps to the smallest integer
      {{65536 + 3, 0}, {}, 3},          // modulo the table size
      {{INT32_MAX, INT32_MAX}, {}, 2},  // wraps to -2
      {{10, 20}, {-1, 5}, 34},          // tags take part
      {{-1, -2}, {-1, -2}, 6},          // end and slot markers
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CollocHash(c.words.data(), c.tags.empty() ? nullptr : c.tags.data(), 2), c.bucket)
        << c.words[0] << " " << c.words[1];
  }
  TCollocationList L(2);
  for (const Case& c : cases) L.Add(c.words.data(), nullptr, 0, nullptr);
  EXPECT_EQ(L.Count(), static_cast<int>(cases.size()));
}

TEST(CollocListCounting, FileSpreadCountsFilesOnce) {
  TCollocationList L(2);
  const Ids w{1, 2}, other{3, 4};
  for (int i = 0; i < 5; ++i) L.Add(w.data(), nullptr, 0, nullptr);  // file 1
  L.ResetFoundThisFile();
  L.Add(other.data(), nullptr, 0, nullptr);  // file 2
  L.ResetFoundThisFile();
  EXPECT_FALSE(L.GetFoundThisFile(0));
  for (int i = 0; i < 2; ++i) L.Add(w.data(), nullptr, 0, nullptr);  // file 3
  EXPECT_TRUE(L.GetFoundThisFile(0));
  EXPECT_FALSE(L.GetFoundThisFile(1));
  EXPECT_EQ(L.GetFrequency(0), 7);
  EXPECT_EQ(L.GetFoundInFiles(0), 2);
  EXPECT_EQ(L.GetFoundInFiles(1), 1);
}

TEST(CollocListCounting, TermPlaceOutsideEveryWindowRaises) {
  // A record keeps its term place in a byte: a place no window has is
  // refused, by both ways of counting, rather than kept cut short.
  TCollocationList L(3);
  const Ids w{1, 2, 3};
  for (const int bad : {-2, kMaxCollocSpan, 300}) {
    EXPECT_THROW(L.Add(w.data(), nullptr, bad, nullptr), ECollocListError) << bad;
  }
  L.Add(w.data(), nullptr, kMaxCollocSpan - 1, nullptr);
  L.PrecountKeys(16);
  L.NoteKey(w.data(), nullptr);
  L.CountRepeatedKeys(1);
  EXPECT_THROW(L.AddRepeated(w.data(), nullptr, 300), ECollocListError);
  L.AddRepeated(w.data(), nullptr, 0);
  ASSERT_EQ(L.Count(), 1);
  EXPECT_EQ(L.GetFrequency(0), 2);
  EXPECT_EQ(L.GetTermStart(0), kMaxCollocSpan - 1);
}

TEST(CollocListCounting, FileSpreadStaysExactPastTheWrapOfTheFileNumbers) {
  // The file numbers of the records come round after 65,535 files; a record
  // last seen in a file of the same number before must still count the new
  // file, and one seen in the file before the wrap must not count it twice.
  TCollocationList L(2);
  const Ids every{1, 2}, once{3, 4}, late{5, 6};
  constexpr int kFiles = 140000;
  for (int f = 0; f < kFiles; ++f) {
    if (f > 0) L.ResetFoundThisFile();
    L.Add(every.data(), nullptr, 0, nullptr);
    L.Add(every.data(), nullptr, 0, nullptr);
    if (f == 1) L.Add(once.data(), nullptr, 0, nullptr);
    if (f == 1 + 65535 || f == 1 + 2 * 65535) L.Add(once.data(), nullptr, 0, nullptr);
    if (f >= 65534 && f <= 65537) L.Add(late.data(), nullptr, 0, nullptr);
  }
  ASSERT_EQ(L.Count(), 3);
  EXPECT_EQ(L.GetFoundInFiles(0), kFiles);
  EXPECT_EQ(L.GetFrequency(0), 2 * kFiles);
  EXPECT_EQ(L.GetFoundInFiles(1), 3);
  EXPECT_EQ(L.GetFoundInFiles(2), 4);
  EXPECT_TRUE(L.GetFoundThisFile(0));
  EXPECT_FALSE(L.GetFoundThisFile(1));
}

TEST(CollocListCounting, FirstObjectGivesEveryRecordRoomAndChangesNothingElse) {
  // Records whose IDs end on and off a pointer boundary, with and without
  // tags: setting an object moves every record, which must keep its key,
  // counts, term place and mask, and stay findable for further counting.
  struct Case {
    int span;
    bool tags;
  };
  for (const Case c : {Case{2, false}, Case{3, false}, Case{3, true}, Case{4, true}}) {
    SCOPED_TRACE(testing::Message() << "span " << c.span << (c.tags ? " with tags" : ""));
    TCollocationList L(c.span);
    auto key = [&](int i) {
      Ids k(static_cast<size_t>(c.span), i);
      k[0] = i * 7;
      return k;
    };
    const Ids tags(static_cast<size_t>(c.span), 9);
    Ids mask(static_cast<size_t>(c.span), 0);
    mask.back() = 1;
    for (int i = 0; i < 50; ++i) {
      for (int k = 0; k <= i % 3; ++k)
        L.Add(key(i).data(), c.tags ? tags.data() : nullptr, i % c.span, mask.data());
      if (i % 10 == 9) L.ResetFoundThisFile();
    }
    EXPECT_EQ(L.GetObject(7), nullptr);
    int a = 0, b = 0;
    L.SetObject(7, &a);
    L.SetObject(8, &b);
    L.SetObject(9, nullptr);
    const int32_t* t = c.tags ? tags.data() : nullptr;
    // The next windows count on the moved records and make new ones.
    L.Add(key(8).data(), t, 0, nullptr);
    L.Add(key(50).data(), t, 0, nullptr);
    ASSERT_EQ(L.Count(), 51);
    for (int i = 0; i <= 50; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(WordsOf(L, i), key(i));
      EXPECT_EQ(L.TagsExists(i), c.tags);
      if (c.tags) {
        EXPECT_EQ(L.GetTag(c.span - 1, i), 9);
      }
      const int freq = i == 50 ? 1 : i % 3 + 1 + (i == 8 ? 1 : 0);
      EXPECT_EQ(L.GetFrequency(i), freq);
      EXPECT_EQ(L.GetTermStart(i), i == 50 ? 0 : i % c.span);
      EXPECT_EQ(L.GetMatchMask(c.span - 1, i), i == 50 ? 0 : 1);
      EXPECT_EQ(L.GetFoundInFiles(i), i == 8 ? 2 : 1);
      EXPECT_EQ(L.GetObject(i), i == 7 ? &a : i == 8 ? &b : nullptr);
      EXPECT_EQ(L.FindObject(key(i).data(), t), L.GetObject(i));
    }
    // The objects go with their records when the list is sorted.
    L.FreeHashTable();
    L.Sort(csFreq, csNone);
    int withA = 0, withB = 0;
    for (int i = 0; i < L.Count(); ++i) {
      if (L.GetObject(i) == &a) withA += WordsOf(L, i) == key(7);
      if (L.GetObject(i) == &b) withB += WordsOf(L, i) == key(8);
    }
    EXPECT_EQ(withA, 1);
    EXPECT_EQ(withB, 1);
  }
}

TEST(CollocListCounting, ClearingFoundThisFileByRecordCountsNextAddOnce) {
  TCollocationList L(2);
  const Ids a{1, 2}, b{2, 3};
  L.Add(a.data(), nullptr, 0, nullptr);
  L.Add(b.data(), nullptr, 0, nullptr);
  for (int i = 0; i < L.Count(); ++i) L.SetFoundThisFile(i, false);
  L.Add(a.data(), nullptr, 0, nullptr);
  L.Add(a.data(), nullptr, 0, nullptr);
  EXPECT_EQ(L.GetFoundInFiles(0), 2);
  EXPECT_EQ(L.GetFrequency(0), 3);
  EXPECT_EQ(L.GetFoundInFiles(1), 1);
  L.SetFoundThisFile(1, true);
  L.Add(b.data(), nullptr, 0, nullptr);
  EXPECT_EQ(L.GetFoundInFiles(1), 1);
}

TEST(CollocListCounting, TagsTakePartOnlyWhenGiven) {
  TCollocationList L(2);
  const Ids w{1, 2}, t1{7, 8}, t2{7, 9};
  L.Add(w.data(), t1.data(), 0, nullptr);
  L.Add(w.data(), t2.data(), 0, nullptr);
  ASSERT_EQ(L.Count(), 2);
  EXPECT_TRUE(L.TagsExists(0));
  EXPECT_EQ(L.GetTag(1, 0), 8);
  EXPECT_EQ(L.GetTag(1, 1), 9);
  // Without tags the key hashes without them too: a record of its own.
  L.Add(w.data(), nullptr, 0, nullptr);
  L.Add(w.data(), nullptr, 0, nullptr);
  ASSERT_EQ(L.Count(), 3);
  EXPECT_FALSE(L.TagsExists(2));
  EXPECT_EQ(Freqs(L), (std::vector<int>{1, 1, 2}));
}

TEST(CollocListCounting, FindObjectAndIncFreq) {
  TCollocationList L(2);
  const Ids a{1, 2}, missing{2, 1};
  int obj = 0;
  L.Add(a.data(), nullptr, 0, nullptr);
  L.SetObject(0, &obj);
  L.SetFoundThisFile(0, false);
  EXPECT_EQ(L.FindObject(a.data(), nullptr), &obj);
  EXPECT_EQ(L.FindObject(missing.data(), nullptr), nullptr);
  EXPECT_EQ(L.IncFreq(a.data(), nullptr), 2);
  EXPECT_EQ(L.IncFreq(missing.data(), nullptr), -1);
  EXPECT_EQ(L.Count(), 1);
  EXPECT_FALSE(L.GetFoundThisFile(0));
  EXPECT_EQ(L.GetFoundInFiles(0), 1);
}

TEST(CollocListCounting, ListWithoutTableRefusesCounting) {
  auto L = TCollocationList::CreateScore(2, scT_Score);
  EXPECT_EQ(L->ScoreType(), scT_Score);
  const Ids a{1, 2};
  L->AddItem(a.data(), nullptr, 4, 1.5);
  EXPECT_EQ(L->GetFrequency(0), 4);
  EXPECT_DOUBLE_EQ(L->GetScore(0), 1.5);
  EXPECT_THROW(L->Add(a.data(), nullptr, 0, nullptr), EError);
  EXPECT_THROW(L->FindObject(a.data(), nullptr), EError);
  EXPECT_THROW(L->IncFreq(a.data(), nullptr), EError);
  // A table made afterwards knows the records already there.
  L->AllocHashTable();
  EXPECT_EQ(L->IncFreq(a.data(), nullptr), 5);
}

TEST(CollocListCounting, ManyWindowsCountLikeAMap) {
  std::mt19937 rng(7);
  // Small IDs make many keys share a bucket; large ones spread them.
  std::uniform_int_distribution<int32_t> small(0, 40), large(-5, 2000000);
  TCollocationList L(3);
  std::map<Ids, int> expected;
  for (int i = 0; i < 60000; ++i) {
    auto& d = (i % 2) ? small : large;
    Ids w{d(rng), d(rng), d(rng)};
    L.Add(w.data(), nullptr, 0, nullptr);
    ++expected[w];
  }
  ASSERT_EQ(L.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < L.Count(); ++i) {
    EXPECT_EQ(L.GetFrequency(i), expected[WordsOf(L, i)]);
  }
}

TEST(CollocListCounting, TableFollowsRemovalsInCrowdedBuckets) {
  // Small IDs crowd many keys into few buckets; removing every third record
  // (taken out of the table) or two of every three (the table filled anew)
  // and counting on must still find exactly the records that are left.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> id(0, 30);
  TCollocationList L(3);
  std::map<Ids, int> expected;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4000; ++i) {
      Ids w{id(rng), id(rng), id(rng)};
      L.Add(w.data(), nullptr, 0, nullptr);
      ++expected[w];
    }
    int n = 0;
    const bool most = round == 1;
    L.DeleteIf([&](const TCollocationRecord& r) {
      if ((n++ % 3 == 0) == most) return false;
      expected.erase(Ids(r.Words(), r.Words() + 3));
      return true;
    });
    for (int a = 0; a <= 30; ++a) {
      for (int b = 0; b <= 30; b += 3) {
        const Ids w{a, b, (a * b) % 31};
        auto it = expected.find(w);
        EXPECT_EQ(L.IncFreq(w.data(), nullptr), it == expected.end() ? -1 : ++it->second);
      }
    }
  }
  ASSERT_EQ(L.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < L.Count(); ++i) EXPECT_EQ(L.GetFrequency(i), expected[WordsOf(L, i)]);
}

TEST(CollocListCounting, QueuedWindowsCountInOrderAcrossFilesAndReads) {
  // Windows may wait a while before they are counted. Whatever reads the list
  // next (an accessor, a look-up, a new file, crop) must see every window
  // counted in the order given: the first occurrence sets TermStart and the
  // mask, the file spread counts each file once, list order is first-seen.
  struct Model {
    Ids words, tags;
    int freq = 0, files = 0, lastFile = -1, termStart = 0;
    Ids mask;
  };
  for (const bool withTags : {false, true}) {
    SCOPED_TRACE(withTags ? "with tags" : "without tags");
    std::mt19937 rng(withTags ? 5 : 3);
    std::uniform_int_distribution<int32_t> id(0, 5), coin(0, 1), len(0, 40), pick(0, 99);
    TCollocationList L(3);
    std::vector<Model> expected;
    std::map<std::pair<Ids, Ids>, size_t> where;
    for (int file = 0; file < 30; ++file) {
      if (file > 0) L.ResetFoundThisFile();
      for (int n = len(rng); n > 0; --n) {
        const Ids w{id(rng), id(rng), id(rng)}, t{id(rng) % 2, 7, 8};
        const Ids mask{coin(rng), coin(rng), coin(rng)};
        const int termStart = id(rng);
        L.Add(w.data(), withTags ? t.data() : nullptr, termStart, mask.data());
        auto [it, added] = where.try_emplace({w, withTags ? t : Ids{}}, expected.size());
        if (added) expected.push_back({w, withTags ? t : Ids{}, 0, 0, -1, termStart, mask});
        Model& m = expected[it->second];
        ++m.freq;
        if (m.lastFile != file) m.files += 1, m.lastFile = file;
        // Now and then something reads the list between two windows.
        const int r = pick(rng);
        if (r == 0) {
          EXPECT_EQ(L.Count(), static_cast<int>(expected.size()));
        } else if (r == 1) {
          EXPECT_EQ(L.IncFreq(w.data(), withTags ? t.data() : nullptr), ++m.freq);
        } else if (r == 2) {
          EXPECT_EQ(L.GetFrequency(static_cast<int>(it->second)), m.freq);
        }
      }
    }
    auto check = [&](int ARow, const Model& m) {
      EXPECT_EQ(WordsOf(L, ARow), m.words);
      ASSERT_EQ(L.TagsExists(ARow), withTags);
      for (int c = 0; c < 3; ++c) {
        if (withTags) {
          EXPECT_EQ(L.GetTag(c, ARow), m.tags[c]);
        }
        EXPECT_EQ(L.GetMatchMask(c, ARow), m.mask[c]);
      }
      EXPECT_EQ(L.GetFrequency(ARow), m.freq);
      EXPECT_EQ(L.GetFoundInFiles(ARow), m.files);
      EXPECT_EQ(L.GetTermStart(ARow), m.termStart);
    };
    // The last windows are read first by the table's release and the crop.
    L.FreeHashTable();
    L.Crop(3);
    std::vector<const Model*> kept;
    for (const Model& m : expected) {
      if (m.freq >= 3) kept.push_back(&m);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Model* a, const Model* b) { return a->freq > b->freq; });
    ASSERT_EQ(L.Count(), static_cast<int>(kept.size()));
    for (int r = 0; r < L.Count(); ++r) check(r, *kept[r]);
  }
}

// Every field a caller can read of a row.
struct RowImage {
  Ids words, tags, mask;
  int freq, files, termStart;
  bool operator==(const RowImage&) const = default;
};

std::vector<RowImage> Rows(const TCollocationList& L) {
  std::vector<RowImage> rows;
  for (int r = 0; r < L.Count(); ++r) {
    RowImage row{WordsOf(L, r), {}, {}, L.GetFrequency(r), L.GetFoundInFiles(r), L.GetTermStart(r)};
    for (int c = 0; c < L.Span(); ++c) {
      if (L.TagsExists(r)) row.tags.push_back(L.GetTag(c, r));
      row.mask.push_back(L.GetMatchMask(c, r));
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(CollocListCounting, PairsCountedByNumberGiveTheListOfTheGeneralTable) {
  // A list of pairs counted by AddNumbered alone keeps their counts in a
  // table of its own until anything else is asked of it; the list must come
  // out as the general table counts it, whatever comes in between: reads,
  // a window with tags, the file numbers coming round, a table that grows
  // and one that would grow too large.
  struct Case {
    const char* Name;
    int Files;
    int Windows;    // in each file
    int32_t Ids;    // words drawn from 0 to Ids - 1
    int ReadEvery;  // windows; 0: no reads
    int TaggedAt;   // the window that comes with tags; -1: none
  };
  const Case cases[] = {
      {"a growing table", 40, 3000, 400, 0, -1},
      {"reads now and then", 20, 500, 30, 997, -1},
      {"a window with tags", 10, 400, 20, 0, 2222},
      {"file numbers coming round", 140000, 1, 3, 0, -1},
      {"more pairs than the table takes", 2, 250000, 3000, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> id(0, c.Ids - 1);
    TCollocationList pairs(2), general(2);
    uint64_t order = 0;
    for (int file = 0; file < c.Files; ++file) {
      if (file > 0) {
        pairs.ResetFoundThisFile();
        general.ResetFoundThisFile();
      }
      // A key seen again in a file of the same number after the wrap.
      if (file % 65536 == 1) {
        const Ids w{100, 101};
        pairs.AddNumbered(w.data(), nullptr, KeyHash64(w.data(), nullptr, 2), order++);
        general.Add(w.data(), nullptr, 0, nullptr);
      }
      for (int n = 0; n < c.Windows; ++n, ++order) {
        const Ids w{id(rng), id(rng)}, t{7, 8};
        const int32_t* tags = static_cast<int>(order) == c.TaggedAt ? t.data() : nullptr;
        pairs.AddNumbered(w.data(), tags, KeyHash64(w.data(), tags, 2), order);
        general.Add(w.data(), tags, 0, nullptr);
        if (c.ReadEvery && order % c.ReadEvery == 0) {
          ASSERT_EQ(pairs.Count(), general.Count());
          EXPECT_EQ(pairs.GetFrequency(pairs.Count() - 1),
                    general.GetFrequency(general.Count() - 1));
        }
      }
    }
    ASSERT_GT(pairs.Count(), 0);
    // The counts are read before the table goes, and after it.
    EXPECT_EQ(Rows(pairs), Rows(general));
    pairs.FreeHashTable();
    EXPECT_EQ(Rows(pairs), Rows(general));
  }
}

TEST(CollocListShares, JoinedSharesGiveTheListOfOneCount) {
  // In one part, and in parts of 7 records merged on several cores.
  for (const size_t partRecords : {size_t{0}, size_t{7}}) {
    SCOPED_TRACE(partRecords);
    SetJoinPartRecords(partRecords);
    // Windows numbered 0, 1, 2 ... are counted by the share their key falls
    // into: the joined list holds every record once, in the order of its
    // first window, with its count and file spread, as one list counting
    // them all.
    std::mt19937 random(5);
    struct TWindow {
      Ids Words;
      int File;
    };
    std::vector<TWindow> windows;
    for (int i = 0; i < 3000; ++i)
      windows.push_back({{int32_t(random() % 23), int32_t(random() % 7)}, i / 1000});
    auto shareOf = [](const Ids& w) { return uint32_t(w[0] * 7 + w[1]) % 3; };
    TCollocationList one(2);
    std::vector<std::unique_ptr<TCollocationList>> shares;
    // Tables of every bucket, of a fraction of them and of the fewest.
    const uint32_t tableShares[] = {1, 3, 1u << 20};
    for (int k = 0; k < 3; ++k) {
      shares.push_back(std::make_unique<TCollocationList>(2));
      shares.back()->NumberWindows();
      shares.back()->ShareTable(tableShares[k]);
    }
    int file = -1;
    for (size_t i = 0; i < windows.size(); ++i) {
      const TWindow& w = windows[i];
      if (w.File != file) {
        file = w.File;
        one.ResetFoundThisFile();
        for (auto& share : shares) share->ResetFoundThisFile();
      }
      one.Add(w.Words.data(), nullptr, 0, nullptr);
      shares[shareOf(w.Words)]->AddNumbered(w.Words.data(), nullptr,
                                            KeyHash64(w.Words.data(), nullptr, 2), i);
    }
    one.FreeHashTable();
    auto joined = TCollocationList::Join(shares);
    for (const auto& share : shares) EXPECT_EQ(share->Count(), 0);
    ASSERT_EQ(joined->Count(), one.Count());
    EXPECT_FALSE(joined->HasHashTable());
    for (int i = 0; i < one.Count(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(WordsOf(*joined, i), WordsOf(one, i));
      EXPECT_EQ(joined->GetFrequency(i), one.GetFrequency(i));
      EXPECT_EQ(joined->GetFoundInFiles(i), one.GetFoundInFiles(i));
      EXPECT_EQ(joined->GetFoundThisFile(i), one.GetFoundThisFile(i));
      EXPECT_EQ(joined->GetScore(i), 0);
    }
    // Its records, in the memory of three lists, can still be found through a
    // table of their own.
    joined->AllocHashTable();
    one.AllocHashTable();
    const Ids w = windows[1234].Words;
    EXPECT_EQ(joined->IncFreq(w.data(), nullptr), one.IncFreq(w.data(), nullptr));
    // A list that holds records keeps its table.
    EXPECT_THROW(one.ShareTable(2), ECollocListError);
  }
  SetJoinPartRecords(0);
  // Only numbered lists are joined.
  std::vector<std::unique_ptr<TCollocationList>> plain;
  plain.push_back(std::make_unique<TCollocationList>(2));
  EXPECT_THROW(TCollocationList::Join(plain), ECollocListError);
}

TEST(CollocListShares, SharesCountingEveryKeyInPartsAfterAStartJoinToTheListOfOneCount) {
  // Numbered lists that keep every key count the windows straight up to the
  // middle of the second file, then the rest once for each part of the keys,
  // each part going on with that file; also over more files than the file
  // numbers count before they come round. Joined, they must give the list of
  // one count in every row, field and place.
  struct Case {
    uint32_t parts;
    int files, windowsPerFile;
  };
  const std::vector<Case> cases = {{4, 30, 300}, {8, 30, 300}, {2, 70000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.parts << " parts, " << c.files << " files");
    struct TWindow {
      Ids Words;
      int File;
    };
    std::vector<TWindow> windows;
    std::mt19937 rng(23);
    std::geometric_distribution<int32_t> id(0.1);
    for (int f = 0; f < c.files; ++f)
      for (int i = 0; i < c.windowsPerFile; ++i) windows.push_back({Ids{id(rng), id(rng)}, f});
    const size_t switchAt = size_t(c.windowsPerFile) * 3 / 2;
    auto shareOf = [](const Ids& w) { return uint32_t(w[0] * 5 + w[1]) % 3; };
    auto hashOf = [](const Ids& w) { return KeyHash64(w.data(), nullptr, 2); };
    TCollocationList one(2);
    std::vector<std::unique_ptr<TCollocationList>> shares;
    for (int k = 0; k < 3; ++k) {
      shares.push_back(std::make_unique<TCollocationList>(2));
      shares.back()->NumberWindows();
      shares.back()->ShareTable(3);
    }
    auto newFile = [&](size_t i) { return i > 0 && windows[i].File != windows[i - 1].File; };
    for (size_t i = 0; i < windows.size(); ++i) {
      if (newFile(i)) one.ResetFoundThisFile();
      one.Add(windows[i].Words.data(), nullptr, 0, nullptr);
    }
    for (size_t i = 0; i < switchAt; ++i) {
      if (newFile(i))
        for (auto& share : shares) share->ResetFoundThisFile();
      const Ids& w = windows[i].Words;
      shares[shareOf(w)]->AddNumbered(w.data(), nullptr, hashOf(w), i);
    }
    for (uint32_t p = 0; p < c.parts; ++p) {
      for (auto& share : shares) share->CountPart(p, c.parts);
      for (size_t i = switchAt; i < windows.size(); ++i) {
        if (newFile(i))
          for (auto& share : shares) share->ResetFoundThisFile();
        const Ids& w = windows[i].Words;
        shares[shareOf(w)]->AddRepeatedNumbered(w.data(), nullptr, hashOf(w), i);
      }
    }
    one.FreeHashTable();
    auto joined = TCollocationList::Join(shares);
    const std::vector<RowImage> expected = Rows(one);
    EXPECT_GT(expected.size(), 50u);
    EXPECT_EQ(Rows(*joined), expected);
  }
}

TEST(CollocListTwoPass, GivesTheListOfOnePassAfterTheCrop) {
  // Skewed keys over many files, counted once straight and once in two
  // passes, the first files (none, some) counted straight before the sketch
  // begins; after the crop both lists must agree in every row and field. A
  // sketch of one line makes nearly every rare key look frequent, a large one
  // lets few through: the result may not depend on it.
  struct Case {
    int minFreq;
    bool tags;
    uint64_t expectedKeys;
    int countedFiles;
  };
  const std::vector<Case> cases = {
      {2, false, 100000, 0}, {2, true, 100000, 0},    {3, false, 1, 0},      {5, false, 100000, 0},
      {5, true, 1, 0},       {400, false, 100000, 0}, {2, false, 100000, 7}, {3, true, 100000, 20},
      {5, false, 1, 13},     {5, false, 100000, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "min " << c.minFreq << (c.tags ? " tags" : "") << " sketch for "
                 << c.expectedKeys << ", " << c.countedFiles << " files first");
    TCollocationList one(3), two(3);
    for (int pass = 0; pass < 2; ++pass) {
      std::mt19937 rng(21);
      // Rare and frequent IDs mixed, so that some keys repeat often.
      std::geometric_distribution<int32_t> id(0.08);
      std::uniform_int_distribution<int32_t> coin(0, 1);
      for (int file = 0; file < 40; ++file) {
        const bool straight = file < c.countedFiles;
        if (pass == 0 && file == c.countedFiles) two.PrecountKeys(c.expectedKeys);
        if (pass == 1 && file == c.countedFiles) two.CountRepeatedKeys(c.minFreq);
        if (pass == 0) one.ResetFoundThisFile();
        if (straight ? pass == 0 : pass == 1) two.ResetFoundThisFile();
        for (int i = 0; i < 800; ++i) {
          const Ids w{id(rng), id(rng), id(rng) % 4}, t{coin(rng), 9, 9};
          const int32_t* tags = c.tags ? t.data() : nullptr;
          if (pass == 0) one.Add(w.data(), tags, 0, nullptr);
          if (straight) {
            if (pass == 0) two.Add(w.data(), tags, 0, nullptr);
          } else if (pass == 0) {
            two.NoteKey(w.data(), tags);
          } else {
            two.AddRepeated(w.data(), tags);
          }
        }
      }
    }
    for (TCollocationList* L : {&one, &two}) {
      L->FreeHashTable();
      L->Crop(c.minFreq);
    }
    const std::vector<RowImage> expected = Rows(one);
    EXPECT_EQ(Rows(two), expected);
    if (c.minFreq < 100) {
      EXPECT_GT(expected.size(), 10u);
    }
  }
}

TEST(CollocListTwoPass, PartsOfTheKeysGiveTheListOfOnePass) {
  // Keys counted straight up to the middle of a file, then in two passes
  // over the rest once per part of the keys (at a minimum frequency of 1 in
  // one pass without a sketch), each part going on with that file; also
  // over more files than the file numbers count before they come round.
  // After the crop the list must be the one of a count in one pass in every
  // row, field and place, with no score left over.
  struct Case {
    int parts;
    int files, windowsPerFile;
    bool tags;
    int minFreq;
  };
  const std::vector<Case> cases = {
      {2, 40, 400, false, 2},  {8, 40, 400, true, 3},  {4, 70000, 3, false, 2},
      {2, 70000, 3, true, 2},  {4, 40, 400, false, 1}, {8, 40, 400, true, 1},
      {2, 70000, 3, false, 1}, {1, 40, 400, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.parts << " parts, " << c.files << " files"
                                    << (c.tags ? ", tags" : "") << ", min " << c.minFreq);
    struct Window {
      int file;
      Ids words, tags;
    };
    std::vector<Window> windows;
    std::mt19937 rng(22);
    std::geometric_distribution<int32_t> id(0.08);
    std::uniform_int_distribution<int32_t> coin(0, 1);
    // The second file, where the parts begin, is long enough to hold many
    // keys on both sides of the switch.
    for (int f = 0; f < c.files; ++f)
      for (int i = 0; i < (f == 1 ? 400 : c.windowsPerFile); ++i)
        windows.push_back({f, Ids{id(rng), id(rng)}, Ids{coin(rng), 9}});
    const size_t switchAt = size_t(c.windowsPerFile) + 200;
    auto tagsOf = [&](const Window& w) { return c.tags ? w.tags.data() : nullptr; };
    TCollocationList one(2), parted(2);
    for (size_t i = 0; i < windows.size(); ++i) {
      for (TCollocationList* L : {&one, &parted}) {
        if (L == &parted && i >= switchAt) continue;
        if (i > 0 && windows[i].file != windows[i - 1].file) L->ResetFoundThisFile();
        L->Add(windows[i].words.data(), tagsOf(windows[i]), 0, nullptr);
      }
    }
    for (int p = 0; p < c.parts; ++p) {
      if (c.minFreq == 1) {
        parted.CountPart(uint32_t(p), uint32_t(c.parts));
      } else {
        parted.PrecountKeys(windows.size() / c.parts, uint32_t(p), uint32_t(c.parts));
        for (size_t i = switchAt; i < windows.size(); ++i)
          parted.NoteKey(windows[i].words.data(), tagsOf(windows[i]));
        parted.CountRepeatedKeys(c.minFreq);
      }
      for (size_t i = switchAt; i < windows.size(); ++i) {
        if (windows[i].file != windows[i - 1].file) parted.ResetFoundThisFile();
        parted.AddRepeated(windows[i].words.data(), tagsOf(windows[i]));
      }
    }
    for (TCollocationList* L : {&one, &parted}) {
      L->FreeHashTable();
      L->Crop(c.minFreq);
    }
    const std::vector<RowImage> expected = Rows(one);
    EXPECT_GT(expected.size(), 50u);
    EXPECT_EQ(Rows(parted), expected);
    int scored = 0;
    for (int r = 0; r < parted.Count(); ++r) scored += parted.GetScore(r) != 0;
    EXPECT_EQ(scored, 0);
  }
}

TEST(CollocListTwoPass, SecondPassNeedsTheFirst) {
  TCollocationList L(2);
  const Ids w{1, 2};
  EXPECT_THROW(L.CountRepeatedKeys(2), ECollocListError);
  EXPECT_THROW(L.NoteKey(w.data(), nullptr), ECollocListError);
  EXPECT_THROW(L.AddRepeated(w.data(), nullptr), ECollocListError);
  L.PrecountKeys(10);
  EXPECT_THROW(L.AddRepeated(w.data(), nullptr), ECollocListError);
  auto scored = TCollocationList::CreateScore(2, scNone);
  EXPECT_THROW(scored->PrecountKeys(10), ECollocListError);
}

TEST(CollocListMemory, ListBeyondTheMemoryLimitStopsWithTheMessageAndStaysUsable) {
  struct Limit {
    explicit Limit(uint64_t ABytes) { colloclist::SetMemoryLimit(ABytes); }
    ~Limit() { colloclist::SetMemoryLimit(0); }
  } limit(4u << 20);
  for (int round = 0; round < 2; ++round) {
    // A second list may take the memory the first gave back.
    SCOPED_TRACE(round);
    TCollocationList L(4);
    int added = 0;
    try {
      for (int32_t i = 0; i < 1000000; ++i, ++added) {
        const Ids w{i, i + 1, i + 2, i + 3};
        L.Add(w.data(), nullptr, 0, nullptr);
      }
      ADD_FAILURE() << "the limit was never reached";
    } catch (const ENotEnoughMemory& e) {
      EXPECT_STREQ(e.what(),
                   "not enough memory to build this list; raise the minimum frequency or use a "
                   "smaller corpus");
    }
    // Every window before the failing one is counted; the list can be read,
    // cropped and looked up.
    EXPECT_GT(added, 1000);
    const int counted = L.Count();
    EXPECT_GE(counted, added - 20);
    EXPECT_LE(counted, added);
    const Ids first{0, 1, 2, 3};
    EXPECT_EQ(L.IncFreq(first.data(), nullptr), 2);
    L.FreeHashTable();
    L.Crop(2);
    EXPECT_EQ(L.Count(), 1);
  }
  // A sketch larger than the limit is refused before it is made.
  TCollocationList big(2);
  EXPECT_THROW(big.PrecountKeys(uint64_t{1} << 30), ENotEnoughMemory);
}

TEST(CollocListAccess, IndexOutsideTheListRaises) {
  TCollocationList L(2);
  const Ids a{1, 2};
  L.Add(a.data(), nullptr, 0, nullptr);
  EXPECT_THROW(L.GetFrequency(1), ECollocListError);
  EXPECT_THROW(L.GetScore(-1), ECollocListError);
  EXPECT_THROW(L.GetWord(2, 0), ECollocListError);
  EXPECT_THROW(L.GetTag(0, 0), ECollocListError);  // the record has no tags
  EXPECT_THROW(L.Delete(3), ECollocListError);
  EXPECT_FALSE(L.TagsExists(-1));
  EXPECT_FALSE(L.TagsExists(1));
  EXPECT_THROW(TCollocationList(0), ECollocListError);
  EXPECT_THROW(TCollocationList(kMaxCollocSpan + 1), ECollocListError);
}

// ---- Crop, filter, delete ----

// A list counted with these frequencies, words {i, i}.
std::unique_ptr<TCollocationList> Counted(const std::vector<int>& AFreqs) {
  auto L = std::make_unique<TCollocationList>(2);
  for (size_t i = 0; i < AFreqs.size(); ++i) {
    const Ids w{int32_t(i), int32_t(i)};
    for (int k = 0; k < AFreqs[i]; ++k) L->Add(w.data(), nullptr, 0, nullptr);
  }
  return L;
}

TEST(CollocListCrop, KeepsFrequentRecordsMostFrequentFirst) {
  auto L = Counted({5, 1, 3, 2});
  L->FreeHashTable();
  L->Crop(3);
  EXPECT_EQ(Freqs(*L), (std::vector<int>{5, 3}));
  EXPECT_EQ(L->FirstSort(), csFreq);
  EXPECT_EQ(L->SecondSort(), csNone);
}

TEST(CollocListCrop, TableStaysConsistentWhenStillThere) {
  auto L = Counted({5, 1, 3, 2});
  L->Crop(3);
  const Ids dropped{1, 1}, kept{2, 2};
  EXPECT_EQ(L->IncFreq(dropped.data(), nullptr), -1);
  EXPECT_EQ(L->IncFreq(kept.data(), nullptr), 4);
  L->Add(dropped.data(), nullptr, 0, nullptr);
  EXPECT_EQ(L->Count(), 3);
}

TEST(CollocListCrop, LargeListGivesBackSpaceAndKeepsItsRecords) {
  // Enough records that the survivors move to a new arena (and a new table).
  TCollocationList L(3);
  std::vector<int> objs(100);
  for (int i = 0; i < 60000; ++i) {
    const Ids w{i, -i, i % 7}, tags{1, 2, 3}, mask{1, 0, 1};
    const int times = i % 1000 == 0 ? 4 : 1;
    for (int k = 0; k < times; ++k) L.Add(w.data(), nullptr, i % 3, mask.data());
    if (i % 1000 == 0) L.SetObject(L.Count() - 1, &objs[i / 1000]);
  }
  L.Crop(2);
  ASSERT_EQ(L.Count(), 60);
  for (int r = 0; r < L.Count(); ++r) {
    const int i = L.GetWord(0, r);
    EXPECT_EQ(i % 1000, 0);
    EXPECT_EQ(WordsOf(L, r), (Ids{i, -i, i % 7}));
    EXPECT_EQ(L.GetFrequency(r), 4);
    EXPECT_EQ(L.GetTermStart(r), i % 3);
    EXPECT_EQ(L.GetMatchMask(2, r), 1);
    EXPECT_EQ(L.GetObject(r), &objs[i / 1000]);
    EXPECT_EQ(L.FindObject(WordsOf(L, r).data(), nullptr), &objs[i / 1000]);
  }
  const Ids gone{1, -1, 1};
  EXPECT_EQ(L.IncFreq(gone.data(), nullptr), -1);
  L.Add(gone.data(), nullptr, 0, nullptr);
  EXPECT_EQ(L.Count(), 61);
}

TEST(CollocListFilter, ScoreToleranceAndFrequency) {
  struct Row {
    int freq;
    double score;
    bool kept;
  };
  const std::vector<Row> rows = {
      {5, 1.0, true},  {5, 1.0 - 5e-9, true}, {5, 1.0 - 2e-8, false},
      {2, 3.0, false}, {9, 0.5, false},       {3, 1.0 + 1e-3, true},
  };
  for (bool withTable : {false, true}) {
    auto L = TCollocationList::CreateScore(2, scNone);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Ids w{int32_t(i), 0};
      L->AddItem(w.data(), nullptr, rows[i].freq, rows[i].score);
    }
    if (withTable) L->AllocHashTable();
    L->Filter(3, 1.0, true);
    std::vector<int> kept;
    for (int i = 0; i < L->Count(); ++i) kept.push_back(L->GetWord(0, i));
    EXPECT_EQ(kept, (std::vector<int>{0, 1, 5})) << "with table " << withTable;
    if (withTable) {
      const Ids gone{2, 0}, stays{5, 0};
      EXPECT_EQ(L->IncFreq(gone.data(), nullptr), -1);
      EXPECT_EQ(L->IncFreq(stays.data(), nullptr), 4);
    }
  }
}

TEST(CollocListFilter, WithoutScoreOnlyFrequencyCounts) {
  auto L = Counted({1, 4, 2, 6});
  L->Filter(2, 1e300, false);
  EXPECT_EQ(Freqs(*L), (std::vector<int>{4, 2, 6}));
}

TEST(CollocListFilter, DeleteIfKeepsOrderAndTable) {
  auto L = Counted({3, 1, 4, 1, 5, 9, 2, 6});
  L->DeleteIf([](const TCollocationRecord& r) { return r.Freq % 2 == 1; });
  EXPECT_EQ(Freqs(*L), (std::vector<int>{4, 2, 6}));
  const Ids odd{4, 4}, even{7, 7};
  EXPECT_EQ(L->FindObject(odd.data(), nullptr), nullptr);
  EXPECT_EQ(L->IncFreq(odd.data(), nullptr), -1);
  EXPECT_EQ(L->IncFreq(even.data(), nullptr), 7);
  L->Delete(0);
  EXPECT_EQ(Freqs(*L), (std::vector<int>{2, 7}));
  const Ids first{2, 2};
  EXPECT_EQ(L->IncFreq(first.data(), nullptr), -1);
}

// ---- Texts and sorting (token texts from a small corpus index) ----

using test::CorpusIndexScope;
using test::TestToken;

TEST(CollocListTexts, DisplayAndTagTexts) {
  CorpusIndexScope scope({{u"dog", ttWord},
                          {u"barks", ttWord},
                          {u"nn_x\u00e9", ttPOSTagValue},
                          {u"vbz", ttPOSTagValue}});
  const int32_t dog = scope.Id(u"dog"), barks = scope.Id(u"barks");
  const int32_t nn = scope.Id(u"nn_x\u00e9", ttPOSTagValue), vb = scope.Id(u"vbz", ttPOSTagValue);
  auto L = TCollocationList::CreateScore(3, scNone);
  const Ids frame{dog, -2, barks}, tagged{dog, barks, -1}, tags{nn, -1, vb}, empty{-1, dog, dog};
  L->AddItem(frame.data(), nullptr, 1, 0);
  L->AddItem(tagged.data(), tags.data(), 1, 0);
  L->AddItem(empty.data(), nullptr, 1, 0);
  EXPECT_EQ(L->GetCollocation(0), u"dog * barks");
  EXPECT_EQ(L->GetCollocation(1), u"dog NN_X\u00c9 barks");
  EXPECT_EQ(L->GetCollocation(2), u"");
  EXPECT_EQ(L->CollocationTagsText(0), u"  ");
  EXPECT_EQ(L->CollocationTagsText(1), u"nn_x\u00e9  vbz");
}

TEST(CollocListTexts, WithoutIndexTextsAndScoresRaise) {
  ASSERT_EQ(CorpusIndex, nullptr);
  auto L = TCollocationList::CreateScore(2, scNone);
  const Ids w{0, 1};
  L->AddItem(w.data(), nullptr, 1, 0);
  EXPECT_THROW(L->GetCollocation(0), EError);
  EXPECT_THROW(L->CalcScore(scT_Score), EError);
}

struct SortRow {
  const char16_t* w1;
  const char16_t* w2;
  const char16_t* tag;
  int freq;
  double score;
};

class CollocListSort : public ::testing::Test {
 protected:
  CollocListSort()
      : scope_(test::Joined(
            {test::Words(u"b x a y B ab"), test::TaggedWords(u"-/NN -/JJ -/vb -/nn", false)})) {}
  void SetUp() override {
    // Rows are given in list order; their index is the expected-order label.
    rows_ = {
        {u"b", u"x", u"NN", 4, 2.0},         // 0
        {u"a", u"y", u"JJ", 4, 2.0 + 5e-9},  // 1: score ties with 0
        {u"B", u"x", u"vb", 9, 1.0},         // 2: capital before small
        {u"a", u"x", u"NN", 1, 7.5},         // 3
        {u"ab", u"x", u"nn", 4, -1.0},       // 4
    };
    Fill();
  }
  // The list of rows_ as they stand.
  void Fill() {
    list_ = TCollocationList::CreateScore(2, scNone);
    for (const SortRow& r : rows_) {
      const Ids w{scope_.Id(r.w1), scope_.Id(r.w2)}, t{scope_.Id(r.tag, ttPOSTagValue), -1};
      list_->AddItem(w.data(), t.data(), r.freq, r.score);
      list_->SetObject(list_->Count() - 1, const_cast<SortRow*>(&r));
    }
  }
  std::vector<int> Order() const {
    std::vector<int> o;
    for (int i = 0; i < list_->Count(); ++i)
      o.push_back(
          static_cast<int>(static_cast<const SortRow*>(list_->GetObject(i)) - rows_.data()));
    return o;
  }
  CorpusIndexScope scope_;
  std::vector<SortRow> rows_;
  std::unique_ptr<TCollocationList> list_;
};

TEST_F(CollocListSort, EveryKeyPair) {
  struct Case {
    TCollocListSort first, second;
    std::vector<int> order;
  };
  // Equal under both keys keeps list order.
  const std::vector<Case> cases = {
      {csFreq, csNone, {2, 0, 1, 4, 3}},
      {csFreq, csScore, {2, 0, 1, 4, 3}},   // 0 and 1 tie on the score too
      {csFreq, csAlpha, {2, 1, 4, 0, 3}},   // "a JJ y" < "ab NN x" < "b NN x"
      {csFreq, csPOSTag, {2, 1, 0, 4, 3}},  // "JJ " < "NN " < "nn "
      {csScore, csNone, {3, 0, 1, 2, 4}},
      {csScore, csFreq, {3, 0, 1, 2, 4}},
      {csScore, csAlpha, {3, 1, 0, 2, 4}},  // within 1e-8: by text
      {csScore, csPOSTag, {3, 1, 0, 2, 4}},
      // Display texts hold the tags: "B VB x" < "a JJ y" < "a NN x" < "ab NN x" < "b NN x".
      {csAlpha, csNone, {2, 1, 3, 4, 0}},
      {csAlpha, csFreq, {2, 1, 3, 4, 0}},
      {csPOSTag, csNone, {1, 0, 3, 4, 2}},
      {csPOSTag, csFreq, {1, 0, 3, 4, 2}},
      {csPOSTag, csScore, {1, 3, 0, 4, 2}},
      {csPOSTag, csAlpha, {1, 3, 0, 4, 2}},
      {csAlpha, csPOSTag, {2, 1, 3, 4, 0}},
  };
  for (const Case& c : cases) {
    SetUp();
    list_->Sort(c.first, c.second);
    EXPECT_EQ(Order(), c.order) << int(c.first) << "/" << int(c.second);
    EXPECT_EQ(list_->FirstSort(), c.first);
    EXPECT_EQ(list_->SecondSort(), c.second);
  }
}

TEST_F(CollocListSort, ScoresThatAllTieLeaveTheOrderToTheOtherKey) {
  // As a list scored by none: every score 0, one of them -0, or every one
  // NaN. The sort goes by the other key alone, equal rows in list order.
  struct Case {
    TCollocListSort first, second;
    std::vector<int> order;
  };
  const std::vector<Case> cases = {
      {csScore, csNone, {0, 1, 2, 3, 4}},   {csScore, csFreq, {2, 0, 1, 4, 3}},
      {csFreq, csScore, {2, 0, 1, 4, 3}},   {csScore, csAlpha, {2, 1, 3, 4, 0}},
      {csPOSTag, csScore, {1, 0, 3, 4, 2}}, {csScore, csScore, {0, 1, 2, 3, 4}},
  };
  for (const double tie : {0.0, std::nan("")}) {
    for (const Case& c : cases) {
      SetUp();
      for (SortRow& r : rows_) r.score = tie;
      if (tie == 0) rows_[3].score = -0.0;
      Fill();
      list_->Sort(c.first, c.second);
      EXPECT_EQ(Order(), c.order) << tie << " " << int(c.first) << "/" << int(c.second);
    }
  }
}

TEST_F(CollocListSort, AllKeyPairsComeOutOrdered) {
  // An order worked out from the rows themselves; TermStart is 0 everywhere
  // here, so the term-position keys always tie.
  auto upper = [](std::u16string t) {
    for (auto& c : t) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
    return t;
  };
  auto cmp = [&](TCollocListSort key, const SortRow& a, const SortRow& b) {
    auto order = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    switch (key) {
      case csFreq:
        return order(b.freq, a.freq);
      case csScore:
        return std::fabs(a.score - b.score) <= 1e-8 ? 0 : order(b.score, a.score);
      case csAlpha:
        return order(std::u16string(a.w1) + u" " + upper(a.tag) + u" " + a.w2,
                     std::u16string(b.w1) + u" " + upper(b.tag) + u" " + b.w2);
      case csPOSTag:
        return order(std::u16string(a.tag), std::u16string(b.tag));
      default:
        return 0;
    }
  };
  for (int first = csFreq; first <= csPOSTag; ++first) {
    for (int second = csNone; second <= csPOSTag; ++second) {
      SetUp();
      list_->Sort(TCollocListSort(first), TCollocListSort(second));
      const std::vector<int> o = Order();
      for (size_t i = 1; i < o.size(); ++i) {
        const SortRow &a = rows_[o[i - 1]], &b = rows_[o[i]];
        int c = cmp(TCollocListSort(first), a, b);
        if (c == 0) c = cmp(TCollocListSort(second), a, b);
        if (c == 0) c = o[i - 1] < o[i] ? -1 : 1;  // otherwise list order
        EXPECT_LT(c, 0) << first << "/" << second << " at " << i;
      }
    }
  }
}

TEST(CollocListSortText, LongSharedBeginningsGapsAndShortRowsSortByTheirText) {
  // Texts that agree in their first eight units and more, one that begins
  // another, units above U+7FFF, gaps and shorter rows; several rows repeat.
  CorpusIndexScope scope(
      test::Words(u"abcdefgh abcdefghi abcdefgha abc ab ab\u4E00 \u4E00\u4E01 abcdefgh\uFFEE Ab"));
  const std::vector<std::u16string> words{
      u"abcdefgh", u"abcdefghi",    u"abcdefgha",      u"abc", u"ab",
      u"ab\u4E00", u"\u4E00\u4E01", u"abcdefgh\uFFEE", u"Ab"};
  auto list = TCollocationList::CreateScore(3, scNone);
  std::vector<std::u16string> texts;
  for (int i = 0; i < 300; ++i) {
    Ids w{scope.Id(words[i % 9]), scope.Id(words[(i / 9) % 9]), scope.Id(words[(i * 7) % 9])};
    if (i % 5 == 1) w[1] = -2;
    if (i % 7 == 2) w[2] = -1;
    if (i % 11 == 3) w[1] = w[2] = -1;
    list->AddItem(w.data(), nullptr, 1, 0);
    list->SetObject(list->Count() - 1, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
  }
  list->Sort(csAlpha, csNone);
  for (int i = 1; i < list->Count(); ++i) {
    const std::u16string a = list->GetCollocation(i - 1), b = list->GetCollocation(i);
    const auto placeA = reinterpret_cast<intptr_t>(list->GetObject(i - 1));
    const auto placeB = reinterpret_cast<intptr_t>(list->GetObject(i));
    EXPECT_TRUE(a < b || (a == b && placeA < placeB)) << i;
  }
}

TEST(CollocListSortText, WordsAndTagsSortByTheirTextsAlsoWithBlanksInTokens) {
  // Rows of words and tags whose texts are compared part by part where no
  // token holds a unit at or below the blank, and as whole texts where one
  // does; either way the order is that of the texts, ties in list order.
  struct Case {
    const char* name;
    std::vector<std::u16string> words, tags;
  };
  const std::vector<Case> cases = {
      {"plain", {u"a", u"ab", u"a!", u"b", u"B", u"\u4E00", u"NN"}, {u"nn", u"NN", u"n", u"ab"}},
      {"blank in a word", {u"a", u"a b", u"ab", u"a!", u"b"}, {u"nn", u"n"}},
      {"tab in a tag", {u"a", u"ab", u"b"}, {u"n\tn", u"n", u"nn"}},
  };
  for (const Case& c : cases) {
    std::vector<TestToken> tokens;
    for (const std::u16string& w : c.words) tokens.push_back({w, ttWord});
    for (const std::u16string& t : c.tags) tokens.push_back({t, ttPOSTagValue});
    CorpusIndexScope scope(tokens);
    const size_t nw = c.words.size(), nt = c.tags.size();
    for (const TCollocListSort key : {csAlpha, csPOSTag}) {
      auto list = TCollocationList::CreateScore(3, scNone);
      for (size_t i = 0; i < 240; ++i) {
        Ids w{scope.Id(c.words[i % nw]), scope.Id(c.words[(i / nw) % nw]),
              scope.Id(c.words[(i * 5) % nw])};
        Ids t{scope.Id(c.tags[i % nt], ttPOSTagValue), -1,
              scope.Id(c.tags[(i / 3) % nt], ttPOSTagValue)};
        if (i % 4 == 1) w[1] = -2;
        if (i % 7 == 2) w[2] = -1;
        if (i % 6 == 5) t[0] = -1;
        list->AddItem(w.data(), i % 3 == 0 ? nullptr : t.data(), 1, 0);
        list->SetObject(list->Count() - 1, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
      }
      list->Sort(key, csNone);
      auto text = [&](int ARow) {
        return key == csAlpha ? list->GetCollocation(ARow) : list->CollocationTagsText(ARow);
      };
      for (int i = 1; i < list->Count(); ++i) {
        const std::u16string a = text(i - 1), b = text(i);
        const auto placeA = reinterpret_cast<intptr_t>(list->GetObject(i - 1));
        const auto placeB = reinterpret_cast<intptr_t>(list->GetObject(i));
        EXPECT_TRUE(a < b || (a == b && placeA < placeB))
            << c.name << " key " << int(key) << " row " << i;
      }
    }
  }
}

TEST(CollocListSortText, ManyPartsAndMoreDistinctPartsThanSixteenBitsHoldSortByTheirText) {
  // Rows of twelve words with their tags (up to 24 parts a row), and rows of
  // words from 70,000 whose texts are not in the order of their IDs (the
  // ranks of the parts take more than 16 bits); gaps and shorter rows. The
  // order is that of the texts, ties in list order.
  struct Case {
    const char* name;
    int span, words, rows;
    bool tags;
  };
  const std::vector<Case> cases = {{"twelve words and tags", 12, 5, 3000, true},
                                   {"70,000 words", 2, 70000, 150000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TestToken> tokens;
    std::vector<std::u16string> words;
    for (int k = 0; k < c.words; ++k) {
      words.push_back(u"w" + platform::Utf8ToUtf16(std::to_string((k * 7919) % 100003)));
      tokens.push_back({words.back(), ttWord});
    }
    for (const char16_t* t : {u"nn", u"NN", u"jj"}) tokens.push_back({t, ttPOSTagValue});
    CorpusIndexScope scope(tokens);
    for (const TCollocListSort key : {csAlpha, csPOSTag}) {
      if (key == csPOSTag && !c.tags) continue;
      std::mt19937 random(31);
      auto list = TCollocationList::CreateScore(c.span, scNone);
      for (int i = 0; i < c.rows; ++i) {
        Ids w(size_t(c.span)), t(size_t(c.span));
        for (int k = 0; k < c.span; ++k) {
          w[k] = scope.Id(words[random() % words.size()]);
          t[k] = random() % 4 == 0 ? -1 : scope.Id(random() % 2 ? u"nn" : u"NN", ttPOSTagValue);
        }
        if (random() % 5 == 0) w[random() % c.span] = -2;
        if (random() % 7 == 0) std::fill(w.begin() + 1 + random() % (c.span - 1), w.end(), -1);
        list->AddItem(w.data(), c.tags && random() % 3 ? t.data() : nullptr, 1, 0);
        list->SetObject(i, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
      }
      list->Sort(key, csNone);
      auto text = [&](int ARow) {
        return key == csAlpha ? list->GetCollocation(ARow) : list->CollocationTagsText(ARow);
      };
      std::u16string a = text(0);
      for (int i = 1; i < list->Count(); ++i) {
        std::u16string b = text(i);
        const auto placeA = reinterpret_cast<intptr_t>(list->GetObject(i - 1));
        const auto placeB = reinterpret_cast<intptr_t>(list->GetObject(i));
        ASSERT_TRUE(a < b || (a == b && placeA < placeB)) << "key " << int(key) << " row " << i;
        a = std::move(b);
      }
    }
  }
}

// The order of a list's records, told by the numbers set as their objects.
std::vector<intptr_t> ObjectOrder(const TCollocationList& AList) {
  std::vector<intptr_t> o;
  for (int i = 0; i < AList.Count(); ++i)
    o.push_back(reinterpret_cast<intptr_t>(AList.GetObject(i)));
  return o;
}

TEST(CollocListSortInPieces, BigListsSortToTheSameOrderAndStayReadableMeanwhile) {
  // A big list sorts in pieces on several cores, the calling thread
  // running the call it was given meanwhile; the order must be the one of
  // the sort on one core, for each way of ranking: parts of words and tags,
  // whole texts (a word with a blank), scores within the tolerance,
  // frequencies, and two keys.
  struct Vocabulary {
    const char* name;
    std::vector<std::u16string> words;
  };
  const Vocabulary vocabularies[] = {
      {"plain words", {u"a", u"ab", u"b", u"B", u"\u4E00", u"abc", u"x"}},
      {"a word with a blank", {u"a", u"a b", u"ab", u"b", u"x"}},
  };
  const std::pair<TCollocListSort, TCollocListSort> keys[] = {
      {csAlpha, csNone}, {csPOSTag, csFreq}, {csScore, csAlpha}, {csFreq, csNone}};
  constexpr int kRows = 70000;  // two pieces
  for (const Vocabulary& v : vocabularies) {
    std::vector<TestToken> tokens;
    for (const std::u16string& w : v.words) tokens.push_back({w, ttWord});
    for (const char16_t* t : {u"nn", u"NN", u"jj"}) tokens.push_back({t, ttPOSTagValue});
    CorpusIndexScope scope(tokens);
    auto makeList = [&] {
      std::mt19937 random(11);
      auto list = TCollocationList::CreateScore(3, scNone);
      const size_t n = v.words.size();
      for (int i = 0; i < kRows; ++i) {
        Ids w{scope.Id(v.words[random() % n]), scope.Id(v.words[random() % n]),
              scope.Id(v.words[random() % n])};
        if (random() % 5 == 0) w[1] = -2;
        if (random() % 7 == 0) w[2] = -1;
        const Ids t{scope.Id(random() % 2 ? u"nn" : u"NN", ttPOSTagValue), -1,
                    scope.Id(u"jj", ttPOSTagValue)};
        // Scores a little apart, so that runs of them tie within 1e-8.
        const double score = double(random() % 50) + double(random() % 3) * 4e-9;
        list->AddItem(w.data(), random() % 3 == 0 ? nullptr : t.data(), int(random() % 20), score);
        list->SetObject(i, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
      }
      return list;
    };
    for (const auto& [first, second] : keys) {
      SCOPED_TRACE(std::string(v.name) + " keys " + std::to_string(first) + "/" +
                   std::to_string(second));
      for (const int cores : {3, 4}) {
        SCOPED_TRACE(cores);
        auto whole = makeList();
        auto pieces = makeList();
        // Both start from the same order, which the second sort changes; the
        // one sorts on one core, the other on three or four (runs merged in
        // parts of uneven and even sizes).
        whole->Sort(csFreq, csScore);
        pieces->Sort(csFreq, csScore);
        const std::vector<intptr_t> before = ObjectOrder(*pieces);
        {
          Cores one(1);
          whole->Sort(first, second);
        }
        Cores several(cores);
        // Whoever reads the list meanwhile (a repaint) finds it whole, in its
        // old order or in its new one.
        std::vector<std::vector<intptr_t>> seen;
        pieces->Sort(first, second, [&] { seen.push_back(ObjectOrder(*pieces)); });
        const std::vector<intptr_t> after = ObjectOrder(*pieces);
        EXPECT_GT(seen.size(), 2u);
        for (const std::vector<intptr_t>& s : seen) EXPECT_TRUE(s == before || s == after);
        EXPECT_EQ(after, ObjectOrder(*whole));
        EXPECT_EQ(pieces->GetCollocation(kRows - 1), whole->GetCollocation(kRows - 1));
      }
    }
  }
}

// A sort that may be stopped: it ends with the new order as Sort makes it, or,
// stopped at any of its looks, with the old order and the old keys. On
// several cores the looks come by the clock, so a run may look fewer times
// than the one before: a stop asked for a look that never comes is no stop.
TEST(CollocListSortUnlessStopped, StoppedKeepsTheOldOrderElseSortsAsSortDoes) {
  std::vector<TestToken> tokens;
  for (const char16_t* w : {u"a", u"b", u"c", u"d"}) tokens.push_back({w, ttWord});
  CorpusIndexScope scope(tokens);
  constexpr int kRows = 140000;  // several looks
  auto makeList = [&] {
    std::mt19937 random(5);
    auto list = TCollocationList::CreateScore(2, scNone);
    const char16_t* words[] = {u"a", u"b", u"c", u"d"};
    for (int i = 0; i < kRows; ++i) {
      const Ids w{scope.Id(words[random() % 4]), scope.Id(words[random() % 4])};
      list->AddItem(w.data(), nullptr, int(random() % 50), double(random() % 7));
      list->SetObject(i, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    list->Sort(csFreq, csNone);
    return list;
  };
  for (const int cores : {1, 4}) {
    SCOPED_TRACE(std::to_string(cores) + " cores");
    Cores use(cores);
    auto sorted = makeList();
    sorted->Sort(csAlpha, csScore);
    int looks = 0;
    auto whole = makeList();
    EXPECT_TRUE(whole->SortUnlessStopped(csAlpha, csScore, [&] { return ++looks > 0; }));
    EXPECT_EQ(ObjectOrder(*whole), ObjectOrder(*sorted));
    EXPECT_EQ(whole->FirstSort(), csAlpha);
    EXPECT_EQ(whole->SecondSort(), csScore);
    ASSERT_GT(looks, 1);
    // A sort stopped at look AStopAt: false when it ran to its end first,
    // which must then be the sorted order.
    auto stopped = [&](int AStopAt, int& ALooks) {
      auto list = makeList();
      const std::vector<intptr_t> before = ObjectOrder(*list);
      ALooks = 0;
      if (list->SortUnlessStopped(csAlpha, csScore, [&] { return ++ALooks < AStopAt; })) {
        EXPECT_LT(ALooks, AStopAt);
        EXPECT_EQ(ObjectOrder(*list), ObjectOrder(*sorted));
        return false;
      }
      EXPECT_EQ(ALooks, AStopAt);
      EXPECT_EQ(ObjectOrder(*list), before);
      EXPECT_EQ(list->FirstSort(), csFreq);
      EXPECT_EQ(list->SecondSort(), csNone);
      return true;
    };
    int seen = 0;
    EXPECT_TRUE(stopped(1, seen));
    // The last look of the run before, until a run has that many.
    bool atLast = false;
    for (int tries = 0; tries < 10 && !atLast; ++tries) {
      atLast = stopped(looks, seen);
      looks = seen;
    }
    EXPECT_TRUE(atLast);
  }
}

TEST(CollocListSortFreq, TiesKeepListOrderAndExtremesSortRight) {
  // Frequency alone (the crop's sort): most frequent first, equal ones in
  // list order, over the whole range of the field; by the sort of keys and
  // by the counting sort of very large lists.
  struct CountingSortFrom {
    explicit CountingSortFrom(size_t ARecords) { colloclist::SetCountingSortFrom(ARecords); }
    ~CountingSortFrom() { colloclist::SetCountingSortFrom(0); }
  };
  for (const size_t from : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(from ? "counting sort" : "sort of keys");
    CountingSortFrom sortFrom(from);
    auto L = TCollocationList::CreateScore(2, scNone);
    const std::vector<int> freqs{3, INT_MAX, -1, 3, INT_MIN, 0, 3, INT_MAX};
    for (size_t i = 0; i < freqs.size(); ++i) {
      const Ids w{int32_t(i), 0};
      L->AddItem(w.data(), nullptr, freqs[i], 0);
    }
    L->Sort(csFreq, csNone);
    std::vector<int> rows;
    for (int r = 0; r < L->Count(); ++r) rows.push_back(L->GetWord(0, r));
    EXPECT_EQ(rows, (std::vector<int>{1, 7, 0, 3, 6, 5, 2, 4}));
    EXPECT_EQ(L->FirstSort(), csFreq);

    // Many records, most of a few small frequencies, some around 65,536 and
    // far above, some below 0: the order of a stable sort. Without and with
    // one frequency amid the others that holds most records (those of the
    // counting sort move around them).
    for (const int dominant : {-1, 4}) {
      SCOPED_TRACE(dominant);
      auto M = TCollocationList::CreateScore(2, scNone);
      std::mt19937 rng(23);
      std::geometric_distribution<int> small(0.3);
      std::uniform_int_distribution<int> kind(0, 99), near(65530, 65542);
      std::vector<int> many;
      for (int i = 0; i < 200000; ++i) {
        const int k = kind(rng);
        many.push_back(k < 60 && dominant >= 0 ? dominant
                       : k < 90                ? small(rng)
                       : k < 96                ? near(rng)
                       : k < 98                ? INT_MAX - k
                                               : -k);
        const Ids w{i, 0};
        M->AddItem(w.data(), nullptr, many.back(), 0);
      }
      std::vector<int> expected(many.size());
      std::iota(expected.begin(), expected.end(), 0);
      std::stable_sort(expected.begin(), expected.end(),
                       [&](int a, int b) { return many[size_t(a)] > many[size_t(b)]; });
      M->Sort(csFreq, csNone);
      std::vector<int> got;
      for (int r = 0; r < M->Count(); ++r) got.push_back(M->GetWord(0, r));
      EXPECT_EQ(got, expected);
    }

    // A list in frequency order but for one record, at the start of a range
    // that a core of its own reads (three ranges, on a machine of more than
    // one core), or at the very end.
    for (const int raised : {133333, 199999}) {
      auto N = TCollocationList::CreateScore(2, scNone);
      constexpr int kRecords = 200000;
      for (int i = 0; i < kRecords; ++i) {
        const Ids w{i, 0};
        N->AddItem(w.data(), nullptr, i == raised ? 1 << 20 : (kRecords - i) / 4, 0);
      }
      N->Sort(csFreq, csNone);
      std::vector<int> rows(size_t{kRecords});
      for (int r = 0; r < kRecords; ++r) rows[size_t(r)] = N->GetWord(0, r);
      std::vector<int> want{raised};
      for (int i = 0; i < kRecords; ++i)
        if (i != raised) want.push_back(i);
      EXPECT_EQ(rows, want) << raised;
    }
  }
}

TEST_F(CollocListSort, TermPositionKeys) {
  // TermStart is set by counting: count each row once with its TermStart.
  TCollocationList L(2);
  const std::vector<std::pair<int, int>> rows = {{1, 1}, {0, 3}, {2, 3}, {0, 1}};  // {start, freq}
  for (size_t i = 0; i < rows.size(); ++i) {
    const Ids w{int32_t(i), 0};
    for (int k = 0; k < rows[i].second; ++k) L.Add(w.data(), nullptr, rows[i].first, nullptr);
  }
  auto order = [&] {
    std::vector<int> o;
    for (int i = 0; i < L.Count(); ++i) o.push_back(L.GetWord(0, i));
    return o;
  };
  L.Sort(csTermPos, csFreq);
  EXPECT_EQ(order(), (std::vector<int>{1, 3, 0, 2}));
  L.Sort(csReverseTermPos, csFreq);
  EXPECT_EQ(order(), (std::vector<int>{2, 0, 1, 3}));
  L.Sort(csFreq, csTermPos);
  EXPECT_EQ(order(), (std::vector<int>{1, 2, 3, 0}));
  L.Sort(csFreq, csReverseTermPos);
  EXPECT_EQ(order(), (std::vector<int>{2, 1, 0, 3}));
  L.Sort(csTermPos, csReverseTermPos);
  EXPECT_EQ(order(), (std::vector<int>{1, 3, 0, 2}));
}

TEST_F(CollocListSort, NoneAsFirstKeyRaisesOnlyWithTwoRecords) {
  try {
    list_->Sort(csNone, csFreq);
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "csNone is not allowed in CompareCollocReccords");
  }
  auto one = TCollocationList::CreateScore(2, scNone);
  const Ids w{0, 0};
  one->AddItem(w.data(), nullptr, 1, 0);
  EXPECT_NO_THROW(one->Sort(csNone, csNone));
}

TEST(CollocListSortScores, ChainedTolerancesAndSpecialScoresSortSafely) {
  // Runs of scores closer than the tolerance to their neighbours, the missing
  // log-likelihood value and NaN: the order must come out consistent.
  auto L = TCollocationList::CreateScore(2, scNone);
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; ++i) {
    const Ids w{i, 0};
    double s = (i % 7) * 0.3e-8 + (i % 3);
    if (i % 101 == 0) s = kMissingLogLikelihood;
    if (i % 211 == 0) s = std::nan("");
    L->AddItem(w.data(), nullptr, int(rng() % 5), s);
  }
  L->Sort(csScore, csFreq);
  for (int i = 1; i < L->Count(); ++i) {
    const double a = L->GetScore(i - 1), b = L->GetScore(i);
    if (std::isnan(a)) {
      EXPECT_TRUE(std::isnan(b)) << i;
      continue;
    }
    if (std::isnan(b)) continue;
    EXPECT_GE(a, b - 2e-8) << i;  // a run of near scores spans up to 1.8e-8
    if (std::fabs(a - b) <= 1e-9) {
      EXPECT_GE(L->GetFrequency(i - 1), L->GetFrequency(i)) << i;
    }
  }
}

// ---- Scores ----

// Word frequencies a 10, b 20, c 40, d 50; the pairs (a, t) 8 and (c, t) 16
// and (b, t) never.
std::vector<TestToken> ScoreCorpus() {
  using test::Repeated;
  using test::TaggedWords;
  using test::Words;
  return test::Joined({Repeated(TaggedWords(u"a/t", false), 8), Repeated(Words(u"a"), 2),
                       Repeated(Words(u"b"), 20), Repeated(TaggedWords(u"c/t", false), 16),
                       Repeated(Words(u"c"), 24), Repeated(Words(u"d"), 50)});
}

class CollocCalcScore : public ::testing::Test {
 protected:
  CollocCalcScore() : scope_(ScoreCorpus(), true) {}
  void SetUp() override {
    saved_ = WordCount;
    WordCount = 1000;
    a_ = scope_.Id(u"a");
    b_ = scope_.Id(u"b");
    c_ = scope_.Id(u"c");
    d_ = scope_.Id(u"d");
    t_ = scope_.Id(u"t", ttPOSTagValue);
  }
  void TearDown() override { WordCount = saved_; }
  CorpusIndexScope scope_;
  int32_t saved_ = 0;
  int32_t a_, b_, c_, d_, t_;
};

TEST_F(CollocCalcScore, PairListByEveryMeasure) {
  auto L = TCollocationList::CreateScore(2, scNone);
  const Ids ab{a_, b_}, ba{b_, a_}, whole{a_, a_};
  L->AddItem(ab.data(), nullptr, 5, 0);
  L->AddItem(ba.data(), nullptr, 2, 0);
  L->AddItem(whole.data(), nullptr, 10, 0);  // O = f1: no log-likelihood
  L->CalcScore(scT_Score);
  EXPECT_EQ(L->ScoreType(), scT_Score);
  EXPECT_NEAR(L->GetScore(0), (5 - 200.0 / 1000) / std::sqrt(5.0), 1e-12);
  L->CalcScore(scMutualInformation);
  EXPECT_NEAR(L->GetScore(0), std::log2(25.0), 1e-12);
  L->CalcScore(scLog_Likehood);
  EXPECT_EQ(L->ScoreType(), scLog_Likehood);
  EXPECT_NEAR(L->GetScore(0), LogLikelihoodOf(5, 10, 20, 1000), 1e-12);
  EXPECT_GT(L->GetScore(1), 0);
  EXPECT_EQ(L->GetScore(2), kMissingLogLikelihood);
  const double before = L->GetScore(0);
  L->CalcScore(scCost_Criterion);
  EXPECT_EQ(L->ScoreType(), scCost_Criterion);
  EXPECT_EQ(L->GetScore(0), before);
  L->CalcScore(scNone);
  EXPECT_EQ(L->ScoreType(), scNone);
  EXPECT_EQ(L->GetScore(0), before);
}

TEST_F(CollocCalcScore, LongerListsOnlyTakeMutualInformation) {
  auto L = TCollocationList::CreateScore(3, scNone);
  const Ids frame{a_, -2, c_};
  L->AddItem(frame.data(), nullptr, 4, 42.0);
  for (TCollocScore s : {scT_Score, scLog_Likehood, scCost_Criterion}) {
    L->CalcScore(s);
    EXPECT_EQ(L->ScoreType(), scNone);
    EXPECT_EQ(L->GetScore(0), 42.0);
  }
  L->CalcScore(scMutualInformation);
  EXPECT_EQ(L->ScoreType(), scMutualInformation);
  EXPECT_NEAR(L->GetScore(0), std::log2(4.0 * 1000 / (10.0 * 40)), 1e-12);
}

TEST_F(CollocCalcScore, MutualInformationLeavesOutSlotsAndEnds) {
  auto L = TCollocationList::CreateScore(7, scNone);
  const Ids four{a_, b_, c_, d_, -1, -1, -1};
  const Ids frame{a_, -2, c_, -1, -1, -1, -1}, frameTags{t_, -2, t_, -1, -1, -1, -1};
  const Ids halfTagged{a_, b_, -1, -1, -1, -1, -1}, halfTags{t_, -1, -1, -1, -1, -1, -1};
  L->AddItem(four.data(), nullptr, 3, 0);
  L->AddItem(frame.data(), frameTags.data(), 2, 0);
  L->AddItem(halfTagged.data(), halfTags.data(), 2, 0);
  L->CalcScore(scMutualInformation);
  EXPECT_NEAR(L->GetScore(0), std::log2(3.0 * 1e9 / (10.0 * 20 * 40 * 50)), 1e-9);
  EXPECT_NEAR(L->GetScore(1), std::log2(2.0 * 1000 / (8.0 * 16)), 1e-12);
  // The collocation tree asks for the first positions of a sequence only.
  EXPECT_NEAR(MutualInformation(four.data(), nullptr, 3, 2), std::log2(3.0 * 1000 / (10.0 * 20)),
              1e-12);
  // A tag of -1 falls back to the word's own frequency.
  EXPECT_NEAR(L->GetScore(2), std::log2(2.0 * 1000 / (8.0 * 20)), 1e-12);
}

TEST_F(CollocCalcScore, ZeroPairFrequencyStopsMutualInformation) {
  auto L = TCollocationList::CreateScore(2, scNone);
  const Ids w{a_, b_}, counted{t_, -1}, never{t_, t_};
  L->AddItem(w.data(), counted.data(), 2, 1.0);
  L->AddItem(w.data(), never.data(), 2, 2.0);  // (b, t) was never counted
  L->AddItem(w.data(), counted.data(), 4, 3.0);
  try {
    L->CalcScore(scMutualInformation);
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Floating point division by zero");
  }
  EXPECT_EQ(L->ScoreType(), scMutualInformation);
  EXPECT_NEAR(L->GetScore(0), std::log2(2.0 * 1000 / (8.0 * 20)), 1e-12);
  EXPECT_EQ(L->GetScore(1), 2.0);
  EXPECT_EQ(L->GetScore(2), 3.0);
  // The log-likelihood of the same record is only missing.
  L->CalcScore(scLog_Likehood);
  EXPECT_EQ(L->GetScore(1), kMissingLogLikelihood);
  EXPECT_NE(L->GetScore(0), kMissingLogLikelihood);
}

TEST_F(CollocCalcScore, FailureOnSeveralThreadsScoresTheRecordsBeforeItOnly) {
  // A list scored on several cores stops where one core would: the records
  // before the failing one are scored, the others keep their old scores.
  Cores four(4);
  auto L = TCollocationList::CreateScore(2, scNone);
  const Ids w{a_, b_}, counted{t_, -1}, never{t_, t_};
  constexpr int kRows = 90000, kFailing = 40000;
  for (int i = 0; i < kRows; ++i) {
    L->AddItem(w.data(), i == kFailing || i == kRows - 5 ? never.data() : counted.data(), 2, -i);
  }
  EXPECT_THROW(L->CalcScore(scMutualInformation), EZeroDivide);
  const double scored = std::log2(2.0 * 1000 / (8.0 * 20));
  EXPECT_NEAR(L->GetScore(0), scored, 1e-12);
  EXPECT_NEAR(L->GetScore(kFailing - 1), scored, 1e-12);
  for (const int i : {kFailing, kFailing + 1, kRows / 2, kRows - 1}) EXPECT_EQ(L->GetScore(i), -i);
  // Without failures every record is scored.
  L->Delete(kRows - 5);
  L->Delete(kFailing);
  L->CalcScore(scMutualInformation);
  for (const int i : {0, kFailing, kRows - 3}) EXPECT_NEAR(L->GetScore(i), scored, 1e-12);
}

}  // namespace
}  // namespace tessary
