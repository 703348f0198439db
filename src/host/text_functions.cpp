// hexbin, b64bin, utf8bin, base64, base64url and hashequal.
//
// The three that write into a variable follow the runtime's own rule for a
// text into a variable, which its `split` keeps: a string element grows to
// hold it; a variable of another type becomes a one-element string, but only
// through element 0 (31 otherwise); a `dup` clone cannot grow (20); a fixed
// type (43) or value (44) is not changed. Every argument is read before
// anything is written: the host may raise an error while it reads one, and
// reading a later one may move an earlier one's storage, so no storage
// address is taken until the last is read. The runtime's growth service and
// re-dimensioning both have traps (one touches element 0 alone and does
// nothing on an int; the other drops every element), so the element is made
// ready by its type's own functions.
//
// Like digest_ref, nothing here has a destructor and nothing is taken from
// any heap of ours, so an error service that unwinds loses nothing.
#include "text_functions.h"

#include <cstring>

#include "calls.h"
#include "codec.h"
#include "platform.h"
#include "plugin.h"

namespace {

void set_stat(int32_t value) {
  host_write(host_read(plugin_state.services, SERVICES_CONTEXT), CONTEXT_STAT, value);
}

// The writing functions: the bytes measured from the text first, which
// refuses a bad text before anything is touched, then made in place.
int64_t measure(function_form form, const char* text, size_t length, bool utf8) {
  switch (form) {
    case FORM_HEXBIN:
      return hex_decoded_length(text, length);
    case FORM_B64BIN:
      return base64_decoded_length(text, length);
    default:  // FORM_UTF8BIN: the UTF-8 editions' texts are UTF-8 already
      return utf8 ? static_cast<int64_t>(length) : ansi_to_utf8(text, length, nullptr);
  }
}

void produce(function_form form, const char* text, size_t length, bool utf8, unsigned char* out) {
  switch (form) {
    case FORM_HEXBIN:
      hex_decode(text, length, out);
      break;
    case FORM_B64BIN:
      base64_decode(text, length, out);
      break;
    default:
      if (utf8) {
        std::memmove(out, text, length);
      } else {
        ansi_to_utf8(text, length, out);
      }
      break;
  }
}

// Element `element` of the variable made ready for `bytes` bytes, or null
// with the error raised.
unsigned char* destination(HostVariable* variable, int32_t element, int32_t bytes) {
  const HostServices* services = plugin_state.services;
  const uint16_t support = host_read(variable, VARIABLE_SUPPORT);
  if (support & VARSUPPORT_FIXED_VALUE) {
    raise_error(ERROR_FIXED_VALUE);
    return nullptr;
  }
  if (host_read(variable, VARIABLE_TYPE) != VARTYPE_STRING) {
    if (element != 0) {
      raise_error(ERROR_NOT_A_STRING_ARRAY);
      return nullptr;
    }
    if (support & VARSUPPORT_FIXED_TYPE) {
      raise_error(ERROR_FIXED_TYPE);
      return nullptr;
    }
    host_read(services, SERVICES_DIM)(variable, VARTYPE_STRING, bytes, 1, 0, 0, 0);
  }
  const HostTypeFunctions* string = host_read(services, SERVICES_TYPE_FUNCTIONS)(VARTYPE_STRING);
  if (string == nullptr) {
    raise_error(ERROR_OUT_OF_MEMORY);
    return nullptr;
  }
  host_write(variable, VARIABLE_ELEMENT, element);
  void* at = host_read(string, TYPEFN_GET_PTR)(variable);
  int32_t capacity = 0;
  host_read(string, TYPEFN_GET_BLOCK_SIZE)(variable, at, &capacity);
  if (capacity < bytes) {
    if (host_read(variable, VARIABLE_MODE) == VARMODE_CLONE) {
      raise_error(ERROR_TOO_SMALL);
      return nullptr;
    }
    host_read(string, TYPEFN_ALLOC_BLOCK)(variable, at, bytes);
    host_write(variable, VARIABLE_ELEMENT, element);
    at = host_read(string, TYPEFN_GET_PTR)(variable);
  }
  return static_cast<unsigned char*>(at);
}

// `dest, text`, in either form: the byte count, or -1 with the error raised.
int32_t write_bytes(function_form form) {
  const bool utf8 = utf8_edition();
  HostVariable* variable = nullptr;
  const int32_t element = host_read(plugin_state.services, SERVICES_GET_VAR_ELEMENT)(&variable);
  const char* text = fetch_text(utf8);
  if (variable == nullptr || text == nullptr) {
    raise_error(ERROR_BAD_VALUE);
    return -1;
  }
  const size_t length = std::strlen(text);
  const int64_t n = measure(form, text, length, utf8);
  if (n < 0) {
    raise_error(ERROR_BAD_VALUE);
    return -1;
  }
  if (n >= INT32_MAX) {  // n and its NUL are more than the host can count
    raise_error(ERROR_OUT_OF_MEMORY);
    return -1;
  }
  unsigned char* out = destination(variable, element, static_cast<int32_t>(n) + 1);
  if (out == nullptr) return -1;
  produce(form, text, length, utf8, out);
  out[n] = 0;
  return static_cast<int32_t>(n);
}

// base64's pass over script storage, into the result buffer.
struct encode_pass {
  const unsigned char* bytes;
  uint32_t n;
  base64_alphabet alphabet;
};

void run_encode_pass(void* context) {
  const auto* p = static_cast<const encode_pass*>(context);
  char* text = plugin_state.result_text;
  const uint64_t length = base64_text_length(p->n, p->alphabet);
  base64_encode(p->bytes, p->n, text, p->alphabet);
  text[length] = '\0';
}

// Into the result buffer, grown for it; false with the error raised.
bool encode(const encode_pass& p) {
  const uint64_t length = base64_text_length(p.n, p.alphabet);
  if (length >= INT32_MAX || !result_room(static_cast<uint32_t>(length) + 1)) {
    raise_error(ERROR_OUT_OF_MEMORY);
    return false;
  }
  claim_result_buffer();
  encode_pass pass = p;
  if (!run_guarded(run_encode_pass, &pass)) {
    raise_error(ERROR_BAD_VALUE);
    return false;
  }
  return true;
}

// `(a, b)`: the first text is copied into the result buffer before the
// second is fetched, which ends the first copy's life. The texts are equal
// when their lengths are and their bytes are; the time depends on the
// lengths alone.
bool compare_texts(int32_t* equal) {
  const bool utf8 = utf8_edition();
  const char* first = fetch_text(utf8);
  const size_t first_length = first != nullptr ? std::strlen(first) : 0;
  const bool room = first != nullptr && first_length < INT32_MAX &&
                    result_room(static_cast<uint32_t>(first_length) + 1);
  if (room) {
    claim_result_buffer();
    std::memcpy(plugin_state.result_text, first, first_length);
  }
  const char* second = fetch_text(utf8);
  if (first == nullptr || second == nullptr) {
    raise_error(ERROR_BAD_VALUE);
    return false;
  }
  if (!room) {
    raise_error(ERROR_OUT_OF_MEMORY);
    return false;
  }
  const size_t second_length = std::strlen(second);
  const size_t shorter = first_length < second_length ? first_length : second_length;
  // Where the buffer is now: fetching the second may have run a call of ours.
  const bool same = same_bytes(reinterpret_cast<const unsigned char*>(plugin_state.result_text),
                               reinterpret_cast<const unsigned char*>(second), shorter);
  *equal = (first_length == second_length) & same;
  return true;
}

void* int_result(int32_t* result_type, bool ready, int32_t value) {
  if (!ready || *result_type != RESULT_INT) return nullptr;
  plugin_state.result_int = value;
  return &plugin_state.result_int;
}

}  // namespace

