// The host binding driven through our own host. Everything here reaches the
// module only through module_entry(), so the same source runs
// against the linked-in module and against tavrel.dll on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "minihost.h"
#include "module.h"
#include "vectors.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using namespace minihost;

// The expected texts are lower-case hex, one for the empty message and one for the three bytes
// "abc", so a test can check any plain digest without a second implementation.
struct published_digest {
  int32_t id;
  const char* empty;
  const char* abc;
};

// Position matters here: MD5_ABC is taken from entry 0, other tests read SHA-1 at 1 and SHA-256 at
// 2, and OneResultBufferServesEveryCall indexes with i % 6. Add new entries at the end and adjust
// that divisor.
const published_digest DIGESTS[] = {
    {DIGEST_MD5, "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
    {DIGEST_SHA1, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DIGEST_SHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DIGEST_SHA224, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {DIGEST_SHA512,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
     "eec2f63b931bd47417a81a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
     "eebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {DIGEST_SHA384,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898"
     "b95b",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c8"
     "25a7"},
};

const char* const MD5_ABC = DIGESTS[0].abc;
// The MD5 text of the single byte "x". Tests get it by passing "xyz" with a count of 1, so a
// module that ran on to the terminator would give another text.
const char* const MD5_X = "9dd4e461268c8034f5c8564e155c67a6";

// Turns the log into one string per service call. The number before the colon tells the hosts
// apart, so comparing whole vectors checks the order, the arguments and the host that was called.
std::vector<std::string> logged() {
  std::vector<std::string> out;
  for (const service_call& call : log()) out.push_back(describe(call));
  return out;
}

// A well-formed served call, the first after a registration and a later one.
const std::vector<std::string> SERVED_FIRST = {"0:next_token()", "0:get_var_param()",
                                               "0:get_int_param()", "0:host_alloc(129)",
                                               "0:next_token()"};
// There is no host_alloc here, because the module keeps the buffer it got in the first served call
// after a registration.
const std::vector<std::string> SERVED_AGAIN = {"0:next_token()", "0:get_var_param()",
                                               "0:get_int_param()", "0:next_token()"};

// Gives each test a new host with the module registered on it and an empty log. The module is
// linked in or loaded once and outlives the hosts, so the registration in SetUp is what points it
// away from the host of the previous test.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fault list outlives a host. Without this, a fault recorded during an earlier test would
    // fail the check in this test's TearDown.
    clear_abi_faults();
    h = create();
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without a
    // host.
    ASSERT_NE(h, nullptr);
    register_module(h, module_entry());
    clear_log();
  }

  void TearDown() override {
    // Every call of the module, returned or unwound, kept the registers
    // and flags the calling convention keeps.
    EXPECT_EQ(abi_faults(), std::vector<std::string>{});
    for (host* other : others) destroy(other);
    destroy(h);
    // Several tests switch logging off for long loops and never switch it back. Doing it here also
    // covers a test that an ASSERT ends early; otherwise the next test would compare against an
    // empty log.
    set_logging(true);
    clear_log();
  }

  // The fixture keeps the pointer and destroys the host in TearDown, so a test must not destroy it
  // itself. Callers check the result for null before they use it.
  host* another_host() {
    host* other = create();
    others.push_back(other);
    return other;
  }

  // So that the next served call asks for its buffer again.
  void register_again() {
    register_module(h, module_entry());
    clear_log();
  }

  // The caller sets the storage or strings first, since this scripts only the tokens. The result
  // type word goes both in and out: a test presets it and can then see whether the call wrote to
  // it.
  ref_result call_scripted(const std::vector<token>& tokens, int32_t id, int32_t* result_type) {
    script(h, tokens);
    return call_ref(h, result_type, id);
  }

  host* h = nullptr;
  std::vector<host*> others;
};

// Pins the exact sequence of service calls. A served identifier takes its two arguments between
// the parentheses, while one without a function raises 21 and still takes the closing token, so
// the host's parser ends up after the call either way.
TEST_F(Binding, HostCallOrderByIdentifier) {
  const std::vector<std::string> no_function = {"0:next_token()", "0:raise_error(21)",
                                                "0:next_token()"};
  const std::vector<int32_t> served = {0, 8, 12, 13, 14, 15};
  // The gaps of every form and the forms after the last; 256, 268, 300 and
  // 320 share their low byte with served identifiers.
  const std::vector<int32_t> unserved = {1,  2,   3,   4,   5,   6,       7,  9,       10,  11,
                                         17, 23,  27,  33,  43,  48,      60, 63,      70,  79,
                                         80, 256, 268, 300, 320, INT_MAX, -1, INT_MIN, -244};
  for (int32_t id : served) {
    SCOPED_TRACE("identifier " + std::to_string(id));
    // Forgets the buffer, so that every identifier in the loop shows the host_alloc step. Without
    // it just the first would match SERVED_FIRST.
    register_again();
    // The result type goes in as 7 and must come out as 2, which shows that the module wrote it
    // and that the value was not there already.
    call_result r = call_digest(h, id, "abc", 3, 7);
    EXPECT_EQ(logged(), SERVED_FIRST);
    EXPECT_NE(r.returned, nullptr);
    EXPECT_EQ(r.result_type, 2);
  }
  // The value -244 is 0xffffff0c, whose low byte is 12, a served identifier. A module that looked
  // at the low byte alone would answer it instead of raising 21.
  for (int32_t id : unserved) {
    SCOPED_TRACE("identifier " + std::to_string(id));
    clear_log();
    int32_t result_type = 7;
    ref_result r = call_scripted({OPEN, CLOSE}, id, &result_type);
    EXPECT_EQ(logged(), no_function);
    EXPECT_EQ(r.returned, nullptr);
    EXPECT_EQ(result_type, 7);
  }
  // Each registration asked for a buffer of its own.
  EXPECT_EQ(host_alloc_blocks(h), served.size());
}

