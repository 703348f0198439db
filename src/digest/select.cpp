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
  digest_family family;
  const char* name;
  unsigned needs;
  sha1_block_fn sha1;
  sha256_block_fn sha256;
  sha512_block_fn sha512;
};

#define TAVREL_ENTRY_MD5(name, needs, function) \
  { FAMILY_MD5, name, needs, nullptr, nullptr, nullptr }
#define TAVREL_ENTRY_SHA1(name, needs, function) \
  { FAMILY_SHA1, name, needs, function, nullptr, nullptr }
#define TAVREL_ENTRY_SHA256(name, needs, function) \
  { FAMILY_SHA256, name, needs, nullptr, function, nullptr }
#define TAVREL_ENTRY_SHA512(name, needs, function) \
  { FAMILY_SHA512, name, needs, nullptr, nullptr, function }
#define TAVREL_IMPL(family, name, needs, function, file) \
  TAVREL_ENTRY_##family(name, needs, function),
constexpr impl_desc IMPLEMENTATIONS[] = {
#include "implementations.def"
};
#undef TAVREL_IMPL

constexpr int IMPLEMENTATION_COUNT = sizeof IMPLEMENTATIONS / sizeof IMPLEMENTATIONS[0];
constexpr int FAMILY_COUNT = FAMILY_SHA512 + 1;

// A family's implementations, which stand together in the list.
struct family_list {
  int first;
  int count;
};

constexpr family_list list_of(digest_family family) {
  family_list list{-1, 0};
  for (int i = 0; i < IMPLEMENTATION_COUNT; ++i) {
    if (IMPLEMENTATIONS[i].family != family) continue;
    if (list.first < 0) list.first = i;
    ++list.count;
  }
  return list;
}

constexpr bool families_stand_together() {
  for (int f = 0; f < FAMILY_COUNT; ++f) {
    const family_list list = list_of(static_cast<digest_family>(f));
    if (list.count == 0) return false;
    for (int i = list.first; i < list.first + list.count; ++i) {
      if (IMPLEMENTATIONS[i].family != f) return false;
    }
    if (IMPLEMENTATIONS[list.first + list.count - 1].needs != 0) return false;
  }
  return true;
}
static_assert(families_stand_together(),
              "each family's implementations stand together, ending with one for every CPU");

// Indexed by digest_family.
constexpr family_list families[] = {list_of(FAMILY_MD5), list_of(FAMILY_SHA1),
                                    list_of(FAMILY_SHA256), list_of(FAMILY_SHA512)};

const impl_desc& desc_of(int family, int index) {
  return IMPLEMENTATIONS[families[family].first + index];
}

static_assert(FAMILY_COUNT * 4 < 31, "one word holds every family's choice");
static_assert(IMPLEMENTATION_COUNT <= 16, "four bits per family");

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
    while (!runs_here(desc_of(f, i))) ++i;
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

sha1_block_fn sha1_block_function() { return desc_of(FAMILY_SHA1, chosen(FAMILY_SHA1)).sha1; }

sha256_block_fn sha256_block_function() {
  return desc_of(FAMILY_SHA256, chosen(FAMILY_SHA256)).sha256;
}

sha512_block_fn sha512_block_function() {
  return desc_of(FAMILY_SHA512, chosen(FAMILY_SHA512)).sha512;
}

unsigned cpu_features_found() {
  current_choice();
  return cpu_features.load(std::memory_order_relaxed);
}

int block_impl_count(digest_family family) { return families[family].count; }

block_impl block_impl_info(digest_family family, int index) {
  current_choice();
  const impl_desc& desc = desc_of(family, index);
  return {desc.name, runs_here(desc), desc.needs};
}

bool block_impl_force(digest_family family, int index) {
  uint32_t word = current_choice();
  if (index < 0 || index >= families[family].count) return false;
  if (!runs_here(desc_of(family, index))) return false;
  choice.store(with_index(word, family, index), std::memory_order_release);
  return true;
}

void block_impl_automatic() {
  current_choice();
  choice.store(automatic_choice(), std::memory_order_release);
}

const char* block_impl_current(digest_family family) {
  return desc_of(family, chosen(family)).name;
}
