// The block-function implementations themselves: each accelerated one must
// agree with its family's portable one on arbitrary input, and the list that
// the engine tests step through must behave. (The engine tests run every
// implementation through the vectors and the OpenSSL comparison.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "abi_check.h"
#include "blocks.h"
#include "engine_cases.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform.h"
#endif

namespace {

struct impl_case {
  digest_family family;
  int index;
};

void PrintTo(const impl_case& c, std::ostream* os) {
  *os << block_impl_info(c.family, c.index).name;
}

std::vector<impl_case> all_impls() {
  std::vector<impl_case> cases;
  for (digest_family f : {FAMILY_MD5, FAMILY_SHA1, FAMILY_SHA256, FAMILY_SHA512}) {
    for (int i = 0; i < block_impl_count(f); ++i) cases.push_back({f, i});
  }
  return cases;
}

const char* family_name(digest_family f) {
  switch (f) {
    case FAMILY_MD5:
      return "md5";
    case FAMILY_SHA1:
      return "sha1";
    case FAMILY_SHA256:
      return "sha256";
    case FAMILY_SHA512:
      return "sha512";
  }
  return "?";
}

std::string case_name(const testing::TestParamInfo<impl_case>& info) {
  return std::string(family_name(info.param.family)) + "_" +
         block_impl_info(info.param.family, info.param.index).name;
}

std::vector<unsigned char> pattern(size_t n, uint32_t seed) {
  std::vector<unsigned char> bytes(n);
  std::mt19937 gen(seed);
  for (auto& b : bytes) b = static_cast<unsigned char>(gen());
  return bytes;
}

class Implementations : public testing::TestWithParam<impl_case> {
 protected:
  void SetUp() override {
    block_impl info = block_impl_info(GetParam().family, GetParam().index);
    if (!info.available) GTEST_SKIP() << info.name << " does not run on this CPU";
    ASSERT_TRUE(block_impl_force(GetParam().family, GetParam().index));
    ASSERT_STREQ(block_impl_current(GetParam().family), info.name);
  }
  void TearDown() override { block_impl_automatic(); }
};

// Runs the reference and the forced block function from the same chaining
// state and constant table, both taken from `noise`.
template <typename Word, size_t StateWords, size_t TableWords, typename Reference, typename Forced>
void expect_same_state(const std::vector<unsigned char>& noise, Reference reference,
                       Forced forced) {
  Word k[TableWords], want[StateWords], got[StateWords];
  std::memcpy(k, noise.data(), sizeof k);
  std::memcpy(want, noise.data() + sizeof k, sizeof want);
  std::memcpy(got, want, sizeof got);
  reference(want, k);
  forced(got, k);
  ASSERT_EQ(0, std::memcmp(want, got, sizeof want));
}

// Straight at the block function: any chaining state, any constant table
// (the table is the caller's, never a copy of the accelerated code's own),
// blocks at every alignment, and a count of 0 leaving the state alone.
TEST_P(Implementations, BlocksMatchPortable) {
  const std::vector<unsigned char> bytes = pattern(6 * 128 + 8, 2);
  const std::vector<unsigned char> noise = pattern(8 * 80 + 8 * 8, 3);
  const impl_case c = GetParam();
  if (std::strcmp(block_impl_current(c.family), "portable") == 0) GTEST_SKIP() << "the reference";
  for (size_t offset = 0; offset < 8; ++offset) {
    const unsigned char* p = bytes.data() + offset;
    for (uint64_t count = 0; count <= 5; ++count) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " blocks " << count);
      if (c.family == FAMILY_SHA1) {
        expect_same_state<uint32_t, 5, 1>(
            noise, [&](uint32_t* s, const uint32_t*) { sha1_blocks_portable(s, p, count); },
            [&](uint32_t* s, const uint32_t*) { sha1_block_function()(s, p, count); });
      } else if (c.family == FAMILY_SHA256) {
        expect_same_state<uint32_t, 8, 64>(
            noise, [&](uint32_t* s, const uint32_t* k) { sha256_blocks_portable(s, k, p, count); },
            [&](uint32_t* s, const uint32_t* k) { sha256_block_function()(s, k, p, count); });
      } else if (c.family == FAMILY_SHA512) {
        expect_same_state<uint64_t, 8, 80>(
            noise, [&](uint64_t* s, const uint64_t* k) { sha512_blocks_portable(s, k, p, count); },
            [&](uint64_t* s, const uint64_t* k) { sha512_block_function()(s, k, p, count); });
      }
    }
  }
}

