// libFuzzer target: each input is a short run of calls of the module's
// reference callback through our own host, with whatever identifiers,
// parenthesis tokens, storage, counts and failures the bytes describe.
//
// What every call must do is written out here from the host-call rules
// alone (the model below), never by asking the module, and compared with
// minihost's log after each call; the text is compared with OpenSSL's. The
// storage ends at an inaccessible page and the bytes before it in its page
// are poisoned, so any read outside it is AddressSanitizer's to report.
//
// Input layout (a missing byte reads as 0, so every input is valid):
//   header        one byte per block-function family, in the order the
//                 algorithms list first names them: which of the
//                 implementations this CPU runs (byte modulo their number,
//                 0 the first of the family's preference list)
//   then up to MAX_STEPS steps, each introduced by an op byte:
//     op % 8 == 7 register the module with host (op >> 3) & 1
//     otherwise   a call: id, opening, closing, storage size, count, faults,
//                 entry word, the path's kind and the message count, then
//                 the storage's contents (read_plan and make_storage give
//                 each field's encoding)
//
// The file form reads a file holding the storage's bytes, or a path that is
// missing, a folder, empty or not a string at all; the HMAC form takes key
// and message from the same storage, each with a count of its own.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blocks.h"
#include "commands.h"
#include "minihost.h"
#include "module.h"
#include "oracle.h"

namespace {

using namespace minihost;

constexpr int MAX_STEPS = 12;
constexpr size_t MAX_STORAGE = 5 * 4096 + 300;  // crosses a few pages either way
// The file form reads 64 KiB at a time: large storage lies within 32 KiB
// either side of one to four such blocks, the longest past the pages that
// the module probes one by one, so that it reads the mapping list. Each
// costs milliseconds under the sanitizers, so an input has one at most.
constexpr uint8_t LARGE_STORAGE = 0xff;
constexpr size_t READ_BLOCK = 64 * 1024;

// DISPATCH_FUZZ_TRACE=1 prints each call's plan and service calls, for
// reading what an input does.
const bool trace = std::getenv("DISPATCH_FUZZ_TRACE") != nullptr;

struct reader {
  const uint8_t* at;
  size_t left;
  bool large_taken;  // by a call of this input

  uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *at++;
  }
  uint16_t half() { return static_cast<uint16_t>(byte() | byte() << 8); }
  int32_t word() {
    uint32_t w = half();
    w |= uint32_t{half()} << 16;
    return static_cast<int32_t>(w);
  }
};

[[noreturn]] void fail(const char* what, const std::string& detail);

constexpr size_t FUNCTION_COUNT = sizeof SCRIPT_FUNCTIONS / sizeof SCRIPT_FUNCTIONS[0];

// The served identifiers, from the module's one list; the rules below say
// what each form must do.
const script_function* served(int32_t id) { return find_function(id); }

// The families of block functions, each once, as the algorithms name them.
const std::vector<digest_family>& families() {
  static const std::vector<digest_family> list = [] {
    std::vector<digest_family> out;
    for (const digest_algorithm& a : DIGEST_ALGORITHMS) {
      if (std::find(out.begin(), out.end(), a.family) == out.end()) out.push_back(a.family);
    }
    return out;
  }();
  return list;
}

// One header byte per family picks among what this CPU runs, so every
// implementation is one byte value away whatever the CPU offers.
void choose_implementations(reader& in) {
  block_impl_automatic();
  for (digest_family family : families()) {
    std::vector<int> runnable;
    for (int i = 0; i < block_impl_count(family); ++i) {
      if (block_impl_info(family, i).available) runnable.push_back(i);
    }
    const uint8_t b = in.byte();
    const int index = runnable[b % runnable.size()];
    if (!block_impl_force(family, index)) fail("an implementation listed as runnable", "");
  }
}

std::string implementations_now() {
  std::string text;
  for (digest_family family : families()) {
    text += std::string(text.empty() ? "" : " ") + block_impl_current(family);
  }
  return text;
}

// Where the file form's files are: one folder per fuzzing process.
const std::string& work_folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/dispatch-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return folder;
}

enum path_kind { PATH_FILE, PATH_MISSING, PATH_FOLDER, PATH_EMPTY, PATH_NOT_STRING, PATH_ABSENT };
constexpr int PATH_KINDS = 6;

// Storage flush against a page without access; size 0 stands for null storage.
struct storage {
  unsigned char* mapped = nullptr;
  size_t mapped_bytes = 0;
  size_t lead = 0;  // poisoned bytes before the storage in its first page
  unsigned char* bytes = nullptr;
  size_t size = 0;
};

