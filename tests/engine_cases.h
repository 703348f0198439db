// The table every per-engine test runs over: each digest under each block
// implementation of its family (blocks.h), forced in turn, so a new
// implementation goes through every such test with no change here.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algorithms.h"
#include "blocks.h"

using algorithm = digest_algorithm;

struct engine_case {
  algorithm alg;
  int impl;  // index into the family's implementations
};

const std::vector<algorithm>& algorithms();
std::vector<engine_case> engine_cases();
std::string engine_case_name(const testing::TestParamInfo<engine_case>& info);

// Runs the engine; a null result comes back as "(null)" so it shows in a
// failure message like any other wrong text.
std::string run_engine(const algorithm& alg, const unsigned char* bytes, size_t n);
std::string run_engine(const algorithm& alg, const std::vector<unsigned char>& message);

// Parameterised over engine_cases(): forces the case's implementation for
// the test and skips one this CPU cannot run.
class EngineTest : public testing::TestWithParam<engine_case> {
 protected:
  void SetUp() override;
  void TearDown() override;
  const algorithm& alg() const { return GetParam().alg; }
  // "sha256 [portable]", for failure messages.
  std::string label() const;
};

#define TAVREL_ENGINE_SUITE(suite) \
  INSTANTIATE_TEST_SUITE_P(, suite, testing::ValuesIn(engine_cases()), engine_case_name)
