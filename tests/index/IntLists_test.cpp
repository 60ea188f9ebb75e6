/*
 * Checks the integer lists TDWordsList (unsigned 32-bit), TQWordsList (signed 64-bit) and the
 * generic TWordsList. The tests cover capacity growth, sorted and unsorted modes, bisection Find
 * against linear IndexOf, and sorting with the parallel object slots carried along. They also
 * cover range deletion, bounds errors, and the text and stream forms. Values copies a list's raw
 * buffer so whole contents compare in one assertion, and Of builds a list by plain Adds. Error
 * cases check the EError type and its message, which names the list class.
 */
#include "index/IntLists.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Stream.h"

namespace tessary {
namespace {

// The element type is taken from what PData points to, so this gives uint32_t for TDWordsList and
// int64_t for TQWordsList.
template <typename L>
std::vector<typename std::remove_cvref_t<decltype(*std::declval<L&>().PData())>> Values(
    const L& list) {
  return {list.PData(), list.PData() + list.Count()};
}

// A default list is in unsorted mode, so each Add appends, and a run of ascending values still
// reports IsSorted.
TDWordsList Of(std::initializer_list<uint32_t> values) {
  TDWordsList list;
  for (uint32_t v : values) list.Add(v);
  return list;
}

TEST(DWordList, GrowsInStepsOfDeltaOrDynamically) {
  // With a delta of 0 the first Add allocates 8192 slots, and the 8193rd Add grows the list by
  // another 8192.
  TDWordsList fixed(0);
  EXPECT_EQ(fixed.Capacity(), 0);
  fixed.Add(1);
  EXPECT_EQ(fixed.Capacity(), 8192);
  for (uint32_t i = 1; i < 8192; ++i) fixed.Add(i);
  EXPECT_EQ(fixed.Capacity(), 8192);
  fixed.Add(8192);
  EXPECT_EQ(fixed.Capacity(), 16384);

  TDWordsList dynamic(0);
  dynamic.SetDynamicDelta(true);
  std::vector<int32_t> seen{dynamic.Capacity()};
  // Records each capacity change over 95 Adds; under dynamic delta the steps are 4 while small,
  // then 16, and the final value matches the count.
  for (uint32_t i = 0; i < 95; ++i) {
    dynamic.Add(i);
    if (dynamic.Capacity() != seen.back()) seen.push_back(dynamic.Capacity());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 4, 8, 12, 28, 44, 60, 76, 95}));
  // A count set at once still fits, however many steps that takes.
  dynamic.SetCount(1000);
  EXPECT_GE(dynamic.Capacity(), 1000);

  // An explicit start capacity is taken exactly, with no rounding up to a delta.
  TQWordsList exact(5);
  EXPECT_EQ(exact.Capacity(), 5);
}

TEST(DWordList, ClearKeepsAtMostOneDeltaOfCapacity) {
  TDWordsList big(20000);
  big.Add(3);
  big.Add(1);
  EXPECT_FALSE(big.IsSorted());
  // A capacity of 20000 shrinks to one delta of 8192, while a capacity of 100 below the delta is
  // kept; an emptied list counts as sorted again.
  big.Clear();
  EXPECT_EQ(big.Count(), 0);
  EXPECT_EQ(big.Capacity(), 8192);
  EXPECT_TRUE(big.IsSorted());
  TDWordsList small(100);
  small.Clear();
  EXPECT_EQ(small.Capacity(), 100);
}

TEST(DWordList, FindAnswersTheBisectionsIndex) {
  struct Case {
    std::initializer_list<uint32_t> values;
    uint32_t item;
    bool found;
    int32_t index;
  } cases[] = {
      {{5, 5, 5}, 5, true, 1},   // not the first of the run
      {{1, 3, 5}, 4, false, 2},  // where it would go
      {{1, 3, 5}, 0, false, 0},  //
      {{1, 3, 5}, 9, false, 3},  //
      {{}, 7, false, 0},         //
      {{1, 2, 2, 2, 3}, 2, true, 2},
  };
  for (const auto& c : cases) {
    TDWordsList list = Of(c.values);
    // Starting at -5 shows that Find writes the index on every path, including for an empty list.
    int32_t index = -5;
    EXPECT_EQ(list.Find(c.item, index), c.found) << c.item;
    EXPECT_EQ(index, c.index) << c.item;
  }
}

