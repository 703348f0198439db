// The SHA-1 steps of the vector-scheduled block functions (sha1_ssse3.cpp,
// sha1_avx2.cpp): the rounds in general registers, taking W + K from a table
// that each file's schedule fills. Everything here has internal linkage, so
// that each file gets its own copy compiled for its own instruction set.
//
// The contract, for a file that includes this:
// - it defines SHA1_WK(t) before it expands a step, the value W[t] + K for
//   step t (0 to 79) of the block in hand;
// - it may define SHA1_STEP(a, b, c, d, e, F, t) before including, to do
//   step t as FIPS 180-4 does with the variables renamed instead of moved
//   (e gains rotl(a, 5) + F(b, c, d) + SHA1_WK(t), b becomes rotl(b, 30));
//   otherwise the plain one below is used;
// - its local variables a, b, c, d, e hold the working variables, and
//   SHA1_BLOCK(GROUP, state) runs the eighty steps over them with GROUP,
//   a macro of the file's taking (a, b, c, d, e, F, g) that runs
//   SHA1_STEPS4(a, b, c, d, e, F, 4 * g) and whatever schedule work for
//   group g (four words) the file puts beside it; afterwards a to e and
//   state[0..4] hold the new chaining state;
// - it undefines SHA1_WK and SHA1_STEP when done.
#pragma once

#include <cstdint>

namespace {

inline uint32_t sha1_rotl(uint32_t x, int k) { return x << k | x >> (32 - k); }

inline uint32_t sha1_ch(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t sha1_parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
// The two terms have no bit in common, so adding them is the same as or-ing
// them, and the additions into e can start before both are ready.
inline uint32_t sha1_maj(uint32_t b, uint32_t c, uint32_t d) { return (b & c) + (d & (b ^ c)); }

// The constants of the four ranges of twenty steps.
constexpr uint32_t SHA1_K[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

}  // namespace

// One step of FIPS 180-4's loop with the variables renamed from step to step
// instead of moved, as in sha1.cpp, unless the file brought its own.
#ifndef SHA1_STEP
#define SHA1_STEP(a, b, c, d, e, F, t)            \
  e += sha1_rotl(a, 5) + F(b, c, d) + SHA1_WK(t); \
  b = sha1_rotl(b, 30)
#endif

// Four steps, one group of four words of the schedule. After them every name
// holds the variable one place further along, so the next group starts from
// (b, c, d, e, a).
#define SHA1_STEPS4(a, b, c, d, e, F, t) \
  SHA1_STEP(a, b, c, d, e, F, (t) + 0);  \
  SHA1_STEP(e, a, b, c, d, F, (t) + 1);  \
  SHA1_STEP(d, e, a, b, c, F, (t) + 2);  \
  SHA1_STEP(c, d, e, a, b, F, (t) + 3)

// Twenty steps, one range r of the step function F, as five groups of the
// file's GROUP (SHA1_STEPS4 with the file's schedule work beside it); after
// them every name holds its own variable again.
#define SHA1_RANGE(GROUP, F, r)                \
  GROUP(a, b, c, d, e, sha1_##F, 5 * (r) + 0); \
  GROUP(b, c, d, e, a, sha1_##F, 5 * (r) + 1); \
  GROUP(c, d, e, a, b, sha1_##F, 5 * (r) + 2); \
  GROUP(d, e, a, b, c, sha1_##F, 5 * (r) + 3); \
  GROUP(e, a, b, c, d, sha1_##F, 5 * (r) + 4)

// The eighty steps of one block on a, b, c, d, e, and the addition into the
// chaining state, which a, b, c, d, e then hold for the next block.
#define SHA1_BLOCK(GROUP, state) \
  SHA1_RANGE(GROUP, ch, 0);      \
  SHA1_RANGE(GROUP, parity, 1);  \
  SHA1_RANGE(GROUP, maj, 2);     \
  SHA1_RANGE(GROUP, parity, 3);  \
  a = (state)[0] += a;           \
  b = (state)[1] += b;           \
  c = (state)[2] += c;           \
  d = (state)[3] += d;           \
  e = (state)[4] += e