// The type and the value of a parenthesis are tested separately and each mismatch raises 32, so a
// token wrong in both gives two errors. When the service returns, the call carries on and must
// still produce the right text.
TEST_F(Binding, ParenthesisErrorsAreRaisedAndTheCallGoesOn) {
  struct paren_case {
    const char* what;
    token open, close;
    std::vector<std::string> calls;
  };
  // An error appears in the list before the next_token it belongs to, because the current token is
  // checked before the parser moves on. For the closing token this comes after host_alloc, when
  // the digest has its buffer already.
  const paren_case cases[] = {
      {"opening of another value",
       {TOKEN_MARK, ')'},
       CLOSE,
       {"0:raise_error(32)", "0:next_token()", "0:get_var_param()", "0:get_int_param()",
        "0:host_alloc(129)", "0:next_token()"}},
      {"opening of another type",
       {TOKEN_INTEGER, '('},
       CLOSE,
       {"0:raise_error(32)", "0:next_token()", "0:get_var_param()", "0:get_int_param()",
        "0:host_alloc(129)", "0:next_token()"}},
      {"opening wrong in both",
       {TOKEN_VARIABLE, 0},
       CLOSE,
       {"0:raise_error(32)", "0:raise_error(32)", "0:next_token()", "0:get_var_param()",
        "0:get_int_param()", "0:host_alloc(129)", "0:next_token()"}},
      {"closing of another value",
       OPEN,
       {TOKEN_MARK, '('},
       {"0:next_token()", "0:get_var_param()", "0:get_int_param()", "0:host_alloc(129)",
        "0:raise_error(32)", "0:next_token()"}},
      {"closing wrong in both",
       OPEN,
       {TOKEN_END, 0},
       {"0:next_token()", "0:get_var_param()", "0:get_int_param()", "0:host_alloc(129)",
        "0:raise_error(32)", "0:raise_error(32)", "0:next_token()"}},
  };
  for (const paren_case& c : cases) {
    SCOPED_TRACE(c.what);
    register_again();
    std::vector<token> tokens = call_script(3);
    // Only the two ends of a good script are replaced. The variable and the count between them
    // stay valid, so any error logged comes from the parentheses.
    tokens.front() = c.open;
    tokens.back() = c.close;
    set_storage(h, "abc");
    int32_t result_type = 0;
    ref_result r = call_scripted(tokens, DIGEST_MD5, &result_type);
    EXPECT_EQ(logged(), c.calls);
    ASSERT_NE(r.returned, nullptr);
    EXPECT_STREQ(static_cast<const char*>(r.returned), MD5_ABC);
    EXPECT_EQ(result_type, 2);
  }
}

TEST_F(Binding, DefaultPathLeavesResultTypeAndBufferAlone) {
  // A served call comes first so that a buffer with text in it exists. The loop below can then
  // tell whether a call without a function returns or disturbs it.
  call_result served = call_digest(h, DIGEST_MD5, "abc", 3);
  ASSERT_EQ(served.text, MD5_ABC);
  for (int32_t on_entry : {0, 2, 5}) {
    SCOPED_TRACE("result type on entry " + std::to_string(on_entry));
    int32_t result_type = on_entry;
    // Even a word holding 2 must not hand back the earlier call's text.
    EXPECT_EQ(call_scripted({OPEN, CLOSE}, DIGEST_MD5 + 1, &result_type).returned, nullptr);
    EXPECT_EQ(result_type, on_entry);
    EXPECT_STREQ(static_cast<const char*>(served.returned), MD5_ABC);
  }
  clear_log();
  // The same pointer must come back for another digest, and the log must show no host_alloc: the
  // calls without a function have not made the module drop its buffer.
  EXPECT_EQ(call_digest(h, DIGEST_SHA1, "abc", 3).returned, served.returned);
  EXPECT_EQ(logged(), SERVED_AGAIN);
}

// A service takes no context argument, so the replacement finds its host and the original service
// through these globals. The test must set both before it installs the replacement.
host* replacing_host;
host_get_int_param_fn replaced_get_int_param;

// Evaluating the count moves the variable, as an expression in the argument
// may: the module must read the storage address only afterwards.
int32_t TAVREL_CDECL count_that_moves_storage() {
  replaced_get_int_param();  // takes the argument's token; logged as the host's
  // The script says "xyz" with a count of 1, and the replacement gives "abc" with a count of 3.
  // Had the module read the address before the count, it would hash "xyz" and the text would
  // differ from MD5_ABC.
  set_storage(replacing_host, "abc");
  return 3;
}

