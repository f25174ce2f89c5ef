// Appending to an engine array in place, through the stand-in's allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "sdk/engine_fixture.h"

namespace {

using namespace Classes;
using sdktest::Allocator;

class EngineArrayAppend : public testing::Test {
 protected:
  void SetUp() override {
    sdktest::BindStandin();
    live_ = Allocator::EngineLiveBlocks();
    Allocator::Requests().clear();
    Allocator::FailNext() = false;
  }
  void TearDown() override {
    for (const auto& request : Allocator::Requests()) EXPECT_EQ(request.alignment, 8u);
    EXPECT_EQ(Allocator::EngineLiveBlocks(), live_) << "an engine buffer leaked";
  }

  // The byte counts asked of the allocator since the test began.
  static std::vector<std::size_t> Asked() {
    std::vector<std::size_t> bytes;
    for (const auto& request : Allocator::Requests()) bytes.push_back(request.bytes);
    return bytes;
  }

 private:
  std::size_t live_ = 0;
};

// An engine entry of three strings and a pointer, as modules append them.
struct Entry {
  FRawString name;
  FRawString tip;
  FRawString text;
  void* texture;
};

TEST_F(EngineArrayAppend, GrowsGeometricallyAndKeepsEveryElement) {
  struct Step {
    int32_t count;  // after the append
    int32_t max;
  };
  const Step steps[] = {{1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}};
  TRawArray<Entry> array{};
  int appended = 0;
  for (const Step& step : steps) {
    while (appended < step.count) {
      Entry entry{};
      entry.texture = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 + appended++));
      ASSERT_TRUE(array.Append(entry));
    }
    EXPECT_EQ(array.Count, step.count);
    EXPECT_EQ(array.Max, step.max);
  }
  EXPECT_EQ(Asked(), (std::vector<std::size_t>{4 * sizeof(Entry), 8 * sizeof(Entry), 16 * sizeof(Entry)}));
  for (int32_t i = 0; i < array.Count; ++i) {
    EXPECT_EQ(array[i].texture, reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 + i)));
  }
  detail::EngineFree(array.Data);
}

// An allocator that always moves a block it grows and scrubs the old one,
// as the engine's may: what still points into the old buffer reads 0xCD.
std::map<void*, std::size_t>& MovedBlockSizes() {
  static std::map<void*, std::size_t> sizes;
  return sizes;
}
void* __cdecl MovingRealloc(void* block, std::uint32_t bytes, std::uint32_t alignment) {
  void* moved = standin::standin_appRealloc(nullptr, bytes, alignment);
  if (block != nullptr) {
    const std::size_t old = MovedBlockSizes()[block];
    std::memcpy(moved, block, std::min<std::size_t>(old, bytes));
    std::memset(block, 0xCD, old);
    standin::standin_appFree(block);
    MovedBlockSizes().erase(block);
  }
  MovedBlockSizes()[moved] = bytes;
  return moved;
}

TEST_F(EngineArrayAppend, StartsFromWhatTheEngineLeft) {
  Real_appRealloc = &MovingRealloc;
  struct Case {
    int32_t count;
    int32_t max;
    int32_t grownMax;  // after one append; the same when there was room
  };
  // A full engine buffer, one with room, and a count the engine left above
  // the capacity.
  const Case cases[] = {{3, 3, 6}, {2, 5, 5}, {1, 1, 4}, {7, 6, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << "/" << c.max);
    TRawArray<int32_t> array{};
    const int32_t allocated = std::max(c.count, c.max);
    array.Data = static_cast<int32_t*>(Real_appRealloc(nullptr, allocated * sizeof(int32_t), kEngineAlignment));
    for (int32_t i = 0; i < c.count; ++i) array.Data[i] = 10 + i;
    array.Count = c.count;
    array.Max = c.max;
    // The array's own first element, appended to itself.
    ASSERT_TRUE(array.Append(array[0]));
    EXPECT_EQ(array.Count, c.count + 1);
    EXPECT_EQ(array.Max, c.grownMax);
    for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(array[i], 10 + i);
    EXPECT_EQ(array[c.count], 10);
    standin::standin_appFree(array.Data);
  }
  sdktest::BindStandin();
}

TEST_F(EngineArrayAppend, AFailedGrowthLeavesTheArrayAsItWas) {
  TRawArray<int32_t> array{};
  for (int32_t value : {1, 2, 3, 4}) ASSERT_TRUE(array.Append(value));
  const TRawArray<int32_t> before = array;
  Allocator::FailNext() = true;
  EXPECT_FALSE(array.Append(5));
  EXPECT_EQ(array.Data, before.Data);
  EXPECT_EQ(array.Count, 4);
  EXPECT_EQ(array.Max, 4);
  EXPECT_EQ(array[3], 4);

  // Nor is anything lost: the next append grows it.
  ASSERT_TRUE(array.Append(5));
  EXPECT_EQ(array[4], 5);
  detail::EngineFree(array.Data);
}

}  // namespace
