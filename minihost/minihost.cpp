#include "minihost.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "host_internal.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace minihost {

struct host {
  int slot;
  alignas(void*) unsigned char type_info[TYPE_INFO_BYTES];
  alignas(void*) unsigned char services[SERVICES_BYTES];
  alignas(void*) unsigned char variables[VARIABLES][VARIABLE_BYTES];
  alignas(void*) unsigned char context[CONTEXT_BYTES];
  int32_t words[2][2];  // two places for {token_type, token_value}
  int current_words;
  std::vector<token> tokens;
  std::vector<std::string> strings;
  std::string converted;  // get_str_param's text in a UTF-8 edition
  size_t next_token;      // index of the token after the current one
  raise_mode mode;
  long alloc_countdown;
  long expand_countdown;
  std::vector<void*> blocks;
  std::vector<size_t> block_sizes;  // of each of `blocks`
  char* handed = nullptr;           // a string service's copy, while it is valid
  size_t handed_bytes = 0;
  int stack_removed;
  std::vector<std::string> nested;
};

namespace {

host* hosts[MAX_HOSTS];
std::vector<service_call> calls;
bool logging = true;
// The wrapper of the call in progress, where an unwinding raise_error lands.
std::jmp_buf* unwind_target;

#if defined(_WIN32) && defined(__i386__)
// Whether call_ref's structured-exception frame is on the chain.
bool seh_frame_live;
// Ours, in the range the system leaves to programs' own exceptions.
constexpr DWORD HOST_ERROR_EXCEPTION = 0xe04d4845;
#endif
#if defined(__x86_64__)
// What the throwing error service throws, and whether call_ref catches it.
struct host_error {
  int32_t code;
};
bool catch_live;
#endif

constexpr unsigned char FILL = 0xa5;
constexpr token END = {TOKEN_END, 0};

const char* service_name(service s);

void note(const host* h, service called, int32_t argument) {
  abi_check_service_entry(service_name(called));
  if (logging) calls.push_back({h->slot, called, argument});
}

void make_current(host* h, token t) {
  h->words[h->current_words][0] = t.type;
  h->words[h->current_words][1] = t.value;
}

// Overwritten before it is freed, so that a module that kept the address
// reads garbage, natively and under Wine, and AddressSanitizer sees the rest.
void expire_handed(host* h) {
  if (h->handed == nullptr) return;
  std::memset(h->handed, 0xdd, h->handed_bytes);
  std::free(h->handed);
  h->handed = nullptr;
}

// A string service's text: a copy, valid until the next argument or token.
const char* hand_out(host* h, const std::string& text) {
  expire_handed(h);
  h->handed_bytes = text.size() + 1;
  h->handed = static_cast<char*>(std::malloc(h->handed_bytes));
  if (h->handed == nullptr) misuse("the host is out of memory");
  std::memcpy(h->handed, text.c_str(), h->handed_bytes);
  return h->handed;
}

token advance(host* h) {
  expire_handed(h);
  token taken = current_token(h);
  make_current(h, h->next_token < h->tokens.size() ? h->tokens[h->next_token] : END);
  if (h->next_token < h->tokens.size()) ++h->next_token;
  return taken;
}

int32_t raise_error(host* h, int32_t code);

HostVariable* get_var_param(host* h) {
  note(h, GET_VAR_PARAM, 0);
  token t = advance(h);
  const int index = t.type == TOKEN_VARIABLE && t.value > 0 && t.value < VARIABLES ? t.value : 0;
  // The runtime takes a whole variable here, or its element 0.
  if (current_token(h).type == TOKEN_ELEMENT && advance(h).value != 0) raise_error(h, 25);
  return variable(h, index);
}

int32_t get_int_param(host* h) {
  note(h, GET_INT_PARAM, 0);
  token t = advance(h);
  return t.type == TOKEN_INTEGER ? t.value : 0;
}

// The string argument as the host holds it, or null with the error raised.
const std::string* take_string(host* h) {
  token t = current_token(h);
  if (t.type == TOKEN_MARK || t.type == TOKEN_END) {
    raise_error(h, 5);
    return nullptr;
  }
  advance(h);
  if (t.type == TOKEN_VARIABLE) {
    static std::string held;
    const int32_t element = current_token(h).type == TOKEN_ELEMENT ? advance(h).value : 0;
    if (variable_text(h, t.value, element, &held)) return &held;
    raise_error(h, 6);
    return nullptr;
  }
  if (t.type != TOKEN_STRING || t.value < 0 || static_cast<size_t>(t.value) >= h->strings.size()) {
    raise_error(h, 6);
    return nullptr;
  }
  return &h->strings[static_cast<size_t>(t.value)];
}

// UTF-8 text in the ANSI code page, as the runtime's UTF-8 editions convert
// it for get_str_param: with the system's default conversion, which takes a
// best-fit look-alike where there is one and the default character for the
// rest. Natively the code page is plain ASCII.
std::string to_ansi(const std::string& utf8) {
#if defined(_WIN32)
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  if (units <= 0) return "";
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], units);
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return "";
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &ansi[0], bytes, nullptr, nullptr);
  ansi.resize(std::strlen(ansi.c_str()));
  return ansi;
