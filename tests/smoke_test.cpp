/*
 * Checks the six one-shot digest functions against the well-known digests of "abc", a quick sign
 * that each algorithm is wired to the right name.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "digest.h"

TEST(Smoke, Abc) {
  const unsigned char* abc = reinterpret_cast<const unsigned char*>("abc");
  // The length 3 leaves out the literal's NUL, which would change every digest; results are
  // compared as lowercase C strings.
  EXPECT_STREQ(md5_text(abc, 3), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_STREQ(sha1_text(abc, 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_STREQ(sha256_text(abc, 3),
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_STREQ(sha224_text(abc, 3), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  EXPECT_STREQ(sha512_text(abc, 3),
               "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836b"
               "a3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_STREQ(sha384_text(abc, 3),
               "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358b"
               "aeca134c825a7");
}
