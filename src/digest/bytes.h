// Word loads, stores and rotations shared by the engines, and the copy that
// takes a message into the module's blocks. Words are assembled byte by
// byte so neither alignment nor the machine's byte order matters; compilers
// turn these into single loads (and a byte swap) where the target allows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t load_le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t load_be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint64_t load_be64(const unsigned char* p) {
  return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}

inline void store_le32(unsigned char* p, uint32_t w) {
  for (int b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(w >> (8 * b));
}

inline void store_be32(unsigned char* p, uint32_t w) {
  for (int b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(w >> (24 - 8 * b));
}

inline uint32_t rotl32(uint32_t x, unsigned k) { return x << k | x >> (32 - k); }
inline uint32_t rotr32(uint32_t x, unsigned k) { return x >> k | x << (32 - k); }
inline uint64_t rotr64(uint64_t x, unsigned k) { return x >> k | x << (64 - k); }

// From this many bytes a copy goes by the string instruction: below, its
// start-up costs more than a call of the C library's copy.
constexpr size_t COPY_BY_STRING_BYTES = 4096;

// A message's copy into a block of the module's heap. The input copy and the
// working copy are the two passes over a message besides the digest's own,
// and msvcrt's copy under Wine measured half the speed of rep movsb: 69
// against 139 GB/s at 64 KiB, 34 against 52 GB/s at 16 MiB. rep movsb is
// in every x86, so the baseline code may use it. Under AddressSanitizer the
// C library's copy stays, since the sanitizer does not see inside assembly.
#if defined(__SANITIZE_ADDRESS__)
#define TAVREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVREL_ADDRESS_SANITIZER 1
#endif
#endif

inline void copy_bytes(void* dest, const void* src, size_t n) {
#if (defined(__i386__) || defined(__x86_64__)) && !defined(TAVREL_ADDRESS_SANITIZER)
  if (n >= COPY_BY_STRING_BYTES) {
    __asm__ volatile("rep movsb" : "+D"(dest), "+S"(src), "+c"(n) : : "memory");
    return;
  }
#endif
  std::memcpy(dest, src, n);
}
