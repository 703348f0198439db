#include "commands.h"

#include "digest.h"

namespace {

struct digest_command {
  uint32_t id;
  digest_engine engine;
};

const digest_command digest_commands[] = {
    {DIGEST_MD5, md5_text},       {DIGEST_SHA1, sha1_text},     {DIGEST_SHA256, sha256_text},
    {DIGEST_SHA224, sha224_text}, {DIGEST_SHA512, sha512_text}, {DIGEST_SHA384, sha384_text},
};

}  // namespace

digest_engine find_engine(int32_t id) {
  for (const digest_command& command : digest_commands) {
    if (command.id == static_cast<uint32_t>(id)) return command.engine;
  }
  return nullptr;
}
