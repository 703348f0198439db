// format_digest writes the engines' three conversions itself and hands
// everything else to vsnprintf: whatever the format, its text, its return
// value and its bound must be those of vsnprintf into a 256-byte buffer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "text.h"

namespace {

constexpr size_t BOUND = sizeof digest_text;
constexpr char GUARD = '\x5a';

struct formatted {
  std::string text;
  int returned;
  bool guard_intact;  // nothing written past the bound
};

int reference(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(dest, BOUND, format, args);
  va_end(args);
  return written;
}

template <typename F, typename... Args>
formatted run(F formatter, const char* format, Args... args) {
  char buffer[BOUND + 16];
  std::memset(buffer, GUARD, sizeof buffer);
  int returned = formatter(buffer, format, args...);
  bool guard_intact = true;
  for (size_t i = BOUND; i < sizeof buffer; ++i) guard_intact = guard_intact && buffer[i] == GUARD;
  return {std::string(buffer, strnlen(buffer, BOUND)), returned, guard_intact};
}

template <typename... Args>
void expect_as_vsnprintf(const char* format, Args... args) {
  formatted want = run(reference, format, args...);
  formatted got = run(format_digest, format, args...);
  EXPECT_EQ(got.text, want.text) << "format \"" << format << "\"";
  EXPECT_EQ(got.returned, want.returned) << "format \"" << format << "\"";
  EXPECT_TRUE(got.guard_intact) << "format \"" << format << "\" wrote past " << BOUND << " bytes";
}

const char MD5_FORMAT[] = "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x";
const char SHA1_FORMAT[] = "%08x%08x%08x%08x%08x";
const char SHA224_FORMAT[] = "%08x%08x%08x%08x%08x%08x%08x";
const char SHA256_FORMAT[] = "%08x%08x%08x%08x%08x%08x%08x%08x";
const char SHA384_FORMAT[] = "%016llx%016llx%016llx%016llx%016llx%016llx";
const char SHA512_FORMAT[] = "%016llx%016llx%016llx%016llx%016llx%016llx%016llx%016llx";

// The engines' own formats, with values from all-zero through leading zeros to
// all-ones, and random ones: MD5 passes bytes, the others whole words.
TEST(FormatDigest, EngineFormatsAsVsnprintf) {
  std::mt19937_64 gen(180);
  const unsigned long long edges[] = {0,
                                      1,
                                      0xf,
                                      0x10,
                                      0xff,
                                      0x0000abcd,
                                      0x7fffffff,
                                      0xffffffff,
                                      0x00000000ffffffffull,
                                      0x0123456789abcdefull,
                                      ~0ull};
  for (int round = 0; round < 300; ++round) {
    unsigned long long v[16];
    for (int i = 0; i < 16; ++i) v[i] = round < 11 ? edges[(round + i) % 11] : gen();
    unsigned b[16], w[8];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned>(v[i] & 0xff);
    for (int i = 0; i < 8; ++i) w[i] = static_cast<unsigned>(v[i]);
    expect_as_vsnprintf(MD5_FORMAT, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                        b[10], b[11], b[12], b[13], b[14], b[15]);
    expect_as_vsnprintf(SHA1_FORMAT, w[0], w[1], w[2], w[3], w[4]);
    expect_as_vsnprintf(SHA224_FORMAT, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    expect_as_vsnprintf(SHA256_FORMAT, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    expect_as_vsnprintf(SHA384_FORMAT, v[0], v[1], v[2], v[3], v[4], v[5]);
    expect_as_vsnprintf(SHA512_FORMAT, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    if (HasFailure()) return;
  }
}

// Hex conversions beyond the engines' three: a value wider than its width, a
// width past sixteen digits, the narrowest width, and plain text between.
TEST(FormatDigest, OtherHexConversionsAsVsnprintf) {
  expect_as_vsnprintf("%02x", 0x1234u);
  expect_as_vsnprintf("%01x|%01x", 0u, 0xabcdef01u);
  expect_as_vsnprintf("%08x", 0u);
  expect_as_vsnprintf("%01llx %09llx", 0ull, 0xfedcba9876543210ull);
  expect_as_vsnprintf("%020llx:%032x", 0x1ull, 0xffu);
  expect_as_vsnprintf("%099x.%0100x", 7u, 8u);
  expect_as_vsnprintf("md5=%02x%02x sha=%08x!", 1u, 0xa0u, 0xdeadu);
  expect_as_vsnprintf("no conversions at all");
  expect_as_vsnprintf("");
}

// Everything else is vsnprintf's, the arguments untouched by the attempt.
TEST(FormatDigest, OtherConversionsGoToVsnprintf) {
  expect_as_vsnprintf("%x", 0xabcu);
  expect_as_vsnprintf("%8x|%-8x|", 0xabcu, 0xabcu);
  expect_as_vsnprintf("%08X", 0xabcu);
  expect_as_vsnprintf("%08lx", 0xabcul);
  expect_as_vsnprintf("%02x%d", 0xffu, -5);
  expect_as_vsnprintf("%02x%%%s", 0x1u, "text");
  expect_as_vsnprintf("%01000x", 3u);
  expect_as_vsnprintf("%05.3x", 3u);
}

// Past 255 characters the text is cut, NUL-terminated within the 256 bytes,
// and the count is of the whole text: in plain text, inside a conversion,
// and exactly at the edge.
TEST(FormatDigest, BoundedAtTheTextBuffer) {
  const std::string filler(250, 'f');
  for (size_t pad = 235; pad <= 262; ++pad) {
    std::string format = std::string(pad, '.') + "%016llx%02x";
    expect_as_vsnprintf(format.c_str(), 0x0123456789abcdefull, 0xabu);
  }
  expect_as_vsnprintf((filler + "%099x").c_str(), 0x1234u);
  expect_as_vsnprintf((filler + filler + "%02x").c_str(), 0x12u);
  expect_as_vsnprintf(
      "%016llx%016llx%016llx%016llx%016llx%016llx%016llx%016llx"
      "%016llx%016llx%016llx%016llx%016llx%016llx%016llx%016llx%016llx",
      1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 7ull, 8ull, 9ull, 10ull, 11ull, 12ull, 13ull, 14ull,
      15ull, 16ull, 17ull);
}

}  // namespace
