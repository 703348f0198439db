// A real 2^29-byte (512 MiB) message: 8n = 2^32, so the length field's fifth
// byte is 1 and the four below it are 0; and a 1 GiB one. Each needs about
// 1 GiB; labelled huge.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "digest.h"
#include "framing_layout.h"
#include "oracle.h"

namespace {

constexpr uint32_t HUGE_N = uint32_t(1) << 29;

// Pseudo-random rather than constant, so a block processed twice or skipped
// cannot go unnoticed; one MiB repeated keeps the fill quick.
std::unique_ptr<unsigned char[]> huge_message() {
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[HUGE_N]);
  const size_t chunk = size_t(1) << 20;
  fill_pseudo_random(bytes.get(), chunk, 29);
  for (size_t at = chunk; at < HUGE_N; at += chunk) std::memcpy(&bytes[at], bytes.get(), chunk);
  bytes[HUGE_N - 1] ^= 0x5a;  // and the last MiB differs from the others
  return bytes;
}

TEST(Huge, FramingLengthFieldAt512MiB) {
  const auto message = huge_message();
  for (const framing* f : {&FRAMING64_LE, &FRAMING64_BE, &FRAMING128}) {
    expect_layout(*f, message.get(), HUGE_N, uint64_t(HUGE_N) + f->block, 0x100000000ULL);
  }
}

struct huge_engine {
  const char* name;
  const char* (*text)(const unsigned char*, uint32_t);
};

class HugeMessage : public testing::TestWithParam<huge_engine> {};

// One engine of each framing: MD5 (little-endian 64), SHA-256 (big-endian 64),
// SHA-512 (128).
TEST_P(HugeMessage, AgreesWithOpenSsl) {
  const auto message = huge_message();
  const char* text = GetParam().text(message.get(), HUGE_N);
  const std::string got = text != nullptr ? text : "(null)";
  const std::string want = oracle_hex(GetParam().name, message.get(), HUGE_N);
  if (got != want) {
    ADD_FAILURE() << GetParam().name << "(" << HUGE_N << " bytes) = " << got << ", want " << want;
  }
}

// The buffer form reads the storage in place, so a range of any size is one
// pass: 1 GiB, twice the message above, from one buffer.
TEST(Huge, OneGiBInOnePass) {
  constexpr uint32_t n = uint32_t(1) << 30;
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[n]);
  const size_t chunk = size_t(1) << 20;
  fill_pseudo_random(bytes.get(), chunk, 30);
  for (size_t at = chunk; at < n; at += chunk) std::memcpy(&bytes[at], bytes.get(), chunk);
  bytes[n / 2] ^= 0x33;
  EXPECT_EQ(std::string(sha1_text(bytes.get(), n)), oracle_hex("sha1", bytes.get(), n));
}

INSTANTIATE_TEST_SUITE_P(, HugeMessage,
                         testing::Values(huge_engine{"md5", md5_text},
                                         huge_engine{"sha256", sha256_text},
                                         huge_engine{"sha512", sha512_text}),
                         [](const testing::TestParamInfo<huge_engine>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