#else
  std::string ansi;
  for (char byte : utf8) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      ansi += byte;
    } else if (c >= 0xc0) {
      ansi += '?';  // for a character's first byte; the bytes that continue it are dropped
    }
  }
  return ansi;
#endif
}

bool utf8_edition(host* h) { return (host_read(context(h), CONTEXT_HSPSTAT) & HSPSTAT_UTF8) != 0; }

const char* get_str_param(host* h) {
  note(h, GET_STR_PARAM, 0);
  const std::string* text = take_string(h);
  if (text == nullptr) return "";
  return hand_out(h, utf8_edition(h) ? to_ansi(*text) : *text);
}

const char* get_native_str_param(host* h) {
  note(h, GET_NATIVE_STR_PARAM, 0);
  const std::string* text = take_string(h);
  return text != nullptr ? hand_out(h, *text) : "";
}

int32_t next_token(host* h) {
  note(h, NEXT_TOKEN, 0);
  advance(h);
  return 0;
}

// A call of ours in the middle of the module's, over the same records and
// the host's last variable, which is its own for this: the script's
// position is put back afterwards.
void reenter(host* h) {
  const std::vector<token> tokens = h->tokens;
  const size_t next = h->next_token;
  const int32_t word_type = h->words[h->current_words][0];
  const int32_t word_value = h->words[h->current_words][1];
  h->mode = RAISE_RETURNS;
  script(h, {OPEN, {TOKEN_VARIABLE, VARIABLES - 1}, {TOKEN_INTEGER, 5}, CLOSE});
  set_storage(h, "hello", VARIABLES - 1);
  call_result r = call_scripted(h, DIGEST_SHA256);
  h->nested.push_back(r.text);
  h->mode = RAISE_REENTERS;
  h->tokens = tokens;
  h->next_token = next;
  h->words[h->current_words][0] = word_type;
  h->words[h->current_words][1] = word_value;
}

int32_t raise_error(host* h, int32_t code) {
  note(h, RAISE_ERROR, code);
  if (h->mode == RAISE_UNWINDS && unwind_target != nullptr) std::longjmp(*unwind_target, 1);
  if (h->mode == RAISE_REENTERS) reenter(h);
#if defined(_WIN32) && defined(__i386__)
  if (h->mode == RAISE_SEH && seh_frame_live) {
    ULONG_PTR argument = static_cast<ULONG_PTR>(code);
    RaiseException(HOST_ERROR_EXCEPTION, EXCEPTION_NONCONTINUABLE, 1, &argument);
  }
#endif
#if defined(__x86_64__)
  if (h->mode == RAISE_THROWS && catch_live) throw host_error{code};
#endif
  return 0;
}

void* host_alloc(host* h, int32_t size) {
  note(h, HOST_ALLOC, size);
  if (h->alloc_countdown > 0 && --h->alloc_countdown == 0) return nullptr;
  if (size < 0) return nullptr;
  void* block = std::malloc(static_cast<size_t>(size));
  if (block != nullptr) {
    h->blocks.push_back(block);
    h->block_sizes.push_back(static_cast<size_t>(size));
  }
  return block;
}

