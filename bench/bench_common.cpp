/*
 * Pads a prefix of one shared message ahead of time, then runs a family's block function alone
 * over the result, so the padding stays out of the timed work.
 */
#include "bench_common.h"

#include "bench_pattern.h"
#include "commands.h"
#include "digest.h"
#include "framing.h"
#include "md5_blocks.h"

const size_t BENCH_SIZES[5] = {0, 64, 1024, 64 * 1024, BENCH_LARGEST};

const unsigned char* bench_message() {
  // Filled on the first call, so make one before timing starts.
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(BENCH_LARGEST);
    fill_bench_pattern(b.data(), b.size());
    return b;
  }();
  return bytes.data();
}

framed_message frame_message(const digest_algorithm& d, size_t n) {
  framed_message f;
  const auto count = static_cast<uint32_t>(n);
  if (d.family == FAMILY_SHA512) {
    f.bytes.resize(n + FRAMING_EXTRA128);
    f.blocks = pad_block128(bench_message(), f.bytes.data(), count) / 128;
  } else {
    f.bytes.resize(n + FRAMING_EXTRA64);
    length_order order = d.family == FAMILY_MD5 ? LENGTH_LITTLE_ENDIAN : LENGTH_BIG_ENDIAN;
    // For n = 64, the 0x80 byte and 8-byte length make 73 bytes, padded to 128: two blocks.
    f.blocks = pad_block64(bench_message(), f.bytes.data(), count, order) / 64;
  }
  return f;
}

uint64_t compress(const digest_algorithm& d, const framed_message& f) {
  // The cores' tables; their values do not change the work.
  static const uint32_t k256[64] = {};
  static const uint64_t k512[80] = {};
  uint32_t state32[8] = {};
  uint64_t state64[8] = {};
  switch (d.family) {
    case FAMILY_MD5: {
      const md5_tables t = md5_table_values();
      md5_blocks(state32, t, f.bytes.data(), f.blocks);
      break;
    }
    case FAMILY_SHA1:
      sha1_block_function()(state32, f.bytes.data(), f.blocks);
      break;
    case FAMILY_SHA256:
      sha256_block_function()(state32, k256, f.bytes.data(), f.blocks);
      break;
    case FAMILY_SHA512:
      sha512_block_function()(state64, k512, f.bytes.data(), f.blocks);
      break;
  }
  // Only the family's own state was written; the other is still zero, so the XOR gives that
  // state's first word.
  return state32[0] ^ state64[0];
}

openssl_restriction openssl_restriction_for(unsigned needs) {
  // The SHA bit decides first, whatever else is needed; SSSE3 together with AVX2 falls through to
  // the last case, which leaves AVX2 on.
  if (needs & CPU_SHA) return {nullptr, "all"};
  if ((needs & CPU_SSSE3) && !(needs & CPU_AVX2)) return {OPENSSL_MASK_SSSE3, "ssse3"};
  return {OPENSSL_MASK_NO_SHA, "no-sha"};
}