// Filling is the harness's own work on its own mapping: left out of coverage
// and AddressSanitizer, and with the chunk's drift counted per repetition
// rather than divided out per byte, which cost more than the module's digest.
__attribute__((no_sanitize("coverage", "address"))) void fill(unsigned char* bytes, size_t size,
                                                              const unsigned char* chunk,
                                                              size_t k) {
  if (k == 0) {
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    return;
  }
  unsigned char drift = 0;
  for (size_t i = 0; i < size; ++drift) {
    for (size_t j = 0; j < k && i < size; ++j, ++i) {
      bytes[i] = static_cast<unsigned char>(chunk[j] + drift);
    }
  }
}

storage make_storage(size_t size, reader& in) {
  storage s;
  s.size = size;
  if (size == 0) return s;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t data = (size + page - 1) / page * page;
  s.mapped_bytes = data + page;
  void* m =
      mmap(nullptr, s.mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();
  s.mapped = static_cast<unsigned char*>(m);
  mprotect(s.mapped + data, page, PROT_NONE);
  s.lead = data - size;
  s.bytes = s.mapped + s.lead;
  // A chunk of up to 255 input bytes, repeated with a drift so that long
  // storage costs the input little; a fixed pattern when the chunk is empty.
  unsigned char chunk[255];
  const size_t k = in.byte();
  for (size_t i = 0; i < k; ++i) chunk[i] = in.byte();
  fill(s.bytes, size, chunk, k);
  ASAN_POISON_MEMORY_REGION(s.mapped, s.lead);
  return s;
}

void free_storage(storage& s) {
  if (s.mapped == nullptr) return;
  ASAN_UNPOISON_MEMORY_REGION(s.mapped, s.lead);
  munmap(s.mapped, s.mapped_bytes);
  s.mapped = nullptr;
}

struct call_plan {
  int32_t id;
  token open, close;
  bool null_storage;
  size_t size;
  int32_t count;
  long host_alloc_fails_at;  // 0: none; 1: this call's host_alloc
  raise_mode mode;
  int32_t result_type_on_entry;
  path_kind path;         // the file form's argument
  int32_t message_count;  // the HMAC form's second count
};

token any_mark(reader& in, token usual) {
  if ((in.byte() & 3) != 0) return usual;
  token t;
  t.type = in.word();
  t.value = in.word();
  return t;
}

int32_t read_count(reader& in, size_t storage_size) {
  const int32_t size = static_cast<int32_t>(storage_size);
  const uint8_t b = in.byte();
  switch (b % 7) {
    case 0: {
      uint32_t within = in.half();
      if (storage_size > 0xffff) within |= uint32_t{in.byte()} << 16;
      return static_cast<int32_t>(within % (storage_size + 1));
    }
    case 1:
      return size;
    case 2:
      return size + 1 + in.half();
    case 3:
      return -1 - in.half();
    case 4:
      return in.word();
    case 5:
      return 0;
    default:  // reaches far past the guard, where the module reads the mapping list
      return size + (static_cast<int32_t>(in.half()) << 8);
  }
}

size_t read_size(reader& in, bool* null_storage) {
  const uint8_t b = in.byte();
  *null_storage = b == 0;
  if (b == 0) return 0;
  if (b != LARGE_STORAGE || in.large_taken) return 1 + in.half() % MAX_STORAGE;
  in.large_taken = true;
  const size_t blocks = 1 + in.byte() % 4;
  return blocks * READ_BLOCK + static_cast<size_t>(static_cast<int16_t>(in.half()));
}

call_plan read_plan(reader& in) {
  call_plan p;
  uint8_t b = in.byte();
  if (b < 0x80) {
    p.id = SCRIPT_FUNCTIONS[b % FUNCTION_COUNT].id;
  } else if (b < 0xc0) {
    p.id = (b & 0x3f) - 8;  // the neighbours of the table, negatives included
  } else {
    p.id = in.word();
  }
  p.open = any_mark(in, OPEN);
  p.close = any_mark(in, CLOSE);

  p.size = read_size(in, &p.null_storage);

  p.count = read_count(in, p.size);

  b = in.byte();
  p.host_alloc_fails_at = (b >> 2) & 1;
  p.mode = (b >> 3) & 1 ? RAISE_UNWINDS : RAISE_RETURNS;
  switch ((b >> 4) & 3) {
    case 0:
      p.result_type_on_entry = 0;
      break;
    case 1:
      p.result_type_on_entry = 2;
      break;
    case 2:
      p.result_type_on_entry = in.word();
      break;
    default:
      p.result_type_on_entry = 7;
      break;
  }
  p.path = static_cast<path_kind>(in.byte() % PATH_KINDS);
  p.message_count = read_count(in, p.size);
  return p;
}

// What we know of each host: whether its latest registration has its
// result buffer yet, and how many buffers it handed out.
struct host_model {
  host* h = nullptr;
  int registrations = 0;
  bool has_buffer = false;
  void* buffer = nullptr;  // as returned, once seen
  size_t blocks = 0;
};

struct expectation {
  std::vector<service_call> calls;
  bool unwound = false;
  bool wrote = false;
};

// The tokens of a call as the plan scripts it.
std::vector<token> plan_tokens(const call_plan& p) {
  const script_function* f = served(p.id);
  if (f != nullptr && f->form == FORM_FILE) {
    if (p.path == PATH_ABSENT) return {p.open, p.close};
    const token path = p.path == PATH_NOT_STRING ? token{TOKEN_INTEGER, 0} : token{TOKEN_STRING, 0};
    return {p.open, path, p.close};
  }
  if (f != nullptr && f->form == FORM_HMAC) {
    return {p.open,
            {TOKEN_VARIABLE, 0},
            {TOKEN_INTEGER, p.count},
            {TOKEN_VARIABLE, 1},
            {TOKEN_INTEGER, p.message_count},
            p.close};
  }
  return {p.open, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, p.count}, p.close};
}

