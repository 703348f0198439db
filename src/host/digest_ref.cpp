// The reference callback: parenthesis tests, the arguments of the function's
// form, the streaming core over the bytes, and the text handed back in the
// host's buffer.
//
// The module takes no memory of its own, and no local here has a destructor,
// so a host whose error service unwinds past us loses nothing.
#include <cstring>

#include "calls.h"
#include "commands.h"
#include "file_read.h"
#include "platform.h"
#include "plugin.h"
#include "stream.h"
#include "text_functions.h"

namespace {

// The file form's read block, on the stack: the one block it takes, whatever
// the file's size, and nothing to allocate or fail. From 16 KiB to 1 MiB the
// throughput on a cached file hardly changes (the system's copy out of its
// cache costs the same per byte at any size); 64 KiB keeps the whole call
// within about 70 KiB of the host's stack, a fourteenth of the 1 MiB that a
// Windows program's main thread has.
constexpr uint32_t FILE_BLOCK_BYTES = 64 * 1024;

// A finished text, kept in the call's own frame until the closing test is
// past: an error service that returns may run another call of ours, which
// overwrites digest_text and the one result buffer.
struct call_text {
  char text[RESULT_BUFFER_BYTES];
  uint32_t length;  // characters, before the NUL
  bool ready;
};

// Eight bytes at a time (every digest text's length is a multiple of eight),
// not through the C library's memcpy: under Wine a call into it costs more
// than the copy, and a copy of the whole buffer's constant size is, on 32-bit
// x86, a string instruction that takes longer to start than this to finish.
void copy_text(char* to, const char* from, uint32_t length) {
  uint32_t i = 0;
  for (; i + 8 <= length; i += 8) std::memcpy(to + i, from + i, 8);
  for (; i < length; ++i) to[i] = from[i];
  to[length] = '\0';
}

// Takes the text of this call; false, with error 26 raised, when the host
// has no result buffer to hand it back in. The buffer is asked for only now,
// after the digest.
bool keep_text(call_text& out, const digest_algorithm& algorithm, const char* text) {
  if (!result_buffer()) {
    raise_error(ERROR_OUT_OF_MEMORY);
    return false;
  }
  out.length = text_length(algorithm);
  copy_text(out.text, text, out.length);
  out.ready = true;
  return true;
}

// The storage's bytes, read once, straight into the stream.
struct buffer_pass {
  const digest_algorithm* algorithm;
  const unsigned char* bytes;
  uint32_t n;
  const char* text;
};

void run_buffer_pass(void* context) {
  auto* p = static_cast<buffer_pass*>(context);
  p->text = digest_once(*p->algorithm, p->bytes, p->n);
}

// `(variable, n)`.
bool serve_buffer(const digest_algorithm& algorithm, call_text& out) {
  buffer_pass p{&algorithm, nullptr, 0, nullptr};
  if (!fetch_range(&p.bytes, &p.n)) return false;
  if (!run_guarded(run_buffer_pass, &p)) {
    raise_error(ERROR_BAD_VALUE);
    return false;
  }
  return keep_text(out, algorithm, p.text);
}

// The whole open file through the read block into the stream; 0 with *text
// set, or the error to raise. The file is closed before this returns, so
// nothing is held when the caller raises. Kept out of its caller, so that the
// block is not on the stack while the wide-character open holds its name
// there.
[[gnu::noinline]] int32_t digest_file(open_file file, const digest_algorithm& algorithm,
                                      const char** text) {
  unsigned char block[FILE_BLOCK_BYTES];
  digest_stream s;
  stream_start(s, algorithm);
  int32_t got;
  while ((got = file_read(file, block, FILE_BLOCK_BYTES)) > 0) {
    stream_feed(s, block, static_cast<uint32_t>(got));
  }
  file_close(file);
  if (got != 0) return ERROR_FILE;
  *text = stream_finish_text(s);
  return 0;
}

// `(path)`. The path's text is used up before any other service is called:
// the host's next service may reuse it. In the UTF-8 editions +52 would give
// another file's name, or none, so the file is opened by its Unicode name.
bool serve_file(const digest_algorithm& algorithm, call_text& out) {
  const bool utf8 = utf8_edition();
  const char* path = fetch_text(utf8);
  open_file file;
  const bool opened =
      path != nullptr && (utf8 ? file_open_utf8(path, &file) : file_open(path, &file));
  const char* text = nullptr;
  const int32_t error = opened ? digest_file(file, algorithm, &text) : ERROR_FILE;
  if (error != 0) {
    raise_error(error);
    return false;
  }
  return keep_text(out, algorithm, text);
}

// HMAC's two passes over script storage: the key, taken whole into the pads
// before the message's arguments are evaluated (they may change the key
// variable), then the message, straight into the stream.
struct hmac_pass {
  hmac_stream* h;
  const digest_algorithm* algorithm;
  const unsigned char* bytes;
  uint32_t n;
};

void run_hmac_key_pass(void* context) {
  auto* p = static_cast<hmac_pass*>(context);
  hmac_start(*p->h, *p->algorithm, p->bytes, p->n);
}

void run_hmac_message_pass(void* context) {
  auto* p = static_cast<hmac_pass*>(context);
  stream_feed(p->h->inner, p->bytes, p->n);
}

bool hmac_passes(hmac_stream& h, const digest_algorithm& algorithm, const char** text) {
  hmac_pass p{&h, &algorithm, nullptr, 0};
  if (!fetch_range(&p.bytes, &p.n)) return false;
  bool read = run_guarded(run_hmac_key_pass, &p);
  if (read) {
    if (!fetch_range(&p.bytes, &p.n)) return false;
    read = run_guarded(run_hmac_message_pass, &p);
  }
  if (!read) {
    raise_error(ERROR_BAD_VALUE);
    return false;
  }
  *text = hmac_finish_text(h);
  return true;
}

// `(key, keylen, msg, msglen)`. Whatever stands in for the key (the pads,
// the stream's state and pending block, the block functions' schedules on
// the dead stack) is wiped before anything else happens, a raised error
// included; an error service that unwinds from fetch_range leaves only the
// pads of a key the script still holds itself.
bool serve_hmac(const digest_algorithm& algorithm, call_text& out) {
  hmac_stream h;
  const char* text = nullptr;
  const bool done = hmac_passes(h, algorithm, &text);
  wipe(&h, sizeof h);
  wipe_stack_below();
  return done && keep_text(out, algorithm, text);
}

}  // namespace

