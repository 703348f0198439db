// tavrelsum: checksums in the manner of md5sum and sha256sum, computed by
// tavrel itself. Each file is read whole into memory and handed to the
// module's script function through our own host, as a script hands over a
// bload buffer, so what it prints is what a script would get. Output, the
// checking of lists, the warnings and the exit statuses follow coreutils.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "minihost.h"
#include "module_entry.h"

namespace {

const char* const PROGRAM = "tavrelsum";

// The module's count is the host's signed 32-bit integer.
constexpr int64_t MAX_COUNT = INT32_MAX;

struct algorithm {
  const char* name;  // the script keyword
  const char* tag;   // as in BSD-style lines: "SHA256 (name) = hex"
  size_t hex_length;
};

const algorithm ALGORITHMS[] = {
    {"md5", "MD5", 32},       {"sha1", "SHA1", 40},     {"sha224", "SHA224", 56},
    {"sha256", "SHA256", 64}, {"sha384", "SHA384", 96}, {"sha512", "SHA512", 128},
};

const char* const ALGORITHM_CHOICES = "md5, sha1, sha224, sha256, sha384 or sha512";

void usage() {
  std::printf(
      "Usage: %s -a ALGORITHM [FILE]...\n"
      "  or:  %s -a ALGORITHM -c [LIST]...\n"
      "Print or check checksums computed by tavrel, the way an HSP3 script gets them.\n"
      "With no FILE, or when FILE is -, read standard input.\n"
      "\n"
      "  -a, --algorithm=ALGORITHM  %s\n"
      "  -c, --check                read checksums from the LISTs and check them\n"
      "      --help                 display this help and exit\n"
      "\n"
      "Lines are printed and read as \"HEX  NAME\" (also \"HEX *NAME\" and\n"
      "\"TAG (NAME) = HEX\" when checking). Each file is hashed whole in memory, so a\n"
      "file can have at most %lld bytes, the module's largest count.\n"
      "Exit status: 0 when every file was hashed, or read and matched; 1 otherwise.\n",
      PROGRAM, PROGRAM, ALGORITHM_CHOICES, static_cast<long long>(MAX_COUNT));
}

void complain(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
}

int usage_error(const std::string& message) {
  complain(message);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
  return 1;
}

// The module behind our host, registered once for the whole run.
struct session {
  minihost::host* host;
  const algorithm* algo;
  int32_t id;
};

std::string describe_module_error(int32_t code) {
  std::string what;
  switch (code) {
    case 3:
      what = " (count not readable)";
      break;
    case 21:
      what = " (no such function)";
      break;
    case 26:
      what = " (out of memory)";
      break;
    case 32:
      what = " (bad parentheses)";
      break;
    default:
      break;
  }
  return "tavrel raised error " + std::to_string(code) + what;
}

// Sizes of regular files are known before reading; pipes and terminals say -1.
int64_t known_size(FILE* stream) {
#ifdef _WIN32
  struct _stati64 st;
  if (_fstati64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
  return static_cast<int64_t>(st.st_size);
}

std::string too_large(int64_t size) {
  std::string bytes = size < 0 ? "more than " + std::to_string(MAX_COUNT) : std::to_string(size);
  return "too large to hash (" + bytes + " bytes; tavrel takes at most " +
         std::to_string(MAX_COUNT) + ")";
}

// Reads the whole stream; false with `error` set when it cannot.
bool read_stream(FILE* stream, std::vector<unsigned char>& bytes, std::string& error) {
  int64_t size = known_size(stream);
  if (size > MAX_COUNT) {
    error = too_large(size);
    return false;
  }
  try {
    bytes.clear();
    if (size >= 0) bytes.reserve(static_cast<size_t>(size) + 1);
    unsigned char chunk[65536];
    for (;;) {
      size_t got = std::fread(chunk, 1, sizeof chunk, stream);
      if (static_cast<int64_t>(bytes.size() + got) > MAX_COUNT) {
        error = too_large(-1);
        return false;
      }
      bytes.insert(bytes.end(), chunk, chunk + got);
      if (got < sizeof chunk) break;
    }
  } catch (const std::bad_alloc&) {
    error = "not enough memory to read it";
    return false;
  }
  if (std::ferror(stream)) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// A named file, or standard input for "-"; null after saying why not.
FILE* open_input(const std::string& name) {
  if (name == "-") return stdin;
  errno = 0;
  FILE* stream = std::fopen(name.c_str(), "rb");
  if (stream == nullptr) complain(name + ": " + std::strerror(errno));
  return stream;
}

// Standard input stays open: "-" may be named again, and reads as empty then.
void close_input(FILE* stream) {
  if (stream == stdin)
    std::clearerr(stdin);
  else
    std::fclose(stream);
}

// The digest of one file, or false after saying why there is none.
bool digest_file(const session& s, const std::string& name, std::string& hex) {
  FILE* stream = open_input(name);
  if (stream == nullptr) return false;
  std::vector<unsigned char> bytes;
  std::string error;
  bool read = read_stream(stream, bytes, error);
  close_input(stream);
  if (!read) {
    complain(name + ": " + error);
    return false;
  }
  // A script's buffer always has a byte to point at, even for an empty file.
  int32_t count = static_cast<int32_t>(bytes.size());
  bytes.push_back(0);
  minihost::clear_log();
  minihost::call_result result = minihost::call_digest(s.host, s.id, bytes.data(), count);
  if (result.unwound || result.returned == nullptr) {
    int32_t code = 0;
    for (const minihost::service_call& call : minihost::log())
      if (call.called == minihost::RAISE_ERROR) {
        code = call.argument;
        break;
      }
    complain(name + ": " + describe_module_error(code));
    return false;
  }
  hex = result.text;
  return true;
}

// The characters coreutils escapes in names, each with the letter after its
// backslash; a line holding such a name starts with a backslash.
const char ESCAPES[][2] = {{'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}};

std::string escaped(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool done = false;
    for (const char* e : ESCAPES)
      if (!done && c == e[0]) {
        out += '\\';
        out += e[1];
        done = true;
      }
    if (!done) out += c;
  }
  return out;
}

bool needs_escape(const std::string& name, bool checking) {
  // Listing escapes all three; checking escapes only names with a line break.
  return name.find('\n') != std::string::npos ||
         (!checking && name.find_first_of("\\\r") != std::string::npos);
}

int print_digests(const session& s, const std::vector<std::string>& names) {
  int status = 0;
  for (const std::string& name : names) {
    std::string hex;
    if (!digest_file(s, name, hex)) {
      status = 1;
      continue;
    }
    if (needs_escape(name, false))
      std::printf("\\%s  %s\n", hex.c_str(), escaped(name).c_str());
    else
      std::printf("%s  %s\n", hex.c_str(), name.c_str());
  }
  return status;
}

bool is_hex(const std::string& text, size_t from, size_t length) {
  if (from + length > text.size()) return false;
  for (size_t i = from; i < from + length; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Undoes escaped(); false for any other escape.
bool unescape(std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out += name[i];
      continue;
    }
    if (++i == name.size()) return false;
    const char* found = nullptr;
    for (const char* e : ESCAPES)
      if (name[i] == e[1]) found = e;
    if (found == nullptr) return false;
    out += found[0];
  }
  name = out;
  return true;
}

enum line_kind { LINE_IGNORED, LINE_IMPROPER, LINE_CHECK };

struct checksum_line {
  std::string hex;
  std::string name;
};

// "TAG (NAME) = HEX", spaces around the parentheses and '=' optional.
bool parse_tagged(const std::string& line, size_t at, const algorithm& algo, checksum_line& out) {
  size_t tag_length = std::strlen(algo.tag);
  if (line.compare(at, tag_length, algo.tag) != 0) return false;
  size_t open = at + tag_length;
  if (open < line.size() && line[open] == ' ') ++open;
  if (open >= line.size() || line[open] != '(') return false;
  if (line.size() < algo.hex_length) return false;
  size_t hex_at = line.size() - algo.hex_length;
  if (!is_hex(line, hex_at, algo.hex_length)) return false;
  size_t end = hex_at;
  if (end > 0 && line[end - 1] == ' ') --end;
  if (end == 0 || line[end - 1] != '=') return false;
  --end;
  if (end > 0 && line[end - 1] == ' ') --end;
  if (end < open + 3 || line[end - 1] != ')') return false;  // a name of one byte at least
  out.hex = line.substr(hex_at);
  out.name = line.substr(open + 1, end - 2 - open);
  return true;
}

// How a list separates hex and name, fixed by its first checksum line:
// "HEX  NAME" or "HEX *NAME" (a mode mark after the blank), or "HEX NAME".
enum list_style { STYLE_UNKNOWN, STYLE_MARKED, STYLE_PLAIN };

line_kind parse_line(std::string line, const algorithm& algo, list_style& style,
                     checksum_line& out) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() || line[0] == '#') return LINE_IGNORED;
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos) return LINE_IMPROPER;
  bool has_escapes = line[at] == '\\';
  if (has_escapes) ++at;
  if (!parse_tagged(line, at, algo, out)) {
    if (!is_hex(line, at, algo.hex_length)) return LINE_IMPROPER;
    size_t blank = at + algo.hex_length;
    if (blank >= line.size() || (line[blank] != ' ' && line[blank] != '\t')) return LINE_IMPROPER;
    size_t name_at = blank + 1;
    auto is_mark = [&](size_t i) { return i < line.size() && (line[i] == ' ' || line[i] == '*'); };
    // A mark that would leave no name is the name.
    if (style == STYLE_UNKNOWN)
      style = is_mark(name_at) && name_at + 1 < line.size() ? STYLE_MARKED : STYLE_PLAIN;
    if (style == STYLE_MARKED) {
      if (!is_mark(name_at)) return LINE_IMPROPER;
      ++name_at;
    }
    if (name_at >= line.size()) return LINE_IMPROPER;
    out.hex = line.substr(at, algo.hex_length);
    out.name = line.substr(name_at);
  }
  if (has_escapes && !unescape(out.name)) return LINE_IMPROPER;
  return LINE_CHECK;
}

bool same_hex(const std::string& listed, const std::string& computed) {
  if (listed.size() != computed.size()) return false;
  for (size_t i = 0; i < listed.size(); ++i) {
    char c = listed[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c != computed[i]) return false;
  }
  return true;
}

bool read_line(FILE* stream, std::string& line) {
  line.clear();
  int c;
  while ((c = std::getc(stream)) != EOF) {
    if (c == '\n') return true;
    line += static_cast<char>(c);
  }
  return !line.empty();
}

void warn_count(size_t count, const char* one, const char* many) {
  if (count == 0) return;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: WARNING: %zu %s\n", PROGRAM, count, count == 1 ? one : many);
}

// Checks one list; true when it held checksum lines and all of them matched.
bool check_list(const session& s, const std::string& list_name) {
  FILE* list = open_input(list_name);
  if (list == nullptr) return false;
  size_t checked = 0, improper = 0, unreadable = 0, mismatched = 0;
  list_style style = STYLE_UNKNOWN;
  std::string line;
  while (read_line(list, line)) {
    checksum_line entry;
    line_kind kind = parse_line(line, *s.algo, style, entry);
    if (kind == LINE_IGNORED) continue;
    if (kind == LINE_IMPROPER) {
      ++improper;
      continue;
    }
    ++checked;
    std::string hex;
    const char* verdict = "OK";
    if (!digest_file(s, entry.name, hex)) {
      ++unreadable;
      verdict = "FAILED open or read";
    } else if (!same_hex(entry.hex, hex)) {
      ++mismatched;
      verdict = "FAILED";
    }
    if (needs_escape(entry.name, true))
      std::printf("\\%s: %s\n", escaped(entry.name).c_str(), verdict);
    else
      std::printf("%s: %s\n", entry.name.c_str(), verdict);
  }
  bool list_failed = std::ferror(list) != 0;
  bool from_stdin = list == stdin;
  close_input(list);
  if (list_failed) {
    complain(list_name + ": " + std::strerror(errno));
    return false;
  }
  if (checked == 0) {
    complain((from_stdin ? std::string("'standard input'") : list_name) +
             ": no properly formatted checksum lines found");
    return false;
  }
  warn_count(improper, "line is improperly formatted", "lines are improperly formatted");
  warn_count(unreadable, "listed file could not be read", "listed files could not be read");
  warn_count(mismatched, "computed checksum did NOT match", "computed checksums did NOT match");
  return unreadable == 0 && mismatched == 0;
}

int check_lists(const session& s, const std::vector<std::string>& lists) {
  int status = 0;
  for (const std::string& list : lists)
    if (!check_list(s, list)) status = 1;
  return status;
}

const algorithm* find_algorithm(const std::string& name) {
  for (const algorithm& a : ALGORITHMS)
    if (name == a.name) return &a;
  return nullptr;
}

int32_t keyword_id(const char* name) {
  for (const minihost::keyword& k : minihost::keywords)
    if (std::strcmp(k.name, name) == 0) return k.id;
  return -1;
}

int run(int argc, char** argv) {
  std::string algo_name;
  bool checking = false;
  std::vector<std::string> operands;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help") {
      usage();
      return 0;
    } else if (arg == "-c" || arg == "--check") {
      checking = true;
    } else if (arg == "-a" || arg == "--algorithm") {
      if (++i == argc) return usage_error("option '" + arg + "' needs an algorithm");
      algo_name = argv[i];
    } else if (arg.rfind("--algorithm=", 0) == 0) {
      algo_name = arg.substr(std::strlen("--algorithm="));
    } else if (arg.rfind("-a", 0) == 0) {
      algo_name = arg.substr(2);
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }
  if (algo_name.empty())
    return usage_error(std::string("no algorithm given: use -a with ") + ALGORITHM_CHOICES);
  const algorithm* algo = find_algorithm(algo_name);
  if (algo == nullptr)
    return usage_error("unknown algorithm '" + algo_name + "': choose " + ALGORITHM_CHOICES);
  if (operands.empty()) operands.push_back("-");

  std::string error;
  registration_entry entry = load_module(error);
  if (entry == nullptr) {
    complain(error);
    return 1;
  }
  session s{minihost::create(), algo, keyword_id(algo->name)};
  // A runtime's error service does not return: neither does ours here.
  minihost::set_raise_mode(s.host, minihost::RAISE_UNWINDS);
  minihost::register_module(s.host, entry);

  int status = checking ? check_lists(s, operands) : print_digests(s, operands);
  minihost::destroy(s.host);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    complain("write error");
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes in, bytes out: no text-mode translation, so that output and
  // messages are byte for byte those of the Linux build.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  return run(argc, argv);
}
