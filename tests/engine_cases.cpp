#include "engine_cases.h"

#include "digest.h"

const std::vector<algorithm>& algorithms() {
  static const std::vector<algorithm> table = {
      {"md5", md5_text},       {"sha1", sha1_text},     {"sha256", sha256_text},
      {"sha224", sha224_text}, {"sha512", sha512_text}, {"sha384", sha384_text},
  };
  return table;
}

static bool always() { return true; }

static const implementation implementations[] = {
    {"portable", always},
};

std::vector<engine_case> engine_cases() {
  std::vector<engine_case> cases;
  for (const implementation& impl : implementations) {
    for (const algorithm& alg : algorithms()) cases.push_back({impl, alg});
  }
  return cases;
}

std::string engine_case_name(const testing::TestParamInfo<engine_case>& info) {
  return std::string(info.param.impl.name) + "_" + info.param.alg.name;
}

std::string run_engine(const algorithm& alg, const unsigned char* bytes, size_t n) {
  const char* text = alg.text(bytes, static_cast<uint32_t>(n));
  return text != nullptr ? text : "(null)";
}

std::string run_engine(const algorithm& alg, const std::vector<unsigned char>& message) {
  return run_engine(alg, message.data(), message.size());
}

void EngineTest::SetUp() {
  if (!GetParam().impl.select()) GTEST_SKIP() << GetParam().impl.name << " not available here";
}

std::string EngineTest::label() const {
  return std::string(GetParam().alg.name) + " [" + GetParam().impl.name + "]";
}
