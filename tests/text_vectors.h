// The published examples of the text forms, for every runner that checks
// them: RFC 4648's test vectors (section 10) and its section 9 examples, in
// base64, base64url and base16 (upper-case hex), and bytes that use the two
// characters the alphabets do not share.
#pragma once

struct text_vector {
  const char* hex;        // the bytes, in lower-case hex
  const char* base64;     // RFC 4648 section 4, padded
  const char* base64url;  // section 5, unpadded as JWTs send it
  const char* base16;     // section 8
};

constexpr text_vector RFC4648_VECTORS[] = {
    {"", "", "", ""},
    {"66", "Zg==", "Zg", "66"},
    {"666f", "Zm8=", "Zm8", "666F"},
    {"666f6f", "Zm9v", "Zm9v", "666F6F"},
    {"666f6f62", "Zm9vYg==", "Zm9vYg", "666F6F62"},
    {"666f6f6261", "Zm9vYmE=", "Zm9vYmE", "666F6F6261"},
    {"666f6f626172", "Zm9vYmFy", "Zm9vYmFy", "666F6F626172"},
    {"14fb9c03d97e", "FPucA9l+", "FPucA9l-", "14FB9C03D97E"},
    {"14fb9c03d9", "FPucA9k=", "FPucA9k", "14FB9C03D9"},
    {"14fb9c03", "FPucAw==", "FPucAw", "14FB9C03"},
    {"fbff", "+/8=", "-_8", "FBFF"},
    {"fbffbf", "+/+/", "-_-_", "FBFFBF"},
};
