// The module's script functions: the one list of them, by name, command
// identifier, form, algorithm code and whether it is also a statement, which
// the module's dispatch, our host, the tests, the fuzzer and the tools all
// take, and which tavrel.as and the help must match.
// The host declares the keywords; the module knows only the numbers.
#pragma once

#include <cstdint>
#include <cstring>

#include "algorithms.h"

// Below 0x40 the low four bits of an identifier name the algorithm
// (algorithms.h), bits 4 and 5 the form. From 0x40 on each identifier is a
// form of its own, with no algorithm: the functions that turn digests into
// what signatures are sent and checked as.
enum function_form : int32_t {
  FORM_BUFFER = 0x00,     // (variable, n): the variable's first n bytes
  FORM_FILE = 0x10,       // (path): the whole file's bytes
  FORM_HMAC = 0x20,       // (key, keylen, msg, msglen): RFC 2104
  FORM_HEXBIN = 0x40,     // (dest, text): the bytes a hex text denotes, into dest
  FORM_B64BIN = 0x41,     // (dest, text): the bytes a base64 text denotes, into dest
  FORM_UTF8BIN = 0x42,    // (dest, text): the text's UTF-8 bytes, into dest
  FORM_BASE64 = 0x43,     // (variable, n): base64 text, padded
  FORM_BASE64URL = 0x44,  // (variable, n): base64url text, unpadded
  FORM_HASHEQUAL = 0x45,  // (a, b): 1 when the texts are the same bytes, else 0
};

constexpr int32_t NO_ALGORITHM = -1;

struct script_function {
  const char* name;    // the script keyword, as tavrel.as declares it
  int32_t id;          // form | algorithm
  function_form form;  //
  int32_t algorithm;   // DIGEST_MD5 ... DIGEST_SHA384, or NO_ALGORITHM
  bool statement;      // also a statement (`hexbin dest, text`), which sets stat
};

constexpr script_function script_fn(const char* name, function_form form, int32_t algorithm) {
  return {name, form | algorithm, form, algorithm, false};
}

constexpr script_function text_fn(const char* name, function_form form, bool statement) {
  return {name, form, form, NO_ALGORITHM, statement};
}

constexpr script_function SCRIPT_FUNCTIONS[] = {
    script_fn("md5", FORM_BUFFER, DIGEST_MD5),
    script_fn("sha1", FORM_BUFFER, DIGEST_SHA1),
    script_fn("sha256", FORM_BUFFER, DIGEST_SHA256),
    script_fn("sha224", FORM_BUFFER, DIGEST_SHA224),
    script_fn("sha512", FORM_BUFFER, DIGEST_SHA512),
    script_fn("sha384", FORM_BUFFER, DIGEST_SHA384),
    script_fn("md5file", FORM_FILE, DIGEST_MD5),
    script_fn("sha1file", FORM_FILE, DIGEST_SHA1),
    script_fn("sha256file", FORM_FILE, DIGEST_SHA256),
    script_fn("sha224file", FORM_FILE, DIGEST_SHA224),
    script_fn("sha512file", FORM_FILE, DIGEST_SHA512),
    script_fn("sha384file", FORM_FILE, DIGEST_SHA384),
    script_fn("hmacmd5", FORM_HMAC, DIGEST_MD5),
    script_fn("hmacsha1", FORM_HMAC, DIGEST_SHA1),
    script_fn("hmacsha256", FORM_HMAC, DIGEST_SHA256),
    script_fn("hmacsha224", FORM_HMAC, DIGEST_SHA224),
    script_fn("hmacsha512", FORM_HMAC, DIGEST_SHA512),
    script_fn("hmacsha384", FORM_HMAC, DIGEST_SHA384),
    text_fn("hexbin", FORM_HEXBIN, true),
    text_fn("b64bin", FORM_B64BIN, true),
    text_fn("utf8bin", FORM_UTF8BIN, true),
    text_fn("base64", FORM_BASE64, false),
    text_fn("base64url", FORM_BASE64URL, false),
    text_fn("hashequal", FORM_HASHEQUAL, false),
};

// The function with that identifier, or null. The identifier is compared
// unsigned, so a negative one is simply a large one.
constexpr const script_function* find_function(int32_t id) {
  for (const script_function& f : SCRIPT_FUNCTIONS) {
    if (static_cast<uint32_t>(f.id) == static_cast<uint32_t>(id)) return &f;
  }
  return nullptr;
}

// The function of that keyword, or null.
inline const script_function* find_function_named(const char* name) {
  for (const script_function& f : SCRIPT_FUNCTIONS) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}