// The module must look the service up in the host's table at each call. A pointer copied at
// registration would miss the replacement in the second call, and one copied during that call
// would still be used in the third.
TEST_F(Binding, ServiceReplacedBetweenCallsIsUsed) {
  EXPECT_EQ(call_digest(h, DIGEST_MD5, "xyz", 1).text, MD5_X);
  replaced_get_int_param = host_read(services(h), SERVICES_GET_INT_PARAM);
  replacing_host = h;
  host_write(services(h), SERVICES_GET_INT_PARAM, &count_that_moves_storage);
  EXPECT_EQ(call_digest(h, DIGEST_MD5, "xyz", 1).text, MD5_ABC);

  // The original goes back before the last call, whose text and log must be those of an ordinary
  // later call, with no second request for a buffer.
  host_write(services(h), SERVICES_GET_INT_PARAM, replaced_get_int_param);
  clear_log();
  EXPECT_EQ(call_digest(h, DIGEST_MD5, "xyz", 1).text, MD5_X);
  EXPECT_EQ(logged(), SERVED_AGAIN);
}

TEST_F(Binding, TokenWordsAreThoseFoundAtRegistration) {
  // The old words keep the end token, which fails both tests at each end.
  move_token_words(h);
  call_result r = call_digest(h, DIGEST_MD5, "abc", 3);
  EXPECT_EQ(r.text, MD5_ABC);
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"0:raise_error(32)", "0:raise_error(32)", "0:next_token()",
                                      "0:get_var_param()", "0:get_int_param()", "0:host_alloc(129)",
                                      "0:raise_error(32)", "0:raise_error(32)", "0:next_token()"}));
  // A new registration picks up the words at their new place, so the same call runs without
  // errors. It also drops the buffer, which is why the list with host_alloc is expected.
  register_again();
  call_digest(h, DIGEST_MD5, "abc", 3);
  EXPECT_EQ(logged(), SERVED_FIRST);
}

// The module serves one host at a time, the one registered last. After the second registration,
// tokens, services and buffer must all come from the second host, as the prefix 1 on each logged
// call shows.
TEST_F(Binding, SecondRegistrationRedirectsLaterCalls) {
  EXPECT_EQ(call_digest(h, DIGEST_SHA256, "abc", 3).text, DIGESTS[2].abc);
  host* second = another_host();
  ASSERT_NE(second, nullptr);
  register_module(second, module_entry());
  // The first host's token words now hold garbage the module must not read.
  script(h, {{TOKEN_INTEGER, 99}});
  clear_log();
  call_result r = call_digest(second, DIGEST_SHA256, "abc", 3);
  EXPECT_EQ(r.text, DIGESTS[2].abc);
  // Its own buffer: the first host's may not outlive that host.
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"1:next_token()", "1:get_var_param()", "1:get_int_param()",
                                      "1:host_alloc(129)", "1:next_token()"}));
  // Each host has given exactly one block, so the call to the second host took nothing more from
  // the first.
  EXPECT_EQ(host_alloc_blocks(h), size_t{1});
  EXPECT_EQ(host_alloc_blocks(second), size_t{1});
}

TEST_F(Binding, RegistrationWritesOnlyTheCallbackSlots) {
  // This host is created but not yet registered, so the copies taken below hold its structures as
  // they were before the module saw them. The fixture's own host is registered already and would
  // not do.
  host* fresh = another_host();
  ASSERT_NE(fresh, nullptr);
  std::vector<unsigned char> info_before(TYPE_INFO_BYTES), services_before(SERVICES_BYTES);
  std::memcpy(info_before.data(), type_info(fresh), TYPE_INFO_BYTES);
  std::memcpy(services_before.data(), services(fresh), SERVICES_BYTES);

  register_module(fresh, module_entry());

  const auto* info = reinterpret_cast<const unsigned char*>(type_info(fresh));
  // A slot covers the bytes from its offset up to the size of a pointer, which is 4 or 8 depending
  // on the build. The loop skips exactly those bytes and compares all others.
  auto in_slot = [](size_t i, size_t slot_at) {
    return i >= slot_at && i < slot_at + sizeof(void*);
  };
  for (size_t i = 0; i < TYPE_INFO_BYTES; ++i) {
    if (in_slot(i, TYPEINFO_REF_CALLBACK.offset) || in_slot(i, TYPEINFO_CMD_CALLBACK.offset))
      continue;
    EXPECT_EQ(info[i], info_before[i]) << "type-info byte " << i;
  }
  EXPECT_NE(host_read(type_info(fresh), TYPEINFO_REF_CALLBACK), nullptr);
  EXPECT_NE(host_read(type_info(fresh), TYPEINFO_CMD_CALLBACK), nullptr);
  EXPECT_EQ(std::memcmp(services(fresh), services_before.data(), SERVICES_BYTES), 0);
  // Registration may read the host's structures but must not call any of its services.
  EXPECT_TRUE(log().empty());
}