// The rules, step by step: the opening test (type, then value, each failure
// raising 32), next_token; an identifier without a function raises 21. A
// served one fetches its arguments: the buffer form the variable and the
// count, refusing a count it cannot read with 3; the file form the path (the
// host raising 5 when it is absent and 6 when it is not a string, leaving an
// empty name), answering 12 when the path names no readable file; the HMAC form the key's variable
// and count, then the message's, each count refused with 3 right after it is fetched. Each answers
// 26 when the host's buffer (asked for once per registration) is missing. Then the closing test and
// next_token. An unwinding raise ends the call there.
expectation model_call(const call_plan& p, host_model& m) {
  const int slot = minihost::slot(m.h);
  const std::vector<token> tokens = plan_tokens(p);
  size_t current = 0;
  auto token_now = [&]() -> token {
    return current < tokens.size() ? tokens[current] : token{TOKEN_END, 0};
  };

  expectation e;
  auto call = [&](service s, int32_t argument) { e.calls.push_back({slot, s, argument}); };
  // False when the call ends here.
  auto raise = [&](int32_t code) {
    call(RAISE_ERROR, code);
    if (p.mode == RAISE_UNWINDS) e.unwound = true;
    return !e.unwound;
  };
  auto mark_test = [&](int32_t mark) {
    token t = token_now();
    if (t.type != 0 && !raise(32)) return false;
    if (t.value != mark && !raise(32)) return false;
    call(NEXT_TOKEN, 0);
    ++current;
    return true;
  };
  auto readable = [&](int32_t n) {
    return n == 0 || (n > 0 && !p.null_storage && static_cast<size_t>(n) <= p.size);
  };
  // A variable and its count; false when the count is refused.
  auto range = [&](int32_t* n) {
    call(GET_VAR_PARAM, 0);
    ++current;
    call(GET_INT_PARAM, 0);
    *n = token_now().type == TOKEN_INTEGER ? token_now().value : 0;
    ++current;
    return readable(*n);
  };
  // Whether the host's buffer is there, asked for if need be.
  auto take_buffer = [&]() {
    if (m.has_buffer) return true;
    call(HOST_ALLOC, 129);
    if (p.host_alloc_fails_at == 1) return false;
    m.has_buffer = true;
    ++m.blocks;
    return true;
  };
  // The text handed back, with 26 when there is no buffer or `fails`.
  auto hand_back = [&](bool fails) {
    if (!take_buffer() || fails) return raise(26);
    e.wrote = true;
    return true;
  };

  if (!mark_test('(')) return e;
  const script_function* f = served(p.id);
  bool ok = true;
  int32_t n = 0;
  if (f == nullptr) {
    ok = raise(21);
  } else if (f->form == FORM_BUFFER) {
    ok = range(&n) ? hand_back(false) : raise(3);
  } else if (f->form == FORM_FILE) {
    call(GET_STR_PARAM, 0);
    path_kind kind = p.path;
    const token t = token_now();
    if (t.type == TOKEN_MARK || t.type == TOKEN_END) {
      ok = raise(5);
      kind = PATH_EMPTY;
    } else {
      ++current;
      // The host holds one string, so a string token naming any other is
      // not a string it can give: the closing mark may stand here, drawn
      // with any type and value.
      if (t.type != TOKEN_STRING || t.value != 0) {
        ok = raise(6);
        kind = PATH_EMPTY;
      }
    }
    if (!ok) return e;
    if (kind != PATH_FILE) {
      ok = raise(12);
    } else {
      ok = hand_back(false);
    }
  } else {
    int32_t message_n = 0;
    if (!range(&n) || !range(&message_n)) {
      ok = raise(3);
    } else {
      ok = hand_back(false);
    }
  }
  if (!ok) return e;
  mark_test(')');
  return e;
}

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "dispatch_fuzz: %s\nimplementations: %s\n%s\n", what,
               implementations_now().c_str(), detail.c_str());
  std::abort();
}

