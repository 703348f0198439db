// Binding checks that need the module linked in: its own addresses, and
// OpenSSL as the oracle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "minihost.h"
#include "module.h"
#include "oracle.h"
#include "plugin.h"
#include "text_functions.h"
#include "utf8.h"

namespace {

using namespace minihost;

class NativeBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    h = create();
    ASSERT_NE(h, nullptr);
    register_module(h, module_entry());
    clear_log();
  }
  void TearDown() override {
    destroy(h);
    clear_log();
  }
  host* h = nullptr;
};

TEST_F(NativeBinding, RegistrationInstallsBothCallbacks) {
  EXPECT_EQ(host_read(type_info(h), TYPEINFO_REF_CALLBACK), &digest_ref);
  EXPECT_EQ(host_read(type_info(h), TYPEINFO_CMD_CALLBACK), &digest_cmd);
  EXPECT_EQ(plugin_state.result_text, nullptr);
}

TEST_F(NativeBinding, EveryIdentifierMatchesTheOracle) {
  // Lengths at the block and padding edges of both framings, and across pages.
  const size_t lengths[] = {1,   54,  55,  56,  57,  63,   64,   65,   111,  112,  113,  127,
                            128, 129, 239, 240, 241, 1000, 4095, 4096, 4097, 8191, 8193, 65539};
  std::vector<unsigned char> storage(65539 + 64);
  for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<unsigned char>(i * 131 + 7);
  for (const script_function& k : functions(FORM_BUFFER)) {
    for (size_t n : lengths) {
      SCOPED_TRACE("identifier " + std::to_string(k.id) + ", n = " + std::to_string(n));
      std::string want = oracle_hex(k.name, storage.data(), n);
      // The bytes after the first n must not count.
      storage[n] ^= 0xff;
      EXPECT_EQ(call_digest(h, k.id, storage.data(), static_cast<int32_t>(n)).text, want);
      storage[n] ^= 0xff;
      EXPECT_EQ(call_digest(h, k.id, storage.data(), static_cast<int32_t>(n)).text, want);
    }
  }
}

// Every key length up to well past both block sizes (so the keys that are
// hashed first, too), with messages at the block edges of both framings.
TEST_F(NativeBinding, HmacMatchesTheOracleForEveryKeyLengthTo300) {
  std::vector<unsigned char> key(300), message(300);
  fill_pseudo_random(key.data(), key.size(), 1);
  fill_pseudo_random(message.data(), message.size(), 2);
  const size_t message_lengths[] = {0,   1,   55,  56,  63,  64,  65,  111,
                                    112, 119, 127, 128, 129, 183, 256, 300};
  set_logging(false);
  for (const script_function& f : functions(FORM_HMAC)) {
    const char* digest = find_algorithm(f.algorithm)->name;
    for (size_t k = 0; k <= key.size(); ++k) {
      for (size_t n : message_lengths) {
        const std::string want = oracle_hmac_hex(digest, key.data(), k, message.data(), n);
        const std::string got = call_hmac(h, f.id, key.data(), static_cast<int32_t>(k),
                                          message.data(), static_cast<int32_t>(n))
                                    .text;
        if (got != want) {
          ADD_FAILURE() << f.name << "(key of " << k << " bytes, " << n << " bytes) = " << got
                        << ", want " << want;
          return;
        }
      }
    }
  }
  set_logging(true);
}