#if defined(_WIN32) && defined(__i386__)
// In a 32-bit build the callee can be the one that takes its argument off the stack. Removing any
// other number of bytes would leave the host's stack pointer wrong after the return.
TEST_F(Binding, EntryRemovesItsFourByteArgument) { EXPECT_EQ(entry_stack_removed(h), 4); }
#endif

// The count alone decides what is hashed. Neither the letters that follow nor bytes above 0x7f may
// change the text, and a null address is accepted as long as the count is 0.
TEST_F(Binding, TextIsTheDigestOfTheFirstNBytes) {
  const char* abc_and_more = "abcdefgh";
  const char* abc_and_other = "abc\x80\xff";
  for (const published_digest& d : DIGESTS) {
    SCOPED_TRACE("identifier " + std::to_string(d.id));
    EXPECT_EQ(call_digest(h, d.id, abc_and_more, 3).text, d.abc);
    EXPECT_EQ(call_digest(h, d.id, abc_and_other, 3).text, d.abc);
    // A count of 0 reads nothing, so any address will do.
    EXPECT_EQ(call_digest(h, d.id, abc_and_more, 0).text, d.empty);
    EXPECT_EQ(call_digest(h, d.id, nullptr, 0).text, d.empty);
  }
}

// The whole vector file, through the host: the storage holds more than the
// count covers, and the text is the host's copy.
TEST_F(Binding, EveryGoldenVectorThroughTheHost) {
  const vector_file& file = golden_vectors();
  ASSERT_EQ(file.error, "");
  set_logging(false);
  // Appends 16 bytes of 0xee that the count leaves out, so reading too far changes the text. The
  // padding also gives an empty message a real address.
  auto digest = [&](int32_t id, const std::vector<unsigned char>& message) {
    std::vector<unsigned char> storage = message;
    storage.resize(message.size() + 16, 0xee);
    return call_digest(h, id, storage.data(), static_cast<int32_t>(message.size())).text;
  };
  for (const golden_vector& v : file.vectors) {
    const script_function* f = find_function_named(v.algorithm.c_str());
    ASSERT_NE(f, nullptr) << v.algorithm;
    const int32_t id = f->id;
    std::string got;
    if (v.kind == VECTOR_HMAC) {
      got = call_hmac(h, id, v.key.data(), static_cast<int32_t>(v.key.size()), v.message.data(),
                      static_cast<int32_t>(v.message.size()))
                .text;
    } else if (v.kind == VECTOR_CONSOLIDATED) {
      // A consolidated vector hashes every prefix of the pattern, from 0 bytes up to v.count,
      // joins the raw digests and hashes the result. With SHA-256 and a count of 2, that is three
      // digests of 32 bytes, so the last call hashes 96 bytes.
      const std::vector<unsigned char> pattern = pattern_message(v.count);
      std::vector<unsigned char> joined;
      for (size_t n = 0; n <= v.count; ++n) {
        // The module answers in hex, but the joined message is made of raw digest bytes, so each
        // text is converted back before it is appended.
        std::vector<unsigned char> raw = hex_to_bytes(
            digest(id, std::vector<unsigned char>(pattern.begin(), pattern.begin() + n)));
        joined.insert(joined.end(), raw.begin(), raw.end());
      }
      got = digest(id, joined);
    } else {
      got = digest(id, vector_message(v));
    }
    EXPECT_EQ(got, v.want) << v.algorithm << "(" << v.description << ")  [vectors.txt line "
                           << v.line << "]";
  }
}

TEST_F(Binding, OneResultBufferServesEveryCall) {
  void* buffer = call_digest(h, DIGEST_MD5, "abc", 3).returned;
  ASSERT_NE(buffer, nullptr);
  set_logging(false);
  for (int i = 0; i < 3000; ++i) {
    // Cycling through the digests puts short texts after long ones in the same buffer. MD5's 32
    // digits follow SHA-384's 96, for instance, so a missing terminator would show as leftover
    // digits.
    const published_digest& d = DIGESTS[i % 6];
    call_result r = call_digest(h, d.id, "abc", 3);
    ASSERT_EQ(r.returned, buffer) << "call " << i;
    ASSERT_EQ(r.text, d.abc) << "call " << i;
  }
  EXPECT_EQ(host_alloc_blocks(h), size_t{1});
}

// The count is refused after both arguments have been taken and before any buffer is asked for.
// The closing token is still taken when the error service returns.
const std::vector<std::string> BAD_COUNT = {"0:next_token()", "0:get_var_param()",
                                            "0:get_int_param()", "0:raise_error(3)",
                                            "0:next_token()"};

// Checks one refused call from start to end: the exact log, a null return and a result type still
// at 7. It expects an error service that returns, since it wants the closing token in the log.
void expect_refused(host* h, const void* storage, int32_t n) {
  clear_log();
  call_result r = call_digest(h, DIGEST_SHA512, storage, n, 7);
  EXPECT_EQ(logged(), BAD_COUNT);
  EXPECT_EQ(r.returned, nullptr);
  EXPECT_EQ(r.result_type, 7);
}

