// The table every per-engine test runs over: each digest, under each block
// implementation this machine can run. Adding an implementation to the list
// in engine_cases.cpp puts it through every such test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct algorithm {
  const char* name;  // as the vector file and OpenSSL spell it
  const char* (*text)(const unsigned char* bytes, uint32_t n);
};

struct implementation {
  const char* name;
  bool (*select)();  // false when this machine cannot run it
};

struct engine_case {
  implementation impl;
  algorithm alg;
};

const std::vector<algorithm>& algorithms();
std::vector<engine_case> engine_cases();
std::string engine_case_name(const testing::TestParamInfo<engine_case>& info);

// Runs the engine; a null result comes back as "(null)" so it shows in a
// failure message like any other wrong text.
std::string run_engine(const algorithm& alg, const unsigned char* bytes, size_t n);
std::string run_engine(const algorithm& alg, const std::vector<unsigned char>& message);

// Parameterised over engine_cases(); skips an implementation the machine lacks.
class EngineTest : public testing::TestWithParam<engine_case> {
 protected:
  void SetUp() override;
  const algorithm& alg() const { return GetParam().alg; }
  // "sha256 [portable]", for failure messages.
  std::string label() const;
};

#define TAVREL_ENGINE_SUITE(suite) \
  INSTANTIATE_TEST_SUITE_P(, suite, testing::ValuesIn(engine_cases()), engine_case_name)
