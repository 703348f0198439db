// The file and HMAC forms driven through our own host, reached only through
// module_entry(): natively and against tavrel.dll under Wine.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "minihost.h"
#include "module.h"
#include "vectors.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace minihost;
namespace fs = std::filesystem;

std::vector<std::string> logged() {
  std::vector<std::string> out;
  for (const service_call& call : log()) out.push_back(describe(call));
  return out;
}

void write_file(const std::string& path, const unsigned char* bytes, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
  ASSERT_TRUE(out.good()) << path;
}

// Pseudo-random, so that a piece fed twice or skipped changes the digest.
std::vector<unsigned char> noise(size_t n, uint32_t seed) {
  std::vector<unsigned char> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}

const std::vector<std::string> FILE_SERVED_FIRST = {"0:next_token()", "0:get_str_param()",
                                                    "0:host_alloc(129)", "0:next_token()"};
const std::vector<std::string> FILE_SERVED_AGAIN = {"0:next_token()", "0:get_str_param()",
                                                    "0:next_token()"};
const std::vector<std::string> FILE_REFUSED = {"0:next_token()", "0:get_str_param()",
                                               "0:raise_error(12)", "0:next_token()"};
// The runtime's editions, by hspstat: the classic one takes the file form's
// name from get_str_param in the ANSI code page, the UTF-8 ones (the 64-bit
// one among them) from get_native_str_param as the script holds it.
const int32_t CLASSIC_EDITIONS[] = {0, HSPSTAT_CONSOLE};
const int32_t UTF8_EDITIONS[] = {HSPSTAT_UTF8, HSPSTAT_UTF8 | HSPSTAT_CONSOLE,
                                 HSPSTAT_UTF8 | HSPSTAT_64BIT};

std::string edition_name(int32_t hspstat) {
  char text[32];
  std::snprintf(text, sizeof text, "hspstat 0x%x", static_cast<unsigned>(hspstat));
  return text;
}

// The calls of the file form in an edition: the classic ones as written,
// with the native string service in place of get_str_param in the others.
std::vector<std::string> in_edition(int32_t hspstat, std::vector<std::string> calls) {
  if ((hspstat & HSPSTAT_UTF8) == 0) return calls;
  for (std::string& call : calls) {
    if (call == "0:get_str_param()") call = "0:get_native_str_param()";
  }
  return calls;
}

const std::vector<std::string> HMAC_SERVED_FIRST = {
    "0:next_token()",    "0:get_var_param()", "0:get_int_param()", "0:get_var_param()",
    "0:get_int_param()", "0:host_alloc(129)", "0:next_token()"};

unsigned long process_id() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_abi_faults();
    h = create();
    ASSERT_NE(h, nullptr);
    register_module(h, module_entry());
    // ctest runs tests side by side, each in a process of its own.
    dir = fs::temp_directory_path() / ("tavrel-forms-" + std::to_string(process_id()));
    fs::create_directories(dir);
    clear_log();
  }
  void TearDown() override {
    // Every call of the module, returned or unwound, kept the registers
    // and flags the calling convention keeps.
    EXPECT_EQ(abi_faults(), std::vector<std::string>{});
    destroy(h);
    set_logging(true);
    clear_log();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  std::string path(const char* name) const { return (dir / name).string(); }

  // So that the next served call asks for its buffer again.
  void register_again() {
    register_module(h, module_entry());
    clear_log();
  }

  host* h = nullptr;
  fs::path dir;
};

TEST_F(Forms, FileEqualsBufferForEveryLengthUpTo4096) {
  const std::vector<unsigned char> pattern = pattern_message(4096);
  const std::string file = path("lengths");
  set_logging(false);
  for (size_t n = 0; n <= pattern.size(); ++n) {
    write_file(file, pattern.data(), n);
    for (const script_function& f : functions(FORM_FILE)) {
      const std::string want =
          call_digest(h, FORM_BUFFER | f.algorithm, pattern.data(), static_cast<int32_t>(n)).text;
      const std::string got = call_file_digest(h, f.id, file).text;
      if (got != want) {
        ADD_FAILURE() << f.name << "(" << n << " bytes) = " << got << ", want " << want;
        return;
      }
    }
  }
}