TEST_F(Binding, CountsThatCannotBeReadAreRefused) {
  // From this address exactly 100 bytes are left before the address space ends. A count of 200
  // makes the end wrap round to 100, so comparing start and end without regard to overflow would
  // let it pass.
  const uintptr_t top = UINTPTR_MAX - 99;
  const struct {
    const char* what;
    const void* storage;
    int32_t n;
  } cases[] = {
      {"negative", "abc", -1},
      {"most negative", "abc", INT_MIN},
      {"null storage", nullptr, 1},
      {"null storage, many pages", nullptr, 100000},
      {"past the end of the address space", reinterpret_cast<const void*>(top), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(h, c.storage, c.n);
  }
  // Nothing was asked of host_alloc, and a good call is served afterwards.
  EXPECT_EQ(host_alloc_blocks(h), size_t{0});
  EXPECT_EQ(call_digest(h, DIGEST_MD5, "abc", 3).text, MD5_ABC);
}

// Readable pages, then one that faults when touched, then one more readable
// page so that the guard is a gap between mappings rather than their end.
enum guard_kind {
  GUARD_NO_ACCESS,
  GUARD_UNMAPPED,
#if defined(_WIN32)
  GUARD_PAGE,  // faults once when touched, and is then an ordinary page
#endif
};

// Describes the block from map_guarded: the readable bytes start at base, the guard page follows
// at base + readable, and one more readable page comes after it. A null base means the mapping
// failed.
struct guarded_pages {
  unsigned char* base;
  size_t page;
  size_t readable;  // bytes before the guard page
};

// Maps two pages more than asked for. With 3 readable pages the block has 5: pages 0 to 2 are
// readable, page 3 is the guard and page 4 is readable again. With 0 the guard is the first page.
guarded_pages map_guarded(size_t readable_pages, guard_kind kind) {
#if defined(_WIN32)
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  size_t page = system.dwPageSize;
  auto* base = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, (readable_pages + 2) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  unsigned char* guard = base + readable_pages * page;
  DWORD old;
  if (base != nullptr && kind == GUARD_NO_ACCESS) VirtualProtect(guard, page, PAGE_NOACCESS, &old);
  // Decommitting makes the page unreadable but keeps its addresses reserved, so no other
  // allocation can land in the gap while the test runs.
  if (base != nullptr && kind == GUARD_UNMAPPED) VirtualFree(guard, page, MEM_DECOMMIT);
  if (base != nullptr && kind == GUARD_PAGE) {
    VirtualProtect(guard, page, PAGE_READWRITE | PAGE_GUARD, &old);
  }
#else
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mapped = mmap(nullptr, (readable_pages + 2) * page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  auto* base = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
  unsigned char* guard = base + readable_pages * page;
  if (base != nullptr && kind == GUARD_NO_ACCESS) mprotect(guard, page, PROT_NONE);
  if (base != nullptr && kind == GUARD_UNMAPPED) munmap(guard, page);
#endif
  return {base, page, readable_pages * page};
}

#if defined(_WIN32)
// Asks the system for the page's protection without touching the page. A read would itself clear
// the guard flag and spoil the answer.
bool still_guarded(const unsigned char* page) {
  MEMORY_BASIC_INFORMATION region;
  return VirtualQuery(page, &region, sizeof region) != 0 && (region.Protect & PAGE_GUARD) != 0;
}
#endif

const struct guard_case {
  guard_kind kind;
  const char* what;
} GUARD_CASES[] = {
    {GUARD_NO_ACCESS, "without access"},
    {GUARD_UNMAPPED, "a hole"},
#if defined(_WIN32)
    {GUARD_PAGE, "a guard page"},
#endif
};

void unmap_guarded(const guarded_pages& g) {
#if defined(_WIN32)
  // MEM_RELEASE requires a size of 0 and the address VirtualAlloc returned, and it frees the whole
  // reservation, including a decommitted page.
  VirtualFree(g.base, 0, MEM_RELEASE);
#else
  // Rebuilds the full length from the readable bytes plus the guard and the page after it. munmap
  // accepts a range with a hole in it, so the unmapped kind needs no separate handling.
  munmap(g.base, g.readable + 2 * g.page);
#endif
}

// Short ranges and long ones, which the module may check in different ways,
// against a page without access and against a hole in the address space.
TEST_F(Binding, CountReachingAGuardPageIsRefused) {
  for (size_t pages : {size_t{3}, size_t{80}}) {
    for (const guard_case& k : GUARD_CASES) {
      SCOPED_TRACE(std::to_string(pages) + " readable pages, then one that is " + k.what);
      guarded_pages g = map_guarded(pages, k.kind);
      ASSERT_NE(g.base, nullptr);
      // Neighbouring bytes differ and the pattern repeats after 256, so a read that starts or ends
      // one byte off gives another digest.
      for (size_t i = 0; i < g.readable; ++i) g.base[i] = static_cast<unsigned char>(i * 7 + 1);
      const int32_t page = static_cast<int32_t>(g.page);
      const int32_t readable = static_cast<int32_t>(g.readable);
      // With 4096-byte pages and 3 of them readable, the guard starts at 12288. An offset of 12278
      // with 11 bytes ends one byte inside it. An offset of 5 with 16384 bytes ends in the
      // readable page beyond, so testing just the first and last byte would miss the guard.
      const struct {
        const char* what;
        int32_t offset;
        int32_t n;
        bool served;
      } cases[] = {
          {"ends at the guard", readable - 10, 10, true},
          {"its one byte the last before the guard", readable - 1, 1, true},
          {"one byte into the guard", readable - 10, 11, false},
          {"every readable page", 0, readable, true},
          {"every readable page and one byte", 0, readable + 1, false},
          {"within one page", page + 5, 100, true},
          {"over the guard to the page after it", 5, readable + page, false},
          {"far past the guard", 5, readable * 4, false},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned char* storage = g.base + c.offset;
        if (!c.served) {
          expect_refused(h, storage, c.n);
          continue;
        }
        // The expected text comes from a copy in ordinary memory, so the second call differs in
        // nothing but where its bytes lie.
        std::vector<unsigned char> plain(storage, storage + c.n);
        std::string expected = call_digest(h, DIGEST_SHA256, plain.data(), c.n).text;
        ASSERT_EQ(expected.size(), size_t{64});
        EXPECT_EQ(call_digest(h, DIGEST_SHA256, storage, c.n).text, expected);
      }
#if defined(_WIN32)
      // Whether a call was served or refused, checking the range must not have touched the page. A
      // guard page gives its one fault to the first access, and the program that set it would then
      // miss its own.
      if (k.kind == GUARD_PAGE) {
        EXPECT_TRUE(still_guarded(g.base + g.readable));
      }
#endif
      unmap_guarded(g);
    }
  }
}

// Storage that is itself unreadable, as a stale address a script kept can be:
// refused whether the range stays within its first page or goes on into a
// readable one, and a guard page is left a guard page.
TEST_F(Binding, StorageThatCannotBeReadIsRefused) {
  for (const guard_case& k : GUARD_CASES) {
    const guard_kind kind = k.kind;
    SCOPED_TRACE(std::string("storage in a page that is ") + k.what);
    // With no readable pages in front, the block is the bad page followed directly by a good one,
    // which allows ranges that start unreadable and run on into readable memory.
    guarded_pages g = map_guarded(0, kind);
    ASSERT_NE(g.base, nullptr);
    const unsigned char* bad = g.base;
    unsigned char* good = g.base + g.page;
    std::memset(good, 0x3c, g.page);
    const int32_t page = static_cast<int32_t>(g.page);
    // The fourth case has 100 bytes on each side of the boundary, so its end is readable but its
    // start is not. The last one runs past both pages of the block.
    const struct {
      const char* what;
      int32_t offset;
      int32_t n;
    } cases[] = {
        {"its first byte", 0, 1},
        {"within it", 100, 200},
        {"its last byte", page - 1, 1},
        {"on into the readable page", page - 100, 200},
        {"over the readable page and beyond", 5, 3 * page},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      expect_refused(h, bad + c.offset, c.n);
#if defined(_WIN32)
      if (kind == GUARD_PAGE) {
        EXPECT_TRUE(still_guarded(bad));
      }
#endif
    }
    // The good page is served although its neighbour is unreadable, so the check must not reach
    // back before the storage.
    EXPECT_EQ(call_digest(h, DIGEST_SHA256, good, 100).text.size(), size_t{64});
    unmap_guarded(g);
  }

  guarded_pages released = map_guarded(0, GUARD_NO_ACCESS);
  ASSERT_NE(released.base, nullptr);
  // The block is given back but its address is kept, as a number to build pointers from. Nothing
  // here reads through it.
  unmap_guarded(released);
  // In the second entry, 8 bytes of offset plus one page of count reach 8 bytes into the next
  // page, so the check has to cover two released pages.
  const struct {
    const char* what;
    uintptr_t address;
    int32_t n;
  } fixed[] = {
      {"a released block", reinterpret_cast<uintptr_t>(released.base) + 8, 64},
      {"a released block, to its next page", reinterpret_cast<uintptr_t>(released.base) + 8,
       static_cast<int32_t>(released.page)},
      {"address 0x10", 0x10, 1},
      {"address 0x10, two pages", 0x10, 5000},
      {"address 0x7fff0000", 0x7fff0000, 64},
  };
  for (const auto& c : fixed) {
    SCOPED_TRACE(c.what);
    expect_refused(h, reinterpret_cast<const void*>(c.address), c.n);
  }
  EXPECT_EQ(call_digest(h, DIGEST_MD5, "abc", 3).text, MD5_ABC);
}

// What a host whose error service returns may give when the argument is no
// variable: nothing to read, whatever the count.
host_get_var_param_fn replaced_get_var_param;

HostVariable* TAVREL_CDECL no_variable() {
  replaced_get_var_param();  // takes the argument's token; logged as the host's
  return nullptr;
}

// A missing variable record is not the same as a record with a null address. A null address with a
// count of 0 is served elsewhere in these tests, but without a record even a count of 0 must be
// refused.
TEST_F(Binding, NullVariableRecordIsRefused) {
  replaced_get_var_param = host_read(services(h), SERVICES_GET_VAR_PARAM);
  host_write(services(h), SERVICES_GET_VAR_PARAM, &no_variable);
  for (int32_t n : {3, 0}) {
    SCOPED_TRACE("count " + std::to_string(n));
    expect_refused(h, "abc", n);
    // The HMAC form's key and message are variables too.
    clear_log();
    call_result r = call_hmac(h, FORM_HMAC | DIGEST_SHA256, "abc", n, "abc", n, 7);
    EXPECT_EQ(r.returned, nullptr);
    EXPECT_EQ(r.result_type, 7);
    const std::vector<std::string> calls = logged();
    // Looks for the error anywhere in the log and does not fix the whole HMAC sequence, so this
    // check still holds if the order of that form's other calls changes.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "0:raise_error(3)"), calls.end());
  }
  host_write(services(h), SERVICES_GET_VAR_PARAM, replaced_get_var_param);
  EXPECT_EQ(call_digest(h, DIGEST_MD5, "abc", 3).text, MD5_ABC);
}

// The failed request must not be remembered as a buffer. The error is 26, the result type stays at
// 7, and the next call asks again and succeeds without the failure being switched off first.
TEST_F(Binding, FailingHostAllocIsOutOfMemory) {
  fail_host_alloc_after(h, 1);
  call_result r = call_digest(h, DIGEST_SHA1, "abc", 3, 7);
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"0:next_token()", "0:get_var_param()", "0:get_int_param()",
                                      "0:host_alloc(129)", "0:raise_error(26)", "0:next_token()"}));
  EXPECT_EQ(r.returned, nullptr);
  EXPECT_EQ(r.result_type, 7);
  // The next call asks again.
  clear_log();
  EXPECT_EQ(call_digest(h, DIGEST_SHA1, "abc", 3).text, DIGESTS[1].abc);
  EXPECT_EQ(logged(), SERVED_FIRST);
}

