// Binding checks that only the real tavrel.dll can answer. The module and this
// program share msvcrt.dll and so its heap: walking that heap shows what the
// module holds when it raises an error, since its heap hooks are out of reach
// behind the one export. And a 32-bit process has an address space small
// enough to run the module out of memory for real.
#include <gtest/gtest.h>
#include <malloc.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "heap.h"
#include "minihost.h"
#include "registration_entry.h"

namespace {

using namespace minihost;

bool heap_keeps(const _HEAPINFO& entry) {
  heap_block_header header;
  if (entry._size < sizeof header) return false;
  std::memcpy(&header, entry._pentry, sizeof header);
  return header.tag == HEAP_TAG_KEPT;
}

// Blocks in use on the C runtime's heap of at least `size` bytes, or LONG_MAX
// when the walk fails. The module's input and working copies of an n-byte message
// are such blocks; neither the host nor the test holds one across a call.
// Blocks the module's heap keeps for reuse are nobody's: they are left out.
long crt_blocks_of_at_least(size_t size) {
  _HEAPINFO entry{};
  long blocks = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY && entry._size >= size && !heap_keeps(entry)) ++blocks;
  }
  return status == _HEAPEND ? blocks : LONG_MAX;
}

// Whether `size` bytes of address space can still be had in one piece. Blocks
// of many megabytes the heap takes straight from the system, out of the
// heap's walk, so their coming and going shows here instead.
bool room_for(size_t size) {
  void* r = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  if (r != nullptr) VirtualFree(r, 0, MEM_RELEASE);
  return r != nullptr;
}

// The error service under test: takes its measure, then does what the host's
// own does (returns or unwinds). It allocates nothing.
host_raise_error_fn host_raise_error;
enum measure { CRT_BLOCKS, NO_ROOM } measured;
size_t measured_size;
long worst_at_raise;  // the measure furthest from the call's start
int32_t first_code, last_code;
int raises;

long take_measure() {
  return measured == CRT_BLOCKS ? crt_blocks_of_at_least(measured_size)
                                : static_cast<long>(!room_for(measured_size));
}

int32_t TAVREL_CDECL raise_error_measuring(int32_t code) {
  worst_at_raise = std::max(worst_at_raise, take_measure());
  if (raises == 0) first_code = code;
  last_code = code;
  ++raises;
  return host_raise_error(code);
}

std::vector<raise_mode> every_mode() {
  std::vector<raise_mode> modes = unwinding_modes();
  modes.push_back(RAISE_RETURNS);
  return modes;
}

class DllBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    h = create();
    ASSERT_NE(h, nullptr);
    register_module(h, tavrel_registration_entry());
    host_raise_error = host_read(services(h), SERVICES_RAISE_ERROR);
    host_write(services(h), SERVICES_RAISE_ERROR, &raise_error_measuring);
    set_logging(false);
  }
  void TearDown() override {
    set_logging(true);
    destroy(h);
  }

  // One call, with the measure taken before it and at every raise.
  ref_result call_measured(int32_t id, measure m, size_t size, long* before) {
    measured = m;
    measured_size = size;
    raises = 0;
    first_code = last_code = 0;
    *before = take_measure();
    worst_at_raise = *before;
    int32_t result_type = 0;
    return call_ref(h, &result_type, id);
  }

  host* h = nullptr;
};