TEST_F(Forms, FileEqualsBufferAtOneAndSixtyFourMiB) {
  const std::string file = path("large");
  set_logging(false);
  for (size_t n :
       {(size_t{1} << 20) - 1, size_t{1} << 20, (size_t{1} << 20) + 1, size_t{64} << 20}) {
    const std::vector<unsigned char> bytes = noise(n, static_cast<uint32_t>(n));
    write_file(file, bytes.data(), n);
    for (const script_function& f : functions(FORM_FILE)) {
      SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(n) + " bytes");
      const call_result want =
          call_digest(h, FORM_BUFFER | f.algorithm, bytes.data(), static_cast<int32_t>(n));
      ASSERT_EQ(want.text.size(), text_length(*find_algorithm(f.algorithm)));
      EXPECT_EQ(call_file_digest(h, f.id, file).text, want.text);
    }
  }
}

TEST_F(Forms, FileHostCallOrder) {
  const std::string file = path("abc");
  write_file(file, reinterpret_cast<const unsigned char*>("abc"), 3);
  for (int32_t hspstat : {0, HSPSTAT_UTF8}) {
    set_hspstat(h, hspstat);
    for (const script_function& f : functions(FORM_FILE)) {
      SCOPED_TRACE(std::string(f.name) + ", " + edition_name(hspstat));
      register_again();
      call_result r = call_file_digest(h, f.id, file, 7);
      EXPECT_EQ(logged(), in_edition(hspstat, FILE_SERVED_FIRST));
      EXPECT_EQ(r.result_type, 2);
      EXPECT_EQ(r.text, call_digest(h, FORM_BUFFER | f.algorithm, "abc", 3).text);
      clear_log();
      EXPECT_EQ(call_file_digest(h, f.id, file).text, r.text);
      EXPECT_EQ(logged(), in_edition(hspstat, FILE_SERVED_AGAIN));
    }
  }
}

// Every file that cannot be read as a disk file: error 12, null, the type
// word as the host gave it, and nothing asked of host_alloc; opened by its
// ANSI name or by its Unicode one.
TEST_F(Forms, FilesThatCannotBeReadAreError12) {
  const std::string locked = path("locked");
  write_file(locked, reinterpret_cast<const unsigned char*>("x"), 1);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"missing", path("missing")},
      {"in a missing folder", path("missing") + "/file"},
      {"a folder", dir.string()},
      {"empty name", ""},
  };
#if defined(_WIN32)
  // A locked file: opened here with no sharing at all.
  HANDLE lock = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  cases.push_back({"locked", locked});
  // A pipe that exists, so that opening it succeeds and only its type refuses it.
  const std::string pipe_name =
      "\\\\.\\pipe\\tavrel-forms-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  cases.push_back({"a pipe", pipe_name});
  cases.push_back({"NUL", "NUL"});
  cases.push_back({"CON", "CON"});
#else
  cases.push_back({"a device", "/dev/null"});
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"a FIFO without a writer", fifo});
  if (geteuid() != 0) {  // root reads whatever the permissions say
    chmod(locked.c_str(), 0);
    cases.push_back({"no permission", locked});
  }
#endif
  for (int32_t hspstat : {0, HSPSTAT_UTF8}) {
    set_hspstat(h, hspstat);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.first + ", " + edition_name(hspstat));
      clear_log();
      call_result r = call_file_digest(h, DIGEST_SHA256 | FORM_FILE, c.second, 7);
      EXPECT_EQ(logged(), in_edition(hspstat, FILE_REFUSED));
      EXPECT_EQ(r.returned, nullptr);
      EXPECT_EQ(r.result_type, 7);
    }
  }
  set_hspstat(h, 0);
  EXPECT_EQ(host_alloc_blocks(h), size_t{0});
#if defined(_WIN32)
  CloseHandle(pipe);
  CloseHandle(lock);
#endif
  // The same file once it can be read, and the empty message for an empty one.
  EXPECT_EQ(call_file_digest(h, FORM_FILE | DIGEST_MD5, locked).text,
            call_digest(h, DIGEST_MD5, "x", 1).text);
  write_file(locked, nullptr, 0);
  for (const script_function& f : functions(FORM_FILE)) {
    EXPECT_EQ(call_file_digest(h, f.id, locked).text,
              call_digest(h, FORM_BUFFER | f.algorithm, nullptr, 0).text);
  }
}

