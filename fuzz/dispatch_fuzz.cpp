// libFuzzer target: each input is a short run of calls of the module's
// reference callback through our own host, with whatever identifiers,
// parenthesis tokens, storage, counts, paths and failures the bytes describe.
//
// What every call must do is written out here from the host-call rules
// alone (the model below), never by asking the module, and compared with
// minihost's log after each call; the text is compared with OpenSSL's. The
// storage ends at an inaccessible page and the bytes before it in its page
// are poisoned, so any read outside it is AddressSanitizer's to report.
//
// Input layout (a missing byte reads as 0, so every input is valid):
//   header        one byte per block-function family, in the order the
//                 algorithms list first names them: which of the
//                 implementations this CPU runs (byte modulo their number,
//                 0 the first of the family's preference list)
//   then up to MAX_STEPS steps, each introduced by an op byte:
//     op % 8 == 7 register the module with host (op >> 3) & 1
//     otherwise   a call: id, opening, closing, storage size, count, faults,
//                 entry word, the path and the message count, for the
//                 functions without an algorithm four bytes more (read_text),
//                 then the storage's contents (read_plan, read_path,
//                 read_text and make_storage give each field's encoding)
//
// The file form reads a file holding the storage's bytes, under one of
// several names, or a path that names no disk file: missing, a folder, empty,
// not a string at all, or one of the special paths (devices, FIFOs, a socket,
// the kernel's own files, overlong names). The HMAC form takes key and
// message from the same storage, each with a count of its own. The error
// service may return, unwind, or call the module again before it returns,
// and the host may play the classic edition of the runtime or a UTF-8 one.
//
// The functions that write into a variable decode a text made from the
// storage's bytes (hex, base64 in its forms, the bytes themselves for
// utf8bin), or one with a flaw put in, into a destination of the kind the
// input names, as function or statement; base64 and base64url encode the
// storage; hashequal compares a text of it with another that may differ.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "blocks.h"
#include "commands.h"
#include "minihost.h"
#include "module.h"
#include "oracle.h"

namespace {

using namespace minihost;

constexpr int MAX_STEPS = 12;
constexpr size_t MAX_STORAGE = 5 * 4096 + 300;  // crosses a few pages either way
// The file form reads 64 KiB at a time: large storage lies within 32 KiB
// either side of one to four such blocks, the longest past the pages that
// the module probes one by one, so that it reads the mapping list. Each
// costs milliseconds under the sanitizers, so an input has one at most.
constexpr uint8_t LARGE_STORAGE = 0xff;
constexpr size_t READ_BLOCK = 64 * 1024;

// DISPATCH_FUZZ_TRACE=1 prints each call's plan and service calls, for
// reading what an input does.
const bool trace = std::getenv("DISPATCH_FUZZ_TRACE") != nullptr;

struct reader {
  const uint8_t* at;
  size_t left;
  bool large_taken;  // by a call of this input

  uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *at++;
  }
  uint16_t half() { return static_cast<uint16_t>(byte() | byte() << 8); }
  int32_t word() {
    uint32_t w = half();
    w |= uint32_t{half()} << 16;
    return static_cast<int32_t>(w);
  }
};

[[noreturn]] void fail(const char* what, const std::string& detail);

constexpr size_t FUNCTION_COUNT = sizeof SCRIPT_FUNCTIONS / sizeof SCRIPT_FUNCTIONS[0];

// The served identifiers, from the module's one list; the rules below say
// what each form must do.
const script_function* served(int32_t id) { return find_function(id); }

// The families of block functions, each once, as the algorithms name them.
const std::vector<digest_family>& families() {
  static const std::vector<digest_family> list = [] {
    std::vector<digest_family> out;
    for (const digest_algorithm& a : DIGEST_ALGORITHMS) {
      if (std::find(out.begin(), out.end(), a.family) == out.end()) out.push_back(a.family);
    }
    return out;
  }();
  return list;
}

// One header byte per family picks among what this CPU runs, so every
// implementation is one byte value away whatever the CPU offers.
void choose_implementations(reader& in) {
  block_impl_automatic();
  for (digest_family family : families()) {
    std::vector<int> runnable;
    for (int i = 0; i < block_impl_count(family); ++i) {
      if (block_impl_info(family, i).available) runnable.push_back(i);
    }
    const uint8_t b = in.byte();
    const int index = runnable[b % runnable.size()];
    if (!block_impl_force(family, index)) fail("an implementation listed as runnable", "");
  }
}

std::string implementations_now() {
  std::string text;
  for (digest_family family : families()) {
    text += std::string(text.empty() ? "" : " ") + block_impl_current(family);
  }
  return text;
}

// The harness's own files and names, made once per fuzzing process in a
// folder of its own and removed when the process exits.
struct paths {
  std::string folder;
  std::string file;                     // the usual file, rewritten with each call's bytes
  std::string names;                    // a folder for files named by the input
  std::string long_file;                // a file in folders nested near PATH_MAX
  std::vector<std::string> links;       // each reaches `file`
  std::vector<std::string> special;     // each names something other than a disk file
  std::vector<std::string> long_names;  // [0] long_file, [1] `file` by a long name, then overlong
  int held_fds[3];
};

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Set once the folder exists, for removing it at exit and on a finding.
const char* made_folder = nullptr;