// When the error service never returns, nothing of the module may run after the raise, so each
// expected list ends with raise_error. The closing token, taken when the service returns, is
// missing here.
TEST_F(Binding, ErrorServiceThatUnwindsStopsTheCallThere) {
  const struct {
    const char* what;
    std::vector<token> tokens;
    int32_t id;
    bool host_alloc_fails;
    std::vector<std::string> calls;
  } cases[] = {
      {"opening",
       {{TOKEN_MARK, ')'}, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, 3}, CLOSE},
       DIGEST_MD5,
       false,
       {"0:raise_error(32)"}},
      {"no function", {OPEN, CLOSE}, 9, false, {"0:next_token()", "0:raise_error(21)"}},
      {"bad count",
       call_script(-5),
       DIGEST_MD5,
       false,
       {"0:next_token()", "0:get_var_param()", "0:get_int_param()", "0:raise_error(3)"}},
      {"no host memory",
       call_script(3),
       DIGEST_MD5,
       true,
       {"0:next_token()", "0:get_var_param()", "0:get_int_param()", "0:host_alloc(129)",
        "0:raise_error(26)"}},
      {"closing",
       {OPEN, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, 3}, {TOKEN_MARK, '('}},
       DIGEST_MD5,
       false,
       {"0:next_token()", "0:get_var_param()", "0:get_int_param()", "0:host_alloc(129)",
        "0:raise_error(32)"}},
  };
  for (raise_mode mode : unwinding_modes()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode_name(mode));
      // Each case needs a module without a buffer, or the lists with host_alloc(129) would not
      // match and the case without host memory would never reach the failing request.
      register_again();
      set_raise_mode(h, mode);
      set_storage(h, "abc");
      fail_host_alloc_after(h, c.host_alloc_fails ? 1 : 0);
      int32_t result_type = 0;
      ref_result r = call_scripted(c.tokens, c.id, &result_type);
      EXPECT_TRUE(r.unwound);
      EXPECT_EQ(logged(), c.calls);
      // The module is left ready for the next call, in either mode.
      EXPECT_EQ(call_digest(h, DIGEST_MD5, "abc", 3).text, MD5_ABC);
      // The good call above ran while errors still unwind; this one runs with a service that
      // returns. Both must answer, so an abandoned call leaves no state behind that depends on the
      // mode.
      set_raise_mode(h, RAISE_RETURNS);
      EXPECT_EQ(call_digest(h, DIGEST_SHA1, "abc", 3).text, DIGESTS[1].abc);
    }
  }
}

}  // namespace

