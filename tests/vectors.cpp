/*
 * Turns each line of a text file into a record holding the wanted digest and a recipe for its
 * message, which is expanded to bytes only on request. Reading stops at the first bad line and
 * keeps the records before it, so callers must look at error before trusting the list. Lookups by
 * description share one parsed copy of the build's file.
 */
#include "vectors.h"

#include <fstream>
#include <sstream>

#ifndef TAVREL_VECTORS_FILE
#error "the build names the vector file in TAVREL_VECTORS_FILE"
#endif

std::vector<unsigned char> hex_to_bytes(const std::string& hex);

static bool parse_line(const std::string& line, golden_vector& v, std::string& why) {
  std::istringstream in(line);
  std::string kind;
  if (!(in >> v.algorithm >> v.want >> kind)) {
    why = "expected: algorithm digest kind ...";
    return false;
  }
  // The search starts past the digest, because an algorithm name beginning with "hmac" would
  // otherwise match the kind "hmac" too early.
  size_t at = line.find(kind, line.find(v.want) + v.want.size());
  v.description = line.substr(at);
  v.count = 0;
  v.unit.clear();
  if (kind == "text") {
    v.kind = VECTOR_TEXT;
    // Skips "text" and one space, then keeps the rest verbatim, further blanks included. A bare
    // "text" puts at + 5 one past the size, where substr would throw, so it means the empty
    // message.
    v.unit = at + 5 <= line.size() ? line.substr(at + 5) : "";
    v.count = v.unit.size();
    return true;
  }
  if (kind == "repeat") {
    v.kind = VECTOR_REPEAT;
    if (!(in >> v.count >> v.unit) || v.unit.empty()) {
      why = "expected: repeat <n> <unit>";
      return false;
    }
    return true;
  }
  if (kind == "pattern" || kind == "consolidated") {
    v.kind = kind == "pattern" ? VECTOR_PATTERN : VECTOR_CONSOLIDATED;
    if (!(in >> v.count)) {
      why = "expected: " + kind + " <n>";
      return false;
    }
    return true;
  }
  if (kind == "hmac") {
    v.kind = VECTOR_HMAC;
    std::string key, message;
    // An odd digit count is refused here because hex_to_bytes would silently drop the last digit.
    if (!(in >> key >> message) || key.size() % 2 != 0 || message.size() % 2 != 0) {
      why = "expected: hmac <key hex> <message hex>";
      return false;
    }
    v.key = hex_to_bytes(key);
    v.message = hex_to_bytes(message);
    v.count = v.message.size();
    return true;
  }
  why = "unknown kind " + kind;
  return false;
}

vector_file read_vector_file(const std::string& path) {
  vector_file file;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    file.error = "cannot open " + path;
    return file;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Binary mode keeps the carriage return of a CRLF line, which would otherwise become part of a
    // text message.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    golden_vector v;
    std::string why;
    if (!parse_line(line, v, why)) {
      file.error = path + ":" + std::to_string(number) + ": " + why;
      return file;
    }
    v.line = number;
    file.vectors.push_back(v);
  }
  if (file.vectors.empty()) file.error = path + " holds no vectors";
  return file;
}

const vector_file& golden_vectors() {
  // Parsed on the first call; a failed read is kept too, not retried.
  static const vector_file file = read_vector_file(TAVREL_VECTORS_FILE);
  return file;
}

std::vector<unsigned char> pattern_message(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i % 251);
  return bytes;
}

std::vector<unsigned char> vector_message(const golden_vector& v) {
  switch (v.kind) {
    case VECTOR_TEXT:
      return std::vector<unsigned char>(v.unit.begin(), v.unit.end());
    case VECTOR_REPEAT: {
      std::vector<unsigned char> bytes(v.count);
      // The count is in bytes, not repetitions: 5 of "ab" gives "ababa".
      for (size_t i = 0; i < v.count; ++i)
        bytes[i] = static_cast<unsigned char>(v.unit[i % v.unit.size()]);
      return bytes;
    }
    case VECTOR_PATTERN:
      return pattern_message(v.count);
    case VECTOR_HMAC:
      return v.message;
    // This kind covers many lengths and has no single message, so callers must handle it
    // themselves.
    case VECTOR_CONSOLIDATED:
      break;
  }
  return {};
}

std::string golden_digest(const std::string& algorithm, const std::string& description) {
  for (const golden_vector& v : golden_vectors().vectors) {
    if (v.algorithm == algorithm && v.description == description) return v.want;
  }
  return "";
}

std::vector<unsigned char> hex_to_bytes(const std::string& hex) {
  std::vector<unsigned char> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A pair such as "zz" makes stoul throw.
    bytes[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}
