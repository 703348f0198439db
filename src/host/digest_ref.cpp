// The reference callback: parenthesis tests, the arguments of the function's
// form, the engine or the streaming core, and the text handed back in the
// host's buffer.
//
// No block of the module's heap is held across a call of raise_error and no
// local here has a destructor, so a host whose error service unwinds past us
// loses nothing.
#include <cstring>

#include "bytes.h"
#include "commands.h"
#include "file_read.h"
#include "heap.h"
#include "platform.h"
#include "plugin.h"
#include "stream.h"

namespace {

// The host's error codes.
constexpr int32_t ERROR_BAD_VALUE = 3;
constexpr int32_t ERROR_FILE = 12;  // "file not found or invalid name"
constexpr int32_t ERROR_NO_FUNCTION = 21;
constexpr int32_t ERROR_OUT_OF_MEMORY = 26;
constexpr int32_t ERROR_PARENTHESIS = 32;

constexpr int32_t TOKEN_MARK = 0;
constexpr int32_t MARK_OPEN = '(';
constexpr int32_t MARK_CLOSE = ')';

constexpr int32_t RESULT_STRING = 2;
constexpr int32_t RESULT_BUFFER_BYTES = 129;  // the longest text, SHA-512's 128, and its NUL

// The file form's read buffer: the one block it takes, whatever the file's
// size. From 16 KiB to 1 MiB the throughput on a cached file hardly changes
// (the system's copy out of its cache costs the same per byte at any size),
// so the block is kept small: a small file need not pay for a large one.
constexpr uint32_t FILE_BUFFER_BYTES = 64 * 1024;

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

// One buffer per registration: the host copies the text before it calls
// again, and it reclaims host_alloc blocks only when the script ends.
bool result_buffer() {
  if (plugin_state.result_text == nullptr) {
    plugin_state.result_text = static_cast<char*>(
        host_read(plugin_state.services, SERVICES_HOST_ALLOC)(RESULT_BUFFER_BYTES));
  }
  return plugin_state.result_text != nullptr;
}

// Hands a finished text back: into the result buffer, which is asked for
// only now; false, with error 26 raised, when the host has none.
bool hand_back(const char* text, int32_t* result_type) {
  if (!result_buffer()) {
    raise_error(ERROR_OUT_OF_MEMORY);
    return false;
  }
  copy_text(plugin_state.result_text, text);
  *result_type = RESULT_STRING;
  return true;
}

// A variable and its count: the storage address only after the count, whose
// evaluation may move it; false, with error 3 raised, when the count cannot
// be read there, or when a host whose error service returns had no variable
// to give.
bool fetch_range(const unsigned char** storage, uint32_t* n) {
  const HostServices* services = plugin_state.services;
  const HostVariable* variable = host_read(services, SERVICES_GET_VAR_PARAM)();
  int32_t count = host_read(services, SERVICES_GET_INT_PARAM)();
  *storage = variable != nullptr ? host_read(variable, VARIABLE_STORAGE) : nullptr;
  if (variable == nullptr || !count_usable(*storage, count)) {
    raise_error(ERROR_BAD_VALUE);
    return false;
  }
  *n = static_cast<uint32_t>(count);
  return true;
}

// Fetches the arguments and writes the text into the result buffer; false when
// an error was raised instead and nothing was written.
bool serve(digest_engine engine, int32_t* result_type) {
  const unsigned char* storage;
  uint32_t n;
  if (!fetch_range(&storage, &n)) return false;
  auto* copy = static_cast<unsigned char*>(heap_alloc(n));
  if (copy == nullptr) {
    raise_error(ERROR_OUT_OF_MEMORY);
    return false;
  }
  if (n != 0) copy_bytes(copy, storage, n);
  const char* text = result_buffer() ? engine(copy, n) : nullptr;
  heap_free(copy);
  if (text == nullptr) {
    raise_error(ERROR_OUT_OF_MEMORY);
    return false;
  }
  return hand_back(text, result_type);
}

// The whole file through the read buffer into the stream; 0 with *text set,
// or the error to raise. The buffer is released and the file closed before
// this returns, so nothing is held when the caller raises.
int32_t digest_file(const char* path, stream_algorithm algorithm, const char** text) {
  if (path == nullptr) return ERROR_FILE;
  auto* buffer = static_cast<unsigned char*>(heap_alloc(FILE_BUFFER_BYTES));
  if (buffer == nullptr) return ERROR_OUT_OF_MEMORY;
  int32_t error = ERROR_FILE;
  open_file file;
  if (file_open(path, &file)) {
    digest_stream s;
    stream_start(s, algorithm);
    int32_t got;
    while ((got = file_read(file, buffer, FILE_BUFFER_BYTES)) > 0) {
      stream_feed(s, buffer, static_cast<uint32_t>(got));
    }
    file_close(file);
    if (got == 0) {
      *text = stream_finish_text(s);
      error = 0;
    }
  }
  heap_free(buffer);
  return error;
}

// `(path)`. The path's text is used up before any other service is called:
// the host's next service may reuse it.
bool serve_file(stream_algorithm algorithm, int32_t* result_type) {
  const char* path = host_read(plugin_state.services, SERVICES_GET_STR_PARAM)();
  const char* text = nullptr;
  const int32_t error = digest_file(path, algorithm, &text);
  if (error != 0) {
    raise_error(error);
    return false;
  }
  return hand_back(text, result_type);
}

// `(key, keylen, msg, msglen)`. The key is taken whole before the message's
// arguments are evaluated, which may change the key variable; the message
// goes from its storage straight into the stream, uncopied. No heap.
bool serve_hmac(stream_algorithm algorithm, int32_t* result_type) {
  const unsigned char* bytes;
  uint32_t n;
  if (!fetch_range(&bytes, &n)) return false;
  hmac_stream h;
  hmac_start(h, algorithm, bytes, n);
  if (!fetch_range(&bytes, &n)) return false;
  if (n != 0) stream_feed(h.inner, bytes, n);
  return hand_back(hmac_finish_text(h), result_type);
}

}  // namespace

void* TAVREL_CDECL digest_ref(int32_t* result_type, int32_t id) {
  expect_mark(MARK_OPEN);
  bool wrote = false;
  const script_function* function = find_function(id);
  if (function == nullptr) {
    raise_error(ERROR_NO_FUNCTION);
  } else if (function->form == FORM_BUFFER) {
    wrote = serve(engine_of(function->algorithm), result_type);
  } else if (function->form == FORM_FILE) {
    wrote = serve_file(stream_algorithm_of(function->algorithm), result_type);
  } else {
    wrote = serve_hmac(stream_algorithm_of(function->algorithm), result_type);
  }
  expect_mark(MARK_CLOSE);
  // Only a text this call wrote: an earlier call's would report a failure as
  // a success.
  return wrote && *result_type == RESULT_STRING ? plugin_state.result_text : nullptr;
}
