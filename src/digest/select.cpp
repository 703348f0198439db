// Which block function each family runs: the CPU is probed on the first
// engine call (the module has no initialisers) and the first implementation
// in each family's list that the CPU can run is taken. The lists are the
// preference ladder, best first; the portable function ends every list.
#include <atomic>

#include "blocks.h"

#if TAVREL_X86
#include <cpuid.h>
#endif

namespace {

// The SHA extensions come with SSE4.1 code around them.
constexpr unsigned NEEDS_SHANI = CPU_SHA | CPU_SSSE3 | CPU_SSE41;

#if TAVREL_X86
// XCR0's low word: which register state the system saves on a switch. Read
// only once CPUID has reported OSXSAVE, so like the accelerated functions it
// runs only where the CPU has its instruction, and its name says so to the
// DLL check, which lets newer instructions through in such functions alone.
__attribute__((noinline)) unsigned xcr0_low_avx() {
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo;
}
#endif

unsigned probe_cpu() {
  unsigned found = 0;
#if TAVREL_X86
  unsigned a, b, c, d;
  // __get_cpuid_count checks the highest leaf first and keeps EBX intact
  // for 32-bit position-independent code.
  bool avx_state = false;
  if (__get_cpuid_count(1, 0, &a, &b, &c, &d)) {
    if (c & (1u << 9)) found |= CPU_SSSE3;
    if (c & (1u << 19)) found |= CPU_SSE41;
    // AVX (bit 28) is usable only where the system saves the vector
    // registers: OSXSAVE (bit 27) set and XCR0 holding SSE and AVX state.
    if ((c & (1u << 27)) && (c & (1u << 28))) avx_state = (xcr0_low_avx() & 6) == 6;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    if (b & (1u << 29)) found |= CPU_SHA;
    if (avx_state && (b & (1u << 5))) found |= CPU_AVX2;
    if (b & (1u << 3)) found |= CPU_BMI1;
    if (b & (1u << 8)) found |= CPU_BMI2;
  }
#endif
  return found;
}

struct impl_desc {
  const char* name;
  unsigned needs;
};

const impl_desc md5_descs[] = {{"portable", 0}};

#if TAVREL_X86
const impl_desc sha1_descs[] = {
    {"shani", NEEDS_SHANI}, {"avx2", CPU_AVX2 | CPU_BMI2}, {"ssse3", CPU_SSSE3}, {"portable", 0}};
const sha1_block_fn sha1_fns[] = {sha1_blocks_shani, sha1_blocks_avx2, sha1_blocks_ssse3,
                                  sha1_blocks_portable};
const impl_desc sha256_descs[] = {{"shani", NEEDS_SHANI},
                                  {"avx2", CPU_AVX2 | CPU_BMI1 | CPU_BMI2},
                                  {"ssse3", CPU_SSSE3},
                                  {"portable", 0}};
const sha256_block_fn sha256_fns[] = {sha256_blocks_shani, sha256_blocks_avx2, sha256_blocks_ssse3,
                                      sha256_blocks_portable};
#else
const impl_desc sha1_descs[] = {{"portable", 0}};
const sha1_block_fn sha1_fns[] = {sha1_blocks_portable};
const impl_desc sha256_descs[] = {{"portable", 0}};
const sha256_block_fn sha256_fns[] = {sha256_blocks_portable};
#endif
#if defined(__x86_64__)
const impl_desc sha512_descs[] = {
    {"bmi2", CPU_BMI2 | CPU_AVX2}, {"avx2", CPU_AVX2}, {"portable", 0}};
const sha512_block_fn sha512_fns[] = {sha512_blocks_bmi2, sha512_blocks_avx2,
                                      sha512_blocks_portable};
#elif TAVREL_X86
const impl_desc sha512_descs[] = {{"avx2", CPU_AVX2}, {"ssse3", CPU_SSSE3}, {"portable", 0}};
const sha512_block_fn sha512_fns[] = {sha512_blocks_avx2, sha512_blocks_ssse3,
                                      sha512_blocks_portable};
#else
const impl_desc sha512_descs[] = {{"portable", 0}};
const sha512_block_fn sha512_fns[] = {sha512_blocks_portable};
#endif

template <typename T, int N>
constexpr int length_of(const T (&)[N]) {
  return N;
}
static_assert(length_of(sha1_descs) == length_of(sha1_fns), "one function per entry");
static_assert(length_of(sha256_descs) == length_of(sha256_fns), "one function per entry");
static_assert(length_of(sha512_descs) == length_of(sha512_fns), "one function per entry");

struct family_list {
  const impl_desc* descs;
  int count;
};

template <int N>
constexpr family_list list_of(const impl_desc (&descs)[N]) {
  return {descs, N};
}

// Indexed by digest_family.
const family_list families[] = {list_of(md5_descs), list_of(sha1_descs), list_of(sha256_descs),
                                list_of(sha512_descs)};
constexpr int FAMILY_COUNT = sizeof families / sizeof families[0];

static_assert(FAMILY_COUNT * 4 < 31, "one word holds every family's choice");
static_assert(length_of(sha1_descs) <= 16 && length_of(sha256_descs) <= 16 &&
                  length_of(sha512_descs) <= 16,
              "four bits per family");

// The whole choice in one word, published at once, so that another thread
// sees either no choice or a complete one. Per family four bits count back
// from the end of its list, so a zero field is the portable function: even a
// stale word can only ever pick code that runs on every CPU.
constexpr uint32_t PROBED = 1u << 31;
std::atomic<uint32_t> choice;
std::atomic<unsigned> cpu_features;

int field_index(uint32_t word, int family) {
  return families[family].count - 1 - static_cast<int>((word >> (4 * family)) & 15);
}

uint32_t with_index(uint32_t word, int family, int index) {
  uint32_t back = static_cast<uint32_t>(families[family].count - 1 - index);
  return (word & ~(15u << (4 * family))) | (back << (4 * family));
}

bool runs_here(const impl_desc& desc) {
  return (desc.needs & ~cpu_features.load(std::memory_order_relaxed)) == 0;
}

uint32_t automatic_choice() {
  uint32_t word = PROBED;
  for (int f = 0; f < FAMILY_COUNT; ++f) {
    int i = 0;
    while (!runs_here(families[f].descs[i])) ++i;
    word = with_index(word, f, i);
  }
  return word;
}

uint32_t current_choice() {
  uint32_t word = choice.load(std::memory_order_acquire);
  if (word & PROBED) return word;
  cpu_features.store(probe_cpu(), std::memory_order_relaxed);
  word = automatic_choice();
  choice.store(word, std::memory_order_release);
  return word;
}

int chosen(digest_family family) { return field_index(current_choice(), family); }

}  // namespace

sha1_block_fn sha1_block_function() { return sha1_fns[chosen(FAMILY_SHA1)]; }

sha256_block_fn sha256_block_function() { return sha256_fns[chosen(FAMILY_SHA256)]; }

sha512_block_fn sha512_block_function() { return sha512_fns[chosen(FAMILY_SHA512)]; }

unsigned cpu_features_found() {
  current_choice();
  return cpu_features.load(std::memory_order_relaxed);
}

int block_impl_count(digest_family family) { return families[family].count; }

block_impl block_impl_info(digest_family family, int index) {
  current_choice();
  const impl_desc& desc = families[family].descs[index];
  return {desc.name, runs_here(desc), desc.needs};
}

bool block_impl_force(digest_family family, int index) {
  uint32_t word = current_choice();
  if (index < 0 || index >= families[family].count) return false;
  if (!runs_here(families[family].descs[index])) return false;
  choice.store(with_index(word, family, index), std::memory_order_release);
  return true;
}

void block_impl_automatic() {
  current_choice();
  choice.store(automatic_choice(), std::memory_order_release);
}

const char* block_impl_current(digest_family family) {
  return families[family].descs[chosen(family)].name;
}
