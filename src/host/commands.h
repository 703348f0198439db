// The module's script functions by command identifier. The host declares the
// keywords; the module knows only these numbers.
#pragma once

#include <cstdint>

constexpr int32_t DIGEST_MD5 = 0;
constexpr int32_t DIGEST_SHA1 = 8;
constexpr int32_t DIGEST_SHA256 = 12;
constexpr int32_t DIGEST_SHA224 = 13;
constexpr int32_t DIGEST_SHA512 = 14;
constexpr int32_t DIGEST_SHA384 = 15;

using digest_engine = const char* (*)(const unsigned char* bytes, uint32_t n);

// The engine for an identifier, or null when it has no function. The
// identifier is compared unsigned, so a negative one is simply a large one.
digest_engine find_engine(int32_t id);