// Every raise point the DLL can be driven to with an ordinary heap, in both
// modes of the error service: at each, the module holds no block of its own.
TEST_F(DllBinding, NothingOfTheModuleHeapIsHeldAtAnyRaise) {
  constexpr int32_t n = 3000;
  std::vector<unsigned char> bytes(n, 0x5a);
  // The walk must see blocks of this size, or the check below says nothing.
  long without = crt_blocks_of_at_least(n);
  void* volatile probe = std::malloc(n);
  ASSERT_EQ(crt_blocks_of_at_least(n), without + 1);
  std::free(probe);

  // A fault the module catches itself while the host's handler is on the chain.
  void* no_access = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  ASSERT_NE(no_access, nullptr);
  // The file form's read buffer is such a block too.
  char temp[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string file =
      std::string(temp) + "tavrel-raise-" + std::to_string(GetCurrentProcessId());
  const std::string missing = file + "-missing";
  FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);

  const token wrong = {TOKEN_INTEGER, 7};
  const token path = {TOKEN_STRING, 0};
  const std::vector<token> hmac = hmac_call_script(3, n);
  const struct {
    const char* what;
    std::vector<token> tokens;
    const void* storage;
    int32_t id;
    bool host_alloc_fails;
    int32_t code;
    bool file_exists = false;
  } cases[] = {
      {"opening",
       {wrong, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, n}, CLOSE},
       bytes.data(),
       DIGEST_SHA512,
       false,
       32},
      {"no function", {OPEN, CLOSE}, bytes.data(), 17, false, 21},
      {"negative count", call_script(-n), bytes.data(), DIGEST_SHA512, false, 3},
      {"null storage", call_script(n), nullptr, DIGEST_SHA512, false, 3},
      {"storage without access", call_script(100), no_access, DIGEST_SHA512, false, 3},
      {"no host memory", call_script(n), bytes.data(), DIGEST_SHA512, true, 26},
      {"closing",
       {OPEN, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, n}, wrong},
       bytes.data(),
       DIGEST_SHA512,
       false,
       32},
      {"file opening", {wrong, path, CLOSE}, nullptr, FORM_FILE | DIGEST_SHA512, false, 32, true},
      {"file not found", file_call_script(), nullptr, FORM_FILE | DIGEST_SHA512, false, 12},
      {"file, no host memory", file_call_script(), nullptr, FORM_FILE | DIGEST_SHA512, true, 26,
       true},
      {"file closing", {OPEN, path, wrong}, nullptr, FORM_FILE | DIGEST_SHA512, false, 32, true},
      {"hmac key count", hmac_call_script(-1, n), bytes.data(), FORM_HMAC | DIGEST_SHA512, false,
       3},
      {"hmac message count", hmac_call_script(3, -n), bytes.data(), FORM_HMAC | DIGEST_SHA512,
       false, 3},
      {"hmac, no host memory", hmac, bytes.data(), FORM_HMAC | DIGEST_SHA512, true, 26},
  };
  for (raise_mode mode : every_mode()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode_name(mode));
      register_module(h, tavrel_registration_entry());  // so that host_alloc is asked
      set_raise_mode(h, mode);
      set_storage(h, c.storage);
      set_storage(h, c.storage, 1);
      set_strings(h, {c.file_exists ? file : missing});
      fail_host_alloc_after(h, c.host_alloc_fails ? 1 : 0);
      script(h, c.tokens);
      long before;
      ref_result r = call_measured(c.id, CRT_BLOCKS, n, &before);
      ASSERT_NE(before, LONG_MAX);
      EXPECT_EQ(r.unwound, mode != RAISE_RETURNS);
      EXPECT_GE(raises, 1);
      EXPECT_EQ(first_code, c.code);
      EXPECT_EQ(worst_at_raise, before);
      EXPECT_EQ(crt_blocks_of_at_least(n), before);
      // And the next call is served.
      set_raise_mode(h, RAISE_RETURNS);
      EXPECT_EQ(call_digest(h, DIGEST_MD5, bytes.data(), 0).text,
                "d41d8cd98f00b204e9800998ecf8427e");
    }
  }
  VirtualFree(no_access, 0, MEM_RELEASE);
  std::remove(file.c_str());
}

// Takes all the address space the system will give but one hole of `hole`
// bytes, so that what is allocated next must fit in the hole. The ranges go
// into `taken` within its capacity, so that this allocates nothing itself.
// (The system's own account of free ranges is no guide: under Wine more can
// be had than it reports.)
void reserve_all_but(size_t hole, std::vector<void*>& taken) {
  void* kept = VirtualAlloc(nullptr, hole, MEM_RESERVE, PAGE_NOACCESS);
  if (kept == nullptr) return;
  for (size_t size = size_t{1} << 30; size >= 4096; size /= 2) {
    while (taken.size() < taken.capacity()) {
      void* r = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
      if (r == nullptr) break;
      taken.push_back(r);
    }
  }
  VirtualFree(kept, 0, MEM_RELEASE);
}

void release_all(const std::vector<void*>& taken) {
  for (void* r : taken) VirtualFree(r, 0, MEM_RELEASE);
}

// The process really out of room: with a hole too small for the input copy,
// and with one that takes the input copy but leaves none for the engine's
// working copy. Error 26 either way, and the input copy is given back before
// the error is raised.
TEST_F(DllBinding, ExhaustedAddressSpaceIsOutOfMemory) {
  constexpr size_t n = size_t{64} << 20;
  auto* storage = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(storage, nullptr);
  // The buffer of this registration first, so that the calls below ask the
  // host for nothing.
  ASSERT_NE(call_digest(h, DIGEST_MD5, "abc", 3).returned, nullptr);

  const struct {
    const char* what;
    size_t hole;
  } cases[] = {
      {"no room for the input copy", n / 2},
      {"room for the input copy only", n + (size_t{1} << 20)},
  };
  for (raise_mode mode : every_mode()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode_name(mode));
      set_raise_mode(h, mode);
      set_storage(h, storage);
      script(h, call_script(static_cast<int32_t>(n)));
      std::vector<void*> taken;
      taken.reserve(4096);
      // Nothing may allocate from here to release_all.
      reserve_all_but(c.hole, taken);
      long before;
      ref_result r = call_measured(DIGEST_MD5, NO_ROOM, c.hole, &before);
      release_all(taken);
      ASSERT_FALSE(taken.empty());
      ASSERT_EQ(before, 0);
      EXPECT_EQ(r.returned, nullptr);
      EXPECT_EQ(r.unwound, mode != RAISE_RETURNS);
      EXPECT_EQ(last_code, 26);
      EXPECT_EQ(worst_at_raise, before);
    }
  }
  // With room again the same call is served.
  set_raise_mode(h, RAISE_RETURNS);
  call_result r = call_digest(h, DIGEST_MD5, storage, static_cast<int32_t>(n));
  EXPECT_EQ(r.text.size(), size_t{32});
  VirtualFree(storage, 0, MEM_RELEASE);
}

}  // namespace
