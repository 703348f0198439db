// Which block function each family runs: the CPU is probed on the first
// engine call (the module has no initialisers) and the first implementation
// in each family's list that the CPU can run is taken. The lists are the
// preference ladder, best first; the portable function ends every list.
#include "blocks.h"

#if TAVREL_X86
#include <cpuid.h>
#endif

namespace {

enum cpu_feature : unsigned {
  CPU_SSSE3 = 1u << 0,
  CPU_SSE41 = 1u << 1,
  CPU_SHA = 1u << 2,
  CPU_AVX2 = 1u << 3,  // with the operating system saving the vector state
  CPU_BMI2 = 1u << 4,
};

// The SHA extensions come with SSE4.1 code around them.
constexpr unsigned NEEDS_SHANI = CPU_SHA | CPU_SSSE3 | CPU_SSE41;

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
    if ((c & (1u << 27)) && (c & (1u << 28))) {
      unsigned lo, hi;
      __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      avx_state = (lo & 6) == 6;
    }
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    if (b & (1u << 29)) found |= CPU_SHA;
    if (avx_state && (b & (1u << 5))) found |= CPU_AVX2;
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
const impl_desc sha1_descs[] = {{"shani", NEEDS_SHANI}, {"portable", 0}};
const sha1_block_fn sha1_fns[] = {sha1_blocks_shani, sha1_blocks_portable};
const impl_desc sha256_descs[] = {{"shani", NEEDS_SHANI}, {"portable", 0}};
const sha256_block_fn sha256_fns[] = {sha256_blocks_shani, sha256_blocks_portable};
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
const impl_desc sha512_descs[] = {{"avx2", CPU_AVX2}, {"portable", 0}};
const sha512_block_fn sha512_fns[] = {sha512_blocks_avx2, sha512_blocks_portable};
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

bool probed;
unsigned cpu_features;
int chosen[FAMILY_COUNT];

bool runs_here(const impl_desc& desc) { return (desc.needs & ~cpu_features) == 0; }

void choose_automatically() {
  for (int f = 0; f < FAMILY_COUNT; ++f) {
    int i = 0;
    while (!runs_here(families[f].descs[i])) ++i;
    chosen[f] = i;
  }
}

void probe_once() {
  if (probed) return;
  cpu_features = probe_cpu();
  choose_automatically();
  probed = true;
}

}  // namespace

sha1_block_fn sha1_block_function() {
  probe_once();
  return sha1_fns[chosen[FAMILY_SHA1]];
}

sha256_block_fn sha256_block_function() {
  probe_once();
  return sha256_fns[chosen[FAMILY_SHA256]];
}

sha512_block_fn sha512_block_function() {
  probe_once();
  return sha512_fns[chosen[FAMILY_SHA512]];
}

int block_impl_count(digest_family family) { return families[family].count; }

block_impl block_impl_info(digest_family family, int index) {
  probe_once();
  const impl_desc& desc = families[family].descs[index];
  return {desc.name, runs_here(desc)};
}

bool block_impl_force(digest_family family, int index) {
  probe_once();
  if (index < 0 || index >= families[family].count) return false;
  if (!runs_here(families[family].descs[index])) return false;
  chosen[family] = index;
  return true;
}

void block_impl_automatic() {
  probe_once();
  choose_automatically();
}

const char* block_impl_current(digest_family family) {
  probe_once();
  return families[family].descs[chosen[family]].name;
}
