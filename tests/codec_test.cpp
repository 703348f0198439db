// The text forms on their own: RFC 4648's vectors both ways, what each
// decoder refuses, decoding over its own text, and the comparison's answers.
#include "codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text_vectors.h"
#include "vectors.h"

namespace {

// The text is sized exactly and filled with '?', so an encoder that writes too little leaves a
// mark that fails the comparison.
std::string encoded(const std::vector<unsigned char>& bytes, base64_alphabet alphabet) {
  std::string text(static_cast<size_t>(base64_text_length(bytes.size(), alphabet)), '?');
  base64_encode(bytes.data(), bytes.size(), &text[0], alphabet);
  return text;
}

// The bytes a text denotes, or "refused".
std::string base64_bytes(const std::string& text) {
  // The length call is also the check of the form: a negative answer is a refusal, and the decoder
  // runs only on text that passed it.
  const int64_t n = base64_decoded_length(text.data(), text.size());
  if (n < 0) return "refused";
  // One byte more than the text denotes holds 0xee to catch a write past the end, and it keeps the
  // buffer from being empty when n is 0.
  std::vector<unsigned char> out(static_cast<size_t>(n) + 1, 0xee);
  base64_decode(text.data(), text.size(), out.data());
  EXPECT_EQ(out[static_cast<size_t>(n)], 0xee) << "wrote past " << n << " bytes of " << text;
  return std::string(out.begin(), out.end() - 1);
}

std::string hex_bytes(const std::string& text) {
  const int64_t n = hex_decoded_length(text.data(), text.size());
  if (n < 0) return "refused";
  std::vector<unsigned char> out(static_cast<size_t>(n) + 1, 0xee);
  hex_decode(text.data(), text.size(), out.data());
  EXPECT_EQ(out[static_cast<size_t>(n)], 0xee) << "wrote past " << n << " bytes of " << text;
  return std::string(out.begin(), out.end() - 1);
}

std::string as_text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Codec, Rfc4648VectorsBothWays) {
  for (const text_vector& v : RFC4648_VECTORS) {
    SCOPED_TRACE(std::string("bytes ") + v.hex);
    const std::vector<unsigned char> bytes = hex_to_bytes(v.hex);
    EXPECT_EQ(encoded(bytes, BASE64_STANDARD), v.base64);
    EXPECT_EQ(encoded(bytes, BASE64_URL), v.base64url);
    EXPECT_EQ(base64_bytes(v.base64), as_text(bytes));
    EXPECT_EQ(base64_bytes(v.base64url), as_text(bytes));
    EXPECT_EQ(hex_bytes(v.base16), as_text(bytes));
    EXPECT_EQ(hex_bytes(v.hex), as_text(bytes));
  }
}

TEST(Codec, TextsThatAreNotOfTheFormAreRefused) {
  // Apart from "0", "abc" and "00\n" these have an even length, so it is the bad character itself
  // that must be refused, spaces included.
  const char* const not_hex[] = {
      "0",
      "abc",
      "0g",
      "g0",
      "0 11",
      " 011",
      "0x11",
      "+1",
      "1-",
      "\x80\x81",
      "\xef\xbc\xa1\xef\xbc\xa1",  // two full-width A
      "00\n",
      "1122\t3",
  };
  for (const char* text : not_hex) {
    EXPECT_EQ(hex_decoded_length(text, std::strlen(text)), -1) << "hex " << text;
  }
  // Wrong padding, a lone character, mixed alphabets, and leftover bits that are not zero: in
  // "Zh==" the h is 33, binary 100001, and its low four bits belong to no byte, where "Zg==" has
  // 100000.
  const char* const not_base64[] = {
      "Z",        "Zm9vY",    "Zg=",   "Zg===",    "Z===",  "=Zg=", "Zm9v=",
      "Zm9v====", "Zg==Zg==", "Zg=x",  "Zh==",     "Zm9=",  "Zh",   "Zm9",
      "-/8=",     "+_8",      "Zm9v*", "Zm9v\x80", "Zm9v.", "====", "Zm9v\xef\xbc\xa1",
  };
  for (const char* text : not_base64) {
    EXPECT_EQ(base64_decoded_length(text, std::strlen(text)), -1) << "base64 " << text;
  }
  // A NUL is a character like any other to the decoders.
  EXPECT_EQ(hex_decoded_length("00\0a", 4), -1);
  // The length is passed by hand because strlen would stop at the NUL and leave "Zg", which is
  // valid without padding.
  EXPECT_EQ(base64_decoded_length("Zg\0=", 4), -1);
}

