#include "colloc/KeySketch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace tessary {
namespace {

TEST(CollocListTwoPass, SketchNeverCountsAKeyBelowItsOccurrences) {
  // Far more keys than cells, so that cells are shared all the time.
  colloclist::TKeySketch sketch(64);
  std::map<uint64_t, int> times;
  std::mt19937_64 rng(3);
  std::vector<uint64_t> keys(5000);
  for (uint64_t& k : keys) k = rng();
  for (int i = 0; i < 20000; ++i) {
    const uint64_t k = keys[rng() % (i % 3 == 0 ? 50 : keys.size())];
    sketch.Add(k);
    ++times[k];
  }
  int above = 0;
  for (const auto& [k, n] : times) {
    const int e = sketch.Estimate(k);
    EXPECT_GE(e, std::min(n, colloclist::TKeySketch::kMaxEstimate));
    EXPECT_LE(e, colloclist::TKeySketch::kMaxEstimate);
    above += e > n;
  }
  // A sketch this small mostly answers its cap: some keys are counted high.
  EXPECT_GT(above, 0);
  // A key never added finds empty cells in a roomy sketch.
  colloclist::TKeySketch roomy(1000000);
  roomy.Add(keys[0]);
  EXPECT_EQ(roomy.Estimate(keys[1]), 0);
  EXPECT_EQ(roomy.Estimate(keys[0]), 1);
}

TEST(CollocListTwoPass, SketchMarksEveryAddAfterTheKeysFirst) {
  // Marks for the first 3,000 of 4,000 adds. Every add of a key seen before
  // is marked in a sketch of any size; in a roomy one, where keys seldom
  // share cells, no first add is. Adds past the marked ones, numbered or
  // not, leave no mark.
  for (const uint64_t expected : {uint64_t{64}, uint64_t{1000000}}) {
    SCOPED_TRACE(expected);
    colloclist::TKeySketch sketch(expected, 3000);
    std::mt19937_64 rng(5);
    std::vector<uint64_t> keys(600);
    for (uint64_t& k : keys) k = rng();
    std::set<uint64_t> seen;
    std::vector<bool> repeat;
    for (uint64_t i = 0; i < 4000; ++i) {
      const uint64_t k = keys[rng() % keys.size()];
      sketch.Add(k, i % 7 == 6 && i >= 3000 ? colloclist::TKeySketch::kUnnumbered : i);
      repeat.push_back(!seen.insert(k).second);
    }
    int firstsMarked = 0;
    for (uint64_t i = 0; i < 4000; ++i) {
      if (i >= 3000) {
        EXPECT_FALSE(sketch.Repeated(i)) << i;
      } else if (repeat[i]) {
        EXPECT_TRUE(sketch.Repeated(i)) << i;
      } else {
        firstsMarked += sketch.Repeated(i);
      }
    }
    if (expected > 4000) {
      EXPECT_EQ(firstsMarked, 0);
    }
  }
}

TEST(CollocListTwoPass, SketchKeptAsReachedBitsAnswersAsItsEstimates) {
  // A sketch crowded enough that cells of every value occur, kept as one bit
  // a cell: for each minimum, every key (added or not) reaches it exactly
  // when its estimate did, in half the memory; the marks stay.
  std::mt19937_64 rng(11);
  std::vector<uint64_t> keys(3000);
  for (uint64_t& k : keys) k = rng();
  for (const int min : {0, 1, 2, 3}) {
    SCOPED_TRACE(min);
    colloclist::TKeySketch sketch(1000, 4000);
    for (uint64_t i = 0; i < 4000; ++i) sketch.Add(keys[rng() % (i % 2 ? 300 : keys.size())], i);
    std::vector<int> estimates;
    std::vector<bool> marks;
    int reaching = 0;
    for (const uint64_t k : keys) {
      estimates.push_back(sketch.Estimate(k));
      reaching += estimates.back() >= min;
    }
    for (uint64_t i = 0; i < 4000; ++i) marks.push_back(sketch.Repeated(i));
    // Neither every key nor none: the bits must tell keys apart.
    if (min > 0) {
      EXPECT_GT(reaching, 0);
      EXPECT_LT(reaching, static_cast<int>(keys.size()));
    }
    const size_t bytes = sketch.Bytes();
    sketch.KeepReached(min);
    EXPECT_EQ(sketch.Bytes() - 504, (bytes - 504) / 2);  // 4,000 marks: 63 words
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(sketch.Reaches(keys[i]), estimates[i] >= min) << i;
    for (uint64_t i = 0; i < 4000; ++i) EXPECT_EQ(sketch.Repeated(i), marks[i]) << i;
  }
}

}  // namespace
}  // namespace tessary