// Names that open, and that the system may well call disk files, but that
// name no file of their own: a block device and a link to one (ctest has
// tests/block_device.sh find one first), the system's own device names, a
// file of /proc that says it is empty and describes the whole address space,
// and natively a file of /sys, which says it holds 4096 bytes and is made up
// by the kernel as it is read.
TEST_F(Forms, DevicesAndSystemFilesAreError12) {
  std::ifstream named(TAVREL_DEVICES_DIR "/device");
  std::string device;
  ASSERT_TRUE(std::getline(named, device)) << "no block device named in " TAVREL_DEVICES_DIR
                                              "/device: ctest makes it with "
                                              "tests/block_device.sh " TAVREL_DEVICES_DIR;
  const std::string link = TAVREL_DEVICES_DIR "/link";
  struct name {
    const char* what;
    std::string path;
  };
#if defined(_WIN32)
  device = "Z:" + device;  // Wine's drive Z: is the Linux root
  const name names[] = {
      {"a block device", device},
      {"a link to a block device", link},
      {"the first drive", "\\\\.\\PhysicalDrive0"},
      {"a volume", "\\\\.\\C:"},
      {"NUL by its device name", "\\\\.\\NUL"},
      {"/proc/self/pagemap", "Z:\\proc\\self\\pagemap"},
  };
  // The test opens the device and the link itself, so that only what they
  // are can refuse them.
  for (const std::string& path : {device, link}) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    CloseHandle(file);
  }
#else
  const name names[] = {
      {"a block device", device},
      {"a link to a block device", link},
      {"/proc/self/pagemap", "/proc/self/pagemap"},
      {"a file of /sys", "/sys/devices/system/cpu/online"},
  };
  for (const std::string& path : {device, link}) {
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << path;
    close(fd);
  }
#endif
  for (const name& n : names) {
    SCOPED_TRACE(n.what);
    clear_log();
    call_result r = call_file_digest(h, DIGEST_SHA256 | FORM_FILE, n.path, 7);
    EXPECT_EQ(logged(), FILE_REFUSED);
    EXPECT_EQ(r.returned, nullptr);
    EXPECT_EQ(r.result_type, 7);
  }
}

// The host's own errors for the argument, with a service that returns (the
// module then meets an empty name) and with each that unwinds.
TEST_F(Forms, FileArgumentErrorsOfTheHost) {
  const struct {
    const char* what;
    std::vector<token> tokens;
    bool unwinds;
    std::vector<std::string> calls;
  } cases[] = {
      {"missing",
       {OPEN, CLOSE},
       false,
       {"0:next_token()", "0:get_str_param()", "0:raise_error(5)", "0:raise_error(12)",
        "0:next_token()"}},
      {"not a string",
       {OPEN, {TOKEN_INTEGER, 3}, CLOSE},
       false,
       {"0:next_token()", "0:get_str_param()", "0:raise_error(6)", "0:raise_error(12)",
        "0:next_token()"}},
      {"missing, unwinding",
       {OPEN, CLOSE},
       true,
       {"0:next_token()", "0:get_str_param()", "0:raise_error(5)"}},
      {"not found, unwinding",
       file_call_script(),
       true,
       {"0:next_token()", "0:get_str_param()", "0:raise_error(12)"}},
  };
  for (int32_t hspstat : {0, HSPSTAT_UTF8}) {
    set_hspstat(h, hspstat);
    for (const auto& c : cases) {
      const std::vector<raise_mode> modes =
          c.unwinds ? unwinding_modes() : std::vector<raise_mode>{RAISE_RETURNS};
      for (raise_mode mode : modes) {
        SCOPED_TRACE(std::string(c.what) + ", " + mode_name(mode) + ", " + edition_name(hspstat));
        set_strings(h, {path("missing")});
        set_raise_mode(h, mode);
        script(h, c.tokens);
        clear_log();
        int32_t result_type = 7;
        ref_result r = call_ref(h, &result_type, FORM_FILE | DIGEST_SHA1);
        EXPECT_EQ(logged(), in_edition(hspstat, c.calls));
        EXPECT_EQ(r.returned, nullptr);
        EXPECT_EQ(r.unwound, c.unwinds);
        EXPECT_EQ(result_type, 7);
      }
    }
  }
  set_raise_mode(h, RAISE_RETURNS);
  EXPECT_EQ(host_alloc_blocks(h), size_t{0});
}