// base64 and base64url of every length to 300 beside OpenSSL's encoder, and
// b64bin and hexbin taking each text back to the same bytes in a variable.
TEST_F(NativeBinding, Base64OfEveryLengthTo300MatchesOpenSslAndComesBack) {
  std::vector<unsigned char> bytes(300);
  fill_pseudo_random(bytes.data(), bytes.size(), 7);
  set_logging(false);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const std::string want = oracle_base64(bytes.data(), n);
    const int32_t count = static_cast<int32_t>(n);
    ASSERT_EQ(call_digest(h, FORM_BASE64, bytes.data(), count).text, want);
    std::string url = want;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    url.erase(url.find_last_not_of('=') + 1);
    ASSERT_EQ(call_digest(h, FORM_BASE64URL, bytes.data(), count).text, url);
    std::string hex;  // the high digit upper case, the low one lower
    for (size_t i = 0; i < n; ++i) {
      hex += "0123456789ABCDEF"[bytes[i] >> 4];
      hex += "0123456789abcdef"[bytes[i] & 15];
    }
    for (const auto& back : {std::make_pair(FORM_B64BIN, want), std::make_pair(FORM_B64BIN, url),
                             std::make_pair(FORM_HEXBIN, hex)}) {
      var_unset(h, 0);
      set_strings(h, {back.second});
      script(h, write_call_script(0));
      ASSERT_EQ(call_scripted(h, back.first).number, count);
      ASSERT_EQ(var_bytes(h, 0, 0, n), std::string(bytes.begin(), bytes.begin() + long(n)));
    }
  }
}

host_raise_error_fn host_raise_error;
std::vector<int32_t> raised;

int32_t TAVREL_CDECL raise_error_recording(int32_t code) {
  raised.push_back(code);
  return host_raise_error(code);
}

enum fault_place {
  OPENING,     // the text follows if the service returns
  NO_TEXT,     // the call ends without one
  CLOSING,     // the text is written first
  OTHER_HOST,  // a good call, to a host registered just before it
};

// Every fault a call can meet, with an error service that returns and one
// that never does: each raise site, host_alloc yielding nothing, another host
// registering between two calls. The module takes no memory of its own, so a
// service that never returns loses nothing, and afterwards every function
// answers right with at most one new buffer.
TEST_F(NativeBinding, FaultMatrix) {
  host_raise_error = host_read(services(h), SERVICES_RAISE_ERROR);
  host_write(services(h), SERVICES_RAISE_ERROR, &raise_error_recording);
  host* other = create();
  ASSERT_NE(other, nullptr);
  unsigned char bytes[200];
  fill_pseudo_random(bytes, sizeof bytes, 6);
  const std::string sha384_of_bytes = oracle_hex("sha384", bytes, sizeof bytes);
  // The same bytes as a file, for the file form.
  char file[] = "/tmp/tavrel-fault-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  close(fd);
  const std::string missing = std::string(file) + "-missing";
  const token path = {TOKEN_STRING, 0};
  constexpr int32_t SHA384_FILE = FORM_FILE | DIGEST_SHA384;
  constexpr int32_t HMAC_SHA384 = FORM_HMAC | DIGEST_SHA384;

  const token variable = {TOKEN_VARIABLE, 0}, count = {TOKEN_INTEGER, 200};
  const token no_mark = {TOKEN_END, 0};  // fails both tests, type and value
  const token other_mark = {TOKEN_MARK, '['};
  const struct {
    const char* what;
    std::vector<token> tokens;
    int32_t id;
    long host_alloc_fails;
    std::vector<int32_t> codes;  // all raised when the service returns, else the first
    fault_place place;
    bool file_exists = true;
  } cases[] = {
      {"opening type", {no_mark, variable, count, CLOSE}, DIGEST_SHA384, 0, {32, 32}, OPENING},
      {"opening value", {other_mark, variable, count, CLOSE}, DIGEST_SHA384, 0, {32}, OPENING},
      {"no function", {OPEN, CLOSE}, 20, 0, {21}, NO_TEXT},
      {"bad count", call_script(-1), DIGEST_SHA384, 0, {3}, NO_TEXT},
      {"no host memory", call_script(200), DIGEST_SHA384, 1, {26}, NO_TEXT},
      {"closing type", {OPEN, variable, count, no_mark}, DIGEST_SHA384, 0, {32, 32}, CLOSING},
      {"closing value", {OPEN, variable, count, other_mark}, DIGEST_SHA384, 0, {32}, CLOSING},
      {"second registration", call_script(200), DIGEST_SHA384, 0, {}, OTHER_HOST},
      {"file opening", {other_mark, path, CLOSE}, SHA384_FILE, 0, {32}, OPENING},
      {"file not found", file_call_script(), SHA384_FILE, 0, {12}, NO_TEXT, false},
      {"file, no host memory", file_call_script(), SHA384_FILE, 1, {26}, NO_TEXT},
      {"file closing", {OPEN, path, no_mark}, SHA384_FILE, 0, {32, 32}, CLOSING},
      {"hmac message count", hmac_call_script(3, -1), HMAC_SHA384, 0, {3}, NO_TEXT},
      {"hmac, no host memory", hmac_call_script(3, 200), HMAC_SHA384, 1, {26}, NO_TEXT},
  };
  for (raise_mode mode : {RAISE_RETURNS, RAISE_UNWINDS}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (mode == RAISE_UNWINDS ? ", unwinding" : ", returning"));
      register_module(h, module_entry());
      host* target = h;
      if (c.place == OTHER_HOST) {
        call_digest(h, DIGEST_MD5, bytes, 3);
        register_module(other, module_entry());
        target = other;
      }
      set_raise_mode(target, mode);
      set_storage(target, bytes);
      set_storage(target, bytes, 1);
      set_strings(target, {c.file_exists ? std::string(file) : missing});
      fail_host_alloc_after(target, c.host_alloc_fails);
      raised.clear();
      script(target, c.tokens);
      clear_log();
      int32_t result_type = 7;
      ref_result r = call_ref(target, &result_type, c.id);
      fail_host_alloc_after(target, 0);

      const bool unwinds = mode == RAISE_UNWINDS && !c.codes.empty();
      EXPECT_EQ(r.unwound, unwinds);
      EXPECT_EQ(raised, unwinds ? std::vector<int32_t>{c.codes[0]} : c.codes);
      const bool writes =
          c.place == CLOSING || c.place == OTHER_HOST || (c.place == OPENING && !unwinds);
      EXPECT_EQ(result_type, writes ? 2 : 7);
      if (writes && !unwinds) {
        ASSERT_NE(r.returned, nullptr);
        EXPECT_EQ(static_cast<const char*>(r.returned), sha384_of_bytes);
      } else {
        EXPECT_EQ(r.returned, nullptr);
      }
      for (const service_call& call : log()) EXPECT_EQ(call.host, slot(target));

      // The next good calls, each function once, all through one buffer.
      const size_t blocks = host_alloc_blocks(target);
      raised.clear();
      void* buffer = nullptr;
      for (const script_function& k : functions(FORM_BUFFER)) {
        SCOPED_TRACE(k.name);
        call_result next = call_digest(target, k.id, bytes, sizeof bytes);
        EXPECT_FALSE(next.unwound);
        EXPECT_EQ(next.text, oracle_hex(k.name, bytes, sizeof bytes));
        if (buffer == nullptr) buffer = next.returned;
        EXPECT_EQ(next.returned, buffer);
      }
      EXPECT_TRUE(raised.empty());
      EXPECT_LE(host_alloc_blocks(target), blocks + 1);
    }
  }
  destroy(other);
  unlink(file);
}

