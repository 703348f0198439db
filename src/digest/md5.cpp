// MD5, RFC 1321: the block loop is inline in md5_blocks.h, so that the
// streaming core's tables fold into it; here is the text of a state.
#include "digest.h"
#include "text.h"

const char* md5_state_text(const digest_state& s) {
  // The digest is the state's bytes, each word least significant byte first.
  unsigned v[16];
  for (int j = 0; j < 16; ++j) v[j] = (s.h32[j / 4] >> (8 * (j % 4))) & 0xff;
  format_digest(digest_text, "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
                v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
                v[13], v[14], v[15]);
  return digest_text;
}