TEST(DWordList, BinarySearchOnAnUnsortedListRaises) {
  TDWordsList list;
  // Only the flag is cleared here; Find checks it before looking at the count.
  list.SetIsSorted(false);  // even empty
  int32_t index;
  EXPECT_THROW(
      {
        try {
          list.Find(1, index);
        } catch (const EError& e) {
          EXPECT_STREQ(e.what(), "TDWordsList: Can't use binary search on unsorted list.");
          throw;
        }
      },
      EError);
  TQWordsList q;
  q.Add(2);
  q.Add(1);
  try {
    // The list is already unsorted after adding 2 then 1; the error message carries the
    // TQWordsList prefix.
    q.SetSorted(false);
    q.Find(1, index);
    FAIL();
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "TQWordsList: Can't use binary search on unsorted list.");
  }
}

TEST(DWordList, SortedModeAddsAfterEqualValues) {
  TDWordsList list = Of({1, 3, 3, 5});
  list.SetHasObjects(true);
  list.SetObject(1, &list);
  list.SetObject(2, &list);
  list.SetSorted(true);
  // Sorted mode places the new 3 after both existing 3s at index 3; objects at 1 and 2 stay put,
  // and the new slot starts null.
  EXPECT_EQ(list.Add(3), 3);
  EXPECT_EQ(list.GetObject(3), nullptr);
  EXPECT_EQ(list.GetObject(2), &list);
  EXPECT_EQ(Values(list), (std::vector<uint32_t>{1, 3, 3, 3, 5}));
  // Insert in sorted mode ignores the index asked for.
  EXPECT_EQ(list.Insert(4, 0), 4);
  EXPECT_EQ(Values(list), (std::vector<uint32_t>{1, 3, 3, 3, 4, 5}));

  // Switching sorted mode on sorts an unordered list at once; off keeps order.
  TDWordsList later = Of({9, 2, 7});
  later.SetSorted(true);
  EXPECT_EQ(Values(later), (std::vector<uint32_t>{2, 7, 9}));
  // Turning sorted mode off leaves the flag true, and 8 is appended at index 3; only then does the
  // flag drop, because 8 follows 9.
  later.SetSorted(false);
  EXPECT_TRUE(later.IsSorted());
  EXPECT_EQ(later.Add(8), 3);
  EXPECT_FALSE(later.IsSorted());
}

TEST(DWordList, UnsortedAddTracksOrderAndIndexOfScans) {
  TDWordsList list = Of({1, 2, 2});
  EXPECT_TRUE(list.IsSorted());
  // Adding 1 after a 2 is what clears the flag in unsorted mode.
  list.Add(1);
  EXPECT_FALSE(list.IsSorted());
  EXPECT_EQ(list.IndexOf(1), 0);  // the first equal value, by a linear scan
  EXPECT_EQ(list.IndexOf(2), 1);
  EXPECT_EQ(list.IndexOf(7), -1);
  list.Sort();
  EXPECT_TRUE(list.IsSorted());
  EXPECT_EQ(Values(list), (std::vector<uint32_t>{1, 1, 2, 2}));

  TDWordsList inserted = Of({1, 2, 3});
  // An unsorted-mode Insert honours the index and clears the sorted flag; an index equal to Count
  // appends.
  EXPECT_EQ(inserted.Insert(9, 1), 1);
  EXPECT_FALSE(inserted.IsSorted());
  EXPECT_EQ(Values(inserted), (std::vector<uint32_t>{1, 9, 2, 3}));
  EXPECT_EQ(inserted.Insert(0, 4), 4);  // past the end: an Add
}