TEST_F(Forms, HmacHostCallOrderAndCounts) {
  const unsigned char key[] = "key";
  const unsigned char message[] = "The quick brown fox jumps over the lazy dog";
  const std::string want = "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8";
  call_result r = call_hmac(h, FORM_HMAC | DIGEST_SHA256, key, 3, message, 43, 7);
  EXPECT_EQ(r.text, want);
  EXPECT_EQ(r.result_type, 2);
  EXPECT_EQ(logged(), HMAC_SERVED_FIRST);

  // Nothing is fetched after a refused count, so a refused key leaves the
  // message's variable current for the closing test, which it fails twice.
  const std::vector<std::string> key_refused = {
      "0:next_token()",    "0:get_var_param()", "0:get_int_param()", "0:raise_error(3)",
      "0:raise_error(32)", "0:raise_error(32)", "0:next_token()"};
  const std::vector<std::string> message_refused = {
      "0:next_token()",    "0:get_var_param()", "0:get_int_param()", "0:get_var_param()",
      "0:get_int_param()", "0:raise_error(3)",  "0:next_token()"};
  const struct {
    const char* what;
    const void* key;
    int32_t key_count;
    const void* message;
    int32_t message_count;
    const std::vector<std::string>& calls;
  } cases[] = {
      {"negative key count", key, -1, message, 43, key_refused},
      {"most negative key count", key, INT_MIN, message, 43, key_refused},
      {"null key storage", nullptr, 1, message, 43, key_refused},
      {"negative message count", key, 3, message, -1, message_refused},
      {"null message storage", key, 3, nullptr, 1, message_refused},
      {"message past the address space", key, 3, reinterpret_cast<const void*>(UINTPTR_MAX - 99),
       200, message_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    register_again();
    call_result refused =
        call_hmac(h, FORM_HMAC | DIGEST_SHA256, c.key, c.key_count, c.message, c.message_count, 7);
    EXPECT_EQ(logged(), c.calls);
    EXPECT_EQ(refused.returned, nullptr);
    EXPECT_EQ(refused.result_type, 7);
  }
  // Counts of 0 read nothing: any address will do.
  EXPECT_EQ(call_hmac(h, FORM_HMAC | DIGEST_SHA256, nullptr, 0, nullptr, 0).text,
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

host_get_var_param_fn host_get_var_param;
int var_params_seen;
unsigned char changing_key[8];

// Fetching the message's variable changes the key, as evaluating the
// script's arguments may: the module must have taken the key already.
HostVariable* TAVREL_CDECL var_param_changing_key() {
  if (++var_params_seen == 2) changing_key[0] ^= 0xff;
  return host_get_var_param();
}

TEST_F(Forms, HmacKeyIsTakenBeforeTheMessageArguments) {
  const unsigned char message[] = "message";
  std::memcpy(changing_key, "Jefe\0\0\0", 8);
  const std::string want = call_hmac(h, FORM_HMAC | DIGEST_SHA1, changing_key, 4, message, 7).text;
  host_get_var_param = host_read(services(h), SERVICES_GET_VAR_PARAM);
  host_write(services(h), SERVICES_GET_VAR_PARAM, &var_param_changing_key);
  var_params_seen = 0;
  EXPECT_EQ(call_hmac(h, FORM_HMAC | DIGEST_SHA1, changing_key, 4, message, 7).text, want);
  EXPECT_EQ(var_params_seen, 2);
  host_write(services(h), SERVICES_GET_VAR_PARAM, host_get_var_param);
}

// File names beyond ASCII in each edition. The build runs these once more
// under code page 932 and once under 1252 (TAVREL_EXPECT_ACP says which), the
// two where the UTF-8 editions' conversion to ANSI goes wrong in different
// ways.
class FileNames : public Forms {
 protected:
  void SetUp() override {
    Forms::SetUp();
#if defined(_WIN32)
    const char* expected = std::getenv("TAVREL_EXPECT_ACP");
    if (expected != nullptr) {
      ASSERT_EQ(std::to_string(GetACP()), expected) << "the locale gives another ANSI code page";
    }
#endif
  }

  // The file `name` (UTF-8) in the test's folder, made the way a program
  // that names files in Unicode makes it.
  void make(const std::string& name, const std::string& bytes) const {
#if defined(_WIN32)
    const std::wstring wide = dir.wstring() + L"\\" + widen(name);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    DWORD wrote = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
    CloseHandle(file);
#else
    write_file(path(name.c_str()), reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size());
#endif
  }

  // The full path of `name` as the UTF-8 editions hold it.
  std::string utf8_path(const std::string& name) const {
#if defined(_WIN32)
    return narrow(dir.wstring(), CP_UTF8) + "\\" + name;
#else
    return path(name.c_str());
#endif
  }

  // The same in the ANSI code page, as the classic edition holds it; false
  // where the code page has no exact form of it.
  bool ansi_path(const std::string& name, std::string* out) const {
#if defined(_WIN32)
    const std::wstring wide = dir.wstring() + L"\\" + widen(name);
    BOOL lossy = FALSE;
    char ansi[4 * MAX_PATH];
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, ansi, sizeof ansi,
                            nullptr, &lossy) == 0 ||
        lossy) {
      return false;
    }
    *out = ansi;
#else
    *out = path(name.c_str());  // natively the classic edition's names are bytes too
#endif
    return true;
  }

  // Every file function's text for `path_text` equals the digest of `bytes`.
  void expect_file_holds(const std::string& path_text, const std::string& bytes) {
    for (const script_function& f : functions(FORM_FILE)) {
      SCOPED_TRACE(f.name);
      EXPECT_EQ(call_file_digest(h, f.id, path_text).text,
                call_digest(h, FORM_BUFFER | f.algorithm, bytes.data(),
                            static_cast<int32_t>(bytes.size()))
                    .text);
    }
  }

#if defined(_WIN32)
  static std::wstring widen(const std::string& utf8) {
    wchar_t wide[MAX_PATH];
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, wide, MAX_PATH);
    EXPECT_GT(n, 0) << utf8;
    return n > 0 ? std::wstring(wide) : std::wstring();
  }
  static std::string narrow(const std::wstring& wide, UINT code_page) {
    char text[4 * MAX_PATH];
    const int n =
        WideCharToMultiByte(code_page, 0, wide.c_str(), -1, text, sizeof text, nullptr, nullptr);
    EXPECT_GT(n, 0);
    return n > 0 ? std::string(text) : std::string();
  }
#endif
};