// An error service that runs a call of ours before it returns, at every raise
// site of every form: each call answers with its own text, the outer one too,
// although both share the one result buffer.
TEST_F(Binding, ErrorServiceThatCallsUsAgainLeavesEachCallItsOwnText) {
  // The SHA-256 text of "hello", which the call made from inside the error service must give. It
  // differs from every outer answer, so a mix-up in the shared buffer would show.
  const std::string hello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  // A mark of the wrong value but the right type, so it fails one of the two tests and raises
  // once. That is why each parenthesis case below expects a single nested call.
  const token wrong = {TOKEN_MARK, '['};
  const token path = {TOKEN_STRING, 0};
  const std::string file =
      (std::filesystem::temp_directory_path() / ("tavrel-reenter-" + std::to_string(slot(h))))
          .string();
  {
    // The inner braces close the stream before any case runs, so the bytes are in the file when
    // the module opens it. Binary mode keeps them exactly as written.
    std::ofstream out(file, std::ios::binary);
    out << "abc";
  }
  const struct {
    const char* what;
    std::vector<token> tokens;
    int32_t id;
    bool host_alloc_fails;
    int raises;
    bool answers;
  } cases[] = {
      {"opening", {wrong, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, 3}, CLOSE}, DIGEST_SHA1, 0, 1, true},
      {"closing", {OPEN, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, 3}, wrong}, DIGEST_SHA1, 0, 1, true},
      {"no function", {OPEN, CLOSE}, 9, false, 1, false},
      {"bad count", call_script(-5), DIGEST_SHA1, false, 1, false},
      {"no host memory", call_script(3), DIGEST_SHA1, true, 1, false},
      {"file closing", {OPEN, path, wrong}, FORM_FILE | DIGEST_SHA1, false, 1, true},
      {"hmac closing",
       {OPEN,
        {TOKEN_VARIABLE, 0},
        {TOKEN_INTEGER, 3},
        {TOKEN_VARIABLE, 1},
        {TOKEN_INTEGER, 3},
        wrong},
       FORM_HMAC | DIGEST_SHA1,
       false,
       1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    register_again();
    set_raise_mode(h, RAISE_REENTERS);
    set_storage(h, "abc");
    set_storage(h, "abc", 1);
    set_strings(h, {file});
    fail_host_alloc_after(h, c.host_alloc_fails ? 1 : 0);
    // The list of nested texts grows over the whole test, so its length is noted before the call
    // and only the entries added after it are compared.
    const size_t nested_before = nested_texts(h).size();
    int32_t result_type = 0;
    ref_result r = call_scripted(c.tokens, c.id, &result_type);
    set_raise_mode(h, RAISE_RETURNS);
    const std::vector<std::string> nested(nested_texts(h).begin() + long(nested_before),
                                          nested_texts(h).end());
    EXPECT_EQ(nested, std::vector<std::string>(size_t(c.raises), hello));
    if (!c.answers) {
      EXPECT_EQ(r.returned, nullptr);
      continue;
    }
    ASSERT_NE(r.returned, nullptr);
    const std::string want = c.id == DIGEST_SHA1 || c.id == (FORM_FILE | DIGEST_SHA1)
                                 ? DIGESTS[1].abc
                                 : call_hmac(h, FORM_HMAC | DIGEST_SHA1, "abc", 3, "abc", 3).text;
    EXPECT_EQ(static_cast<const char*>(r.returned), want);
  }
  std::filesystem::remove(file);
}

