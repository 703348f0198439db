// Binding checks that need the module linked in: its heap hooks, its own
// addresses, and OpenSSL as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "heap.h"
#include "minihost.h"
#include "oracle.h"
#include "plugin.h"

namespace {

using namespace minihost;

class NativeBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    h = create();
    ASSERT_NE(h, nullptr);
    register_module(h, &hsp3cmdinit);
    clear_log();
  }
  void TearDown() override {
    heap_fail_after(0);
    destroy(h);
    clear_log();
  }
  host* h = nullptr;
};

TEST_F(NativeBinding, RegistrationInstallsDigestRef) {
  EXPECT_EQ(host_read(type_info(h), TYPEINFO_REF_CALLBACK), &digest_ref);
  EXPECT_EQ(plugin_state.result_text, nullptr);
}

TEST_F(NativeBinding, EveryIdentifierMatchesTheOracle) {
  // Lengths at the block and padding edges of both framings, and across pages.
  const size_t lengths[] = {1,   54,  55,  56,  57,  63,   64,   65,   111,  112,  113,  127,
                            128, 129, 239, 240, 241, 1000, 4095, 4096, 4097, 8191, 8193, 65539};
  std::vector<unsigned char> storage(65539 + 64);
  for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<unsigned char>(i * 131 + 7);
  for (const keyword& k : keywords) {
    for (size_t n : lengths) {
      SCOPED_TRACE("identifier " + std::to_string(k.id) + ", n = " + std::to_string(n));
      std::string want = oracle_hex(k.name, storage.data(), n);
      // The bytes after the first n must not count.
      storage[n] ^= 0xff;
      EXPECT_EQ(call_digest(h, k.id, storage.data(), static_cast<int32_t>(n)).text, want);
      storage[n] ^= 0xff;
      EXPECT_EQ(call_digest(h, k.id, storage.data(), static_cast<int32_t>(n)).text, want);
    }
  }
}

TEST_F(NativeBinding, FailingModuleHeapAtEachAllocationIsOutOfMemory) {
  const unsigned char bytes[300] = {1, 2, 3};
  for (const keyword& f : keywords) {
    int failures = 0;
    for (long k = 1;; ++k) {
      SCOPED_TRACE("identifier " + std::to_string(f.id) + ", allocation " + std::to_string(k));
      ASSERT_LT(k, 10);
      heap_fail_after(k);
      clear_log();
      call_result r = call_digest(h, f.id, bytes, sizeof bytes, 7);
      heap_fail_after(0);
      EXPECT_EQ(heap_outstanding(), 0);
      if (r.returned != nullptr) {
        EXPECT_EQ(r.text, oracle_hex(f.name, bytes, sizeof bytes));
        break;
      }
      ++failures;
      EXPECT_EQ(r.result_type, 7);
      ASSERT_GE(log().size(), size_t{2});
      EXPECT_EQ(describe(log()[log().size() - 2]), "0:raise_error(26)");
    }
    // At least the input copy and the engine's working copy.
    EXPECT_GE(failures, 2);
  }
}

host_raise_error_fn host_raise_error;
long outstanding_at_raise;
int raises;

int32_t TAVREL_CDECL raise_error_counting_heap(int32_t code) {
  outstanding_at_raise = std::max(outstanding_at_raise, heap_outstanding());
  ++raises;
  return host_raise_error(code);
}

// Every raise point, in both modes: the module holds none of its heap when it
// raises, so an error service that never returns loses nothing.
TEST_F(NativeBinding, NothingOfTheModuleHeapIsHeldAtAnyRaise) {
  host_raise_error = host_read(services(h), SERVICES_RAISE_ERROR);
  host_write(services(h), SERVICES_RAISE_ERROR, &raise_error_counting_heap);
  const unsigned char bytes[200] = {9};
  const struct {
    const char* what;
    std::vector<token> tokens;
    int32_t id;
    long host_alloc_fails, heap_fails;
  } cases[] = {
      {"opening",
       {{TOKEN_END, 0}, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, 200}, CLOSE},
       DIGEST_SHA384,
       0,
       0},
      {"no function", {OPEN, CLOSE}, 20, 0, 0},
      {"bad count", call_script(-1), DIGEST_SHA384, 0, 0},
      {"no host memory", call_script(200), DIGEST_SHA384, 1, 0},
      {"no input copy", call_script(200), DIGEST_SHA384, 0, 1},
      {"no working copy", call_script(200), DIGEST_SHA384, 0, 2},
      {"closing",
       {OPEN, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, 200}, {TOKEN_END, 0}},
       DIGEST_SHA384,
       0,
       0},
  };
  for (raise_mode mode : {RAISE_RETURNS, RAISE_UNWINDS}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (mode == RAISE_UNWINDS ? ", unwinding" : ", returning"));
      register_module(h, &hsp3cmdinit);
      set_raise_mode(h, mode);
      set_storage(h, bytes);
      fail_host_alloc_after(h, c.host_alloc_fails);
      heap_fail_after(c.heap_fails);
      outstanding_at_raise = 0;
      raises = 0;
      script(h, c.tokens);
      int32_t result_type = 0;
      ref_result r = call_ref(h, &result_type, c.id);
      heap_fail_after(0);
      EXPECT_EQ(r.unwound, mode == RAISE_UNWINDS);
      EXPECT_GE(raises, 1);
      EXPECT_EQ(outstanding_at_raise, 0);
      EXPECT_EQ(heap_outstanding(), 0);
    }
  }
}

}  // namespace
