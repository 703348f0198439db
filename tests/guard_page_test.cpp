// The message ends flush against an inaccessible page and lies in read-only
// pages, so reading one byte past n or writing the caller's bytes faults.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine_cases.h"
#include "oracle.h"
#include "vectors.h"

namespace {

// A fault kills the process before gtest can say which case it was in, so
// the handler says it and then hands the fault on to whoever had it before
// (the sanitizer's handler, or the default).
char current_case[128];
struct sigaction previous_segv;

void name_the_case(int) {
  ssize_t ignored = write(STDERR_FILENO, current_case, std::strlen(current_case));
  (void)ignored;
  sigaction(SIGSEGV, &previous_segv, nullptr);
}

// n bytes that end where an inaccessible page begins.
struct guarded_message {
  unsigned char* base = nullptr;
  size_t mapped = 0;
  const unsigned char* bytes = nullptr;

  explicit guarded_message(size_t n) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t data = (n + page - 1) / page * page;
    mapped = data + page;
    void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base = static_cast<unsigned char*>(m);
    unsigned char* start = base + data - n;
    const std::vector<unsigned char> pattern = pattern_message(n);
    if (n != 0) std::memcpy(start, pattern.data(), n);
    if ((data != 0 && mprotect(base, data, PROT_READ) != 0) ||
        mprotect(base + data, page, PROT_NONE) != 0) {
      return;
    }
    bytes = start;
  }
  ~guarded_message() {
    if (base != nullptr) munmap(base, mapped);
  }
};

const size_t LENGTHS[] = {0,   1,   55,  56,  63,  64,  65,   111,  112,  119,
                          120, 127, 128, 129, 239, 240, 4095, 4096, 4097, 8191};

class GuardPage : public EngineTest {};

TEST_P(GuardPage, NothingPastTheMessageIsReadAndNothingInItWritten) {
  struct sigaction handler = {};
  handler.sa_handler = name_the_case;
  ASSERT_EQ(sigaction(SIGSEGV, &handler, &previous_segv), 0);

  for (size_t n : LENGTHS) {
    guarded_message message(n);
    ASSERT_NE(message.bytes, nullptr) << "mmap/mprotect for " << n << " bytes";
    std::snprintf(current_case, sizeof current_case,
                  "\nfault in %s on %zu bytes flush against a guard page\n", label().c_str(), n);

    const std::string got = run_engine(alg(), message.bytes, n);
    const std::string want = oracle_hex(alg().name, message.bytes, n);
    if (got != want)
      ADD_FAILURE() << label() << "(guarded pattern, " << n << " bytes) = " << got << ", want "
                    << want;
  }
  sigaction(SIGSEGV, &previous_segv, nullptr);
}

TAVREL_ENGINE_SUITE(GuardPage);

}  // namespace
