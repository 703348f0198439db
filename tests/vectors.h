// Reads the golden vector file (tests/vectors/vectors.txt) and rebuilds each
// message from its description. Plain C++ so every test runner can use it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum vector_kind { VECTOR_TEXT, VECTOR_REPEAT, VECTOR_PATTERN, VECTOR_CONSOLIDATED, VECTOR_HMAC };

struct golden_vector {
  std::string algorithm;
  std::string want;         // lowercase hex
  std::string description;  // the message part of the line, e.g. "pattern 57"
  vector_kind kind;
  size_t count;      // bytes for repeat and pattern; the top length for consolidated
  std::string unit;  // the text, or the repeated unit
  std::vector<unsigned char> key, message;  // an HMAC's
  int line;
};

struct vector_file {
  std::vector<golden_vector> vectors;
  std::string error;  // empty when the whole file was read
};

// The file named by the build, read once.
const vector_file& golden_vectors();
vector_file read_vector_file(const std::string& path);

// The message a text, repeat, pattern or HMAC vector describes.
std::vector<unsigned char> vector_message(const golden_vector& v);

// n bytes of the pattern the vector file names: byte i is i mod 251.
std::vector<unsigned char> pattern_message(size_t n);

// The wanted digest of the message with that description, or "" if none.
std::string golden_digest(const std::string& algorithm, const std::string& description);

std::vector<unsigned char> hex_to_bytes(const std::string& hex);
