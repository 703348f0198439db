// The DLL's side of the DLL benchmark (scripts/bench-dll): a Windows program
// that loads tavrel.dll from beside itself as the runtime does, registers it
// with our host, and times script-function calls on the requests of the
// native driver (bench_dll.cpp), which times OpenSSL beside it. Requests
// (batch.h):
//
//   text FORM DIGEST SIZE         the text the host got for one call
//   run FORM DIGEST SIZE CALLS    nanoseconds that many calls took
//
// or "none" for a digest that the form has no function for. A form is one
// way a script calls the module; each has a row in FORMS with the same name
// as its row in the driver's table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "batch.h"
#include "bench_pattern.h"
#include "minihost.h"
#include "module.h"

namespace {

using namespace minihost;

// The largest size the driver asks for.
constexpr size_t MESSAGE_BYTES = 64 * 1024 * 1024;
registration_entry entry;

// The variable a script would hash n bytes of: one of its own, exactly that
// large, from the C library's heap, as the runtime's `sdim v, n` gives, and
// kept for the whole run as a script keeps its variables. Not the first n
// bytes of one 64 MiB block: Wine's VirtualQuery, which the module's check of
// the range asks, scans from the address to the end of the block's run of
// pages, 4.5 us at the start of a 64 MiB block (a twelfth of a 64 KiB call),
// 1 us in a 64 KiB variable.
const unsigned char* variable_of(size_t n) {
  static std::map<size_t, std::vector<unsigned char>> variables;
  std::vector<unsigned char>& v = variables[n];
  if (v.empty()) {
    v.resize(std::max<size_t>(n, 64));  // the runtime's smallest string variable
    fill_bench_pattern(v.data(), v.size());
  }
  return v.data();
}

// The text as the runtime takes it: copied out of the host's buffer at once.
char host_text[256];

// The runtime's C library is linked into it, and its strlen reads a word at
// a time or more; Wine's msvcrt, which this program's strlen would be, reads
// a byte at a time, and would add a fifth to a short digest's time that no
// script pays. Aligned words, which never cross into another page.
size_t runtime_strlen(const char* text) {
  using word = uintptr_t;
  constexpr word ONES = ~word(0) / 0xff;
  constexpr word HIGHS = ONES << 7;
  const char* at = text;
  for (; reinterpret_cast<uintptr_t>(at) % sizeof(word) != 0; ++at) {
    if (*at == '\0') return static_cast<size_t>(at - text);
  }
  for (;; at += sizeof(word)) {
    word w;
    std::memcpy(&w, at, sizeof w);
    if (((w - ONES) & ~w & HIGHS) != 0) break;
  }
  while (*at != '\0') ++at;
  return static_cast<size_t>(at - text);
}

// Its memcpy, too, moves a short text in 16-byte pieces, the last of them
// overlapping the one before; gcc makes a copy of a bounded length a
// `rep movsq`, whose start alone costs about 10 ns, a fifteenth of a short
// digest's call.
void runtime_copy(char* to, const char* from, size_t length) {
  if (length < 16) {
    for (size_t i = 0; i < length; ++i) to[i] = from[i];
    return;
  }
  char piece[16];
  for (size_t i = 0; i + 16 < length; i += 16) {
    std::memcpy(piece, from + i, 16);
    std::memcpy(to + i, piece, 16);
  }
  std::memcpy(piece, from + length - 16, 16);
  std::memcpy(to + length - 16, piece, 16);
}

const char* copied(const void* returned) {
  if (returned == nullptr) return nullptr;
  const char* text = static_cast<const char*>(returned);
  const size_t length = std::min(runtime_strlen(text), sizeof host_text - 1);
  runtime_copy(host_text, text, length);
  host_text[length] = '\0';
  return host_text;
}

// Points the host's variable `index` at `storage`, when it is not there
// already: a script sets its variable once, before the calls.
void hold_storage(host* h, const void* storage, int index) {
  static const void* held[2];
  if (held[index] == storage) return;
  set_storage(h, storage, index);
  held[index] = storage;
}

// Starts the token script of a call over n bytes: made and handed to the
// host when the form or the size changes, and otherwise run again from its
// first token, as a runtime runs the code it has compiled once.
void start_script(host* h, std::vector<token> (*make)(int32_t n), int32_t n) {
  static std::vector<token> (*made_by)(int32_t) = nullptr;
  static int32_t made_for = -1;
  if (make == made_by && n == made_for) {
    rewind(h);
    return;
  }
  script(h, make(n));
  made_by = make;
  made_for = n;
}

// `md5(v, n)` and the other five: the variable's first n bytes.
const char* call_variable(host* h, int32_t id, const unsigned char* bytes, int32_t n) {
  start_script(h, call_script, n);
  hold_storage(h, bytes, 0);
  int32_t result_type = 0;
  return copied(call_ref(h, &result_type, id).returned);
}

std::vector<token> hmac_message_script(int32_t n) {
  return hmac_call_script(sizeof BENCH_HMAC_KEY - 1, n);
}

// `hmacmd5(k, 32, v, n)` and the other five: the variable's first n bytes
// under the benchmark's key.
const char* call_hmac_form(host* h, int32_t id, const unsigned char* bytes, int32_t n) {
  start_script(h, hmac_message_script, n);
  hold_storage(h, BENCH_HMAC_KEY, 0);
  hold_storage(h, bytes, 1);
  int32_t result_type = 0;
  return copied(call_ref(h, &result_type, id).returned);
}

struct script_form {
  const char* name;    // the digest's name stands for %s: "%s(v,n)" is md5(v,n) and so on
  function_form form;  // which of the module's functions it calls
  // One call of the function `id`; the text the script gets, or null when
  // the call failed.
  const char* (*call)(host* h, int32_t id, const unsigned char* bytes, int32_t n);
};

const script_form FORMS[] = {
    {"%s(v,n)", FORM_BUFFER, call_variable},
    {"hmac%s(k,32,v,n)", FORM_HMAC, call_hmac_form},
};

const script_form* find_form(const std::string& name) {
  for (const script_form& f : FORMS) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

bool find_id(const script_form& form, const std::string& digest, int32_t* id) {
  for (const script_function& f : SCRIPT_FUNCTIONS) {
    if (f.form == form.form && digest == find_algorithm(f.algorithm)->name) {
      *id = f.id;
      return true;
    }
  }
  return false;
}

// One host for the whole run, as a script has one runtime: the module asks
// it for its one result buffer on the first call and never again.
host* the_host;

std::string answer(const std::vector<std::string>& w) {
  const bool run = w[0] == "run" && w.size() == 5;
  if (!run && !(w[0] == "text" && w.size() == 4)) return "error: unknown request " + w[0];
  const script_form* form = find_form(w[1]);
  if (form == nullptr) return "error: no form " + w[1];
  int32_t id = 0;
  if (!find_id(*form, w[2], &id)) return "none";
  const unsigned long size = std::strtoul(w[3].c_str(), nullptr, 10);
  if (size > MESSAGE_BYTES) return "error: size out of range";
  const auto n = static_cast<int32_t>(size);

  host* h = the_host;
  if (!run) {
    const char* text = form->call(h, id, variable_of(size), n);
    return text != nullptr ? text : "error: no text";
  }
  const long calls = std::strtol(w[4].c_str(), nullptr, 10);
  bool failed = false;
  const unsigned char* message = variable_of(size);
  const double ns =
      batch_ns(calls, [&] { failed = form->call(h, id, message, n) == nullptr || failed; });
  if (failed) return "error: a call returned no text";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", ns);
  return text;
}

}  // namespace

int main() {
  entry = module_entry();
  if (entry == nullptr) return 1;
  set_logging(false);
  set_abi_checking(false);
  the_host = create();
  register_module(the_host, entry);
  serve_requests(answer);
  return 0;
}
