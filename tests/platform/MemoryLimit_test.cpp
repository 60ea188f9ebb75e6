#include "platform/MemoryLimit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tessary::platform {
namespace {

TEST(MemoryLimit, AsksCountTheHeldMemoryAgainstTheLimit) {
  // The asks stay far below the amount after which the system's own figure
  // is read, so only the limit decides.
  constexpr uint64_t kMB = uint64_t{1} << 20;
  struct Row {
    uint64_t Limit;
    int64_t Held;
    uint64_t Ask;
    bool Granted;
    const char* Why;
  };
  const std::vector<Row> rows = {
      {kMB, 0, kMB, true, "an ask up to the limit"},
      {kMB, 0, kMB + 1, false, "one byte past it"},
      {kMB, 3 * kMB / 4, kMB / 4, true, "the held memory and the ask reach the limit"},
      {kMB, 3 * kMB / 4, kMB / 4 + 1, false, "the held memory counts"},
      {kMB, 0, kMB / 2, true, "memory given back is free again"},
      {0, 3 * kMB / 4, 2 * kMB, true, "0: no limit"},
  };
  for (const Row& r : rows) {
    SetMemoryLimit(r.Limit);
    AddHeldMemory(r.Held);
    EXPECT_EQ(AskForMemory(r.Ask), r.Granted) << r.Why;
    AddHeldMemory(-r.Held);
  }
  SetMemoryLimit(0);
}

}  // namespace
}  // namespace tessary::platform
