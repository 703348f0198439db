// Binding checks that only the real DLL can answer. The module and this
// program share msvcrt.dll and so its heap: walking that heap shows what the
// module holds when it raises an error. A 32-bit process has an address space
// small enough to run out of for real. And storage can fault after the
// system has called it readable: a view of a file truncated under it, a
// block another thread releases.
#include <gtest/gtest.h>
#include <malloc.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "minihost.h"
#include "module.h"

namespace {

using namespace minihost;

// Blocks in use on the C runtime's heap of at least `size` bytes, or LONG_MAX
// when the walk fails. A copy of an n-byte message would be such a block;
// neither the host nor the test holds one across a call.
long crt_blocks_of_at_least(size_t size) {
  _HEAPINFO entry{};
  long blocks = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY && entry._size >= size) ++blocks;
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
    clear_abi_faults();
    h = create();
    ASSERT_NE(h, nullptr);
    register_module(h, module_entry());
    host_raise_error = host_read(services(h), SERVICES_RAISE_ERROR);
    host_write(services(h), SERVICES_RAISE_ERROR, &raise_error_measuring);
    set_logging(false);
  }
  void TearDown() override {
    // Every call of the module, returned or unwound, kept the registers
    // and flags the calling convention keeps.
    EXPECT_EQ(abi_faults(), std::vector<std::string>{});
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
    int32_t hspstat = 0;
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
      {"file not found, UTF-8 edition", file_call_script(), nullptr, FORM_FILE | DIGEST_SHA512,
       false, 12, false, HSPSTAT_UTF8},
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
      register_module(h, module_entry());  // so that host_alloc is asked
      set_raise_mode(h, mode);
      set_storage(h, c.storage);
      set_storage(h, c.storage, 1);
      set_strings(h, {c.file_exists ? file : missing});
      set_hspstat(h, c.hspstat);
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

#if defined(__i386__)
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

// The process out of room (a 32-bit one: a 64-bit address space is not to
// be used up): a message of any size still needs no memory of the module's,
// so even a 64 MiB one is served right.
TEST_F(DllBinding, ExhaustedAddressSpaceStillServesAnySize) {
  constexpr size_t n = size_t{64} << 20;
  auto* storage = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(storage, nullptr);
  for (size_t i = 0; i < n; ++i) storage[i] = static_cast<unsigned char>(i % 251);
  // The buffer of this registration first, so that the calls below ask the
  // host for nothing.
  const std::string want = call_digest(h, DIGEST_SHA256, storage, static_cast<int32_t>(n)).text;
  ASSERT_EQ(want.size(), size_t{64});
  for (raise_mode mode : every_mode()) {
    SCOPED_TRACE(mode_name(mode));
    set_raise_mode(h, mode);
    set_storage(h, storage);
    script(h, call_script(static_cast<int32_t>(n)));
    std::vector<void*> taken;
    taken.reserve(4096);
    // Nothing may allocate from here to release_all.
    reserve_all_but(4096, taken);
    long before;
    ref_result r = call_measured(DIGEST_SHA256, NO_ROOM, 1 << 20, &before);
    release_all(taken);
    ASSERT_FALSE(taken.empty());
    ASSERT_EQ(before, 1) << "a megabyte could still be had";
    EXPECT_EQ(raises, 0);
    ASSERT_NE(r.returned, nullptr);
    EXPECT_EQ(static_cast<const char*>(r.returned), want);
  }
  VirtualFree(storage, 0, MEM_RELEASE);
}
#endif

// What the process has committed, in bytes.
size_t committed_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PagefileUsage;
}