TEST(DWordList, SortsByTheValueTypesOrderWithObjectsAlong) {
  // TDWordsList compares unsigned, so 4294967295 sorts after 1, while TQWordsList sorts signed
  // with INT64_MIN first.
  TDWordsList d = Of({4294967295u, 1});
  d.Sort();
  EXPECT_EQ(Values(d), (std::vector<uint32_t>{1, 4294967295u}));

  TQWordsList q;
  int tags[5];
  const int64_t values[] = {0, -1, INT64_MIN, 5, INT64_MAX};
  for (int i = 0; i < 5; ++i) q.AddObject(values[i], &tags[i]);
  q.Sort();
  EXPECT_EQ(Values(q), (std::vector<int64_t>{INT64_MIN, -1, 0, 5, INT64_MAX}));
  // INT64_MIN was added with tags[2], and its object moves with it to index 0.
  EXPECT_EQ(q.GetObject(0), &tags[2]);
  EXPECT_EQ(q.GetObject(1), &tags[1]);
  EXPECT_EQ(q.GetObject(4), &tags[4]);

  // A larger shuffled list with objects: every object still beside its value.
  TWordsList<uint32_t, int32_t> big;
  for (uint32_t i = 0; i < 5000; ++i) {
    const uint32_t v = (i * 7919u) % 5003u;
    // Each object is three times its value, so any object left behind after the sort fails the
    // check below; integer object slots work here as well as pointers.
    big.AddObject(v, static_cast<int32_t>(v) * 3);
  }
  big.Sort();
  for (int32_t i = 0; i < big.Count(); ++i) {
    if (i > 0) {
      ASSERT_LE(big.GetItem(i - 1), big.GetItem(i));
    }
    ASSERT_EQ(big.GetObject(i), static_cast<int32_t>(big.GetItem(i)) * 3);
  }
}

TEST(DWordList, DeleteRemovesARangeOrCutsTheTail) {
  struct Case {
    int32_t index, count;
    std::vector<uint32_t> left;
  } cases[] = {
      {2, 10, {1, 2}}, {7, 1, {1, 2, 3, 4, 5}}, {1, 2, {1, 4, 5}}, {0, 5, {}}, {4, 1, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    TDWordsList list = Of({1, 2, 3, 4, 5});
    list.SetHasObjects(true);
    list.SetObject(4, &list);
    list.Delete(c.index, c.count);
    EXPECT_EQ(Values(list), c.left) << c.index << "," << c.count;
    EXPECT_EQ(list.Capacity(), 8192);
  }
  TDWordsList moved = Of({1, 2, 3, 4, 5});
  // SetObject alone switches object slots on; after two values before it are deleted, the object
  // of value 5 moves from index 4 to 2.
  moved.SetObject(4, &moved);
  moved.Delete(1, 2);
  EXPECT_EQ(moved.GetObject(2), &moved);
}

TEST(DWordList, IndexesOutsideTheListRaise) {
  TDWordsList list = Of({1, 2});
  EXPECT_EQ(list.GetObject(99), nullptr);  // no objects yet: no check
  // Index 2 equals Count and is out of range, as is -1.
  for (int32_t bad : {2, 3, -1}) {
    EXPECT_THROW(list.GetItem(bad), EError);
    EXPECT_THROW(list.SetItem(bad, 0), EError);
    EXPECT_THROW(list.SetObject(bad, nullptr), EError);
  }
  // The failed SetObject calls above still switched objects on, so GetObject now checks the index.
  EXPECT_TRUE(list.HasObjects());
  try {
    list.GetObject(2);
    FAIL();
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "TDWordsList: List index out of bounds.");
  }
  TQWordsList q;
  try {
    q.GetItem(0);
    FAIL();
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "TQWordsList: List index out of bounds.");
  }
}

TEST(DWordList, TextForms) {
  // The separator goes only between values, and CommaText prints DWords as unsigned.
  EXPECT_EQ(Of({1, 22, 333}).AsText(", "), "1, 22, 333");
  EXPECT_EQ(Of({}).AsText(", "), "");
  EXPECT_EQ(Of({4294967295u, 0}).CommaText(), "4294967295,0");
  TQWordsList q;
  q.Add(-5);
  q.Add(7);
  EXPECT_EQ(q.AsText(";"), "-5;7");

  struct Case {
    const char* text;
    std::vector<uint32_t> values;
  } cases[] = {
      {"1,2,3", {1, 2, 3}}, {" 1, 22 , 333 ", {1, 22, 333}}, {"4 5", {4, 5}},
      {"\"6\",7", {6, 7}},  {"-1", {4294967295u}},           {"", {}},
  };
  for (const auto& c : cases) {
    // Starting from 99 shows that SetCommaText replaces the old contents; spaces around fields and
    // quotes are dropped, blanks also separate, and -1 wraps to 4294967295.
    TDWordsList list = Of({99});
    list.SetCommaText(c.text);
    EXPECT_EQ(Values(list), c.values) << c.text;
  }
  // The rejected inputs are an empty field, a trailing comma, a non-number, a semicolon and a
  // value beyond 32 bits.
  for (const char* bad : {"1,,2", "1,", "x", "1;2", "99999999999"}) {
    TDWordsList list;
    EXPECT_THROW(list.SetCommaText(bad), EError) << bad;
  }
  TDWordsList list;
  try {
    list.SetCommaText("12,ab");
  } catch (const EError& e) {
    // The message quotes only the offending field, not the whole text.
    EXPECT_STREQ(e.what(), "'ab' is not a valid integer value");
  }
}