void remove_work_folder() {
  if (made_folder != nullptr) nftw(made_folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

const paths& work() {
  static paths p;
  static bool made = false;
  if (made) return p;
  made = true;
  char name[] = "/tmp/dispatch-fuzz-XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  p.folder = name;
  made_folder = p.folder.c_str();
  std::atexit(remove_work_folder);
  p.file = p.folder + "/file";
  p.names = p.folder + "/names";
  if (mkdir(p.names.c_str(), 0700) != 0) std::abort();
  std::FILE* f = std::fopen(p.file.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fclose(f);

  // The file by symbolic links, one of them to another link, and by the
  // kernel's link to an open descriptor of it, which lives in /proc but
  // opens the file itself.
  const std::string link = p.folder + "/link", link2 = p.folder + "/link-to-link";
  if (symlink(p.file.c_str(), link.c_str()) != 0) std::abort();
  if (symlink(link.c_str(), link2.c_str()) != 0) std::abort();
  p.held_fds[0] = open(p.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (p.held_fds[0] < 0) std::abort();
  p.links = {link, link2, "/proc/self/fd/" + std::to_string(p.held_fds[0])};

  // A FIFO with no writer, one with a writer (the harness) and bytes in it,
  // and a listening UNIX socket.
  const std::string fifo = p.folder + "/fifo", fifo_held = p.folder + "/fifo-held";
  if (mkfifo(fifo.c_str(), 0600) != 0 || mkfifo(fifo_held.c_str(), 0600) != 0) std::abort();
  p.held_fds[1] = open(fifo_held.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (p.held_fds[1] < 0 || write(p.held_fds[1], "bytes", 5) != 5) std::abort();
  const std::string socket_path = p.folder + "/socket";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) std::abort();
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  p.held_fds[2] = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p.held_fds[2] < 0 ||
      bind(p.held_fds[2], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(p.held_fds[2], 1) != 0) {
    std::abort();
  }
  const std::string dangling = p.folder + "/dangling", loop = p.folder + "/loop";
  const std::string to_zero = p.folder + "/link-to-zero", to_folder = p.folder + "/link-to-folder";
  if (symlink((p.folder + "/missing").c_str(), dangling.c_str()) != 0 ||
      symlink(loop.c_str(), loop.c_str()) != 0 || symlink("/dev/zero", to_zero.c_str()) != 0 ||
      symlink(p.folder.c_str(), to_folder.c_str()) != 0) {
    std::abort();
  }
  p.special = {"/dev/null",
               "/dev/zero",
               "/dev/urandom",
               "/dev/full",
               "/dev/tty",
               fifo,
               fifo_held,
               socket_path,
               "/proc/self/pagemap",
               "/proc/self/maps",
               "/proc/self/mem",
               "/proc/self/status",
               "/proc/kcore",
               "/proc/self",
               "/sys/kernel/mm/transparent_hugepage/enabled",
               "/",
               p.file + "/",
               p.file + "/x",
               dangling,
               loop,
               to_zero,
               to_folder,
               p.names + "/."};
  // The first block device of /dev by name, if the machine has one, and a
  // link to it: the list, and so what a byte picks, follows the machine.
  if (DIR* dev = opendir("/dev")) {
    std::vector<std::string> blocks;
    while (dirent* e = readdir(dev)) {
      const std::string path = std::string("/dev/") + e->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) blocks.push_back(path);
    }
    closedir(dev);
    if (!blocks.empty()) {
      std::sort(blocks.begin(), blocks.end());
      const std::string to_block = p.folder + "/link-to-block";
      if (symlink(blocks[0].c_str(), to_block.c_str()) != 0) std::abort();
      p.special.push_back(blocks[0]);
      p.special.push_back(to_block);
    }
  }

  // Names at PATH_MAX, which counts the NUL: a file in folders nested to
  // 4095 bytes, the usual file by 4095 bytes of "./" and "/", the same with
  // one "/" more, which no open may take, and a component over NAME_MAX.
  std::string nested = p.folder + "/long";
  if (mkdir(nested.c_str(), 0700) != 0) std::abort();
  const std::string component(200, 'n');
  while (nested.size() + 1 + component.size() + 1 + 4 < PATH_MAX - 1) {
    nested += "/" + component;
    if (mkdir(nested.c_str(), 0700) != 0) std::abort();
  }
  p.long_file = nested + "/" + std::string(PATH_MAX - 1 - nested.size() - 1, 'f');
  std::string dotted = p.folder + "/";
  while (dotted.size() + 2 + 4 <= PATH_MAX - 1) dotted += "./";
  dotted += std::string(PATH_MAX - 1 - dotted.size() - 4, '/') + "file";
  std::string overlong = dotted;
  overlong.insert(p.folder.size() + 1, "/");
  p.long_names = {p.long_file, dotted, overlong, p.folder + "/" + std::string(NAME_MAX + 1, 'x')};
  if (p.long_file.size() != PATH_MAX - 1 || dotted.size() != PATH_MAX - 1 ||
      overlong.size() != PATH_MAX) {
    fail("long names of the wrong length", p.folder);
  }
  f = std::fopen(p.long_file.c_str(), "wb");
  if (f == nullptr) fail("cannot make the long file", p.long_file);
  std::fclose(f);
  return p;
}

enum path_kind {
  PATH_FILE,
  PATH_MISSING,
  PATH_FOLDER,
  PATH_EMPTY,
  PATH_NOT_STRING,
  PATH_ABSENT,
  PATH_SPECIAL,  // the next byte picks one of work().special
  PATH_LINK,     // the next byte picks one of work().links
  PATH_NAMED,    // a length byte and that many bytes: a file of that name in work().names
  PATH_LONG,     // the next byte picks one of work().long_names
};
constexpr int PATH_KINDS = 10;

struct path_plan {
  path_kind kind;
  std::string text;     // what the host hands the module
  std::string content;  // the file given the storage's bytes, if any
  bool is_file;         // text names a disk file holding them
};

// A name from the input: '/' and NUL become other bytes, so it stays one
// name in the folder, made and removed with the call; "", "." and ".."
// name folders.
path_plan read_path(reader& in) {
  const paths& w = work();
  path_plan p{static_cast<path_kind>(in.byte() % PATH_KINDS), "", "", false};
  switch (p.kind) {
    case PATH_FILE:
      p.text = p.content = w.file;
      p.is_file = true;
      break;
    case PATH_MISSING:
      p.text = w.folder + "/missing";
      break;
    case PATH_FOLDER:
      p.text = w.folder;
      break;
    case PATH_EMPTY:
    case PATH_NOT_STRING:
    case PATH_ABSENT:
      break;
    case PATH_SPECIAL:
      p.text = w.special[in.byte() % w.special.size()];
      break;
    case PATH_LINK:
      p.text = w.links[in.byte() % w.links.size()];
      p.content = w.file;
      p.is_file = true;
      break;
    case PATH_NAMED: {
      std::string name(in.byte(), '\0');
      for (char& c : name) {
        c = static_cast<char>(in.byte());
        if (c == '/' || c == '\0') c = static_cast<char>(c ^ 0x80);
      }
      p.text = w.names + "/" + name;
      p.is_file = !(name.empty() || name == "." || name == "..");
      if (p.is_file) p.content = p.text;
      break;
    }
    case PATH_LONG: {
      const size_t which = in.byte() % w.long_names.size();
      p.text = w.long_names[which];
      p.is_file = which < 2;
      if (p.is_file) p.content = which == 0 ? w.long_file : w.file;
      break;
    }
  }
  return p;
}

// Storage flush against a page without access; size 0 stands for null storage.
struct storage {
  unsigned char* mapped = nullptr;
  size_t mapped_bytes = 0;
  size_t lead = 0;  // poisoned bytes before the storage in its first page
  unsigned char* bytes = nullptr;
  size_t size = 0;
};

// Filling is the harness's own work on its own mapping: left out of coverage
// and AddressSanitizer, and with the chunk's drift counted per repetition
// rather than divided out per byte, which cost more than the module's digest.
__attribute__((no_sanitize("coverage", "address"))) void fill(unsigned char* bytes, size_t size,
                                                              const unsigned char* chunk,
                                                              size_t k) {
  if (k == 0) {
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    return;
  }
  unsigned char drift = 0;
  for (size_t at = 0; at < size; at += k, ++drift) {
    const size_t n = size - at < k ? size - at : k;
    for (size_t j = 0; j < n; ++j) bytes[at + j] = static_cast<unsigned char>(chunk[j] + drift);
  }
}

storage make_storage(size_t size, reader& in) {
  storage s;
  s.size = size;
  if (size == 0) return s;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t data = (size + page - 1) / page * page;
  s.mapped_bytes = data + page;
  void* m =
      mmap(nullptr, s.mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();
  s.mapped = static_cast<unsigned char*>(m);
  mprotect(s.mapped + data, page, PROT_NONE);
  s.lead = data - size;
  s.bytes = s.mapped + s.lead;
  // A chunk of up to 255 input bytes, repeated with a drift so that long
  // storage costs the input little; a fixed pattern when the chunk is empty.
  unsigned char chunk[255];
  const size_t k = in.byte();
  for (size_t i = 0; i < k; ++i) chunk[i] = in.byte();
  fill(s.bytes, size, chunk, k);
  ASAN_POISON_MEMORY_REGION(s.mapped, s.lead);
  return s;
}

void free_storage(storage& s) {
  if (s.mapped == nullptr) return;
  ASAN_UNPOISON_MEMORY_REGION(s.mapped, s.lead);
  munmap(s.mapped, s.mapped_bytes);
  s.mapped = nullptr;
}

// The destinations of the functions that write into a variable: variable
// 2, or for a clone variable 3's storage.
enum dest_kind {
  DEST_UNSET,
  DEST_STRING,          // sdim'd with the plan's capacity
  DEST_INT,             // 12345
  DEST_STRING_ELEMENT,  // element 1 of two strings of 64 bytes
  DEST_INT_ELEMENT,     // element 1 of two ints: 31
  DEST_CLONE,           // dup of a string with the plan's capacity: 20 when too small
  DEST_FIXED_TYPE,      // an int whose type cannot change: 43
  DEST_FIXED_VALUE,     // a string whose value cannot change: 44
};
constexpr int DEST_KINDS = 8;
constexpr int DEST = 2, ORIGINAL = 3;

// What the functions without an algorithm get besides the usual fields.
struct text_plan {
  bool statement;  // called as a statement; an unusual closing mark is then one argument too many
  dest_kind dest;
  int32_t capacity;  // 1 to 511 bytes
  uint8_t form;      // which text: the hex digits' case, base64's padding, alphabet or spaces
  bool flaw;         // a character put in that no text of the form may hold
  uint8_t where;     // where the flaw goes, or how hashequal's second text differs
};

struct call_plan {
  int32_t id;
  token open, close;
  bool null_storage;
  size_t size;
  int32_t count;
  long host_alloc_fails_at;  // 0: none; 1: this call's first host_alloc
  raise_mode mode;
  bool utf8_edition;  // the host plays a UTF-8 edition of the runtime
  int32_t result_type_on_entry;
  path_plan path;         // the file form's argument
  int32_t message_count;  // the HMAC form's second count
  text_plan text;         // the functions without an algorithm
};

token any_mark(reader& in, token usual) {
  if ((in.byte() & 3) != 0) return usual;
  token t;
  t.type = in.word();
  t.value = in.word();
  return t;
}

int32_t read_count(reader& in, size_t storage_size) {
  const int32_t size = static_cast<int32_t>(storage_size);
  const uint8_t b = in.byte();
  switch (b % 7) {
    case 0: {
      uint32_t within = in.half();
      if (storage_size > 0xffff) within |= uint32_t{in.byte()} << 16;
      return static_cast<int32_t>(within % (storage_size + 1));
    }
    case 1:
      return size;
    case 2:
      return size + 1 + in.half();
    case 3:
      return -1 - in.half();
    case 4:
      return in.word();
    case 5:
      return 0;
    default:  // reaches far past the guard, where the module reads the mapping list
      return size + (static_cast<int32_t>(in.half()) << 8);
  }
}

size_t read_size(reader& in, bool* null_storage) {
  const uint8_t b = in.byte();
  *null_storage = b == 0;
  if (b == 0) return 0;
  if (b != LARGE_STORAGE || in.large_taken) return 1 + in.half() % MAX_STORAGE;
  in.large_taken = true;
  const size_t blocks = 1 + in.byte() % 4;
  return blocks * READ_BLOCK + static_cast<size_t>(static_cast<int16_t>(in.half()));
}

call_plan read_plan(reader& in) {
  call_plan p;
  uint8_t b = in.byte();
  if (b < 0x80) {
    p.id = SCRIPT_FUNCTIONS[b % FUNCTION_COUNT].id;
  } else if (b < 0xc0) {
    p.id = (b & 0x3f) - 8;  // the neighbours of the table, negatives included
  } else {
    p.id = in.word();
  }
  p.open = any_mark(in, OPEN);
  p.close = any_mark(in, CLOSE);
  p.size = read_size(in, &p.null_storage);
  p.count = read_count(in, p.size);

  b = in.byte();
  p.host_alloc_fails_at = (b >> 2) & 1;
  // Every way this build's host can leave a raise without returning, by the
  // two low bits: a longjmp, and where the host has them a structured or a
  // C++ exception.
  const std::vector<raise_mode>& unwinding = unwinding_modes();
  p.mode = (b >> 3) & 1   ? unwinding[(b & 3) % unwinding.size()]
           : (b >> 6) & 1 ? RAISE_REENTERS
                          : RAISE_RETURNS;
  p.utf8_edition = (b >> 7) & 1;
  switch ((b >> 4) & 3) {
    case 0:
      p.result_type_on_entry = 0;
      break;
    case 1:
      p.result_type_on_entry = 2;
      break;
    case 2:
      p.result_type_on_entry = in.word();
      break;
    default:
      p.result_type_on_entry = 7;
      break;
  }
  p.path = read_path(in);
  p.message_count = read_count(in, p.size);
  const script_function* f = find_function(p.id);
  p.text = {};
  if (f != nullptr && f->algorithm == NO_ALGORITHM) {
    b = in.byte();
    p.text.statement = b & 1;
    p.text.dest = static_cast<dest_kind>((b >> 1) % DEST_KINDS);
    p.text.capacity = 1 + 2 * in.byte();
    b = in.byte();
    p.text.form = b & 7;
    p.text.flaw = (b >> 3) & 1;
    p.text.where = in.byte();
  }
  return p;
}

// What we know of each host: whether its latest registration has its
// result buffer yet, and how many buffers it handed out.
struct host_model {
  host* h = nullptr;
  int registrations = 0;
  bool has_buffer = false;
  void* buffer = nullptr;  // as returned, once seen
  size_t blocks = 0;
  int32_t capacity = 0;  // of the buffer, which grows for longer texts
};

struct expectation {
  std::vector<service_call> calls;
  bool unwound = false;
  bool wrote = false;
  std::vector<bool> nested_wrote;  // per call of a re-entering error service
  // The functions without an algorithm.
  int32_t result_type = -1;  // written, when not -1
  bool returns = false;      // an int or the text, when not unwound
  int32_t number = 0;
  std::string text;
  bool writes_dest = false;  // the destination holds `dest_bytes` and a NUL
  std::string dest_bytes;
  bool sets_stat = false;
};

constexpr int32_t STAT_BEFORE = -77;

// The texts the host holds for a function without an algorithm, made from
// the storage's bytes (or its first `count` of them when that count can be
// read), and the bytes a writing function must take out of the first, or
// "refused" when it must refuse it.
struct text_case {
  std::vector<std::string> strings;
  std::string bytes;
  bool valid = false;
};

std::string hex_text(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::string base64_text(const std::string& bytes, bool url) {
  std::string text =
      oracle_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (!url) return text;
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

text_case make_texts(const call_plan& p, const storage& s, bool readable_count) {
  const size_t n = readable_count ? static_cast<size_t>(p.count) : s.size;
  const std::string source(reinterpret_cast<const char*>(s.bytes), s.bytes == nullptr ? 0 : n);
  const text_plan& t = p.text;
  text_case c;
  switch (find_function(p.id)->form) {
    case FORM_HEXBIN:
      c.strings = {hex_text(source, t.form & 1)};
      c.bytes = source;
      break;
    case FORM_B64BIN: {
      std::string text = base64_text(source, (t.form & 3) == 2);
      if ((t.form & 3) == 1) text.erase(text.find_last_not_of('=') + 1);
      if ((t.form & 3) == 3) {  // spaces, tabs and line ends among the digits
        std::string spaced = " ";
        for (size_t i = 0; i < text.size(); ++i)
          spaced += text.substr(i, 1) + (i % 4 == 3 ? "\r\n" : "\t");
        text = spaced;
      }
      c.strings = {text};
      c.bytes = source;
      break;
    }
    case FORM_UTF8BIN: {
      // The storage's bytes up to a NUL, as the host's string holds them:
      // UTF-8 as they are in a UTF-8 edition; natively the classic edition's
      // code page is ASCII.
      const std::string text = source.substr(0, source.find('\0'));
      c.strings = {text};
      c.bytes = text;
      c.valid = p.utf8_edition || std::all_of(text.begin(), text.end(), [](char ch) {
                  return static_cast<unsigned char>(ch) < 0x80;
                });
      return c;
    }
    case FORM_HASHEQUAL: {
      const std::string a = hex_text(source, false);
      std::string b = a;
      switch (t.where % 4) {
        case 0:
          break;
        case 1:  // one digit changed
          if (b.empty()) {
            b = "0";
          } else {
            char& d = b[t.where % b.size()];
            d = d == '0' ? '1' : '0';
          }
          break;
        case 2:
          b += '0';
          break;
        default:
          b = hex_text(source, true);
          break;
      }
      c.strings = {a, b};
      c.valid = a == b;
      return c;
    }
    default:  // base64, base64url: the expected text
      c.strings = {};
      c.bytes = base64_text(source, find_function(p.id)->form == FORM_BASE64URL);
      c.valid = true;
      return c;
  }
  c.valid = true;
  if (t.flaw) {  // a character neither form has
    std::string& text = c.strings[0];
    text.insert(t.where % (text.size() + 1), 1,
                find_function(p.id)->form == FORM_HEXBIN ? 'g' : '*');
    c.valid = false;
  }
  return c;
}

// The tokens of a call as the plan scripts it.
std::vector<token> plan_tokens(const call_plan& p) {
  const script_function* f = served(p.id);
  if (f != nullptr && f->algorithm == NO_ALGORITHM) {
    std::vector<token> args;
    if (f->form == FORM_HASHEQUAL) {
      args = {{TOKEN_STRING, 0}, {TOKEN_STRING, 1}};
    } else if (f->form == FORM_BASE64 || f->form == FORM_BASE64URL) {
      args = {{TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, p.count}};
    } else {
      args = {{TOKEN_VARIABLE, DEST}};
      if (p.text.dest == DEST_STRING_ELEMENT || p.text.dest == DEST_INT_ELEMENT) {
        args.push_back({TOKEN_ELEMENT, 1});
      }
      args.push_back({TOKEN_STRING, 0});
    }
    std::vector<token> tokens = {p.text.statement ? token{TOKEN_KEYWORD, p.id} : p.open};
    tokens.insert(tokens.end(), args.begin(), args.end());
    if (!p.text.statement) {
      tokens.push_back(p.close);
    } else if ((p.close.type != CLOSE.type || p.close.value != CLOSE.value) &&
               p.close.type != TOKEN_END) {
      tokens.push_back(p.close);  // one argument too many; an end token ends the statement
    }
    return tokens;
  }
  if (f != nullptr && f->form == FORM_FILE) {
    if (p.path.kind == PATH_ABSENT) return {p.open, p.close};
    const token path =
        p.path.kind == PATH_NOT_STRING ? token{TOKEN_INTEGER, 0} : token{TOKEN_STRING, 0};
    return {p.open, path, p.close};
  }
  if (f != nullptr && f->form == FORM_HMAC) {
    return {p.open,
            {TOKEN_VARIABLE, 0},
            {TOKEN_INTEGER, p.count},
            {TOKEN_VARIABLE, 1},
            {TOKEN_INTEGER, p.message_count},
            p.close};
  }
  return {p.open, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, p.count}, p.close};
}

// Well-formed UTF-8 as RFC 3629 has it: no overlong form, no surrogate,
// nothing beyond U+10FFFF, no sequence cut short.
bool well_formed_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned lead = static_cast<unsigned char>(text[i]);
    size_t more;
    uint32_t point;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      more = 1;
      point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      more = 2;
      point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      more = 3;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k) {
      const unsigned next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = point << 6 | (next & 0x3f);
    }
    if ((more == 2 && point < 0x800) || (more == 3 && point < 0x10000) || point > 0x10ffff ||
        (point >= 0xd800 && point <= 0xdfff)) {
      return false;
    }
    i += 1 + more;
  }
  return true;
}

// The rules, step by step: the opening test (type, then value, each failure
// raising 32), next_token; an identifier without a function raises 21. A
// served one fetches its arguments: the buffer form the variable and the
// count, refusing a count it cannot read with 3; the file form the path (the
// host raising 5 when it is absent and 6 when it is not a string, leaving an
// empty name; in a UTF-8 edition the script's own text, by the native
// service), answering 12 when the path names no disk file or, in a UTF-8
// edition, is not well-formed UTF-8; the HMAC form the key's variable and
// count, then the message's, each count refused with 3 right after it is
// fetched. Each answers 26 when the host's buffer (asked
// for once per registration) is missing. Then the closing test and
// next_token. An unwinding raise ends the call there; a re-entering one runs
// a whole sha256 call of five readable bytes first, with a returning
// service, over the same host and its one buffer.
expectation model_call(const call_plan& p, host_model& m, const text_case& texts) {
  const int slot = minihost::slot(m.h);
  const std::vector<token> tokens = plan_tokens(p);
  size_t current = 0;
  auto token_now = [&]() -> token {
    return current < tokens.size() ? tokens[current] : token{TOKEN_END, 0};
  };

  expectation e;
  long alloc_countdown = p.host_alloc_fails_at;
  auto call = [&](service s, int32_t argument) { e.calls.push_back({slot, s, argument}); };
  // Whether the host's buffer is there, asked for if need be.
  auto take_buffer = [&]() {
    if (m.has_buffer) return true;
    call(HOST_ALLOC, 129);
    if (alloc_countdown > 0 && --alloc_countdown == 0) return false;
    m.has_buffer = true;
    m.capacity = 129;
    ++m.blocks;
    return true;
  };
  // The same with room for `bytes`, grown (and so moved) if need be.
  auto take_room = [&](int32_t bytes) {
    if (!take_buffer()) return false;
    if (bytes > m.capacity) {
      call(HOST_EXPAND, bytes);
      m.capacity = bytes;
      m.buffer = nullptr;
    }
    return true;
  };
  auto nested_call = [&]() {
    call(NEXT_TOKEN, 0);
    call(GET_VAR_PARAM, 0);
    call(GET_INT_PARAM, 0);
    const bool wrote = take_buffer();
    if (!wrote) call(RAISE_ERROR, 26);
    call(NEXT_TOKEN, 0);
    e.nested_wrote.push_back(wrote);
  };
  // False when the call ends here.
  auto raise = [&](int32_t code) {
    call(RAISE_ERROR, code);
    if (p.mode != RAISE_RETURNS && p.mode != RAISE_REENTERS) e.unwound = true;
    if (p.mode == RAISE_REENTERS) nested_call();
    return !e.unwound;
  };
  auto mark_test = [&](int32_t mark) {
    token t = token_now();
    if (t.type != 0 && !raise(32)) return false;
    if (t.value != mark && !raise(32)) return false;
    call(NEXT_TOKEN, 0);
    ++current;
    return true;
  };
  auto readable = [&](int32_t n) {
    return n == 0 || (n > 0 && !p.null_storage && static_cast<size_t>(n) <= p.size);
  };
  // A variable and its count; false when the count is refused.
  auto range = [&](int32_t* n) {
    call(GET_VAR_PARAM, 0);
    ++current;
    call(GET_INT_PARAM, 0);
    *n = token_now().type == TOKEN_INTEGER ? token_now().value : 0;
    ++current;
    return readable(*n);
  };
  // The text handed back, with 26 when there is no buffer.
  auto hand_back = [&]() {
    if (!take_buffer()) return raise(26);
    e.wrote = true;
    return true;
  };

  const script_function* f = served(p.id);
  if (f != nullptr && f->algorithm == NO_ALGORITHM) {
    // The destination made ready by the runtime's rule for a text into a
    // variable; false when the call ends here.
    auto destination = [&](int32_t bytes) {
      const dest_kind d = p.text.dest;
      const int32_t refused = d == DEST_FIXED_VALUE   ? 44
                              : d == DEST_INT_ELEMENT ? 31
                              : d == DEST_FIXED_TYPE  ? 43
                                                      : 0;
      if (refused != 0) {
        raise(refused);
        return false;
      }
      if (d == DEST_UNSET || d == DEST_INT) call(DIM, bytes);
      call(TYPE_FUNCTIONS, VARTYPE_STRING);
      call(GET_PTR, 0);
      call(GET_BLOCK_SIZE, 0);
      const int32_t capacity = d == DEST_UNSET || d == DEST_INT ? std::max(64, bytes)
                               : d == DEST_STRING_ELEMENT       ? 64
                                                                : std::max(64, p.text.capacity);
      if (capacity >= bytes) return true;
      if (d == DEST_CLONE) {
        raise(20);
        return false;
      }
      call(ALLOC_BLOCK, bytes);
      call(GET_PTR, 0);
      return true;
    };
    // `dest, text`: the count written, or -1.
    auto write_bytes = [&]() -> int32_t {
      call(GET_VAR_ELEMENT, 0);
      current += p.text.dest == DEST_STRING_ELEMENT || p.text.dest == DEST_INT_ELEMENT ? 2 : 1;
      call(p.utf8_edition ? GET_NATIVE_STR_PARAM : GET_STR_PARAM, 0);
      ++current;
      if (!texts.valid) {
        raise(3);
        return -1;
      }
      const int32_t count = static_cast<int32_t>(texts.bytes.size());
      if (!destination(count + 1)) return -1;
      e.writes_dest = true;
      e.dest_bytes = texts.bytes;
      return count;
    };
    if (p.text.statement) {
      call(NEXT_TOKEN, 0);
      if (!f->statement) {
        if (!raise(18)) return e;
      } else {
        const int32_t count = write_bytes();
        if (e.unwound) return e;
        e.sets_stat = count >= 0;
        e.number = count;
      }
      // What is left unread is the host's to raise, where nothing unwinds:
      // the keyword is taken, and a writing statement's destination (with
      // its element, if any) and text.
      const bool element = p.text.dest == DEST_STRING_ELEMENT || p.text.dest == DEST_INT_ELEMENT;
      const size_t read = f->statement ? (element ? 4 : 3) : 1;
      if (tokens.size() > read) {
        call(RAISE_ERROR, 16);
        if (p.mode == RAISE_REENTERS) nested_call();
      }
      return e;
    }
    if (!mark_test('(')) return e;
    bool ready = false;
    if (f->statement) {
      const int32_t count = write_bytes();
      if (e.unwound) return e;
      ready = count >= 0;
      e.number = count;
      if (ready) e.result_type = VARTYPE_INT;
      if (!mark_test(')')) return e;
      e.sets_stat = ready;
      e.returns = ready;
      return e;
    }
    if (f->form == FORM_HASHEQUAL) {
      call(p.utf8_edition ? GET_NATIVE_STR_PARAM : GET_STR_PARAM, 0);
      const bool room = take_room(static_cast<int32_t>(texts.strings[0].size()) + 1);
      call(p.utf8_edition ? GET_NATIVE_STR_PARAM : GET_STR_PARAM, 0);
      current += 2;
      if (!room && !raise(26)) return e;
      ready = room;
      e.number = texts.valid;
      if (ready) e.result_type = VARTYPE_INT;
    } else {
      int32_t count = 0;
      if (!range(&count)) {
        if (!raise(3)) return e;
      } else if (!take_room(static_cast<int32_t>(texts.bytes.size()) + 1)) {
        if (!raise(26)) return e;
      } else {
        ready = true;
        e.text = texts.bytes;
        e.result_type = 2;
      }
    }
    if (!mark_test(')')) return e;
    e.returns = ready;
    return e;
  }
  if (!mark_test('(')) return e;
  bool ok = true;
  int32_t n = 0;
  if (f == nullptr) {
    ok = raise(21);
  } else if (f->form == FORM_BUFFER) {
    ok = range(&n) ? hand_back() : raise(3);
  } else if (f->form == FORM_FILE) {
    call(p.utf8_edition ? GET_NATIVE_STR_PARAM : GET_STR_PARAM, 0);
    bool is_file = p.path.is_file && (!p.utf8_edition || well_formed_utf8(p.path.text));
    const token t = token_now();
    if (t.type == TOKEN_MARK || t.type == TOKEN_END) {
      ok = raise(5);
      is_file = false;
    } else {
      ++current;
      // The host holds one string, so a string token naming any other is
      // not a string it can give: the closing mark may stand here, drawn
      // with any type and value.
      if (t.type != TOKEN_STRING || t.value != 0) {
        ok = raise(6);
        is_file = false;
      }
    }
    if (!ok) return e;
    ok = is_file ? hand_back() : raise(12);
  } else {
    int32_t message_n = 0;
    if (!range(&n) || !range(&message_n)) {
      ok = raise(3);
    } else {
      ok = hand_back();
    }
  }
  if (!ok) return e;
  mark_test(')');
  return e;
}

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "dispatch_fuzz: %s\nimplementations: %s\n%s\n", what,
               implementations_now().c_str(), detail.c_str());
  remove_work_folder();
  std::abort();
}

