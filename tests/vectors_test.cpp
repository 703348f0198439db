// Every engine against the golden vector file: published examples, the
// block and padding edges, and the consolidated digest over every length
// 0..4096 of the pattern.
#include "vectors.h"

#include <gtest/gtest.h>

#include "engine_cases.h"

namespace {

class GoldenVectors : public EngineTest {
 protected:
  // The digest of the concatenated raw digests of the pattern at every
  // length 0..top; "" if any of them failed.
  std::string consolidated(size_t top) const {
    const std::vector<unsigned char> pattern = pattern_message(top);
    std::vector<unsigned char> joined;
    for (size_t n = 0; n <= top; ++n) {
      std::string hex = run_engine(alg(), pattern.data(), n);
      if (hex == "(null)") return "";
      std::vector<unsigned char> raw = hex_to_bytes(hex);
      joined.insert(joined.end(), raw.begin(), raw.end());
    }
    return run_engine(alg(), joined);
  }
};

TEST_P(GoldenVectors, EveryVectorOfTheFile) {
  const vector_file& file = golden_vectors();
  ASSERT_EQ(file.error, "");
  bool any = false;
  for (const golden_vector& v : file.vectors) {
    if (v.algorithm != alg().name) continue;
    any = true;
    const std::string got = v.kind == VECTOR_CONSOLIDATED ? consolidated(v.count)
                                                          : run_engine(alg(), vector_message(v));
    if (got != v.want) {
      const std::string length = v.kind == VECTOR_CONSOLIDATED
                                     ? "lengths 0.." + std::to_string(v.count)
                                     : std::to_string(v.count) + " bytes";
      ADD_FAILURE() << label() << "(" << v.description << "; " << length << ") = " << got
                    << ", want " << v.want << "  [vectors.txt line " << v.line << "]";
    }
  }
  EXPECT_TRUE(any) << "the vector file has nothing for " << alg().name;
}

TAVREL_ENGINE_SUITE(GoldenVectors);

}  // namespace