// Grows a block host_alloc gave, always to a new place, as far as a module
// can tell; the count of blocks stays.
void* host_expand(host* h, void* block, int32_t size) {
  note(h, HOST_EXPAND, size);
  size_t at = 0;
  while (at < h->blocks.size() && h->blocks[at] != block) ++at;
  if (at == h->blocks.size()) misuse("host_expand of a block host_alloc did not give");
  if (h->expand_countdown > 0 && --h->expand_countdown == 0) return nullptr;
  if (size < 0) return nullptr;
  if (static_cast<size_t>(size) <= h->block_sizes[at]) return block;
  void* grown = std::malloc(static_cast<size_t>(size));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, h->block_sizes[at]);
  std::memset(block, 0xdd, h->block_sizes[at]);
  std::free(block);
  h->blocks[at] = grown;
  h->block_sizes[at] = static_cast<size_t>(size);
  return grown;
}

int32_t other_service(host* h) {
  note(h, OTHER_SERVICE, 0);
  return 0;
}

// The services of host slot S: plain caller-cleans functions, as the module
// expects, each bound to its slot.
template <int S>
struct slot_services {
  static HostVariable* TAVREL_CDECL get_var_param() { return minihost::get_var_param(hosts[S]); }
  static int32_t TAVREL_CDECL get_int_param() { return minihost::get_int_param(hosts[S]); }
  static int32_t TAVREL_CDECL next_token() { return minihost::next_token(hosts[S]); }
  static const char* TAVREL_CDECL get_str_param() { return minihost::get_str_param(hosts[S]); }
  static const char* TAVREL_CDECL get_native_str_param() {
    return minihost::get_native_str_param(hosts[S]);
  }
  static int32_t TAVREL_CDECL raise_error(int32_t code) {
    return minihost::raise_error(hosts[S], code);
  }
  static void* TAVREL_CDECL host_alloc(int32_t size) {
    return minihost::host_alloc(hosts[S], size);
  }
  static void* TAVREL_CDECL host_expand(void* block, int32_t size) {
    return minihost::host_expand(hosts[S], block, size);
  }
  static int32_t TAVREL_CDECL other() { return other_service(hosts[S]); }

  static void install(HostServices* record) {
    // Every slot first, so a stray call is logged rather than a crash.
    host_next_token_fn stray = &other;
    for (size_t at = 0; at + sizeof stray <= SERVICES_BYTES; at += sizeof stray) {
      std::memcpy(reinterpret_cast<unsigned char*>(record) + at, &stray, sizeof stray);
    }
    host_write(record, SERVICES_GET_VAR_PARAM, &get_var_param);
    host_write(record, SERVICES_GET_INT_PARAM, &get_int_param);
    host_write(record, SERVICES_NEXT_TOKEN, &next_token);
    host_write(record, SERVICES_RAISE_ERROR, &raise_error);
    host_write(record, SERVICES_HOST_ALLOC, &host_alloc);
    host_write(record, SERVICES_GET_STR_PARAM, &get_str_param);
    host_write(record, SERVICES_GET_NATIVE_STR_PARAM, &get_native_str_param);
    host_write(record, SERVICES_HOST_EXPAND, &host_expand);
    install_variable_services(record, S);
  }
};

void (*const installers[MAX_HOSTS])(HostServices*) = {
    slot_services<0>::install, slot_services<1>::install, slot_services<2>::install,
    slot_services<3>::install};
static_assert(MAX_HOSTS == 4, "one installer per slot");

void point_at_words(host* h) {
  HostServices* record = services(h);
  host_write(record, SERVICES_TOKEN_TYPE, &h->words[h->current_words][0]);
  host_write(record, SERVICES_TOKEN_VALUE, &h->words[h->current_words][1]);
}

#if defined(_WIN32) && defined(__i386__)
// Pushes the argument, calls, and measures how far the stack pointer is from
// where it was before the push; the entry is not trusted to restore it.
int call_entry_measuring(registration_entry entry, HostTypeInfo* info) {
  int left;
  __asm__ __volatile__(
      "movl %%esp, %%esi\n\t"
      "pushl %[info]\n\t"
      "call *%[entry]\n\t"
      "movl %%esi, %%eax\n\t"
      "subl %%esp, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=&a"(left)
      : [entry] "r"(entry), [info] "r"(info)
      : "esi", "ecx", "edx", "memory", "cc");
  return 4 - left;
}
#endif