// Each name with bytes of its own, beside the names that the conversion to
// ANSI reaches instead: ＡＢＣ becomes ABC in code page 1252 and café becomes
// cafe in 932; テスト has no ANSI form in 1252 and 😀 none in either.
const struct {
  const char* name;
  const char* bytes;
} NAMED_FILES[] = {
    {u8"テスト.txt", "katakana"}, {u8"ＡＢＣ.txt", "full width"}, {"ABC.txt", "ASCII"},
    {u8"café.txt", "e acute"},    {"cafe.txt", "plain e"},        {u8"face-😀.txt", "emoji"},
};

TEST_F(FileNames, Utf8EditionsOpenTheNameTheScriptHolds) {
  for (const auto& named : NAMED_FILES) make(named.name, named.bytes);
  for (int32_t hspstat : UTF8_EDITIONS) {
    set_hspstat(h, hspstat);
    for (const auto& named : NAMED_FILES) {
      SCOPED_TRACE(std::string(named.name) + ", " + edition_name(hspstat));
      expect_file_holds(utf8_path(named.name), named.bytes);
    }
  }
}

// Not well-formed UTF-8: error 12, whatever a lenient decoder would have
// made of it. Beside them lie the files such a decoder would open instead:
// the overlong forms' A, the 😀 that two encoded surrogates spell, and the
// names with the bad bytes dropped or replaced by one to five U+FFFD.
TEST_F(FileNames, Utf8EditionsRefuseMalformedNames) {
  for (const char* trap : {"A.txt", u8"face-😀.txt", "caf.txt", "caf", "face-.txt", ".txt"}) {
    make(trap, "a file the name does not name");
  }
  std::string replaced;
  for (int k = 1; k <= 5; ++k) {
    replaced += u8"\uFFFD";
    for (const char* stem : {"", "caf", "face-"}) {
      make(stem + replaced + ".txt", "a file the name does not name");
      make(stem + replaced, "a file the name does not name");
    }
  }
  const struct {
    const char* what;
    const char* name;
  } cases[] = {
      {"A in two bytes", "\xc1\x81.txt"},
      {"A in three bytes", "\xe0\x81\x81.txt"},
      {"A in four bytes", "\xf0\x80\x81\x81.txt"},
      {"U+07FF in three bytes", "\xe0\x9f\xbf.txt"},
      {"U+FFFF in four bytes", "\xf0\x8f\xbf\xbf.txt"},
      {"U+1F600 as two encoded surrogates", "face-\xed\xa0\xbd\xed\xb8\x80.txt"},
      {"a high surrogate alone", "\xed\xa0\x80.txt"},
      {"a low surrogate alone", "\xed\xbf\xbf.txt"},
      {"U+110000", "\xf4\x90\x80\x80.txt"},
      {"a first byte beyond U+10FFFF", "\xf5\x80\x80\x80.txt"},
      {"a five-byte form", "\xf8\x88\x80\x80\x80.txt"},
      {"0xff", "\xff.txt"},
      {"a continuation byte alone", "caf\xa9.txt"},
      {"cut short before ASCII", "caf\xc3.txt"},
      {"cut short at the end", "caf\xc3"},
      {"four bytes cut short", "face-\xf0\x9f\x98.txt"},
      {"a Latin-1 byte", "caf\xe9.txt"},
  };
#if !defined(_WIN32)
  // Natively a name is any bytes, so each of these names a file as well: a
  // module that took them unchecked would open it.
  for (const auto& c : cases) make(c.name, "a file of a malformed name");
#endif
  const std::vector<std::string> refused = in_edition(HSPSTAT_UTF8, FILE_REFUSED);
  for (int32_t hspstat : UTF8_EDITIONS) {
    set_hspstat(h, hspstat);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + edition_name(hspstat));
      clear_log();
      call_result r = call_file_digest(h, FORM_FILE | DIGEST_SHA256, utf8_path(c.name), 7);
      EXPECT_EQ(logged(), refused);
      EXPECT_EQ(r.returned, nullptr);
      EXPECT_EQ(r.result_type, 7);
    }
  }
  // The first and last character of each length are well-formed, the
  // bounds of every test above.
  const char* edges[] = {"\x7f",         "\xc2\x80",         "\xdf\xbf",
                         "\xe0\xa0\x80", "\xed\x9f\xbf",     "\xee\x80\x80",
                         "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"};
  set_hspstat(h, HSPSTAT_UTF8);
  for (const char* edge : edges) {
    const std::string name = std::string("edge-") + edge + ".txt";
    SCOPED_TRACE(name);
#if defined(_WIN32)
    // U+007F is a control character, which Windows names cannot hold.
    if (edge[0] == '\x7f') continue;
#endif
    make(name, name);
    expect_file_holds(utf8_path(name), name);
  }
}