// Nothing outlives a call, nor the module: a 64 MiB call leaves the heap and
// the committed memory as they were, and loading, calling and unloading the
// DLL a hundred times does not grow them.
TEST_F(DllBinding, NothingOutlivesACallOrTheModule) {
  constexpr size_t n = size_t{16} << 20;
  std::vector<unsigned char> bytes(size_t{64} << 20, 0x3c);
  call_digest(h, DIGEST_SHA1, bytes.data(), 1);  // the result buffer
  const long blocks = crt_blocks_of_at_least(4096);
  const size_t committed = committed_bytes();
  EXPECT_EQ(
      call_digest(h, DIGEST_SHA1, bytes.data(), static_cast<int32_t>(bytes.size())).text.size(),
      size_t{40});
  EXPECT_EQ(crt_blocks_of_at_least(4096), blocks);
  EXPECT_LE(committed_bytes(), committed + (size_t{1} << 20));

  std::string error;
  size_t after_first = 0;
  for (int cycle = 0; cycle < 100; ++cycle) {
    loaded_module m = load_module(error);
    ASSERT_NE(m.entry, nullptr) << error;
    host* other = create();
    ASSERT_NE(other, nullptr);
    register_module(other, m.entry);
    EXPECT_EQ(call_digest(other, DIGEST_SHA512, bytes.data(), static_cast<int32_t>(n)).text.size(),
              size_t{128});
    destroy(other);
    unload_module(m);
    if (cycle == 0) after_first = committed_bytes();
  }
  EXPECT_LE(committed_bytes(), after_first + (size_t{1} << 20))
      << "committed memory grew over 100 load, call, unload cycles";
}

// A file of `bytes` bytes viewed whole, then cut to 4 KiB under the view: the
// system still calls every page of the view readable, and a read past the
// file's new end faults. Windows itself refuses to cut a mapped file, and so
// does Wine's own call, but not another process of the machine's, as another
// machine on a network share need not: a Linux program under Wine here.
struct truncated_view {
  HANDLE file = INVALID_HANDLE_VALUE, mapping = nullptr;
  unsigned char* view = nullptr;
  std::string path;
};