const char* service_name(service s) {
  switch (s) {
    case GET_VAR_PARAM:
      return "get_var_param";
    case GET_INT_PARAM:
      return "get_int_param";
    case NEXT_TOKEN:
      return "next_token";
    case RAISE_ERROR:
      return "raise_error";
    case HOST_ALLOC:
      return "host_alloc";
    case GET_STR_PARAM:
      return "get_str_param";
    case GET_NATIVE_STR_PARAM:
      return "get_native_str_param";
    case GET_VAR_ELEMENT:
      return "get_var_element";
    case TYPE_FUNCTIONS:
      return "type_functions";
    case HOST_EXPAND:
      return "host_expand";
    case DIM:
      return "dim";
    case GET_PTR:
      return "get_ptr";
    case GET_BLOCK_SIZE:
      return "get_block_size";
    case ALLOC_BLOCK:
      return "alloc_block";
    case OTHER_SERVICE:
      break;
  }
  return "other_service";
}

}  // namespace

std::vector<token> call_script(int32_t n) {
  return {OPEN, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, n}, CLOSE};
}

bool operator==(const service_call& a, const service_call& b) {
  return a.host == b.host && a.called == b.called && a.argument == b.argument;
}

std::string describe(const service_call& call) {
  std::string text = std::to_string(call.host) + ":" + service_name(call.called) + "(";
  if (call.called == RAISE_ERROR || call.called == HOST_ALLOC || call.called == TYPE_FUNCTIONS ||
      call.called == HOST_EXPAND || call.called == DIM || call.called == ALLOC_BLOCK)
    text += std::to_string(call.argument);
  return text + ")";
}

const std::vector<service_call>& log() { return calls; }
void clear_log() { calls.clear(); }
void set_logging(bool on) { logging = on; }

host* create() {
  for (int s = 0; s < MAX_HOSTS; ++s) {
    if (hosts[s] != nullptr) continue;
    host* h = new host();
    h->slot = s;
    std::memset(h->type_info, FILL, sizeof h->type_info);
    std::memset(h->variables, FILL, sizeof h->variables);
    std::memset(h->context, FILL, sizeof h->context);
    hosts[s] = h;
    installers[s](services(h));
    host_write(type_info(h), TYPEINFO_SERVICES, services(h));
    host_write(services(h), SERVICES_CONTEXT, context(h));
    set_hspstat(h, 0);
    for (int v = 0; v < VARIABLES; ++v) host_write(variable(h, v), VARIABLE_STORAGE, nullptr);
    reset_variables(h);
    point_at_words(h);
    make_current(h, END);
    h->mode = RAISE_RETURNS;
    h->stack_removed = -1;
    return h;
  }
  return nullptr;
}

void destroy(host* h) {
  if (h == nullptr) return;
  for (void* block : h->blocks) std::free(block);
  release_variables(h);
  expire_handed(h);
  hosts[h->slot] = nullptr;
  delete h;
}

int slot(const host* h) { return h->slot; }

HostTypeInfo* type_info(host* h) { return reinterpret_cast<HostTypeInfo*>(h->type_info); }
HostServices* services(host* h) { return reinterpret_cast<HostServices*>(h->services); }
HostVariable* variable(host* h, int index) {
  return reinterpret_cast<HostVariable*>(h->variables[index]);
}
HostContext* context(host* h) { return reinterpret_cast<HostContext*>(h->context); }

void register_module(host* h, registration_entry entry) {
#if defined(_WIN32) && defined(__i386__)
  h->stack_removed = call_entry_measuring(entry, type_info(h));
#elif defined(_WIN32) && defined(__x86_64__)
  abi_checked_call("registration entry", reinterpret_cast<const void*>(entry),
                   reinterpret_cast<uint64_t>(type_info(h)));
#else
  entry(type_info(h));
#endif
}

int entry_stack_removed(const host* h) { return h->stack_removed; }

void script(host* h, const std::vector<token>& tokens) {
  h->tokens = tokens;
  rewind(h);
}

