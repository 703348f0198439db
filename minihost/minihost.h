// minihost: a host of our own for running the module without the runtime.
// It builds the host records for this build's pointer width, offers the
// services (caller-cleans) over a scripted token stream, logs every service
// call, and hands out host_alloc blocks that it tracks and frees only when
// the host is destroyed, as the runtime does when a script ends. Its context
// record's hspstat says which edition of the runtime it plays; its own
// variables (variables.cpp) are what the functions that write into one work
// on; it runs statements through the command callback as well as functions.
//
// The module is reached only through a registration entry passed in as a
// function pointer, so the same host drives the module linked in or the DLL
// loaded with LoadLibrary. Services are plain functions without a context
// argument; each host slot has its own set, so the log can tell hosts apart.
// One call at a time, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "abi_check.h"
#include "commands.h"
#include "host_records.h"

namespace minihost {

// Token types of our host. The module only knows type 0, the marks, whose
// value is the character code: '(' 40, ')' 41.
constexpr int32_t TOKEN_MARK = 0;
// get_var_param, get_int_param and get_str_param each take the current token
// as their argument and make the next one current; an integer token's value
// is what get_int_param returns (0 for any other token).
constexpr int32_t TOKEN_VARIABLE = 1;  // value: which of the host's variables, 0 to VARIABLES - 1
constexpr int32_t TOKEN_STRING = 2;    // value: which of the host's strings (set_strings)
constexpr int32_t TOKEN_INTEGER = 4;
// Right after a variable: `v(k)`, the value is k. get_var_param raises 25 for
// an element other than 0, as the runtime does; get_var_element takes any.
constexpr int32_t TOKEN_ELEMENT = 5;
// A statement's keyword, current when the host calls the command callback;
// the value is the identifier.
constexpr int32_t TOKEN_KEYWORD = 6;
constexpr int32_t TOKEN_END = -1;  // current once the script is used up

struct token {
  int32_t type;
  int32_t value;
};

constexpr token OPEN = {TOKEN_MARK, '('};
constexpr token CLOSE = {TOKEN_MARK, ')'};

// A call as a script writes it, `(variable, n)`: open, variable, integer n, close.
std::vector<token> call_script(int32_t n);

enum service {
  GET_VAR_PARAM,
  GET_INT_PARAM,
  NEXT_TOKEN,
  RAISE_ERROR,
  HOST_ALLOC,
  GET_STR_PARAM,
  GET_NATIVE_STR_PARAM,
  GET_VAR_ELEMENT,
  TYPE_FUNCTIONS,  // argument: the type
  HOST_EXPAND,     // argument: the size asked for
  DIM,             // argument: the bytes of each element
  GET_PTR,         // the type functions, logged as the variable's host's
  GET_BLOCK_SIZE,
  ALLOC_BLOCK,  // argument: the size asked for
  OTHER_SERVICE
};

struct service_call {
  int host;  // slot() of the host whose service ran
  service called;
  int32_t argument;  // raise_error: the code; host_alloc: the size; else 0
};
bool operator==(const service_call& a, const service_call& b);
std::string describe(const service_call& call);  // e.g. "1:raise_error(32)"

// Every service call of every host, in order. Logging can be turned off for
// long runs.
const std::vector<service_call>& log();
void clear_log();
void set_logging(bool on);

enum raise_mode {
  RAISE_RETURNS,   // the module goes on with its next step
  RAISE_UNWINDS,   // longjmp to the host's call wrapper, as a runtime's error handler does;
                   // outside call_ref there is nowhere to go, and it returns
  RAISE_REENTERS,  // evaluates sha256(v, 5) over "hello" through the module, as a
                   // script's error handler may, then returns (nested_texts)
#if defined(_WIN32) && defined(__i386__)
  // RaiseException, caught by a handler that call_ref registered before the
  // call, which unwinds to call_ref's frame: what a runtime built with MSVC
  // does when its error service throws and its main loop catches. Frames
  // without a handler of their own are skipped. Outside call_ref it returns.
  RAISE_SEH,
#endif
#if defined(__x86_64__)
  // A C++ exception, caught in call_ref: what a 64-bit runtime built with
  // MSVC does, whose error service throws and whose main loop catches. The
  // system unwinds the module's frames by their unwind tables, restoring
  // the registers they saved. Outside call_ref it returns.
  RAISE_THROWS,
#endif
};
// Every mode of this build in which raise_error does not return, and a name
// for each mode.
const std::vector<raise_mode>& unwinding_modes();
const char* mode_name(raise_mode mode);

constexpr int MAX_HOSTS = 4;
struct host;

host* create();  // null when MAX_HOSTS are alive
void destroy(host* h);
int slot(const host* h);

// The records, for tests that inspect or alter them (through host_records.h).
// Their bytes outside the module's fields hold a fill pattern, and the
// services slots the module must not call hold a service logged as OTHER.
constexpr size_t TYPE_INFO_BYTES = host_offset(64, 128);
constexpr size_t SERVICES_BYTES = host_offset(256, 512);
constexpr size_t VARIABLE_BYTES = host_offset(64, 128);
constexpr size_t CONTEXT_BYTES = host_offset(1024, 1536);
constexpr int VARIABLES = 8;
HostTypeInfo* type_info(host* h);
HostServices* services(host* h);
HostVariable* variable(host* h, int index = 0);
HostContext* context(host* h);

// Calls the entry with this host's type-info record.
void register_module(host* h, registration_entry entry);
// Bytes of arguments the entry removed from the stack, measured on 32-bit
// Windows only (4 is right); -1 where it is not measured.
int entry_stack_removed(const host* h);

// Replaces the token stream; its first token becomes current.
void script(host* h, const std::vector<token>& tokens);
// The same stream again from its first token, as a loop runs code the runtime
// has compiled once.
void rewind(host* h);
token current_token(const host* h);
// From now on the host keeps its token in a second pair of words, named in
// its services record; the first pair keeps the last token it held.
void move_token_words(host* h);

// The storage address of variable `index`, which is then none of the host's
// own (see var_unset).
void set_storage(host* h, const void* storage, int index = 0);
// The texts that string tokens name, by index, in the edition's encoding:
// the ANSI code page in the classic edition, UTF-8 in the UTF-8 ones.
// get_native_str_param hands out the text of a string token as it is;
// get_str_param the same in the classic edition and, in the UTF-8 ones, the
// text converted to the ANSI code page as the runtime converts it: on
// Windows with the system's best-fit look-alikes and its default character
// for the rest, natively plain ASCII with '?' for every other character.
// For a missing argument (a mark or the end) both raise 5, for another kind
// of token 6, as the runtime does, and return "" when the error service
// returns.
void set_strings(host* h, const std::vector<std::string>& texts);
// A string service given a variable token of the host's own string
// variables hands out that element's text (6 for any other variable). What
// either service hands out is a copy of the host's, as the runtime's is: it
// is overwritten and freed when the next argument is fetched or the next
// token made current.
// The edition and mode in the context record's hspstat (HSPSTAT_UTF8,
// HSPSTAT_64BIT, HSPSTAT_CONSOLE); 0, the classic GUI edition, at creation.
void set_hspstat(host* h, int32_t hspstat);
void set_raise_mode(host* h, raise_mode mode);
// The texts the calls made by a RAISE_REENTERS error service received.
const std::vector<std::string>& nested_texts(const host* h);
// host_alloc fails `countdown` calls from now (1: the next); 0: never.
void fail_host_alloc_after(host* h, long countdown);
size_t host_alloc_blocks(const host* h);  // blocks handed out and not yet reclaimed

// One evaluation through the callback in the type-info record. On x86-64
// Windows the registration entry and every such call are checked calls
// (abi_check.h).
struct ref_result {
  void* returned;  // null also when unwound
  bool unwound;    // raise_error did not return
};
ref_result call_ref(host* h, int32_t* result_type, int32_t id);

struct call_result {
  bool unwound;
  void* returned;
  int32_t result_type;  // the word after the call
  std::string text;     // copied at once, as the runtime does; empty for null
  int32_t number;       // an int result (type 4), copied at once; 0 otherwise
};
// Scripts call_script(n) over `storage` and evaluates function `id`.
call_result call_digest(host* h, int32_t id, const void* storage, int32_t n,
                        int32_t result_type_on_entry = 0);

// `(path)`: open, string, close; evaluates function `id` of the file form.
std::vector<token> file_call_script();
call_result call_file_digest(host* h, int32_t id, const std::string& path,
                             int32_t result_type_on_entry = 0);

// `(key, keylen, msg, msglen)` over variables 0 and 1; evaluates function
// `id` of the HMAC form.
std::vector<token> hmac_call_script(int32_t key_count, int32_t message_count);
call_result call_hmac(host* h, int32_t id, const void* key, int32_t key_count, const void* message,
                      int32_t message_count, int32_t result_type_on_entry = 0);

// The module's functions of one form, in the order of the one list.
std::vector<script_function> functions(function_form form);

// Runs function `id` over the script already set (tokens, storage, strings).
call_result call_scripted(host* h, int32_t id, int32_t result_type_on_entry = 0);

// Statements. The host calls the command callback in the type-info record
// with the keyword current (the script must start with it); once it has
// returned, an argument it left unread makes the host raise 16. Where the
// module installed none, the host's own default raises 18.
struct statement_result {
  bool unwound;
  int32_t returned;  // the callback's answer; 0 when unwound
};
statement_result call_statement(host* h, int32_t id);

// `(dest, text)`, and the statement `dest, text` of identifier `id`: the
// functions that write into a variable, over variable `dest`, or its element
// `element` when that is not negative, and string 0.
std::vector<token> write_call_script(int dest, int32_t element = -1);
std::vector<token> write_statement_script(int32_t id, int dest, int32_t element = -1);
// `(a, b)` over strings 0 and 1.
std::vector<token> two_texts_script();

// Variables as the runtime holds them, for the functions that write into
// one. Each of the host's variables either has storage set from outside
// (set_storage, all the digest forms need) or is one of these, which the
// host owns and which its destination service (get_var_element), the type
// functions, re-dimensioning and the string services work on: an int
// variable's elements lie in one block; each element of a string variable
// is a block of the host's string allocator, at least 64 bytes (its
// capacity), which grows, moving, when the type's AllocBlock asks. A `dup`
// clone shares its element of another variable and owns nothing. Whatever
// the runtime would get wrong if a module asked it (AllocBlock on a clone,
// an element that is not there, re-dimensioning a variable of fixed type,
// growing a block the allocator did not give) stops the program with a
// message.
void var_unset(host* h, int index);               // a variable never assigned: one int, 0
void var_dim(host* h, int index, int32_t count);  // `dim v, count`: ints, all 0
// `sdim v, bytes, count`: empty strings of max(bytes, 64) bytes each.
void var_sdim(host* h, int index, int32_t bytes, int32_t count = 1);
// `v(element) = text` on a string variable; element 0 of any other makes it
// a one-element string, as the runtime does.
void var_set_text(host* h, int index, int32_t element, const std::string& text);
void var_set_int(host* h, int index, int32_t element, int32_t value);
void var_dup(host* h, int index, int of, int32_t element);  // `dup v, of(element)`
void var_set_support(host* h, int index, uint16_t flags);   // VARSUPPORT_FIXED_*

struct variable_view {
  int16_t type;   // VARTYPE_*, as the record holds it
  int16_t mode;   // VARMODE_*
  int32_t count;  // elements
};
variable_view var_view(host* h, int index);
// An element's first n bytes (its capacity at most), and its capacity.
std::string var_bytes(host* h, int index, int32_t element, size_t n);
int32_t var_capacity(host* h, int index, int32_t element);
int32_t var_int(host* h, int index, int32_t element);

// The script's stat, in the context record; 0 at creation.
int32_t stat(host* h);
void set_stat(host* h, int32_t value);

// host_expand fails `countdown` calls from now (1: the next); 0: never.
void fail_host_expand_after(host* h, long countdown);

}  // namespace minihost
