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
//                 entry word, the path and the message count, then the
//                 storage's contents (read_plan, read_path and make_storage
//                 give each field's encoding)
//
// The file form reads a file holding the storage's bytes, under one of
// several names, or a path that names no disk file: missing, a folder, empty,
// not a string at all, or one of the special paths (devices, FIFOs, a socket,
// the kernel's own files, overlong names). The HMAC form takes key and
// message from the same storage, each with a count of its own. The error
// service may return, unwind, or call the module again before it returns,
// and the host may play the classic edition of the runtime or a UTF-8 one.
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
};

struct expectation {
  std::vector<service_call> calls;
  bool unwound = false;
  bool wrote = false;
  std::vector<bool> nested_wrote;  // per call of a re-entering error service
};

// The tokens of a call as the plan scripts it.
std::vector<token> plan_tokens(const call_plan& p) {
  const script_function* f = served(p.id);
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
expectation model_call(const call_plan& p, host_model& m) {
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
    ++m.blocks;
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

  if (!mark_test('(')) return e;
  const script_function* f = served(p.id);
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
  char text[256];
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

void run_call(const call_plan& p, host_model& m, reader& in) {
  storage s = make_storage(p.size, in);
  expectation want = model_call(p, m);

  const script_function* f = served(p.id);
  const bool file_form = f != nullptr && f->form == FORM_FILE;
  if (file_form) {
    if (!p.path.content.empty()) write_file(p.path.content, s);
    set_strings(m.h, {p.path.text});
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
  ref_result got = call_ref(m.h, &result_type, p.id);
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