void rewind(host* h) {
  h->next_token = 0;
  advance(h);
}

token current_token(const host* h) {
  return {h->words[h->current_words][0], h->words[h->current_words][1]};
}

void move_token_words(host* h) {
  token t = current_token(h);
  h->current_words ^= 1;
  make_current(h, t);
  point_at_words(h);
}

void set_storage(host* h, const void* storage, int index) {
  forget_variable(h, index);
  host_write(variable(h, index), VARIABLE_STORAGE, static_cast<const unsigned char*>(storage));
}

void set_strings(host* h, const std::vector<std::string>& texts) { h->strings = texts; }

const std::vector<std::string>& nested_texts(const host* h) { return h->nested; }

void set_hspstat(host* h, int32_t hspstat) { host_write(context(h), CONTEXT_HSPSTAT, hspstat); }

void set_raise_mode(host* h, raise_mode mode) { h->mode = mode; }

const std::vector<raise_mode>& unwinding_modes() {
  static const std::vector<raise_mode> modes = {
    RAISE_UNWINDS,
#if defined(_WIN32) && defined(__i386__)
    RAISE_SEH,
#endif
#if defined(__x86_64__)
    RAISE_THROWS,
#endif
  };
  return modes;
}

const char* mode_name(raise_mode mode) {
  switch (mode) {
    case RAISE_RETURNS:
      return "returning";
    case RAISE_UNWINDS:
      return "unwinding by longjmp";
    case RAISE_REENTERS:
      return "returning after a call of its own";
#if defined(_WIN32) && defined(__i386__)
    case RAISE_SEH:
      return "unwinding by a structured exception";
#endif
#if defined(__x86_64__)
    case RAISE_THROWS:
      return "unwinding by a C++ exception";
#endif
  }
  return "unknown";
}
void fail_host_alloc_after(host* h, long countdown) { h->alloc_countdown = countdown; }
size_t host_alloc_blocks(const host* h) { return h->blocks.size(); }

namespace {

// The callback itself, through a checked call where there is one; the
// frame belongs to call_ref so that it outlives an unwinding.
#if defined(_WIN32) && defined(__x86_64__)
using call_frame = abi_frame;
void* run_callback(call_frame& frame, host_ref_callback callback, int32_t* result_type,
                   int32_t id) {
  if (!abi_checking()) return callback(result_type, id);
  abi_prepare(frame, reinterpret_cast<const void*>(callback),
              reinterpret_cast<uint64_t>(result_type), static_cast<uint64_t>(id));
  return reinterpret_cast<void*>(abi_run(frame));
}
void check_callback(const call_frame& frame) {
  if (abi_checking()) abi_verify(frame, "reference callback");
}
#else
struct call_frame {};
void* run_callback(call_frame&, host_ref_callback callback, int32_t* result_type, int32_t id) {
  return callback(result_type, id);
}
void check_callback(const call_frame&) {}
#endif

// Kept apart from call_ref so that nothing live in its frame is written
// between setjmp and a longjmp back to it.
bool invoke(std::jmp_buf& target, call_frame& frame, host_ref_callback callback,
            int32_t* result_type, int32_t id, void** returned) {
  if (setjmp(target) != 0) return false;
  *returned = run_callback(frame, callback, result_type, id);
  return true;
}

#if defined(_WIN32) && defined(__i386__)

// The frame seh_invoke pushes on the fs:[0] chain: the system's two words,
// then the stack and frame pointers to land with.
struct landing_frame {
  landing_frame* next;
  void* handler;
  uint32_t esp;
  uint32_t ebp;
};

// Calls the callback inside the frame: 1 when it returned (its result in
// *returned), 0 when an error unwound to the frame.
extern "C" int seh_invoke(host_ref_callback callback, int32_t* result_type, int32_t id,
                          void** returned) __asm__("minihost_seh_invoke");
// Unwinds every frame above `frame`, running their unwind handlers, then
// resumes seh_invoke on its own stack.
extern "C" __attribute__((noreturn)) void seh_land(
    landing_frame* frame, EXCEPTION_RECORD* record) __asm__("minihost_seh_land");

// RtlUnwind is not bound to keep EBX, ESI and EDI, so the frame's address
// waits on the stack across it, and seh_invoke restores its own registers.
__asm__(
    ".text\n"
    ".p2align 4\n"
    "minihost_seh_invoke:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebp\n"
    "  pushl $0\n"
    "  pushl $minihost_seh_catch\n"
    "  pushl %fs:0\n"
    "  movl %esp, 8(%esp)\n"
    "  movl %esp, %fs:0\n"
    "  pushl 16(%ebp)\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  addl $8, %esp\n"
    "  movl 20(%ebp), %ecx\n"
    "  movl %eax, (%ecx)\n"
    "  movl $1, %eax\n"
    "  jmp 1f\n"
    "minihost_seh_landed:\n"
    "  xorl %eax, %eax\n"
    "1:\n"
    "  movl (%esp), %ecx\n"
    "  movl %ecx, %fs:0\n"
    "  addl $16, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    ".p2align 4\n"
    "minihost_seh_land:\n"
    "  movl 4(%esp), %eax\n"
    "  movl 8(%esp), %ecx\n"
    "  pushl %eax\n"
    "  pushl $0\n"
    "  pushl %ecx\n"
    "  pushl $0\n"
    "  pushl %eax\n"
    "  call _RtlUnwind@16\n"
    "  popl %eax\n"
    "  movl 8(%eax), %esp\n"
    "  movl 12(%eax), %ebp\n"
    "  jmp minihost_seh_landed\n");

extern "C" EXCEPTION_DISPOSITION seh_catch(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                           void*) __asm__("minihost_seh_catch");
// Takes only the host's own error, as a catch clause for the runtime's error
// type would; anything else goes on to the handlers outside.
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION seh_catch(EXCEPTION_RECORD* record,
                                                                 void* frame, CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    return ExceptionContinueSearch;
  }
  if (record->ExceptionCode != HOST_ERROR_EXCEPTION) return ExceptionContinueSearch;
  seh_land(static_cast<landing_frame*>(frame), record);
}

