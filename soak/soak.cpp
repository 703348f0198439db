// Soak run: millions of calls with mixed identifiers and sizes through our
// host, to show that nothing accumulates. Natively the module is linked in and
// its heap hook counts its blocks; on Windows tavrel.dll is loaded as the
// runtime loads it, and since the DLL and this program share msvcrt.dll's heap,
// that heap's blocks are counted instead.
//
//   tavrel_soak [--calls N] [--dll PATH]
//
// Prints the heap balance and the peak memory after a warm-up and at the end,
// and the calls per second in the first and the last tenth. Fails when the
// heap does not come back, memory grows, or a repeated call answers otherwise.
//
//   tavrel_soak --largest [--dll PATH]        (32-bit Windows only)
//
// Finds the largest count whose storage, input copy and working copy all fit
// in the process at once, for each framing; prints the digest of the vector
// file's pattern at that size for checking elsewhere (soak/largest.py), and
// shows that one byte more is refused with error 26 and that the calls after
// it are served, that size again included.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "heap.h"
#include "minihost.h"

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include "plugin.h"
#endif

namespace {

using namespace minihost;

#if defined(_WIN32)
constexpr long DEFAULT_CALLS = 1000000;
#else
constexpr long DEFAULT_CALLS = 10000000;
#endif

constexpr size_t LARGEST = 65536;
constexpr size_t OFFSETS = 64;  // the storage address moves within this many bytes
constexpr size_t MEMORY_SLACK = 4 << 20;

const int32_t SERVED[] = {DIGEST_MD5,    DIGEST_SHA1,   DIGEST_SHA256,
                          DIGEST_SHA224, DIGEST_SHA512, DIGEST_SHA384};
const int32_t UNSERVED[] = {1, 7, 9, 11, 16, 1000, -1};
constexpr size_t HEX_LENGTH[] = {32, 40, 64, 56, 128, 96};

// xorshift64*: the same mix on every run.
struct random_bits {
  uint64_t state;
  uint32_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 0x2545f4914f6cdd1dULL) >> 32);
  }
};

struct call_mix {
  int32_t id;
  int served;  // index into SERVED, or -1
  size_t offset;
  int32_t n;
};

// Mostly short messages, some of a few pages, a few of 64 KiB; one call in
// sixteen has no function and one in sixty-four a count that is refused.
call_mix next_call(random_bits& r) {
  const uint32_t x = r.next();
  call_mix c;
  c.served = (x & 15) == 0 ? -1 : static_cast<int>((x >> 4) % 6);
  c.id = c.served < 0 ? UNSERVED[(x >> 4) % 7] : SERVED[c.served];
  c.offset = (x >> 8) % OFFSETS;
  const uint32_t kind = (x >> 14) & 31, y = r.next();
  if (kind == 0) {
    c.n = static_cast<int32_t>(y % (LARGEST + 1));
  } else if (kind < 7) {
    c.n = static_cast<int32_t>(128 + y % 3968);
  } else {
    c.n = static_cast<int32_t>(y % 128);
  }
  if (((x >> 19) & 63) == 0) c.n = -1 - static_cast<int32_t>(y % 1000);
  return c;
}

struct heap_count {
  long blocks;
  const char* what;
};

heap_count module_heap() {
#if defined(_WIN32)
  // Every block of msvcrt's heap, ours and the DLL's alike, but for those the
  // module's heap keeps for reuse: they are nobody's until a call takes one.
  _HEAPINFO info;
  info._pentry = nullptr;
  long blocks = 0;
  while (_heapwalk(&info) == _HEAPOK) {
    heap_block_header header{};
    if (info._size >= sizeof header) std::memcpy(&header, info._pentry, sizeof header);
    if (info._useflag == _USEDENTRY && header.tag != HEAP_TAG_KEPT) ++blocks;
  }
  return {blocks, "msvcrt heap blocks in use, the DLL's and the host's"};
#else
  return {heap_outstanding(), "module heap blocks outstanding"};
#endif
}

struct peak_memory {
  double mib;
  const char* what;
};

peak_memory peak() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters;
  counters.cb = sizeof counters;
  double bytes = 0;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    bytes = static_cast<double>(counters.PeakWorkingSetSize);
  }
  return {bytes / (1 << 20), "peak working set"};
