// tavrelsum: checksums in the manner of md5sum and sha256sum, computed by
// tavrel itself through our own host, so what it prints is what a script
// would get. A named file goes to the module's file form (sha256file(path)
// and the others), which reads it in pieces, so it can have any size;
// standard input is read whole into memory and handed to the buffer form,
// as a script hands over a bload buffer. With a key, each input is read
// whole and handed to the HMAC form with it. Output, the checking of lists,
// the warnings and the exit statuses follow coreutils.

#include <sys/stat.h>

#include <cctype>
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

#include "commands.h"
#include "minihost.h"
#include "module.h"

namespace {

const char* const PROGRAM = "tavrelsum";

// The module's count is the host's signed 32-bit integer.
constexpr int64_t MAX_COUNT = INT32_MAX;

// An algorithm as the tool meets it: its name is the buffer form's keyword.
struct algorithm {
  const char* name;
  std::string tag;  // as in BSD-style lines: "SHA256 (name) = hex"
  size_t hex_length;
};

std::vector<algorithm> algorithms() {
  std::vector<algorithm> list;
  for (const digest_algorithm& a : DIGEST_ALGORITHMS) {
    std::string tag = a.name;
    for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    list.push_back({a.name, tag, text_length(a)});
  }
  return list;
}

const std::vector<algorithm> ALGORITHMS = algorithms();

std::string algorithm_choices() {
  std::string text;
  for (size_t i = 0; i < ALGORITHMS.size(); ++i) {
    if (i != 0) text += i + 1 == ALGORITHMS.size() ? " or " : ", ";
    text += ALGORITHMS[i].name;
  }
  return text;
}

const std::string ALGORITHM_CHOICES = algorithm_choices();

void usage() {
  std::printf(
      "Usage: %s -a ALGORITHM [-k KEYFILE] [FILE]...\n"
      "  or:  %s -a ALGORITHM [-k KEYFILE] -c [LIST]...\n"
      "Print or check checksums computed by tavrel, the way an HSP3 script gets them.\n"
      "With no FILE, or when FILE is -, read standard input.\n"
      "\n"
      "  -a, --algorithm=ALGORITHM  %s\n"
      "  -c, --check                read checksums from the LISTs and check them\n"
      "  -k, --hmac-key=KEYFILE     HMACs keyed with the bytes of KEYFILE instead\n"
      "      --help                 display this help and exit\n"
      "\n"
      "Lines are printed and read as \"HEX  NAME\" (also \"HEX *NAME\" and\n"
      "\"TAG (NAME) = HEX\" when checking). A named file is read by the module itself\n"
      "(sha256file and the others) and can have any size. Standard input, and every\n"
      "input of an HMAC, is hashed whole in memory, as a script's variable is, so it\n"
      "can have at most %lld bytes, the module's largest count.\n"
      "Exit status: 0 when every file was hashed, or read and matched; 1 otherwise.\n",
      PROGRAM, PROGRAM, ALGORITHM_CHOICES.c_str(), static_cast<long long>(MAX_COUNT));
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

// The module behind our host, registered once for the whole run, and the
// identifiers of the algorithm's three functions.
struct session {
  minihost::host* host;
  const algorithm* algo;
  int32_t buffer_id;  // md5 ...: standard input
  int32_t file_id;    // md5file ...: named files
  int32_t hmac_id;    // hmacmd5 ...: every input, with the key
  bool keyed;
  std::vector<unsigned char> key;  // and a byte after it to point at
};

std::string describe_module_error(int32_t code) {
  std::string what;
  switch (code) {
    case 3:
      what = " (count not readable)";
      break;
    case 12:
      what = " (cannot open or read it, or not a disk file)";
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

bool is_directory(const std::string& name) {
#ifdef _WIN32
  struct _stati64 st;
  return _stati64(name.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
#else
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// Why the file form refused a file, in coreutils' words where it has them:
// the module answers only with its error code.
std::string why_refused(const std::string& name, int32_t code) {
  if (code == 12) {
    if (is_directory(name)) return std::strerror(EISDIR);
    errno = 0;
    FILE* stream = std::fopen(name.c_str(), "rb");
    if (stream == nullptr && errno != 0) return std::strerror(errno);
    if (stream != nullptr) std::fclose(stream);
  }
  return describe_module_error(code);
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

// The code of the error the module raised in the call just made, or 0.
int32_t raised_code() {
  for (const minihost::service_call& call : minihost::log())
    if (call.called == minihost::RAISE_ERROR) return call.argument;
  return 0;
}

// The text of the call just made, or false after saying why there is none.
bool take_text(const minihost::call_result& result, const std::string& name, std::string& hex) {
  if (result.unwound || result.returned == nullptr) {
    complain(name + ": " + why_refused(name, raised_code()));
    return false;
  }
  hex = result.text;
  return true;
}

// The digest of one file, or false after saying why there is none.
bool digest_file(const session& s, const std::string& name, std::string& hex) {
  if (name != "-" && !s.keyed) {
    minihost::clear_log();
    return take_text(minihost::call_file_digest(s.host, s.file_id, name), name, hex);
  }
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
  minihost::call_result result =
      s.keyed ? minihost::call_hmac(s.host, s.hmac_id, s.key.data(),
                                    static_cast<int32_t>(s.key.size() - 1), bytes.data(), count)
              : minihost::call_digest(s.host, s.buffer_id, bytes.data(), count);
  return take_text(result, name, hex);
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
  size_t tag_length = algo.tag.size();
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

const algorithm* find_tool_algorithm(const std::string& name) {
  for (const algorithm& a : ALGORITHMS)
    if (name == a.name) return &a;
  return nullptr;
}

int32_t keyword_id(const std::string& name) {
  const script_function* f = find_function_named(name.c_str());
  return f != nullptr ? f->id : -1;
}

// The key's bytes, with a byte after them to point at; false after saying why not.
bool read_key(const std::string& name, std::vector<unsigned char>& key) {
  FILE* stream = open_input(name);
  if (stream == nullptr) return false;
  std::string error;
  bool read = read_stream(stream, key, error);
  close_input(stream);
  if (!read) complain(name + ": " + error);
  key.push_back(0);
  return read;
}

int run(int argc, char** argv) {
  std::string algo_name;
  std::string key_name;
  bool keyed = false;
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
    } else if (arg == "-k" || arg == "--hmac-key") {
      if (++i == argc) return usage_error("option '" + arg + "' needs a key file");
      key_name = argv[i];
      keyed = true;
    } else if (arg.rfind("--hmac-key=", 0) == 0) {
      key_name = arg.substr(std::strlen("--hmac-key="));
      keyed = true;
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
  const algorithm* algo = find_tool_algorithm(algo_name);
  if (algo == nullptr)
    return usage_error("unknown algorithm '" + algo_name + "': choose " + ALGORITHM_CHOICES);
  if (operands.empty()) operands.push_back("-");

  std::string error;
  registration_entry entry = module_entry(error);
  if (entry == nullptr) {
    complain(error);
    return 1;
  }
  const std::string name = algo->name;
  session s{minihost::create(),
            algo,
            keyword_id(name),
            keyword_id(name + "file"),
            keyword_id("hmac" + name),
            keyed,
            {}};
  if (keyed && !read_key(key_name, s.key)) {
    minihost::destroy(s.host);
    return 1;
  }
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