#endif

// One call of `callback` as the host's error service needs it made.
ref_result call_callback(host* h, host_ref_callback callback, int32_t* result_type, int32_t id) {
#if defined(_WIN32) && defined(__i386__)
  if (h->mode == RAISE_SEH) {
    void* returned = nullptr;
    seh_frame_live = true;
    bool finished = seh_invoke(callback, result_type, id, &returned) != 0;
    seh_frame_live = false;
    return {finished ? returned : nullptr, !finished};
  }
#endif
  call_frame frame;
#if defined(__x86_64__)
  if (h->mode == RAISE_THROWS) {
    ref_result r{nullptr, false};
    catch_live = true;
    try {
      r.returned = run_callback(frame, callback, result_type, id);
    } catch (const host_error&) {
      r.unwound = true;
    }
    catch_live = false;
    check_callback(frame);
    return r;
  }
#endif
  // An error service that returns needs nowhere to land.
  if (h->mode == RAISE_RETURNS) {
    void* returned = run_callback(frame, callback, result_type, id);
    check_callback(frame);
    return {returned, false};
  }
  std::jmp_buf target;
  void* returned = nullptr;
  unwind_target = &target;
  bool finished = invoke(target, frame, callback, result_type, id, &returned);
  unwind_target = nullptr;
  check_callback(frame);
  return {finished ? returned : nullptr, !finished};
}

}  // namespace

ref_result call_ref(host* h, int32_t* result_type, int32_t id) {
  return call_callback(h, host_read(type_info(h), TYPEINFO_REF_CALLBACK), result_type, id);
}

namespace {

// A command callback called the way a reference callback is, so that the
// error service lands the same way: the answer goes where the result type
// would.
host_cmd_callback pending_command;
host* pending_host;

void* TAVREL_CDECL run_command(int32_t* answer, int32_t id) {
#if defined(_WIN32) && defined(__x86_64__)
  // The module's own call is the one to watch, not this one's.
  if (abi_checking()) {
    *answer = static_cast<int32_t>(
        abi_checked_call("command callback", reinterpret_cast<const void*>(pending_command),
                         static_cast<uint64_t>(static_cast<uint32_t>(id))));
    return nullptr;
  }
#endif
  *answer = pending_command(id);
  return nullptr;
}

// What the runtime does for a type that installs no command callback.
int32_t TAVREL_CDECL default_command(int32_t) {
  raise_error(pending_host, 18);
  return 0;
}

}  // namespace