TEST(Codec, Base64SpacesPaddingAndEitherAlphabet) {
  const struct {
    const char* text;
    // Compared as a C string, so an expected value here cannot contain a zero byte.
    const char* bytes;
  } cases[] = {
      {"Zm9v\r\nYmFy", "foobar"}, {" Zm8 = ", "fo"},   {"Zm8", "fo"},
      {"Zm9vYg", "foob"},         {"Z g = =\t", "f"},  {"\n", ""},
      {"-_8", "\xfb\xff"},        {"+/8", "\xfb\xff"}, {"-_-_", "\xfb\xff\xbf"},
      {"Zm9vYmE=\r\n", "fooba"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_bytes(c.text), c.bytes) << c.text;
  }
}

TEST(Codec, EveryLengthTo300RoundTrips) {
  const std::vector<unsigned char> pattern = pattern_message(300);
  for (size_t n = 0; n <= pattern.size(); ++n) {
    const std::vector<unsigned char> bytes(pattern.begin(), pattern.begin() + long(n));
    for (base64_alphabet alphabet : {BASE64_STANDARD, BASE64_URL}) {
      const std::string text = encoded(bytes, alphabet);
      ASSERT_EQ(base64_bytes(text), as_text(bytes)) << n << " bytes: " << text;
    }
    // The hex text is built here, high half first: 0xa7 gives "a7".
    std::string hex;
    for (unsigned char b : bytes) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    ASSERT_EQ(hex_bytes(hex), as_text(bytes)) << n << " bytes";
  }
}

// The functions that write into a variable decode a text into the variable
// it came from.
TEST(Codec, DecodingOverItsOwnText) {
  char hex[] = "48656c6c6f2c20576f726c6421";
  // The length has to be asked first, since decoding destroys the text.
  ASSERT_EQ(hex_decoded_length(hex, std::strlen(hex)), 13);
  hex_decode(hex, std::strlen(hex), reinterpret_cast<unsigned char*>(hex));
  // The decoder's 13 bytes are followed by what is left of the 26 characters, not by a NUL, so the
  // length is given.
  EXPECT_EQ(std::string(hex, 13), "Hello, World!");

  char spaced[] = " SGVs\r\nbG8s IFdv\tcmxkIQ==";
  ASSERT_EQ(base64_decoded_length(spaced, std::strlen(spaced)), 13);
  base64_decode(spaced, std::strlen(spaced), reinterpret_cast<unsigned char*>(spaced));
  EXPECT_EQ(std::string(spaced, 13), "Hello, World!");
}

TEST(Codec, SameBytesAnswers) {
  const unsigned char a[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdefXY";
  unsigned char b[sizeof a];
  std::memcpy(b, a, sizeof a);
  EXPECT_TRUE(same_bytes(a, b, sizeof a));
  EXPECT_TRUE(same_bytes(a, b, 0));
  // The array is 67 bytes with its NUL: these are both ends and the two sides of the 64-byte
  // boundary.
  for (size_t at : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, sizeof a - 1}) {
    // The cast drops the bit shifted out of 0x80, which makes the value 0 and ends the loop after
    // eight bits.
    for (unsigned char bit = 1; bit != 0; bit = static_cast<unsigned char>(bit << 1)) {
      b[at] ^= bit;
      EXPECT_FALSE(same_bytes(a, b, sizeof a)) << "byte " << at << " bit " << int(bit);
      // A length of at stops just short of the changed byte, so the difference must not be seen.
      EXPECT_EQ(same_bytes(a, b, at), true) << "before byte " << at;
      // Flipping the bit again restores b, so each round differs in exactly one bit.
      b[at] ^= bit;
    }
  }
}

}  // namespace
