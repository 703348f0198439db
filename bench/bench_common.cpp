#include "bench_common.h"

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "commands.h"
#include "digest.h"
#include "framing.h"
#include "md5_blocks.h"

const bench_digest BENCH_DIGESTS[6] = {
    {"md5", md5_text, DIGEST_MD5, FAMILY_MD5},
    {"sha1", sha1_text, DIGEST_SHA1, FAMILY_SHA1},
    {"sha256", sha256_text, DIGEST_SHA256, FAMILY_SHA256},
    {"sha224", sha224_text, DIGEST_SHA224, FAMILY_SHA256},
    {"sha512", sha512_text, DIGEST_SHA512, FAMILY_SHA512},
    {"sha384", sha384_text, DIGEST_SHA384, FAMILY_SHA512},
};

const size_t BENCH_SIZES[5] = {0, 64, 1024, 64 * 1024, BENCH_LARGEST};

const unsigned char* bench_message() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(BENCH_LARGEST);
    uint32_t x = 2463534242u;  // xorshift32: anything but a run of one byte
    for (unsigned char& c : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<unsigned char>(x);
    }
    return b;
  }();
  return bytes.data();
}

framed_message frame_message(const bench_digest& d, size_t n) {
  framed_message f;
  const auto count = static_cast<uint32_t>(n);
  if (d.family == FAMILY_SHA512) {
    f.bytes.resize(n + WORKING_COPY_EXTRA128);
    f.blocks = pad_block128(bench_message(), f.bytes.data(), count) / 128;
  } else {
    f.bytes.resize(n + WORKING_COPY_EXTRA64);
    length_order order = d.family == FAMILY_MD5 ? LENGTH_LITTLE_ENDIAN : LENGTH_BIG_ENDIAN;
    f.blocks = pad_block64(bench_message(), f.bytes.data(), count, order) / 64;
  }
  return f;
}

uint64_t compress(const bench_digest& d, const framed_message& f) {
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
  return state32[0] ^ state64[0];
}

bool keep_heap_pages() {
  const char* fresh = std::getenv("TAVREL_BENCH_FRESH_PAGES");
  if (fresh != nullptr && std::strcmp(fresh, "1") == 0) return false;
#if defined(__GLIBC__)
  // Every block from the heap proper, and the heap's top never trimmed.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
#else
  return false;
#endif
}