std::string describe_calls(const std::vector<service_call>& calls) {
  std::string text;
  for (const service_call& c : calls) text += " " + describe(c);
  return text;
}

std::string describe_plan(const call_plan& p) {
  char text[384];
  std::snprintf(text, sizeof text,
                "id %d open {%d,%d} close {%d,%d} storage %s%zu count %d "
                "host_alloc_fails_at %ld %s%s entry %d path %d message count %d",
                p.id, p.open.type, p.open.value, p.close.type, p.close.value,
                p.null_storage ? "null " : "", p.size, p.count, p.host_alloc_fails_at,
                mode_name(p.mode), p.utf8_edition ? " utf-8" : "", p.result_type_on_entry,
                p.path.kind, p.message_count);
  std::string path = p.path.text.substr(0, 160);
  for (char& c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text),
                " text: statement %d dest %d capacity %d form %d flaw %d where %d",
                p.text.statement, p.text.dest, p.text.capacity, p.text.form, p.text.flaw,
                p.text.where);
  return text + (" \"" + path + (p.path.text.size() > 160 ? "...\"" : "\""));
}

constexpr double MAX_REFUSAL_SECONDS = 1.0;

double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void write_file(const std::string& path, const storage& s) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) fail("cannot write the call's file", path);
  if (s.size != 0 && std::fwrite(s.bytes, 1, s.size, out) != s.size) fail("short write", path);
  std::fclose(out);
}