// The decoder's UTF-16 at each length's bounds and with the room it needs
// or one unit less; the file names under Wine reach it only through names
// that exist.
TEST(Utf8Names, DecodeToUtf16AtTheBoundsAndTheCapacity) {
  const struct {
    const char* text;
    std::u16string units;
  } cases[] = {
      {"", u""},
      {"a\x7f", u"a\u007f"},
      {"\xc2\x80\xdf\xbf", u"\u0080\u07ff"},
      {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf", u"\u0800\ud7ff\ue000\uffff"},
      {"\xf0\x90\x80\x80", u"\U00010000"},
      {"x\xf0\x9f\x98\x80y", u"x\U0001F600y"},
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto need = static_cast<uint32_t>(c.units.size() + 1);
    std::vector<char16_t> out(need + 1, u'#');
    ASSERT_EQ(utf8_to_utf16(c.text, out.data(), need), static_cast<int32_t>(c.units.size()));
    EXPECT_EQ(std::u16string(out.data()), c.units);
    EXPECT_EQ(out[need], u'#');  // nothing beyond the room given
    EXPECT_EQ(utf8_to_utf16(c.text, nullptr, 0), static_cast<int32_t>(c.units.size()));
    EXPECT_EQ(utf8_to_utf16(c.text, out.data(), need - 1), -1);
  }
}

}  // namespace