// The classic edition names files in the ANSI code page and is read as it
// always was, bytes that are no UTF-8 included.
TEST_F(FileNames, ClassicEditionTakesTheAnsiName) {
  for (const auto& named : NAMED_FILES) make(named.name, named.bytes);
#if !defined(_WIN32)
  // Natively a name is any bytes: here a Latin-1 one.
  write_file(path("latin-caf\xe9.txt"), reinterpret_cast<const unsigned char*>("latin"), 5);
  for (int32_t hspstat : CLASSIC_EDITIONS) {
    set_hspstat(h, hspstat);
    expect_file_holds(path("latin-caf\xe9.txt"), "latin");
  }
#endif
  size_t opened = 0;
  for (int32_t hspstat : CLASSIC_EDITIONS) {
    set_hspstat(h, hspstat);
    for (const auto& named : NAMED_FILES) {
      std::string ansi;
      if (!ansi_path(named.name, &ansi)) continue;
      SCOPED_TRACE(std::string(named.name) + ", " + edition_name(hspstat));
      const std::string want =
          call_digest(h, DIGEST_MD5, named.bytes, static_cast<int32_t>(std::strlen(named.bytes)))
              .text;
      clear_log();
      EXPECT_EQ(call_file_digest(h, FORM_FILE | DIGEST_MD5, ansi).text, want);
      EXPECT_EQ(logged(), FILE_SERVED_AGAIN);
      ++opened;
    }
  }
  // So that neither locale's run passes by opening only the ASCII names.
#if defined(_WIN32)
  const size_t openable = GetACP() == 932 ? 4 : GetACP() == 1252 ? 3 : 2;  // テスト ＡＢＣ | café
#else
  const size_t openable = 6;
#endif
  EXPECT_GE(opened, openable * 2);
}

