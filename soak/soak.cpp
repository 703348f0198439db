// Soak run: millions of calls with mixed identifiers and sizes through our
// host, to show that nothing accumulates. Natively the module is linked in and
// the C library's bytes in use are counted; on Windows tavrel.dll is loaded as
// the runtime loads it, and since the DLL and this program share msvcrt.dll's
// heap, that heap's blocks are counted.
//
//   tavrel_soak [--calls N]
//
// Prints the heap balance and the peak memory after a warm-up and at the end,
// and the calls per second in the first and the last tenth. Fails when the
// heap does not come back, memory grows, or a repeated call answers otherwise.
//
//   tavrel_soak --largest        (Windows only)
//
// Finds the largest storage the system gives the process in one piece and
// hashes all of it with each framing, printing the digest of the vector
// file's pattern at that size for checking elsewhere (soak/largest.py): the
// module itself needs no memory for a message of any size.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "minihost.h"
#include "module.h"

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <malloc.h>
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

const int32_t UNSERVED[] = {1, 7, 9, 11, 16, 1000, -1};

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
  c.served = (x & 15) == 0 ? -1 : static_cast<int>((x >> 4) % DIGEST_ALGORITHM_COUNT);
  c.id = c.served < 0 ? UNSERVED[(x >> 4) % 7] : DIGEST_ALGORITHMS[c.served].code;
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
  // Every block of msvcrt's heap, ours and the DLL's alike.
  _HEAPINFO info;
  info._pentry = nullptr;
  long blocks = 0;
  while (_heapwalk(&info) == _HEAPOK) {
    if (info._useflag == _USEDENTRY) ++blocks;
  }
  return {blocks, "msvcrt heap blocks in use, the DLL's and the host's"};
#else
  return {static_cast<long>(mallinfo2().uordblks), "C library heap bytes in use"};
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
  std::vector<std::array<char, 129>> first_answer(DIGEST_ALGORITHM_COUNT * 128,
                                                  std::array<char, 129>{});
  long failures = 0;
  auto run = [&](const call_mix& c) {
    call_result r = call_digest(h, c.id, storage.data() + c.offset, c.n);
    const bool answers = c.served >= 0 && c.n >= 0;
    if (answers != (r.returned != nullptr) ||
        (answers && !plausible(r.text, text_length(DIGEST_ALGORITHMS[c.served])))) {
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
  for (int s = 0; s < static_cast<int>(DIGEST_ALGORITHM_COUNT); ++s) {
    run({DIGEST_ALGORITHMS[s].code, s, 0, static_cast<int32_t>(LARGEST)});
  }
  // The measures themselves once first, so that what the C library keeps
  // for them (a stream's buffers) is there at both ends.
  peak();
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

// The largest block the system gives in one piece, by bisection: whatever
// fits is released at once, so fitting is close to monotone.
uint32_t largest_storage() {
  uint32_t fits = 0, fails = UINT32_MAX;
  while (fails - fits > 4096) {
    const uint32_t mid = fits + (fails - fits) / 2;
    void* block = VirtualAlloc(nullptr, mid, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block != nullptr) {
      VirtualFree(block, 0, MEM_RELEASE);
      fits = mid;
    } else {
      fails = mid;
    }
  }
  return fits & ~uint32_t{4095};
}

int largest(host* h) {
  const uint32_t n = largest_storage();
  auto* storage = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (n < INT32_MAX / 2 || storage == nullptr) {
    std::printf("largest: only %u bytes in one piece\n", n);
    return 1;
  }
  for (uint32_t i = 0; i < n; ++i) storage[i] = static_cast<unsigned char>(i % 251);
  std::printf("largest: the largest storage of a %d-bit process, hashed whole\n",
              static_cast<int>(8 * sizeof(void*)));
  bool ok = true;
  // A count is a script's int: the largest range it can name is INT32_MAX.
  const int32_t count = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  for (int32_t id : {DIGEST_SHA256, DIGEST_SHA512}) {
    const char* name = find_algorithm(id)->name;
    call_result r = call_digest(h, id, storage, count);
    std::printf("%s largest n  %d  (%.1f MiB)\n", name, count, count / 1048576.0);
    std::printf("%s digest     %s  (byte i is i mod 251)\n", name,
                r.returned != nullptr ? r.text.c_str() : "(not served)");
    ok = ok && r.returned != nullptr;
  }
  VirtualFree(storage, 0, MEM_RELEASE);
  call_result next = call_digest(h, DIGEST_MD5, "abc", 3);
  const bool next_ok = next.text == "900150983cd24fb0d6963f7d28e17f72";
  std::printf("then md5(\"abc\") %s\n", next_ok ? "answered correctly" : "answered wrongly");
  ok = ok && next_ok;
  std::printf("largest: %s\n", ok ? "done" : "FAILED");
  return ok ? 0 : 1;
}

#endif

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--calls N | --largest]\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long calls = DEFAULT_CALLS;
  bool find_largest = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      calls = std::atol(argv[++i]);
    } else if (arg == "--largest") {
      find_largest = true;
    } else {
      return usage(argv[0]);
    }
  }
  if (calls < 10) return usage(argv[0]);

#if !defined(_WIN32)
  if (find_largest) {
    std::fprintf(stderr, "soak: --largest is for the DLL under Windows\n");
    return 2;
  }
#endif
  registration_entry entry = module_entry();
  if (entry == nullptr) return 1;
  const char* into = module_dll_name() != nullptr ? module_dll_name() : "the linked-in module";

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
