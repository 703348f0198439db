// SHA-256 block function for CPUs with SSSE3 but without the SHA extensions.
// The rounds run in general registers; the message schedule runs in vector
// registers, four words at a time, and is interleaved with the rounds sixteen
// words ahead of them, so that the vector unit computes W + K while the
// scalar units run the rounds that do not yet need it. The rounds are those
// 32-bit x86 wants (a and e in registers, the rest in memory), on 64-bit x86
// too: they run there at about OpenSSL's speed on the same instructions, and
// the AVX2 path is the one for 64-bit CPUs. In its own file because only this
// file is compiled for SSSE3; it includes nothing but the intrinsics and its
// own internal pieces, so that no shared inline function is emitted here with
// instructions an older CPU lacks.
#include "blocks.h"

#if TAVREL_X86
#include "sha256_x86.h"

TAVREL_VECTOR_ENTRY void sha256_blocks_oneblock(uint32_t state[8], const uint32_t k[64],
                                                const unsigned char* p, uint64_t count) {
  ring_blocks<false>(state, k, p, count);
}

#endif