#else
  double kib = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atof(line + 6);
    }
    std::fclose(status);
  }
  return {kib / 1024, "VmHWM"};
#endif
}

bool plausible(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char ch : text) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

int soak(host* h, long calls) {
  set_logging(false);
  std::vector<unsigned char> storage(LARGEST + OFFSETS);
  random_bits fill{0x736f616b};
  for (unsigned char& b : storage) b = static_cast<unsigned char>(fill.next());

  // A repeated short call must answer as it did the first time. The answers
  // are kept in room made now, so that keeping them does not count as heap
  // growth on Windows.
  std::vector<std::array<char, 129>> first_answer(6 * 128, std::array<char, 129>{});
  long failures = 0;
  auto run = [&](const call_mix& c) {
    call_result r = call_digest(h, c.id, storage.data() + c.offset, c.n);
    const bool answers = c.served >= 0 && c.n >= 0;
    if (answers != (r.returned != nullptr) ||
        (answers && !plausible(r.text, HEX_LENGTH[c.served]))) {
      if (++failures <= 5) std::fprintf(stderr, "soak: wrong answer, id %d n %d\n", c.id, c.n);
      return;
    }
    if (answers && c.offset == 0 && c.n < 128) {
      char* first = first_answer[static_cast<size_t>(c.served) * 128 + size_t(c.n)].data();
      if (first[0] == '\0') std::memcpy(first, r.text.c_str(), r.text.size() + 1);
      if (r.text != first && ++failures <= 5) {
        std::fprintf(stderr, "soak: id %d n %d answered %s, earlier %s\n", c.id, c.n,
                     r.text.c_str(), first);
      }
    }
  };

  // Warm-up: every function at the largest size, so the result buffer and the
  // largest copies have been made before the first measurement.
  for (int s = 0; s < 6; ++s) run({SERVED[s], s, 0, static_cast<int32_t>(LARGEST)});
  const heap_count heap_start = module_heap();
  const peak_memory memory_start = peak();

  random_bits r{0x9e3779b97f4a7c15ULL};
  const long tenth = calls / 10;
  double first_rate = 0, last_rate = 0;
  auto started = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) {
    if (i == tenth || i == calls - tenth) {
      auto now = std::chrono::steady_clock::now();
      double seconds = std::chrono::duration<double>(now - started).count();
      if (i == tenth) first_rate = static_cast<double>(tenth) / seconds;
      started = now;
    }
    run(next_call(r));
  }
  last_rate = static_cast<double>(tenth) /
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const heap_count heap_end = module_heap();
  const peak_memory memory_end = peak();
  const size_t buffers = host_alloc_blocks(h);
  std::printf("heap balance    start %ld  end %ld  (%s)\n", heap_start.blocks, heap_end.blocks,
              heap_start.what);
  std::printf("peak memory     start %.1f MiB  end %.1f MiB  (%s)\n", memory_start.mib,
              memory_end.mib, memory_start.what);
  std::printf("calls/s         first tenth %.0f  last tenth %.0f\n", first_rate, last_rate);
  std::printf("host buffers    %zu  (one registration)\n", buffers);
  std::printf("wrong answers   %ld\n", failures);

  bool ok = failures == 0 && buffers == 1 && heap_end.blocks == heap_start.blocks &&
            (memory_end.mib - memory_start.mib) * (1 << 20) <= MEMORY_SLACK;
  std::printf("soak: %s\n", ok ? "nothing accumulated" : "FAILED");
  return ok ? 0 : 1;
}

#if defined(_WIN32)

struct attempt {
  bool storage = false;        // the host could make the variable
  bool served = false;         // the module answered
  bool out_of_memory = false;  // it raised 26
  std::string text;
};