// The destination as the plan names it.
void make_destination(host* h, const text_plan& t) {
  var_set_support(h, DEST, 0);  // an earlier call's flags stay with a variable it reuses
  switch (t.dest) {
    case DEST_UNSET:
      var_unset(h, DEST);
      break;
    case DEST_STRING:
      var_sdim(h, DEST, t.capacity);
      break;
    case DEST_INT:
    case DEST_FIXED_TYPE:
      var_set_int(h, DEST, 0, 12345);
      break;
    case DEST_STRING_ELEMENT:
      var_sdim(h, DEST, 64, 2);
      break;
    case DEST_INT_ELEMENT:
      var_dim(h, DEST, 2);
      break;
    case DEST_CLONE:
      var_sdim(h, ORIGINAL, t.capacity);
      var_dup(h, DEST, ORIGINAL, 0);
      break;
    case DEST_FIXED_VALUE:
      var_sdim(h, DEST, 64);
      break;
  }
  if (t.dest == DEST_FIXED_TYPE) var_set_support(h, DEST, VARSUPPORT_FIXED_TYPE);
  if (t.dest == DEST_FIXED_VALUE) var_set_support(h, DEST, VARSUPPORT_FIXED_VALUE);
}

// What a function without an algorithm left: its result, stat and the
// destination's bytes.
void check_text_function(const call_plan& p, host_model& m, const expectation& want,
                         const ref_result& got, int32_t result_type, const std::string& plan) {
  const int32_t want_type = want.result_type >= 0 ? want.result_type : p.result_type_on_entry;
  if (!p.text.statement && result_type != want_type) fail("result-type word", plan);
  const bool want_result = want.returns && !want.unwound && !p.text.statement;
  if ((got.returned != nullptr) != want_result)
    fail("returned a result or not, against the rules", plan);
  if (want_result && want_type == VARTYPE_INT) {
    int32_t value;
    std::memcpy(&value, got.returned, sizeof value);
    if (value != want.number) fail("int result", plan + "\n got " + std::to_string(value));
  } else if (want_result) {
    if (m.buffer != nullptr && got.returned != m.buffer) fail("result buffer moved", plan);
    m.buffer = got.returned;
    if (want.text != static_cast<const char*>(got.returned)) {
      fail("text differs from OpenSSL's", plan + "\n want " + want.text);
    }
  }
  const int32_t want_stat = want.sets_stat && !want.unwound ? want.number : STAT_BEFORE;
  if (minihost::stat(m.h) != want_stat) {
    fail("stat", plan + "\n got " + std::to_string(minihost::stat(m.h)));
  }
  if (want.writes_dest) {
    const bool clone = p.text.dest == DEST_CLONE;
    const bool element = p.text.dest == DEST_STRING_ELEMENT;
    const std::string got_bytes =
        var_bytes(m.h, clone ? ORIGINAL : DEST, element ? 1 : 0, want.dest_bytes.size() + 1);
    if (got_bytes != want.dest_bytes + '\0') fail("the destination's bytes", plan);
  }
}