void* TAVREL_CDECL digest_ref(int32_t* result_type, int32_t id) {
  const script_function* function = find_function(id);
  if (function != nullptr && function->algorithm == NO_ALGORITHM) {
    return text_ref(result_type, *function);
  }
  expect_mark(MARK_OPEN);
  call_text out;
  out.ready = false;
  const digest_algorithm* algorithm =
      function != nullptr ? find_algorithm(function->algorithm) : nullptr;
  if (algorithm == nullptr) {
    raise_error(ERROR_NO_FUNCTION);
  } else if (function->form == FORM_BUFFER) {
    serve_buffer(*algorithm, out);
  } else if (function->form == FORM_FILE) {
    serve_file(*algorithm, out);
  } else {
    serve_hmac(*algorithm, out);
  }
  if (out.ready) *result_type = RESULT_STRING;
  expect_mark(MARK_CLOSE);
  // An earlier call's text would report a failure as a success.
  if (!out.ready || *result_type != RESULT_STRING) return nullptr;
  // Only now, past every service call of ours, so that the buffer holds this
  // call's text and no other's. Not KERNEL32's lstrcpyA, which takes 68 ns
  // under Wine for what this does in 9, a quarter of a short message's digest.
  claim_result_buffer();
  copy_text(plugin_state.result_text, out.text, out.length);
  return plugin_state.result_text;
}
