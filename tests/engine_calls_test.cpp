// What every engine call shares: the one result buffer, and the one record of
// each algorithm.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "digest.h"
#include "engine_cases.h"
#include "text.h"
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

TEST(Algorithms, EveryCodeAndNameFindsItsOwnRecordAndNothingElseFindsOne) {
  for (const digest_algorithm& a : DIGEST_ALGORITHMS) {
    EXPECT_EQ(find_algorithm(a.code), &a) << a.name;
    EXPECT_EQ(find_algorithm_named(a.name), &a) << a.name;
    EXPECT_EQ(std::strlen(a.text(ABC, 3)), text_length(a)) << a.name;
  }
  // An unknown code is refused, never taken for MD5.
  for (int32_t code : {1, 7, 9, 11, 16, -1}) EXPECT_EQ(find_algorithm(code), nullptr) << code;
  EXPECT_EQ(find_algorithm_named("sha3"), nullptr);
}

}  // namespace
