// What every engine call shares: the one result buffer, and what happens
// when the working copy cannot be had.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "digest.h"
#include "engine_cases.h"
#include "framing.h"
#include "heap.h"
#include "vectors.h"

namespace {

const unsigned char ABC[] = {'a', 'b', 'c'};

TEST(DigestText, EveryCallReturnsTheSameBufferHoldingTheLatestText) {
  ASSERT_EQ(golden_vectors().error, "");
  // The longest text first, so each shorter one must end at its own NUL.
  const char* first = sha512_text(ABC, 3);
  ASSERT_NE(first, nullptr);
  bool empty = true;
  for (const algorithm& alg : algorithms()) {
    const char* text = alg.text(ABC, empty ? 0 : 3);
    const std::string want = golden_digest(alg.name, empty ? "text" : "text abc");
    EXPECT_EQ(text, first) << alg.name << " returned another address";
    EXPECT_EQ(std::string(first), want)
        << alg.name << (empty ? "(empty)" : "(abc)") << " after the previous call";
    empty = !empty;
  }
}

TEST(AllocationFailure, EngineReturnsNullAndLeavesTheTextAndHeapAsTheyWere) {
  for (const algorithm& alg : algorithms()) {
    ASSERT_NE(md5_text(ABC, 3), nullptr);
    char before[sizeof digest_text];
    std::memcpy(before, digest_text, sizeof before);
    const long outstanding = heap_outstanding();

    heap_fail_after(1);
    const char* text = alg.text(ABC, 3);
    heap_fail_after(0);

    EXPECT_EQ(text, nullptr) << alg.name << " without a working copy";
    EXPECT_EQ(std::memcmp(before, digest_text, sizeof before), 0)
        << alg.name << " changed digest_text to " << digest_text;
    EXPECT_EQ(heap_outstanding(), outstanding) << alg.name << " failed call";

    ASSERT_NE(alg.text(ABC, 3), nullptr) << alg.name;
    EXPECT_EQ(heap_outstanding(), outstanding) << alg.name << " successful call";
  }
}

// On a 32-bit build n + 128 or n + 144 wraps for a count near 2^32; that must
// come out as an allocation failure, not a short buffer the copy overruns.
TEST(AllocationFailure, CountNearFourGiBIsRefusedOn32Bit) {
  if (SIZE_MAX > UINT32_MAX) GTEST_SKIP() << "size_t is wider than 32 bits here";
  const uint32_t counts[] = {UINT32_MAX, UINT32_MAX - 127, UINT32_MAX - 143};
  for (const algorithm& alg : algorithms()) {
    for (uint32_t n : counts) {
      EXPECT_EQ(alg.text(ABC, n), nullptr) << alg.name << " n=" << n;
    }
  }
}

}  // namespace
