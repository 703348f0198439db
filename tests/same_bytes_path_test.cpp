// The comparison behind hashequal reads every byte of both texts however
// early they differ: an early exit would answer sooner the longer the texts
// agree, which is what a timing attack measures. Every page of both is
// unreadable until the comparison touches it; the fault handler makes it
// readable and notes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "codec.h"

namespace {

constexpr size_t PAGES_EACH = 6;
unsigned char* region;
size_t page_bytes;
volatile sig_atomic_t touched[2 * PAGES_EACH];
struct sigaction previous_segv;

void note_touch(int, siginfo_t* info, void*) {
  auto* at = static_cast<unsigned char*>(info->si_addr);
  if (at >= region && at < region + 2 * PAGES_EACH * page_bytes) {
    const size_t page = static_cast<size_t>(at - region) / page_bytes;
    if (!touched[page]) {
      touched[page] = 1;
      mprotect(region + page * page_bytes, page_bytes, PROT_READ);
      return;
    }
  }
  sigaction(SIGSEGV, &previous_segv, nullptr);  // not ours: fault again, for real
}

TEST(SameBytesPath, ReadsEveryPageOfBothWhereverTheyDiffer) {
  page_bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t n = PAGES_EACH * page_bytes;
  void* m = mmap(nullptr, 2 * n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  region = static_cast<unsigned char*>(m);
  struct sigaction on_fault {};
  on_fault.sa_sigaction = note_touch;
  on_fault.sa_flags = SA_SIGINFO;
  sigemptyset(&on_fault.sa_mask);
  const struct {
    const char* what;
    size_t differ_at;  // n: nowhere
  } cases[] = {
      {"first byte", 0}, {"second page", page_bytes + 7}, {"last byte", n - 1}, {"equal", n}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(region, 'x', 2 * n);
    if (c.differ_at < n) region[n + c.differ_at] = 'y';
    for (auto& t : touched) t = 0;
    ASSERT_EQ(mprotect(region, 2 * n, PROT_NONE), 0);
    ASSERT_EQ(sigaction(SIGSEGV, &on_fault, &previous_segv), 0);
    const bool same = same_bytes(region, region + n, n);
    sigaction(SIGSEGV, &previous_segv, nullptr);
    mprotect(region, 2 * n, PROT_READ | PROT_WRITE);
    EXPECT_EQ(same, c.differ_at == n);
    for (size_t p = 0; p < 2 * PAGES_EACH; ++p) {
      EXPECT_TRUE(touched[p]) << (p < PAGES_EACH ? "first" : "second") << " text's page "
                              << p % PAGES_EACH << " was never read";
    }
  }
  munmap(m, 2 * n);
}

}  // namespace
