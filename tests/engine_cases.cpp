/*
 * Pairs each digest with each block implementation of its family and holds one pair in force
 * during a test. The choice is state shared by the engines: SetUp forces it and TearDown gives it
 * back. run_engine takes no implementation, so its result depends on what is forced at the time.
 */
#include "engine_cases.h"

const std::vector<algorithm>& algorithms() {
  static const std::vector<algorithm> table(DIGEST_ALGORITHMS,
                                            DIGEST_ALGORITHMS + DIGEST_ALGORITHM_COUNT);
  return table;
}

std::vector<engine_case> engine_cases() {
  std::vector<engine_case> cases;
  for (const algorithm& alg : algorithms()) {
    for (int i = 0; i < block_impl_count(alg.family); ++i) cases.push_back({alg, i});
  }
  return cases;
}

static const char* impl_name(const engine_case& c) {
  return block_impl_info(c.alg.family, c.impl).name;
}

// gtest accepts only letters, digits and underscores here, and the names must be unique.
std::string engine_case_name(const testing::TestParamInfo<engine_case>& info) {
  return std::string(info.param.alg.name) + "_" + impl_name(info.param);
}

std::string run_engine(const algorithm& alg, const unsigned char* bytes, size_t n) {
  const char* text = alg.text(bytes, static_cast<uint32_t>(n));
  return text != nullptr ? text : "(null)";
}

std::string run_engine(const algorithm& alg, const std::vector<unsigned char>& message) {
  return run_engine(alg, message.data(), message.size());
}

void EngineTest::SetUp() {
  const engine_case& c = GetParam();
  if (!block_impl_info(c.alg.family, c.impl).available) {
    GTEST_SKIP() << impl_name(c) << " does not run on this CPU";
  }
  ASSERT_TRUE(block_impl_force(c.alg.family, c.impl)) << label();
}

// gtest calls this even after a skip or a failed SetUp, so no forced choice reaches the next test.
void EngineTest::TearDown() { block_impl_automatic(); }

std::string EngineTest::label() const {
  return std::string(GetParam().alg.name) + " [" + impl_name(GetParam()) + "]";
}