void run_call(const call_plan& p, host_model& m, reader& in) {
  storage s = make_storage(p.size, in);
  const script_function* f = served(p.id);
  const bool text_function = f != nullptr && f->algorithm == NO_ALGORITHM;
  const bool readable_count =
      p.count == 0 || (p.count > 0 && !p.null_storage && static_cast<size_t>(p.count) <= p.size);
  const text_case texts = text_function ? make_texts(p, s, readable_count) : text_case{};
  expectation want = model_call(p, m, texts);

  const bool file_form = f != nullptr && f->form == FORM_FILE;
  if (file_form) {
    if (!p.path.content.empty()) write_file(p.path.content, s);
    set_strings(m.h, {p.path.text});
  }
  if (text_function) {
    set_strings(m.h, texts.strings);
    make_destination(m.h, p.text);
    set_stat(m.h, STAT_BEFORE);
  }
  script(m.h, plan_tokens(p));
  set_storage(m.h, p.null_storage ? nullptr : s.bytes);
  set_storage(m.h, p.null_storage ? nullptr : s.bytes, 1);
  set_raise_mode(m.h, p.mode);
  set_hspstat(m.h, p.utf8_edition ? HSPSTAT_UTF8 | (sizeof(void*) == 8 ? HSPSTAT_64BIT : 0) : 0);
  fail_host_alloc_after(m.h, p.host_alloc_fails_at);
  const size_t nested_before = nested_texts(m.h).size();
  clear_log();
  int32_t result_type = p.result_type_on_entry;
  const double started = seconds_now();
  ref_result got{nullptr, false};
  if (text_function && p.text.statement) {
    got.unwound = call_statement(m.h, p.id).unwound;
  } else {
    got = call_ref(m.h, &result_type, p.id);
  }
  const double took = seconds_now() - started;
  fail_host_alloc_after(m.h, 0);
  if (file_form && p.path.kind == PATH_NAMED && p.path.is_file) unlink(p.path.content.c_str());

  const std::string plan = describe_plan(p);
  if (trace) {
    std::fprintf(stderr, "%s\n %s\n", plan.c_str(), describe_calls(log()).c_str());
  }
  if (!(log() == want.calls)) {
    fail("service calls differ from the rules",
         plan + "\n want:" + describe_calls(want.calls) + "\n got: " + describe_calls(log()));
  }
  if (got.unwound != want.unwound) fail("unwound differs", plan);
  // Refusing a path takes an open, a look and a close. A blocking open
  // would not hang the run: libFuzzer's timer signal breaks it off within
  // half the unit timeout, and the refusal comes out right, only late.
  if (file_form && !p.path.is_file && took > MAX_REFUSAL_SECONDS) {
    fail("a path that names no disk file was refused late",
         plan + "\n took " + std::to_string(took) + " s");
  }
  if (host_alloc_blocks(m.h) != m.blocks) fail("host_alloc blocks differ from the rules", plan);
  if (m.blocks > static_cast<size_t>(m.registrations))
    fail("more than one buffer a registration", plan);

  // The calls of a re-entering error service: sha256 over "hello" each,
  // or nothing where the buffer could not be had.
  static const std::string hello =
      oracle_hex("sha256", reinterpret_cast<const unsigned char*>("hello"), 5);
  const std::vector<std::string>& nested = nested_texts(m.h);
  if (nested.size() - nested_before != want.nested_wrote.size()) {
    fail("calls of the error service's own differ from the rules", plan);
  }
  for (size_t i = 0; i < want.nested_wrote.size(); ++i) {
    if (nested[nested_before + i] != (want.nested_wrote[i] ? hello : "")) {
      fail("a call of the error service's own got the wrong text",
           plan + "\n got " + nested[nested_before + i]);
    }
  }

  if (text_function) {
    check_text_function(p, m, want, got, result_type, plan);
    free_storage(s);
    return;
  }
  const int32_t want_type = want.wrote ? 2 : p.result_type_on_entry;
  if (result_type != want_type) fail("result-type word", plan);
  const bool want_text = want.wrote && !want.unwound;
  if ((got.returned != nullptr) != want_text)
    fail("returned a text or not, against the rules", plan);
  if (want_text) {
    if (m.buffer != nullptr && got.returned != m.buffer) fail("result buffer moved", plan);
    m.buffer = got.returned;
    const digest_algorithm& a = *find_algorithm(f->algorithm);
    const size_t n = static_cast<size_t>(p.count);
    std::string expected;
    if (f->form == FORM_BUFFER) {
      expected = oracle_hex(a.name, n == 0 ? nullptr : s.bytes, n);
    } else if (f->form == FORM_FILE) {
      expected = oracle_hex(a.name, s.bytes, s.size);
    } else {
      const size_t message_n = static_cast<size_t>(p.message_count);
      expected = oracle_hmac_hex(a.name, s.bytes, n, s.bytes, message_n);
    }
    const char* text = static_cast<const char*>(got.returned);
    if (std::strlen(text) != text_length(a) || expected != text) {
      fail("text differs from OpenSSL's", plan + "\n want " + expected + "\n got  " + text);
    }
  }
  free_storage(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader in{data, size, false};
  choose_implementations(in);
  if (trace) std::fprintf(stderr, "implementations %s\n", implementations_now().c_str());
  set_logging(true);

  host_model hosts[2];
  hosts[0].h = create();
  register_module(hosts[0].h, module_entry());
  hosts[0].registrations = 1;
  host_model* active = &hosts[0];

  for (int step = 0; step < MAX_STEPS && in.left > 0; ++step) {
    uint8_t op = in.byte();
    if (op % 8 == 7) {
      host_model& m = hosts[(op >> 3) & 1];
      if (m.h == nullptr) m.h = create();
      register_module(m.h, module_entry());
      ++m.registrations;
      m.has_buffer = false;
      m.buffer = nullptr;
      active = &m;
      continue;
    }
    run_call(read_plan(in), *active, in);
  }

  for (host_model& m : hosts) destroy(m.h);
  block_impl_automatic();
  return 0;
}