statement_result call_statement(host* h, int32_t id) {
  host_cmd_callback callback = host_read(type_info(h), TYPEINFO_CMD_CALLBACK);
  pending_host = h;
  pending_command = callback != nullptr ? callback : &default_command;
  int32_t answer = 0;
  const ref_result r = call_callback(h, &run_command, &answer, id);
  if (!r.unwound && current_token(h).type != TOKEN_END) raise_error(h, 16);
  return {r.unwound, r.unwound ? 0 : answer};
}

call_result call_scripted(host* h, int32_t id, int32_t result_type_on_entry) {
  int32_t result_type = result_type_on_entry;
  ref_result r = call_ref(h, &result_type, id);
  call_result out{r.unwound, r.returned, result_type, {}, 0};
  if (r.returned != nullptr && result_type == VARTYPE_INT) {
    std::memcpy(&out.number, r.returned, sizeof out.number);
  } else if (r.returned != nullptr) {
    out.text = static_cast<const char*>(r.returned);
  }
  return out;
}

call_result call_digest(host* h, int32_t id, const void* storage, int32_t n,
                        int32_t result_type_on_entry) {
  script(h, call_script(n));
  set_storage(h, storage);
  return call_scripted(h, id, result_type_on_entry);
}

std::vector<script_function> functions(function_form form) {
  std::vector<script_function> out;
  for (const script_function& f : SCRIPT_FUNCTIONS) {
    if (f.form == form) out.push_back(f);
  }
  return out;
}

std::vector<token> file_call_script() { return {OPEN, {TOKEN_STRING, 0}, CLOSE}; }

call_result call_file_digest(host* h, int32_t id, const std::string& path,
                             int32_t result_type_on_entry) {
  set_strings(h, {path});
  script(h, file_call_script());
  return call_scripted(h, id, result_type_on_entry);
}

std::vector<token> hmac_call_script(int32_t key_count, int32_t message_count) {
  return {OPEN,
          {TOKEN_VARIABLE, 0},
          {TOKEN_INTEGER, key_count},
          {TOKEN_VARIABLE, 1},
          {TOKEN_INTEGER, message_count},
          CLOSE};
}

call_result call_hmac(host* h, int32_t id, const void* key, int32_t key_count, const void* message,
                      int32_t message_count, int32_t result_type_on_entry) {
  script(h, hmac_call_script(key_count, message_count));
  set_storage(h, key, 0);
  set_storage(h, message, 1);
  return call_scripted(h, id, result_type_on_entry);
}

namespace {

std::vector<token> variable_tokens(int index, int32_t element) {
  if (element < 0) return {{TOKEN_VARIABLE, index}};
  return {{TOKEN_VARIABLE, index}, {TOKEN_ELEMENT, element}};
}

}  // namespace

std::vector<token> write_call_script(int dest, int32_t element) {
  std::vector<token> tokens = {OPEN};
  for (const token& t : variable_tokens(dest, element)) tokens.push_back(t);
  tokens.push_back({TOKEN_STRING, 0});
  tokens.push_back(CLOSE);
  return tokens;
}

std::vector<token> write_statement_script(int32_t id, int dest, int32_t element) {
  std::vector<token> tokens = {{TOKEN_KEYWORD, id}};
  for (const token& t : variable_tokens(dest, element)) tokens.push_back(t);
  tokens.push_back({TOKEN_STRING, 0});
  return tokens;
}

std::vector<token> two_texts_script() {
  return {OPEN, {TOKEN_STRING, 0}, {TOKEN_STRING, 1}, CLOSE};
}

void fail_host_expand_after(host* h, long countdown) { h->expand_countdown = countdown; }

host* host_in_slot(int slot) { return slot >= 0 && slot < MAX_HOSTS ? hosts[slot] : nullptr; }
void note_service(const host* h, service called, int32_t argument) { note(h, called, argument); }
token take_token(host* h) { return advance(h); }
void raise_host_error(host* h, int32_t code) { raise_error(h, code); }

}  // namespace minihost