// Our host converts as the runtime's UTF-8 editions do, so that the tests
// above meet the faults a module that took get_str_param's text would meet.
TEST_F(FileNames, HostConvertsAsTheRuntimeDoes) {
  struct conversion {
    const char* text;
    const char* ansi;
  };
#if defined(_WIN32)
  const std::vector<conversion> cases = []() -> std::vector<conversion> {
    if (GetACP() == 1252) {
      return {
          {u8"ＡＢＣ.txt", "ABC.txt"}, {u8"テスト.txt", "???.txt"}, {u8"café.txt", "caf\xe9.txt"}};
    }
    if (GetACP() == 932) {
      return {{u8"café.txt", "cafe.txt"},
              {u8"テスト.txt", "\x83\x65\x83\x58\x83\x67.txt"},
              {u8"ＡＢＣ.txt", "\x82\x60\x82\x61\x82\x62.txt"}};
    }
    return {};
  }();
  if (cases.empty()) GTEST_SKIP() << "no conversions stated for code page " << GetACP();
#else
  const std::vector<conversion> cases = {
      {u8"テスト.txt", "???.txt"}, {u8"café.txt", "caf?.txt"}, {"ABC.txt", "ABC.txt"}};
#endif
  const host_get_str_param_fn ansi = host_read(services(h), SERVICES_GET_STR_PARAM);
  const host_get_native_str_param_fn native = host_read(services(h), SERVICES_GET_NATIVE_STR_PARAM);
  for (const conversion& c : cases) {
    SCOPED_TRACE(c.text);
    set_strings(h, {c.text});
    for (int32_t hspstat : {0, HSPSTAT_UTF8}) {
      set_hspstat(h, hspstat);
      script(h, {{TOKEN_STRING, 0}});
      EXPECT_STREQ(ansi(), hspstat == 0 ? c.text : c.ansi);
      script(h, {{TOKEN_STRING, 0}});
      EXPECT_STREQ(native(), c.text);
    }
  }
}

#if defined(_WIN32)
// A path in the ANSI code page 932 (Shift_JIS), as the runtime hands it over:
// 表 is 0x95 0x5C, whose second byte is a backslash when read byte by byte.
// Meaningful only where the code page is 932; the build runs it once more
// with Wine's locale set so (TAVREL_EXPECT_ACP=932), where it must not skip.
TEST(ShiftJis, PathInCodePage932) {
  const char* expected = std::getenv("TAVREL_EXPECT_ACP");
  if (GetACP() != 932) {
    ASSERT_EQ(expected, nullptr) << "the ANSI code page is " << GetACP() << ", not 932";
    GTEST_SKIP() << "the ANSI code page is " << GetACP();
  }
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring wide = std::wstring(temp) + L"\u8868\u793a-" +
                            std::to_wstring(GetCurrentProcessId()) + L".txt";  // 表示-<pid>.txt
  char ansi[MAX_PATH * 2];
  ASSERT_NE(WideCharToMultiByte(932, 0, wide.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr), 0);
  const std::string path = ansi;
  ASSERT_NE(path.find("\x95\x5c\x8e\xa6-"), std::string::npos) << "not Shift_JIS: " << path;

  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD wrote = 0;
  WriteFile(file, "abc", 3, &wrote, nullptr);
  CloseHandle(file);

  host* h = create();
  register_module(h, module_entry());
  for (const script_function& f : functions(FORM_FILE)) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(call_file_digest(h, f.id, path).text,
              call_digest(h, FORM_BUFFER | f.algorithm, "abc", 3).text);
  }
  destroy(h);
  DeleteFileW(wide.c_str());
}
#endif

}  // namespace
