#include "platform/LargeMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tessary::platform {
namespace {

TEST(LargeMemory, BlocksStartOnA2MBBoundaryAndComeZeroed) {
  // Sizes below, at and past the boundary: the parts of the mapping cut off
  // before and after the block must not take any of it with them.
  constexpr size_t kAlign = size_t{2} << 20;
  for (const size_t bytes : {size_t{1}, kAlign, 3 * kAlign + 5}) {
    SCOPED_TRACE(bytes);
    std::byte* block = MapLarge(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kAlign, 0u);
    EXPECT_TRUE(std::all_of(block, block + bytes, [](std::byte b) { return b == std::byte{0}; }));
    std::memset(block, 0xA5, bytes);  // all of it can be written
    EXPECT_EQ(block[bytes - 1], std::byte{0xA5});
    UnmapLarge(block, bytes);
  }
}

}  // namespace
}  // namespace tessary::platform