// The Windows x64 convention, which every implementation must keep towards
// its caller (abi_check.h): the block function called straight, so that no
// engine around it can hide a register it failed to restore, and each engine
// of the family over it. The states and texts are those of plain calls.
TEST_P(Implementations, KeepWhatTheCallingConventionKeeps) {
#if defined(_WIN32) && defined(__x86_64__)
  using minihost::abi_checked_call;
  const impl_case c = GetParam();
  const std::vector<unsigned char> bytes = pattern(3 * 128 + 5, 6);
  const auto* p = bytes.data();
  const auto at = [](const void* a) { return reinterpret_cast<uint64_t>(a); };
  minihost::clear_abi_faults();
  for (uint64_t count : {uint64_t{1}, uint64_t{3}}) {
    SCOPED_TRACE(testing::Message() << count << " blocks");
    if (c.family == FAMILY_SHA1) {
      uint32_t want[5] = {1, 2, 3, 4, 5}, got[5] = {1, 2, 3, 4, 5};
      sha1_block_function()(want, p, count);
      abi_checked_call("sha1 blocks", reinterpret_cast<const void*>(sha1_block_function()), at(got),
                       at(p), count);
      EXPECT_EQ(0, std::memcmp(want, got, sizeof want));
    } else if (c.family == FAMILY_SHA256) {
      uint32_t k[64], want[8] = {1, 2, 3, 4, 5, 6, 7, 8}, got[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      std::memcpy(k, bytes.data() + 64, sizeof k);
      sha256_block_function()(want, k, p, count);
      abi_checked_call("sha256 blocks", reinterpret_cast<const void*>(sha256_block_function()),
                       at(got), at(k), at(p), count);
      EXPECT_EQ(0, std::memcmp(want, got, sizeof want));
    } else if (c.family == FAMILY_SHA512) {
      uint64_t k[80], want[8] = {1, 2, 3, 4, 5, 6, 7, 8}, got[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      std::memcpy(k, bytes.data() + 8, sizeof k);
      sha512_block_function()(want, k, p, count);
      abi_checked_call("sha512 blocks", reinterpret_cast<const void*>(sha512_block_function()),
                       at(got), at(k), at(p), count);
      EXPECT_EQ(0, std::memcmp(want, got, sizeof want));
    }
  }
  for (const algorithm& alg : algorithms()) {
    if (alg.family != c.family) continue;
    for (uint32_t n : {0u, 3u, 200u, 3u * 128 + 5}) {
      const std::string want = run_engine(alg, p, n);
      const auto* got = reinterpret_cast<const char*>(
          abi_checked_call(alg.name, reinterpret_cast<const void*>(alg.text), at(p), n));
      ASSERT_NE(got, nullptr) << alg.name;
      EXPECT_EQ(got, want) << alg.name << ", n=" << n;
    }
  }
  EXPECT_EQ(minihost::abi_faults(), std::vector<std::string>{});
  minihost::clear_abi_faults();
#else
  GTEST_SKIP() << "the registers are checked on x86-64 Windows";
#endif
}

#if defined(_WIN32)
struct engine_pass {
  const algorithm* alg;
  const unsigned char* bytes;
  uint32_t n;
};

void run_engine_pass(void* context) {
  const auto* pass = static_cast<const engine_pass*>(context);
  pass->alg->text(pass->bytes, pass->n);
}
#endif

// The module's fault frame (run_guarded) over each engine of the family,
// whose block function reads the storage straight: a read that faults in
// the middle of the block loop ends the pass with false, whatever the
// implementation has on the stack and in its registers then, and on x86-64
// the kept registers come back as the caller had them. A range that stays
// readable runs to its end.
TEST_P(Implementations, AFaultInTheBlocksEndsInTheFaultFrame) {
#if defined(_WIN32)
  constexpr size_t PAGE = 4096;
  auto* pages = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, 3 * PAGE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  const std::vector<unsigned char> noise = pattern(2 * PAGE, 7);
  std::memcpy(pages, noise.data(), noise.size());
  DWORD old;
  ASSERT_TRUE(VirtualProtect(pages + 2 * PAGE, PAGE, PAGE_NOACCESS, &old));
  const auto run = [](engine_pass& pass) {
#if defined(__x86_64__)
    return minihost::abi_checked_call("guarded pass", reinterpret_cast<const void*>(run_guarded),
                                      reinterpret_cast<uint64_t>(run_engine_pass),
                                      reinterpret_cast<uint64_t>(&pass)) != 0;
#else
    return run_guarded(run_engine_pass, &pass);
#endif
  };
  minihost::clear_abi_faults();
  for (const algorithm& alg : algorithms()) {
    if (alg.family != GetParam().family) continue;
    SCOPED_TRACE(alg.name);
    engine_pass faulting = {&alg, pages + 5, static_cast<uint32_t>(2 * PAGE + 300)};
    EXPECT_FALSE(run(faulting));
    engine_pass readable = {&alg, pages + 5, static_cast<uint32_t>(2 * PAGE - 5)};
    EXPECT_TRUE(run(readable));
    EXPECT_EQ(run_engine(alg, pages + 5, 2 * PAGE - 5),
              run_engine(alg, noise.data() + 5, 2 * PAGE - 5));
  }
  EXPECT_EQ(minihost::abi_faults(), std::vector<std::string>{});
  VirtualFree(pages, 0, MEM_RELEASE);
#else
  GTEST_SKIP() << "a fault frame of the module's own is on Windows";
#endif
}

INSTANTIATE_TEST_SUITE_P(All, Implementations, testing::ValuesIn(all_impls()), case_name);

#if defined(__i386__)
using text_fn = const char* (*)(const unsigned char*, uint32_t);

// Calls text(bytes, n) with the stack pointer `skew` bytes short of a 16-byte
// boundary at the call, as a 32-bit Windows caller may leave it: the system
// promises only 4-byte alignment there.
const char* call_with_stack_skew(text_fn text, const unsigned char* bytes, uint32_t n,
                                 uint32_t skew) {
  // One register holds the way to everything, as the stack pointer moves.
  struct {
    text_fn text;
    const unsigned char* bytes;
    uint32_t n;
    uint32_t skew;
  } call = {text, bytes, n, skew};
  const char* result;
  __asm__ volatile(
      "movl %%esp, %%edi\n\t"
      "andl $-16, %%esp\n\t"
      "subl 12(%[call]), %%esp\n\t"
      "subl $8, %%esp\n\t"
      "pushl 8(%[call])\n\t"
      "pushl 4(%[call])\n\t"
      "call *(%[call])\n\t"
      "movl %%edi, %%esp\n\t"
      : "=a"(result)
      : [call] "r"(&call)
      : "edi", "ecx", "edx", "memory", "cc");
  return result;
}
#endif

// Vector code that keeps values on the stack must not count on more than
// the 4-byte alignment a 32-bit Windows caller guarantees: each engine, under
// each implementation, gives the same text at every 4-byte stack offset.
class StackAlignment : public EngineTest {};

TEST_P(StackAlignment, AnyFourByteOffsetGivesTheSameText) {
#if defined(__i386__)
  const std::vector<unsigned char> bytes = pattern(3 * 128 + 5, 4);
  for (uint32_t n : {0u, 3u, 200u, 3u * 128 + 5}) {
    const std::string want = run_engine(alg(), bytes.data(), n);
    for (uint32_t skew : {4u, 8u, 12u, 0u}) {
      const char* got = call_with_stack_skew(alg().text, bytes.data(), n, skew);
      ASSERT_NE(got, nullptr) << label();
      EXPECT_EQ(got, want) << label() << " with the stack " << skew << " bytes off, n=" << n;
    }
  }
#else
  GTEST_SKIP() << "64-bit callers keep the stack 16-byte aligned";
#endif
}

TAVREL_ENGINE_SUITE(StackAlignment);

TEST(ImplementationList, PortableLastAndAutomaticPicksFirstAvailable) {
  for (digest_family f : {FAMILY_MD5, FAMILY_SHA1, FAMILY_SHA256, FAMILY_SHA512}) {
    const int count = block_impl_count(f);
    ASSERT_GE(count, 1);
    block_impl last = block_impl_info(f, count - 1);
    EXPECT_STREQ(last.name, "portable") << family_name(f);
    EXPECT_TRUE(last.available) << family_name(f);
    int first = 0;
    while (!block_impl_info(f, first).available) ++first;
    EXPECT_STREQ(block_impl_current(f), block_impl_info(f, first).name) << family_name(f);
  }
}

#if TAVREL_X86
// The compiler's own reading of the CPU, independent of our probe: a feature
// it sees and the probe misses would silently skip the code that needs it.
unsigned features_compiler_sees() {
  __builtin_cpu_init();
  unsigned seen = 0;
  if (__builtin_cpu_supports("ssse3")) seen |= CPU_SSSE3;
  if (__builtin_cpu_supports("sse4.1")) seen |= CPU_SSE41;
  if (__builtin_cpu_supports("sha")) seen |= CPU_SHA;
  if (__builtin_cpu_supports("avx2")) seen |= CPU_AVX2;
  if (__builtin_cpu_supports("bmi")) seen |= CPU_BMI1;
  if (__builtin_cpu_supports("bmi2")) seen |= CPU_BMI2;
  return seen;
}
#endif

TEST(ImplementationList, EveryImplementationTheCpuRunsIsAvailable) {
#if TAVREL_X86
  const unsigned seen = features_compiler_sees();
  EXPECT_EQ(cpu_features_found(), seen) << "probe bits against the compiler's";
  for (digest_family f : {FAMILY_MD5, FAMILY_SHA1, FAMILY_SHA256, FAMILY_SHA512}) {
    for (int i = 0; i < block_impl_count(f); ++i) {
      const block_impl impl = block_impl_info(f, i);
      if ((impl.needs & ~seen) == 0) {
        EXPECT_TRUE(impl.available) << family_name(f) << " " << impl.name
                                    << ": the CPU has what it needs but the probe refused it";
      }
    }
  }
#else
  GTEST_SKIP() << "no accelerated implementations on this architecture";
#endif
}

// What this run exercised, for the log: every implementation not listed as
// skipped here ran through every engine test.
TEST(ImplementationList, Report) {
  for (digest_family f : {FAMILY_MD5, FAMILY_SHA1, FAMILY_SHA256, FAMILY_SHA512}) {
    std::string ran, skipped;
    for (int i = 0; i < block_impl_count(f); ++i) {
      const block_impl impl = block_impl_info(f, i);
      (impl.available ? ran : skipped) += std::string(" ") + impl.name;
    }
    std::printf("implementations %-7s ran:%s%s%s\n", family_name(f), ran.c_str(),
                skipped.empty() ? "" : "  skipped:", skipped.c_str());
  }
}

TEST(ImplementationList, RefusedForcingChangesNothing) {
  for (digest_family f : {FAMILY_MD5, FAMILY_SHA1, FAMILY_SHA256, FAMILY_SHA512}) {
    const char* before = block_impl_current(f);
    EXPECT_FALSE(block_impl_force(f, -1));
    EXPECT_FALSE(block_impl_force(f, block_impl_count(f)));
    for (int i = 0; i < block_impl_count(f); ++i) {
      if (!block_impl_info(f, i).available) {
        EXPECT_FALSE(block_impl_force(f, i));
      }
    }
    EXPECT_STREQ(block_impl_current(f), before) << family_name(f);
  }
}

}  // namespace