truncated_view make_truncated_view(size_t bytes) {
  truncated_view t;
  static int made = 0;
  const std::string name =
      "tavrel-view-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
  t.path = "Z:\\tmp\\" + name;
  t.file =
      CreateFileA(t.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (t.file == INVALID_HANDLE_VALUE) return t;
  std::vector<unsigned char> content(bytes, 0x6b);
  DWORD written = 0;
  WriteFile(t.file, content.data(), static_cast<DWORD>(bytes), &written, nullptr);
  t.mapping = CreateFileMappingA(t.file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (t.mapping == nullptr) return t;
  t.view = static_cast<unsigned char*>(MapViewOfFile(t.mapping, FILE_MAP_READ, 0, 0, bytes));
  std::string command = "/usr/bin/truncate -s 4096 /tmp/" + name;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    UnmapViewOfFile(t.view);
    t.view = nullptr;
    return t;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return t;
}

// Whether a read of that byte faults, asked of the system, which catches the
// fault itself.
bool read_faults(const unsigned char* at) { return IsBadReadPtr(at, 1) != 0; }

void free_truncated_view(truncated_view& t) {
  if (t.view != nullptr) UnmapViewOfFile(t.view);
  if (t.mapping != nullptr) CloseHandle(t.mapping);
  if (t.file != INVALID_HANDLE_VALUE) CloseHandle(t.file);
  DeleteFileA(t.path.c_str());
}

TEST_F(DllBinding, ViewTruncatedUnderTheStorageIsRefusedNotACrash) {
  truncated_view t = make_truncated_view(64 * 1024);
  ASSERT_NE(t.view, nullptr) << "no file cut under its view here";
  // Wine reads a view into memory of its own where it cannot map the file
  // at the address the view got; such a view does not fault. On a busy
  // machine eight views in a row were seen to be such.
  for (int again = 0; again < 24 && !read_faults(t.view + 8192); ++again) {
    truncated_view next = make_truncated_view(64 * 1024);
    free_truncated_view(t);
    t = next;
    ASSERT_NE(t.view, nullptr);
  }
  ASSERT_TRUE(read_faults(t.view + 8192)) << "the view past the file's end still reads";
  const int32_t within = 4096, two_pages = 8192, whole = 64 * 1024;
  const std::vector<unsigned char> first_page(t.view, t.view + within);
  for (raise_mode mode : every_mode()) {
    SCOPED_TRACE(mode_name(mode));
    set_raise_mode(h, mode);
    for (int32_t n : {two_pages, whole}) {
      SCOPED_TRACE(n);
      for (const script_function& f : functions(FORM_BUFFER)) {
        long before;
        set_storage(h, t.view);
        script(h, call_script(n));
        ref_result r = call_measured(f.id, CRT_BLOCKS, 4096, &before);
        EXPECT_EQ(r.returned, nullptr) << f.name;
        EXPECT_EQ(first_code, 3) << f.name;
        EXPECT_EQ(worst_at_raise, before) << f.name;
      }
      for (const script_function& f : functions(FORM_HMAC)) {
        for (bool key_faults : {true, false}) {
          long before;
          set_storage(h, key_faults ? t.view : first_page.data());
          set_storage(h, key_faults ? first_page.data() : t.view, 1);
          script(h, hmac_call_script(key_faults ? n : 10, key_faults ? 10 : n));
          ref_result r = call_measured(f.id, CRT_BLOCKS, 4096, &before);
          EXPECT_EQ(r.returned, nullptr) << f.name << (key_faults ? " key" : " message");
          EXPECT_EQ(first_code, 3) << f.name;
        }
      }
    }
    // What is still there is served, and so is the next call.
    set_raise_mode(h, RAISE_RETURNS);
    EXPECT_EQ(call_digest(h, DIGEST_MD5, t.view, within).text,
              call_digest(h, DIGEST_MD5, first_page.data(), within).text);
  }
  free_truncated_view(t);
}

// Storage another thread releases while the pass reads it: error 3, and the
// script goes on. The release waits until the module has fetched the count,
// after which the range check passes at once and a pass over 256 MiB takes
// far longer than the wait.
host_get_int_param_fn host_get_int_param;
HANDLE count_fetched;

int32_t TAVREL_CDECL get_int_param_signalling() {
  const int32_t value = host_get_int_param();
  SetEvent(count_fetched);
  return value;
}

struct release_plan {
  void* storage;
};

DWORD WINAPI release_soon(void* context) {
  auto* plan = static_cast<release_plan*>(context);
  WaitForSingleObject(count_fetched, INFINITE);
  Sleep(20);
  VirtualFree(plan->storage, 0, MEM_RELEASE);
  return 0;
}

TEST_F(DllBinding, StorageReleasedByAnotherThreadMidCallIsRefused) {
  constexpr size_t n = size_t{256} << 20;
  for (int32_t id : {DIGEST_SHA512, FORM_HMAC | DIGEST_SHA512}) {
    SCOPED_TRACE(id);
    release_plan plan{VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)};
    ASSERT_NE(plan.storage, nullptr);
    std::memset(plan.storage, 0x11, n);
    count_fetched = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    host_get_int_param = host_read(services(h), SERVICES_GET_INT_PARAM);
    host_write(services(h), SERVICES_GET_INT_PARAM, &get_int_param_signalling);
    set_storage(h, plan.storage);
    set_storage(h, "key", 1);
    // The HMAC's message is the released storage: its key is fetched first.
    script(h, id == DIGEST_SHA512 ? call_script(static_cast<int32_t>(n))
                                  : hmac_call_script(0, static_cast<int32_t>(n)));
    if (id != DIGEST_SHA512) {
      set_storage(h, "key", 0);
      set_storage(h, plan.storage, 1);
    }
    HANDLE thread = CreateThread(nullptr, 0, release_soon, &plan, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    long before;
    ref_result r = call_measured(id, CRT_BLOCKS, 4096, &before);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(count_fetched);
    host_write(services(h), SERVICES_GET_INT_PARAM, host_get_int_param);
    EXPECT_EQ(r.returned, nullptr);
    EXPECT_EQ(first_code, 3);
    EXPECT_EQ(call_digest(h, DIGEST_MD5, "abc", 3).text, "900150983cd24fb0d6963f7d28e17f72");
  }
}

// Pages the system calls execute-only read as any others on x86: every count
// over two of them gives the digest of their bytes.
TEST_F(DllBinding, ExecuteOnlyPagesGiveOneAnswerForEveryCount) {
  auto* pages = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  for (int i = 0; i < 8192; ++i) pages[i] = static_cast<unsigned char>(i * 13);
  const std::vector<unsigned char> plain(pages, pages + 8192);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(pages, 8192, PAGE_EXECUTE, &old));
  for (int32_t n : {1, 100, 4096, 4097, 8192}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(call_digest(h, DIGEST_SHA256, pages, n).text,
              call_digest(h, DIGEST_SHA256, plain.data(), n).text);
  }
  VirtualFree(pages, 0, MEM_RELEASE);
}

#if defined(__x86_64__)
// The watch itself (minihost/abi_check.h), on callees that break the
// convention on purpose: each register left changed is named, on a return
// and on an unwinding alike, and a callee that keeps them passes.
extern "C" void clobber_rbx() __asm__("test_clobber_rbx");
extern "C" void clobber_xmm9() __asm__("test_clobber_xmm9");
extern "C" void leave_direction_set() __asm__("test_leave_direction_set");
extern "C" void throw_unsaved_rsi() __asm__("test_throw_unsaved_rsi");
extern "C" void throw_saved_rsi() __asm__("test_throw_saved_rsi");
extern "C" void throw_host_error() __asm__("test_throw_host_error");

struct planted_error {};
extern "C" __attribute__((used)) void throw_host_error() { throw planted_error{}; }

// The throwing callees change rsi before they call the thrower; only the
// second says so in its unwind information.
__asm__(
    ".text\n"
    "test_clobber_rbx:\n"
    "  movq $1, %rbx\n"
    "  ret\n"
    "test_clobber_xmm9:\n"
    "  pxor %xmm9, %xmm9\n"
    "  ret\n"
    "test_leave_direction_set:\n"
    "  std\n"
    "  ret\n"
    ".seh_proc test_throw_unsaved_rsi\n"
    "test_throw_unsaved_rsi:\n"
    "  subq $40, %rsp\n"
    ".seh_stackalloc 40\n"
    ".seh_endprologue\n"
    "  movq $7, %rsi\n"
    "  call test_throw_host_error\n"
    "  addq $40, %rsp\n"
    "  ret\n"
    ".seh_endproc\n"
    ".seh_proc test_throw_saved_rsi\n"
    "test_throw_saved_rsi:\n"
    "  pushq %rsi\n"
    ".seh_pushreg %rsi\n"
    "  subq $32, %rsp\n"
    ".seh_stackalloc 32\n"
    ".seh_endprologue\n"
    "  movq $7, %rsi\n"
    "  call test_throw_host_error\n"
    "  addq $32, %rsp\n"
    "  popq %rsi\n"
    "  ret\n"
    ".seh_endproc\n");

std::vector<std::string> faults_of(void (*callee)(), bool throws) {
  clear_abi_faults();
  abi_frame frame;
  abi_prepare(frame, reinterpret_cast<const void*>(callee));
  try {
    abi_run(frame);
  } catch (const planted_error&) {
    EXPECT_TRUE(throws);
  }
  abi_verify(frame, "planted");
  std::vector<std::string> found = abi_faults();
  clear_abi_faults();
  return found;
}

TEST(AbiCheck, NamesEachRegisterLeftChanged) {
  using faults = std::vector<std::string>;
  EXPECT_EQ(faults_of(clobber_rbx, false), faults{"planted: rbx"});
  EXPECT_EQ(faults_of(clobber_xmm9, false), faults{"planted: xmm9"});
  EXPECT_EQ(faults_of(leave_direction_set, false), faults{"planted: direction flag set"});
  EXPECT_EQ(faults_of(throw_unsaved_rsi, true), faults{"planted: rsi"});
  EXPECT_EQ(faults_of(throw_saved_rsi, true), faults{});
}
#endif

}  // namespace
