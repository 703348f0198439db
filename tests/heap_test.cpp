// The module's heap keeps released blocks for reuse within its cap, and gives
// all of them back before it lets a request fail.
#include "heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class Heap : public testing::Test {
 protected:
  void SetUp() override { heap_release_kept(); }
  void TearDown() override {
    heap_fail_after(0);
    heap_release_kept();
  }
};

TEST_F(Heap, ReleasedBlocksServeLaterRequestsOfSimilarSize) {
  for (size_t size : {size_t{0}, size_t{64}, size_t{192}, size_t{5000}, size_t{1} << 20,
                      (size_t{16} << 20) + 128}) {
    SCOPED_TRACE(size);
    void* first = heap_alloc(size);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xa5, size);
    heap_free(first);
    EXPECT_GT(heap_kept_bytes(), size_t{0});
    EXPECT_EQ(heap_outstanding(), 0);
    // A slightly larger request of the next call still fits the same block.
    void* again = heap_alloc(size + 1);
    EXPECT_EQ(again, first);
    EXPECT_EQ(heap_kept_bytes(), size_t{0});
    heap_free(again);
    heap_release_kept();
  }
}

TEST_F(Heap, TwoCallsOfSixteenMebibytesAreKeptAndNoMoreThanTheCap) {
  constexpr size_t n = size_t{16} << 20;
  std::vector<void*> blocks;
  for (size_t size : {n, n + 128, n, n + 144}) blocks.push_back(heap_alloc(size));
  for (void* b : blocks) ASSERT_NE(b, nullptr);
  for (void* b : blocks) heap_free(b);
  EXPECT_GE(heap_kept_bytes(), 4 * n);
  EXPECT_LE(heap_kept_bytes(), HEAP_KEEP_CAP);
  // More released than the cap: the oldest go back first.
  void* big = heap_alloc(size_t{40} << 20);
  void* other = heap_alloc(size_t{40} << 20);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(other, nullptr);
  heap_free(big);
  heap_free(other);
  EXPECT_LE(heap_kept_bytes(), HEAP_KEEP_CAP);
  EXPECT_EQ(heap_outstanding(), 0);
}

// After a call of many megabytes, calls of one megabyte must not borrow its
// blocks: each would then leave its other copy to fresh pages.
TEST_F(Heap, SmallRequestsLeaveMuchLargerBlocksAlone) {
  void* big = heap_alloc(size_t{64} << 20);
  ASSERT_NE(big, nullptr);
  heap_free(big);
  for (int call = 0; call < 3; ++call) {
    void* input = heap_alloc(size_t{1} << 20);
    void* working = heap_alloc((size_t{1} << 20) + 128);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(working, nullptr);
    EXPECT_NE(input, big);
    heap_free(working);
    heap_free(input);
  }
  // Both megabyte blocks now come back to the same places.
  void* input = heap_alloc(size_t{1} << 20);
  void* working = heap_alloc((size_t{1} << 20) + 128);
  const size_t kept_during = heap_kept_bytes();
  heap_free(working);
  heap_free(input);
  EXPECT_EQ(heap_alloc(size_t{1} << 20), input);
  EXPECT_EQ(heap_alloc((size_t{1} << 20) + 128), working);
  EXPECT_EQ(heap_kept_bytes(), kept_during);
  heap_free(input);
  heap_free(working);
}

TEST_F(Heap, BlocksAboveTheCapAreNotKept) {
  void* huge = heap_alloc(HEAP_KEEP_CAP + 1);
  ASSERT_NE(huge, nullptr);
  heap_free(huge);
  EXPECT_EQ(heap_kept_bytes(), size_t{0});
}

TEST_F(Heap, AFailedRequestLeavesNothingKept) {
  heap_free(heap_alloc(4096));
  ASSERT_GT(heap_kept_bytes(), size_t{0});
  void* input_copy = heap_alloc(1000);
  heap_fail_after(1);
  EXPECT_EQ(heap_alloc(64), nullptr);
  EXPECT_EQ(heap_kept_bytes(), size_t{0});
  // What the failing call gives back on its way to the error is not kept.
  heap_free(input_copy);
  EXPECT_EQ(heap_kept_bytes(), size_t{0});
  EXPECT_EQ(heap_outstanding(), 0);
  // The next request served keeps again.
  heap_free(heap_alloc(64));
  EXPECT_GT(heap_kept_bytes(), size_t{0});
  // Counts no byte could satisfy are refused, not wrapped to a small block.
  EXPECT_EQ(heap_alloc(SIZE_MAX - 8), nullptr);
  EXPECT_EQ(heap_outstanding(), 0);
}

TEST_F(Heap, HeldAndKeptBlocksAreToldApartFromOutside) {
  void* held = heap_alloc(3000);
  ASSERT_NE(held, nullptr);
  auto header = [](void* p) {
    heap_block_header h;
    std::memcpy(&h, static_cast<unsigned char*>(p) - sizeof h, sizeof h);
    return h;
  };
  EXPECT_EQ(header(held).tag, HEAP_TAG_HELD);
  EXPECT_GE(header(held).capacity, 3000u);
  heap_free(held);
  EXPECT_EQ(header(held).tag, HEAP_TAG_KEPT);
}

}  // namespace