uint32_t claim_result_buffer() { return ++plugin_state.result_serial; }

void* text_ref(int32_t* result_type, const script_function& function) {
  expect_mark(MARK_OPEN);
  const function_form form = function.form;
  if (function.statement) {
    const int32_t n = write_bytes(form);
    if (n >= 0) *result_type = RESULT_INT;
    expect_mark(MARK_CLOSE);
    if (n >= 0) set_stat(n);
    return int_result(result_type, n >= 0, n);
  }
  if (form == FORM_HASHEQUAL) {
    int32_t equal = 0;
    const bool ready = compare_texts(&equal);
    if (ready) *result_type = RESULT_INT;
    expect_mark(MARK_CLOSE);
    return int_result(result_type, ready, equal);
  }
  encode_pass pass{nullptr, 0, form == FORM_BASE64 ? BASE64_STANDARD : BASE64_URL};
  bool ready = fetch_range(&pass.bytes, &pass.n) && encode(pass);
  if (ready) *result_type = RESULT_STRING;
  const uint32_t mark = plugin_state.result_serial;
  expect_mark(MARK_CLOSE);
  // A call of ours that the closing test's error service ran wrote the
  // buffer over: the text is made again, from the same range.
  if (ready && plugin_state.result_serial != mark) ready = encode(pass);
  if (!ready || *result_type != RESULT_STRING) return nullptr;
  return plugin_state.result_text;
}

int32_t TAVREL_CDECL digest_cmd(int32_t id) {
  next_token();
  const script_function* function = find_function(id);
  if (function == nullptr || !function->statement) {
    raise_error(ERROR_NOT_A_STATEMENT);
    return 0;
  }
  const int32_t n = write_bytes(function->form);
  if (n >= 0) set_stat(n);
  return 0;
}