std::string describe_calls(const std::vector<service_call>& calls) {
  std::string text;
  for (const service_call& c : calls) text += " " + describe(c);
  return text;
}

std::string describe_plan(const call_plan& p) {
  char text[256];
  std::snprintf(text, sizeof text,
                "id %d open {%d,%d} close {%d,%d} storage %s%zu count %d "
                "host_alloc_fails_at %ld %s entry %d path %d message count %d",
                p.id, p.open.type, p.open.value, p.close.type, p.close.value,
                p.null_storage ? "null " : "", p.size, p.count, p.host_alloc_fails_at,
                p.mode == RAISE_UNWINDS ? "unwinding" : "returning", p.result_type_on_entry, p.path,
                p.message_count);
  return text;
}

void run_call(const call_plan& p, host_model& m, reader& in) {
  storage s = make_storage(p.size, in);
  expectation want = model_call(p, m);

  // The file form's file holds the storage's bytes.
  const std::string file = work_folder() + "/file";
  const script_function* f = served(p.id);
  if (f != nullptr && f->form == FORM_FILE) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (s.size != 0) std::fwrite(s.bytes, 1, s.size, out);
    std::fclose(out);
    const std::string paths[] = {file, work_folder() + "/missing", work_folder(), ""};
    set_strings(m.h, {p.path < PATH_NOT_STRING ? paths[p.path] : ""});
  }
  script(m.h, plan_tokens(p));
  set_storage(m.h, p.null_storage ? nullptr : s.bytes);
  set_storage(m.h, p.null_storage ? nullptr : s.bytes, 1);
  set_raise_mode(m.h, p.mode);
  fail_host_alloc_after(m.h, p.host_alloc_fails_at);
  clear_log();
  int32_t result_type = p.result_type_on_entry;
  ref_result got = call_ref(m.h, &result_type, p.id);
  fail_host_alloc_after(m.h, 0);

  const std::string plan = describe_plan(p);
  if (trace) std::fprintf(stderr, "%s\n %s\n", plan.c_str(), describe_calls(log()).c_str());
  if (!(log() == want.calls)) {
    fail("service calls differ from the rules",
         plan + "\n want:" + describe_calls(want.calls) + "\n got: " + describe_calls(log()));
  }
  if (got.unwound != want.unwound) fail("unwound differs", plan);
  if (host_alloc_blocks(m.h) != m.blocks) fail("host_alloc blocks differ from the rules", plan);
  if (m.blocks > static_cast<size_t>(m.registrations))
    fail("more than one buffer a registration", plan);

  const int32_t want_type = want.wrote ? 2 : p.result_type_on_entry;
  if (result_type != want_type) fail("result-type word", plan);
  const bool want_text = want.wrote && !want.unwound;
  if ((got.returned != nullptr) != want_text)
    fail("returned a text or not, against the rules", plan);
  if (want_text) {
    if (m.buffer != nullptr && got.returned != m.buffer) fail("result buffer moved", plan);
    m.buffer = got.returned;
    const digest_algorithm& a = *find_algorithm(f->algorithm);
    const size_t n = static_cast<size_t>(p.count);
    std::string expected;
    if (f->form == FORM_BUFFER) {
      expected = oracle_hex(a.name, n == 0 ? nullptr : s.bytes, n);
    } else if (f->form == FORM_FILE) {
      expected = oracle_hex(a.name, s.bytes, s.size);
    } else {
      const size_t message_n = static_cast<size_t>(p.message_count);
      expected = oracle_hmac_hex(a.name, s.bytes, n, s.bytes, message_n);
    }
    const char* text = static_cast<const char*>(got.returned);
    if (std::strlen(text) != text_length(a) || expected != text) {
      fail("text differs from OpenSSL's", plan + "\n want " + expected + "\n got  " + text);
    }
  }
  free_storage(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader in{data, size, false};
  choose_implementations(in);
  if (trace) std::fprintf(stderr, "implementations %s\n", implementations_now().c_str());
  set_logging(true);

  host_model hosts[2];
  hosts[0].h = create();
  register_module(hosts[0].h, module_entry());
  hosts[0].registrations = 1;
  host_model* active = &hosts[0];

  for (int step = 0; step < MAX_STEPS && in.left > 0; ++step) {
    uint8_t op = in.byte();
    if (op % 8 == 7) {
      host_model& m = hosts[(op >> 3) & 1];
      if (m.h == nullptr) m.h = create();
      register_module(m.h, module_entry());
      ++m.registrations;
      m.has_buffer = false;
      m.buffer = nullptr;
      active = &m;
      continue;
    }
    run_call(read_plan(in), *active, in);
  }

  for (host_model& m : hosts) destroy(m.h);
  block_impl_automatic();
  return 0;
}
