// The reference callback: parenthesis tests, the two arguments, the engine,
// and the text handed back in the host's buffer.
//
// No block of the module's heap is held across a call of raise_error and no
// local here has a destructor, so a host whose error service unwinds past us
// loses nothing.
#include <cstring>

#include "commands.h"
#include "heap.h"
#include "platform.h"
#include "plugin.h"

namespace {

// The host's error codes.
constexpr int32_t ERROR_BAD_VALUE = 3;
constexpr int32_t ERROR_NO_FUNCTION = 21;
constexpr int32_t ERROR_OUT_OF_MEMORY = 26;
constexpr int32_t ERROR_PARENTHESIS = 32;

constexpr int32_t TOKEN_MARK = 0;
constexpr int32_t MARK_OPEN = '(';
constexpr int32_t MARK_CLOSE = ')';

constexpr int32_t RESULT_STRING = 2;
constexpr int32_t RESULT_BUFFER_BYTES = 129;  // the longest text, SHA-512's 128, and its NUL

void raise_error(int32_t code) { host_read(plugin_state.services, SERVICES_RAISE_ERROR)(code); }

// Two separate tests, so a token wrong in both ways is reported twice.
void expect_mark(int32_t mark) {
  if (*plugin_state.token_type != TOKEN_MARK) raise_error(ERROR_PARENTHESIS);
  if (*plugin_state.token_value != mark) raise_error(ERROR_PARENTHESIS);
  host_read(plugin_state.services, SERVICES_NEXT_TOKEN)();
}

// Nothing the host tells us bounds the storage, so a count is refused only
// where reading it could fault. A count of 0 reads nothing.
bool count_usable(const unsigned char* storage, int32_t count) {
  if (count < 0) return false;
  if (count == 0) return true;
  return storage != nullptr && range_readable(storage, static_cast<uint32_t>(count));
}

// Fetches the arguments and writes the text into the result buffer; false when
// an error was raised instead and nothing was written.
bool serve(digest_engine engine, int32_t* result_type) {
  const HostServices* services = plugin_state.services;
  const HostVariable* variable = host_read(services, SERVICES_GET_VAR_PARAM)();
  int32_t count = host_read(services, SERVICES_GET_INT_PARAM)();
  // Only now: evaluating the count may have moved the variable's storage.
  const unsigned char* storage = host_read(variable, VARIABLE_STORAGE);
  if (!count_usable(storage, count)) {
    raise_error(ERROR_BAD_VALUE);
    return false;
  }
  uint32_t n = static_cast<uint32_t>(count);
  auto* copy = static_cast<unsigned char*>(heap_alloc(n));
  if (copy == nullptr) {
    raise_error(ERROR_OUT_OF_MEMORY);
    return false;
  }
  if (n != 0) std::memcpy(copy, storage, n);
  // One buffer per registration: the host copies the text before it calls
  // again, and it reclaims host_alloc blocks only when the script ends.
  if (plugin_state.result_text == nullptr) {
    plugin_state.result_text =
        static_cast<char*>(host_read(services, SERVICES_HOST_ALLOC)(RESULT_BUFFER_BYTES));
  }
  const char* text = plugin_state.result_text != nullptr ? engine(copy, n) : nullptr;
  heap_free(copy);
  if (text == nullptr) {
    raise_error(ERROR_OUT_OF_MEMORY);
    return false;
  }
  copy_text(plugin_state.result_text, text);
  *result_type = RESULT_STRING;
  return true;
}

}  // namespace

void* TAVREL_CDECL digest_ref(int32_t* result_type, int32_t id) {
  expect_mark(MARK_OPEN);
  bool wrote = false;
  digest_engine engine = find_engine(id);
  if (engine == nullptr) {
    raise_error(ERROR_NO_FUNCTION);
  } else {
    wrote = serve(engine, result_type);
  }
  expect_mark(MARK_CLOSE);
  // Only a text this call wrote: an earlier call's would report a failure as
  // a success.
  return wrote && *result_type == RESULT_STRING ? plugin_state.result_text : nullptr;
}