TEST(DWordList, AssignCopiesValuesAndAlwaysHasObjects) {
  TDWordsList source = Of({3, 1, 2});
  TDWordsList copy;
  copy.Assign(source);
  EXPECT_TRUE(copy.HasObjects());
  // Source values come over in their order; the source had no objects, so each copied slot is
  // null.
  EXPECT_EQ(Values(copy), (std::vector<uint32_t>{3, 1, 2}));
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(copy.GetObject(i), nullptr);
  // The copy's own sorted mode decides where the values go.
  source.SetObject(0, &source);
  TDWordsList sorted;
  sorted.SetSorted(true);
  sorted.Assign(source);
  EXPECT_EQ(Values(sorted), (std::vector<uint32_t>{1, 2, 3}));
  // The object of value 3 travels with it to index 2 in the sorted copy.
  EXPECT_EQ(sorted.GetObject(2), &source);
}

TEST(DWordList, StreamFormRoundTripsAndIsFlaggedSorted) {
  TDWordsList list = Of({3, 1, 2});
  platform::MemoryStream stream;
  list.WriteToStream(stream);
  // The stored form is the count followed by the values, four bytes each, in list order rather
  // than sorted order.
  EXPECT_EQ(stream.Bytes(), std::string("\x03\0\0\0\x03\0\0\0\x01\0\0\0\x02\0\0\0", 16));
  stream.Seek(0, platform::SeekOrigin::Beginning);
  TDWordsList back = Of({7, 7});
  back.ReadFromStream(stream);
  EXPECT_EQ(Values(back), (std::vector<uint32_t>{3, 1, 2}));
  // Reading drops the old 7,7 contents.
  EXPECT_TRUE(back.IsSorted());  // as stored, whatever the order

  // The 64-bit form, across more than one read block.
  TQWordsList q;
  for (int64_t i = 0; i < 70000; ++i) q.Add(i * -3);
  platform::MemoryStream qs;
  q.WriteToStream(qs);
  // Each entry is four bytes for the count plus eight per 64-bit value.
  EXPECT_EQ(qs.Bytes().size(), 4u + 8u * 70000u);
  qs.Seek(0, platform::SeekOrigin::Beginning);
  TQWordsList qback;
  qback.ReadFromStream(qs);
  EXPECT_EQ(Values(qback), Values(q));

  // A count the stream cannot hold, or a negative one, is refused.
  platform::MemoryStream shortStream(std::string("\x10\0\0\0\x01\0\0\0", 8));
  EXPECT_THROW(back.ReadFromStream(shortStream), EError);
  platform::MemoryStream hugeCount(std::string("\xff\xff\xff\x7f", 4));
  EXPECT_THROW(back.ReadFromStream(hugeCount), EError);
  platform::MemoryStream negative(std::string("\xff\xff\xff\xff", 4));
  EXPECT_THROW(back.ReadFromStream(negative), EError);
}

TEST(DWordList, IntegerObjectSlotsHoldCounts) {
  // The pair table keeps a count per key: an integer slot, not a pointer.
  TWordsList<int64_t, int32_t> pairs(64);
  pairs.SetSorted(true);
  pairs.SetHasObjects(true);
  // Each key packs two numbers into the high and low 32 bits; the repeated key is found by
  // IndexOf, so only its counter grows.
  for (int64_t key : {int64_t{5} << 32 | 1, int64_t{2} << 32 | 9, int64_t{5} << 32 | 1}) {
    int32_t i = pairs.IndexOf(key);
    if (i < 0) i = pairs.Add(key);
    pairs.PObjects()[i] += 1;
  }
  ASSERT_EQ(pairs.Count(), 2);
  EXPECT_EQ(pairs.GetObject(pairs.IndexOf(int64_t{5} << 32 | 1)), 2);
  EXPECT_EQ(pairs.GetObject(pairs.IndexOf(int64_t{2} << 32 | 9)), 1);
}

}  // namespace
}  // namespace tessary
