#include "colloc/CountingTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tessary {
namespace {

TEST(CollocListSlotPool, ArraysComeEmptyAndNeverOverlap) {
  // Arrays of every size class, from the smallest to ones with a mapping of
  // their own, given back and taken again in a shuffled order: each array a
  // bucket gets must be empty (a reused one is cleared) and must share no
  // slot with an array still in use, also where a block's end was cut into
  // pieces for later arrays.
  colloclist::TSlotPool pool;
  struct Live {
    colloclist::TSlot* Slots;
    uint32_t Capacity;
    uint32_t Mark;
  };
  std::vector<Live> live;
  std::mt19937 rng(11);
  const std::vector<uint32_t> capacities = {4, 8, 64, 1024, 32768, 131072, 262144};
  uint32_t mark = 1;
  auto check = [](const Live& A) {
    for (uint32_t i = 0; i < A.Capacity; ++i) {
      if (A.Slots[i].Ref != A.Mark || A.Slots[i].Hash != i) return false;
    }
    return true;
  };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    if (!live.empty() && rng() % 3 == 0) {
      const size_t at = rng() % live.size();
      ASSERT_TRUE(check(live[at]));
      pool.Free(live[at].Slots, live[at].Capacity);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      continue;
    }
    // Mostly small arrays, as buckets have; now and then a large one.
    const uint32_t capacity =
        capacities[rng() % 8 == 0 ? rng() % capacities.size() : rng() % 4];
    colloclist::TSlot* slots = pool.Allocate(capacity);
    for (uint32_t i = 0; i < capacity; ++i) {
      ASSERT_EQ(slots[i].Ref, 0u) << "capacity " << capacity << ", slot " << i;
      ASSERT_EQ(slots[i].Hash, 0u);
    }
    for (uint32_t i = 0; i < capacity; ++i) slots[i] = colloclist::TSlot{i, mark};
    live.push_back(Live{slots, capacity, mark++});
  }
  for (const Live& a : live) EXPECT_TRUE(check(a)) << "array of " << a.Capacity << " overwritten";
}

}  // namespace
}  // namespace tessary
