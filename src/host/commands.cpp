/*
 * Maps an algorithm code to its text engine or its stream algorithm through one shared table,
 * falling back to MD5 for a code the table lacks.
 */
#include "commands.h"

#include "digest.h"
#include "stream.h"

namespace {

struct algorithm_engines {
  int32_t algorithm;
  digest_engine engine;
  stream_algorithm stream;
};

const algorithm_engines engines[] = {
    {DIGEST_MD5, md5_text, STREAM_MD5},          {DIGEST_SHA1, sha1_text, STREAM_SHA1},
    {DIGEST_SHA256, sha256_text, STREAM_SHA256}, {DIGEST_SHA224, sha224_text, STREAM_SHA224},
    {DIGEST_SHA512, sha512_text, STREAM_SHA512}, {DIGEST_SHA384, sha384_text, STREAM_SHA384},
};

// Scans by code, so the order of the rows is free; the pointer returned is into the static table,
// or null when no row matches.
const algorithm_engines* engines_of(int32_t algorithm) {
  for (const algorithm_engines& e : engines) {
    if (e.algorithm == algorithm) return &e;
  }
  return nullptr;
}

}  // namespace

// A code without a row, such as NO_ALGORITHM (-1), yields md5_text rather than null, so the result
// alone cannot tell a caller that the code was unknown.
digest_engine engine_of(int32_t algorithm) {
  const algorithm_engines* e = engines_of(algorithm);
  return e != nullptr ? e->engine : md5_text;
}

stream_algorithm stream_algorithm_of(int32_t algorithm) {
  const algorithm_engines* e = engines_of(algorithm);
  return e != nullptr ? e->stream : STREAM_MD5;
}
