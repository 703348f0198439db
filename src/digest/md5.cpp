// MD5, RFC 1321.
#include "digest.h"
#include "framing.h"
#include "md5_blocks.h"

const char* md5_text(const unsigned char* bytes, uint32_t n) {
  const md5_tables t = md5_table_values();
  uint32_t state[4];
  for (int i = 0; i < 4; ++i) state[i] = MD5_INITIAL[i];

  unsigned char* copy = working_copy_alloc(n, WORKING_COPY_EXTRA64);
  if (copy == nullptr) return nullptr;
  uint64_t padded = pad_block64(bytes, copy, n, LENGTH_LITTLE_ENDIAN);
  md5_blocks(state, t, copy, padded / 64);
  working_copy_free(copy);
  return md5_state_text(state);
}

const char* md5_state_text(const uint32_t state[4]) {
  // The digest is the state's bytes, each word least significant byte first.
  unsigned v[16];
  for (int j = 0; j < 16; ++j) v[j] = (state[j / 4] >> (8 * (j % 4))) & 0xff;
  format_digest(digest_text, "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
                v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
                v[13], v[14], v[15]);
  return digest_text;
}
