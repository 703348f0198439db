// Prints the six digests of one text, straight through the engines: the
// quickest way to see the module's arithmetic at work.
#include <cstdio>
#include <cstring>

#include "digest.h"

int main(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : "The quick brown fox jumps over the lazy dog";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const auto n = static_cast<uint32_t>(std::strlen(text));

  struct row {
    const char* name;
    const char* (*engine)(const unsigned char*, uint32_t);
  };
  const row rows[] = {{"md5", md5_text},       {"sha1", sha1_text},     {"sha256", sha256_text},
                      {"sha224", sha224_text}, {"sha512", sha512_text}, {"sha384", sha384_text}};

  std::printf("text: \"%s\" (%u bytes)\n", text, n);
  for (const row& r : rows) {
    const char* hex = r.engine(bytes, n);
    if (hex == nullptr) {
      std::fprintf(stderr, "%s: out of memory\n", r.name);
      return 1;
    }
    std::printf("%-7s %s\n", r.name, hex);
  }
  return 0;
}