// Where the frames of the module's last call were, below the caller's. The
// sanitizer keeps its own marks there, which this reading would trip.
#if defined(__GNUC__)
__attribute__((noinline, no_sanitize("address")))
#endif
bool dead_stack_holds(const unsigned char* pattern, size_t n) {
  // This local marks the current stack position. The stack grows downward, so the area just below
  // it is where the frames of calls that have already returned lay. It is zeroed so that it holds
  // no old bytes itself.
  unsigned char here[64];
  std::memset(here, 0, sizeof here);
  // Read as plain bytes through a volatile pointer: the area is ours, only
  // dead; by address, since no object of the program's is there any more.
  const auto* area = reinterpret_cast<const volatile unsigned char*>(
      reinterpret_cast<uintptr_t>(static_cast<unsigned char*>(here)) - 32768);
  // Tries every start, aligned or not. The bound keeps each comparison within the 32768 bytes
  // below the local: for a pattern of 20 bytes the last start is 32748.
  for (size_t at = 0; at + n <= 32768; ++at) {
    size_t same = 0;
    while (same < n && area[at + same] == pattern[same]) ++same;
    if (same == n) return true;
  }
  return false;
}

// After an HMAC nothing equivalent to the key is left where the call's
// frames were: not the key block XOR opad or ipad, not the block functions'
// schedules of them (a key of one repeated byte reads the same either way).
TEST_F(Binding, HmacLeavesNoKeyPadOnTheDeadStack) {
  const std::vector<unsigned char> key(20, 'K'), message(100, 'm');
  // 'K' is 0x4b, so the outer pattern is twenty bytes of 0x17 and the inner one twenty of 0x7d.
  // The constants 0x5c and 0x36 are the opad and ipad bytes that HMAC defines.
  const std::vector<unsigned char> outer(20, 'K' ^ 0x5c), inner(20, 'K' ^ 0x36);
  for (const script_function& f : functions(FORM_HMAC)) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(call_hmac(h, f.id, key.data(), 20, message.data(), 100).text.size(),
              text_length(*find_algorithm(f.algorithm)));
    // The scans have to follow the HMAC call closely. Further calls placed in between would reuse
    // the same stack area and could overwrite a leftover before it is looked for.
    EXPECT_FALSE(dead_stack_holds(outer.data(), outer.size())) << "key XOR opad";
    EXPECT_FALSE(dead_stack_holds(inner.data(), inner.size())) << "key XOR ipad";
  }
}