// One call over n bytes of fresh storage, from the system as a host's
// variable would be; the pattern only where the digest is to be checked.
attempt try_count(host* h, int32_t id, uint32_t n, bool pattern) {
  attempt a;
  auto* storage = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (storage == nullptr) return a;
  a.storage = true;
  if (pattern) {
    for (uint32_t i = 0; i < n; ++i) storage[i] = static_cast<unsigned char>(i % 251);
  }
  clear_log();
  call_result r = call_digest(h, id, storage, static_cast<int32_t>(n));
  VirtualFree(storage, 0, MEM_RELEASE);
  a.served = r.returned != nullptr;
  a.text = r.text;
  for (const service_call& c : log()) {
    if (c.called == RAISE_ERROR && c.argument == 26) a.out_of_memory = true;
  }
  return a;
}

// Bisection between a count that fits and one that does not. Fitting is
// close to monotone: whatever fits leaves the address space as it found it.
bool largest_for(host* h, int32_t id, const char* name, int extra) {
  uint32_t fits = 1 << 20, fails = INT32_MAX;
  if (!try_count(h, id, fits, false).served) {
    std::printf("%s: not even %u bytes fit\n", name, fits);
    return false;
  }
  if (try_count(h, id, fails, false).served) {
    fits = fails;
  } else {
    while (fails - fits > 1) {
      uint32_t mid = fits + (fails - fits) / 2;
      if (try_count(h, id, mid, false).served) {
        fits = mid;
      } else {
        fails = mid;
      }
    }
  }
  attempt best = try_count(h, id, fits, true);
  attempt over = fits == INT32_MAX ? attempt{} : try_count(h, id, fits + 1, false);
  // The refused call gave everything back if n fits again.
  const bool again = try_count(h, id, fits, false).served;
  call_result next = call_digest(h, DIGEST_MD5, "abc", 3);
  const bool next_ok = next.text == "900150983cd24fb0d6963f7d28e17f72";

  std::printf("%s largest n  %u  (%.1f MiB; working copy n + %d)\n", name, fits, fits / 1048576.0,
              extra);
  std::printf("%s digest     %s  (byte i is i mod 251)\n", name,
              best.served ? best.text.c_str() : "(not served on the second try)");
  std::printf("%s n + 1      %s%s, returned %s\n", name,
              over.storage ? "" : "storage did not fit; ",
              over.out_of_memory ? "error 26" : "no error 26", over.served ? "text" : "null");
  std::printf("%s then       n %s; md5(\"abc\") %s\n", name,
              again ? "served again" : "NOT served again",
              next_ok ? "answered correctly" : "answered wrongly");
  return best.served && over.storage && over.out_of_memory && !over.served && again && next_ok;
}

int largest(host* h) {
  std::printf("largest: storage, input copy and working copy at once in a %d-bit process\n",
              static_cast<int>(8 * sizeof(void*)));
  bool ok = largest_for(h, DIGEST_SHA256, "sha256", 128);
  ok = largest_for(h, DIGEST_SHA512, "sha512", 144) && ok;
  std::printf("largest: %s\n", ok ? "done" : "FAILED");
  return ok ? 0 : 1;
}

#endif

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--calls N | --largest] [--dll PATH]\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long calls = DEFAULT_CALLS;
  bool find_largest = false;
  const char* dll = "tavrel.dll";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      calls = std::atol(argv[++i]);
    } else if (arg == "--largest") {
      find_largest = true;
    } else if (arg == "--dll" && i + 1 < argc) {
      dll = argv[++i];
    } else {
      return usage(argv[0]);
    }
  }
  if (calls < 10) return usage(argv[0]);

#if defined(_WIN32)
  registration_entry entry = load_dll_entry(dll);
  if (entry == nullptr) {
    std::fprintf(stderr, "soak: cannot load %s or find _hsp3cmdinit@4 in it\n", dll);
    return 1;
  }
  const char* into = dll;
#else
  (void)dll;
  if (find_largest) {
    std::fprintf(stderr, "soak: --largest is for the 32-bit DLL under Windows\n");
    return 2;
  }
  registration_entry entry = &hsp3cmdinit;
  const char* into = "the linked-in module";
#endif

  host* h = create();
  register_module(h, entry);
  int status;
#if defined(_WIN32)
  if (find_largest) {
    status = largest(h);
  } else
#endif
  {
    std::printf("soak: %ld calls through minihost into %s\n", calls, into);
    status = soak(h, calls);
  }
  destroy(h);
  return status;
}
