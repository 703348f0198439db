// hexbin, b64bin, utf8bin, base64, base64url and hashequal through our own
// host, reached only through module_entry(): natively and against the DLL
// under Wine, in whichever width it is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "minihost.h"
#include "module.h"
#include "text_vectors.h"
#include "vectors.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace minihost;

constexpr int32_t HEXBIN = FORM_HEXBIN;
constexpr int32_t B64BIN = FORM_B64BIN;
constexpr int32_t UTF8BIN = FORM_UTF8BIN;
constexpr int32_t BASE64 = FORM_BASE64;
constexpr int32_t BASE64URL = FORM_BASE64URL;
constexpr int32_t HASHEQUAL = FORM_HASHEQUAL;

constexpr int DEST = 0;
constexpr int OTHER = 1;

// The host's stat before each call, so that a call that sets none shows.
constexpr int32_t STAT_BEFORE = -77;

std::vector<std::string> logged() {
  std::vector<std::string> out;
  for (const service_call& call : log()) out.push_back(describe(call));
  return out;
}

std::string bytes_of(const std::string& hex) {
  const std::vector<unsigned char> b = hex_to_bytes(hex);
  return std::string(b.begin(), b.end());
}

bool logged_any(const char* name) {
  for (const std::string& call : logged()) {
    if (call.find(name) != std::string::npos) return true;
  }
  return false;
}

class TextFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    h = create();
    ASSERT_NE(h, nullptr);
    register_module(h, module_entry());
    clear_log();
  }
  void TearDown() override {
    destroy(h);
    set_logging(true);
    clear_log();
  }

  // `n = f(dest(element), text)`, the log cleared first.
  call_result write(int32_t id, const std::string& text, int dest = DEST, int32_t element = -1) {
    set_strings(h, {text});
    script(h, write_call_script(dest, element));
    set_stat(h, STAT_BEFORE);
    clear_log();
    return call_scripted(h, id, 7);
  }

  // `f dest(element), text`.
  statement_result write_statement(int32_t id, const std::string& text, int dest = DEST,
                                   int32_t element = -1) {
    set_strings(h, {text});
    script(h, write_statement_script(id, dest, element));
    set_stat(h, STAT_BEFORE);
    clear_log();
    return call_statement(h, id);
  }

  call_result encode(int32_t id, const std::string& bytes) {
    clear_log();
    return call_digest(h, id, bytes.data(), static_cast<int32_t>(bytes.size()), 7);
  }

  call_result compare(const std::string& a, const std::string& b) {
    set_strings(h, {a, b});
    script(h, two_texts_script());
    set_stat(h, STAT_BEFORE);
    clear_log();
    return call_scripted(h, HASHEQUAL, 7);
  }

  // The bytes of element `element` with the NUL the functions write after them.
  std::string written(int index, size_t n, int32_t element = 0) {
    return var_bytes(h, index, element, n + 1);
  }

  host* h = nullptr;
};

TEST_F(TextFunctions, HostCallOrder) {
  var_unset(h, DEST);
  call_result r = write(HEXBIN, "616263");
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"0:next_token()", "0:get_var_element()", "0:get_str_param()",
                                      "0:dim(4)", "0:type_functions(2)", "0:get_ptr()",
                                      "0:get_block_size()", "0:next_token()"}));
  EXPECT_EQ(r.result_type, VARTYPE_INT);
  EXPECT_EQ(r.number, 3);
  EXPECT_EQ(stat(h), 3);

  // Into a string with room, as a statement: no closing test, nothing grown.
  var_sdim(h, DEST, 64);
  statement_result s = write_statement(B64BIN, "YWJj");
  EXPECT_FALSE(s.unwound);
  EXPECT_EQ(s.returned, 0);
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"0:next_token()", "0:get_var_element()", "0:get_str_param()",
                                      "0:type_functions(2)", "0:get_ptr()", "0:get_block_size()"}));
  EXPECT_EQ(stat(h), 3);

  // The one result buffer, asked for at the first text and grown for a
  // longer one; base64 of 100 bytes is 136 characters.
  EXPECT_EQ(encode(BASE64, "abc").text, "YWJj");
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"0:next_token()", "0:get_var_param()", "0:get_int_param()",
                                      "0:host_alloc(129)", "0:next_token()"}));
  EXPECT_EQ(encode(BASE64URL, std::string(100, 'x')).text.size(), size_t{134});
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"0:next_token()", "0:get_var_param()", "0:get_int_param()",
                                      "0:host_expand(135)", "0:next_token()"}));

  call_result same = compare("abc", "abc");
  EXPECT_EQ(logged(), (std::vector<std::string>{"0:next_token()", "0:get_str_param()",
                                                "0:get_str_param()", "0:next_token()"}));
  EXPECT_EQ(same.result_type, VARTYPE_INT);
  EXPECT_EQ(same.number, 1);
  EXPECT_EQ(stat(h), STAT_BEFORE);
  EXPECT_EQ(host_alloc_blocks(h), size_t{1});
}

TEST_F(TextFunctions, Rfc4648VectorsThroughTheHost) {
  for (const text_vector& v : RFC4648_VECTORS) {
    SCOPED_TRACE(std::string("bytes ") + v.hex);
    const std::string bytes = bytes_of(v.hex);
    const call_result padded = encode(BASE64, bytes);
    EXPECT_EQ(padded.result_type, 2);
    EXPECT_EQ(padded.text, v.base64);
    EXPECT_EQ(encode(BASE64URL, bytes).text, v.base64url);
    const struct {
      int32_t id;
      const char* text;
    } decodings[] = {
        {B64BIN, v.base64}, {B64BIN, v.base64url}, {HEXBIN, v.base16}, {HEXBIN, v.hex}};
    for (const auto& d : decodings) {
      SCOPED_TRACE(d.text);
      var_unset(h, DEST);
      const call_result r = write(d.id, d.text);
      EXPECT_EQ(r.number, static_cast<int32_t>(bytes.size()));
      EXPECT_EQ(stat(h), static_cast<int32_t>(bytes.size()));
      EXPECT_EQ(written(DEST, bytes.size()), bytes + '\0');
      EXPECT_EQ(var_view(h, DEST).type, VARTYPE_STRING);
    }
  }
}

// Error 3, and not a byte of the destination or stat touched, the closing
// test and the result as for any raised error.
TEST_F(TextFunctions, BadTextsWriteNothing) {
  const struct {
    int32_t id;
    const char* text;
  } cases[] = {
      {HEXBIN, "abc"},       {HEXBIN, "0g"},
      {HEXBIN, "00 11"},     {HEXBIN, "\xef\xbc\x91\xef\xbc\x92"},
      {B64BIN, "Zm9vY"},     {B64BIN, "Zg="},
      {B64BIN, "Z=g="},      {B64BIN, "Zm9v*"},
      {B64BIN, "Zm9v=Zm9v"}, {B64BIN, "Zh=="},
      {B64BIN, "+/-_"},      {B64BIN, "Zm9v\xc3\xa9"},
  };
  for (const auto& c : cases) {
    for (bool statement : {false, true}) {
      SCOPED_TRACE(std::string(c.text) + (statement ? ", statement" : ", function"));
      var_sdim(h, DEST, 64);
      var_set_text(h, DEST, 0, "kept");
      std::vector<std::string> want;
      if (statement) {
        EXPECT_FALSE(write_statement(c.id, c.text).unwound);
        want = {"0:next_token()", "0:get_var_element()", "0:get_str_param()", "0:raise_error(3)"};
      } else {
        const call_result r = write(c.id, c.text);
        EXPECT_EQ(r.returned, nullptr);
        EXPECT_EQ(r.result_type, 7);
        want = {"0:next_token()", "0:get_var_element()", "0:get_str_param()", "0:raise_error(3)",
                "0:next_token()"};
      }
      EXPECT_EQ(logged(), want);
      EXPECT_EQ(written(DEST, 4), std::string("kept") + '\0');
      EXPECT_EQ(stat(h), STAT_BEFORE);
    }
  }
}

// Every kind of destination the runtime has, in both forms, against the
// runtime's own rule for a text into a variable.
TEST_F(TextFunctions, EveryDestination) {
  const std::string long_hex(400, 'a');  // 200 bytes: more than a fresh string holds
  const std::string long_bytes(200, '\xaa');
  struct result {
    int32_t error;      // 0 when written
    std::string bytes;  // what the element holds afterwards, its NUL included
    int16_t type;       // the variable's type afterwards
    int32_t count;      // its elements afterwards
    bool grown;         // AllocBlock asked for
  };
  const struct {
    const char* what;
    void (*make)(host* h);
    int32_t element;  // -1: the variable without an index
    int index;        // the variable whose element is looked at afterwards
    int32_t at;       // and which element
    bool long_text;
    result want;
  } cases[] = {
      {"unset",
       [](host* x) { var_unset(x, DEST); },
       -1,
       DEST,
       0,
       false,
       {0, std::string("abc") + '\0', VARTYPE_STRING, 1, false}},
      {"sdim'd large enough",
       [](host* x) { var_sdim(x, DEST, 300); },
       -1,
       DEST,
       0,
       true,
       {0, long_bytes + '\0', VARTYPE_STRING, 1, false}},
      {"sdim'd too small",
       [](host* x) { var_sdim(x, DEST, 64); },
       -1,
       DEST,
       0,
       true,
       {0, long_bytes + '\0', VARTYPE_STRING, 1, true}},
      {"an int",
       [](host* x) { var_set_int(x, DEST, 0, 12345); },
       -1,
       DEST,
       0,
       true,
       {0, long_bytes + '\0', VARTYPE_STRING, 1, false}},
      {"an int array, element 0",
       [](host* x) { var_dim(x, DEST, 3); },
       0,
       DEST,
       0,
       false,
       {0, std::string("abc") + '\0', VARTYPE_STRING, 1, false}},
      {"an int array, element 2",
       [](host* x) {
         var_dim(x, DEST, 3);
         var_set_int(x, DEST, 2, 0x01020304);
       },
       2,
       DEST,
       2,
       false,
       {31, "\x04\x03\x02\x01", VARTYPE_INT, 3, false}},
      {"a string array element",
       [](host* x) {
         var_sdim(x, DEST, 64, 3);
         var_set_text(x, DEST, 0, "zero");
         var_set_text(x, DEST, 2, "two");
       },
       1,
       DEST,
       1,
       true,
       {0, long_bytes + '\0', VARTYPE_STRING, 3, true}},
      {"a string array element past its end",
       [](host* x) { var_sdim(x, DEST, 64, 2); },
       4,
       DEST,
       4,
       false,
       {0, std::string("abc") + '\0', VARTYPE_STRING, 5, false}},
      {"a clone with room",
       [](host* x) {
         var_sdim(x, OTHER, 300);
         var_dup(x, DEST, OTHER, 0);
       },
       -1,
       OTHER,
       0,
       true,
       {0, long_bytes + '\0', VARTYPE_STRING, 1, false}},
      {"a clone too small",
       [](host* x) {
         var_sdim(x, OTHER, 64);
         var_set_text(x, OTHER, 0, "original");
         var_dup(x, DEST, OTHER, 0);
       },
       -1,
       OTHER,
       0,
       true,
       {20, std::string("original") + '\0', VARTYPE_STRING, 1, false}},
      {"a clone of a string array element",
       [](host* x) {
         var_sdim(x, OTHER, 64, 3);
         var_dup(x, DEST, OTHER, 2);
       },
       -1,
       OTHER,
       2,
       false,
       {0, std::string("abc") + '\0', VARTYPE_STRING, 3, false}},
      {"an int of fixed type",
       [](host* x) {
         var_set_int(x, DEST, 0, 0x01020304);
         var_set_support(x, DEST, VARSUPPORT_FIXED_TYPE);
       },
       -1,
       DEST,
       0,
       false,
       {43, "\x04\x03\x02\x01", VARTYPE_INT, 1, false}},
      {"a string of fixed type",
       [](host* x) {
         var_sdim(x, DEST, 64);
         var_set_support(x, DEST, VARSUPPORT_FIXED_TYPE);
       },
       -1,
       DEST,
       0,
       true,
       {0, long_bytes + '\0', VARTYPE_STRING, 1, true}},
      {"a string of fixed value",
       [](host* x) {
         var_sdim(x, DEST, 64);
         var_set_text(x, DEST, 0, "fixed");
         var_set_support(x, DEST, VARSUPPORT_FIXED_VALUE);
       },
       -1,
       DEST,
       0,
       false,
       {44, std::string("fixed") + '\0', VARTYPE_STRING, 1, false}},
  };
  for (const auto& c : cases) {
    for (bool statement : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (statement ? ", statement" : ", function"));
      c.make(h);
      const std::string text = c.long_text ? long_hex : "616263";
      const int32_t n = c.long_text ? 200 : 3;
      bool unwound;
      int32_t answer = 0;
      if (statement) {
        const statement_result s = write_statement(HEXBIN, text, DEST, c.element);
        unwound = s.unwound;
      } else {
        const call_result r = write(HEXBIN, text, DEST, c.element);
        unwound = r.unwound;
        answer = r.number;
        EXPECT_EQ(r.returned != nullptr, c.want.error == 0);
      }
      EXPECT_FALSE(unwound);
      if (c.want.error == 0) {
        EXPECT_FALSE(logged_any("raise_error"));
        EXPECT_EQ(stat(h), n);
        if (!statement) {
          EXPECT_EQ(answer, n);
        }
      } else {
        EXPECT_TRUE(logged_any(("raise_error(" + std::to_string(c.want.error) + ")").c_str()))
            << ::testing::PrintToString(logged());
        EXPECT_EQ(stat(h), STAT_BEFORE);
      }
      EXPECT_EQ(logged_any("alloc_block"), c.want.grown);
      EXPECT_EQ(var_bytes(h, c.index, c.at, c.want.bytes.size()), c.want.bytes);
      EXPECT_EQ(var_view(h, c.index).type, c.want.type);
      EXPECT_EQ(var_view(h, c.index).count, c.want.count);
    }
  }
  // The other elements of an array stay as they were.
  var_sdim(h, DEST, 64, 3);
  var_set_text(h, DEST, 0, "zero");
  var_set_text(h, DEST, 2, "two");
  EXPECT_EQ(write(HEXBIN, long_hex, DEST, 1).number, 200);
  EXPECT_EQ(written(DEST, 4, 0), std::string("zero") + '\0');
  EXPECT_EQ(written(DEST, 3, 2), std::string("two") + '\0');
}

// The text argument is the host's own copy, so a variable can be decoded
// into itself; and a hex text decoded into itself from a string array
// element that the text's own evaluation moved.
TEST_F(TextFunctions, SameVariableAsSourceAndDestination) {
  const struct {
    int32_t id;
    const char* text;
    const char* bytes;
  } cases[] = {
      {HEXBIN, "48656c6c6f2c20576f726c6421", "Hello, World!"},
      {B64BIN, "SGVsbG8sIFdvcmxkIQ==", "Hello, World!"},
      {B64BIN, "SGVsbG8sIFdvcmxkIQ", "Hello, World!"},
      {UTF8BIN, "Hello, World!", "Hello, World!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    var_sdim(h, DEST, 64);
    var_set_text(h, DEST, 0, c.text);
    script(h, {OPEN, {TOKEN_VARIABLE, DEST}, {TOKEN_VARIABLE, DEST}, CLOSE});
    clear_log();
    const call_result r = call_scripted(h, c.id);
    EXPECT_EQ(r.number, 13) << ::testing::PrintToString(logged());
    EXPECT_EQ(written(DEST, 13), std::string(c.bytes) + '\0');
  }
  var_set_text(h, DEST, 0, "same");
  script(h, {OPEN, {TOKEN_VARIABLE, DEST}, {TOKEN_VARIABLE, DEST}, CLOSE});
  EXPECT_EQ(call_scripted(h, HASHEQUAL).number, 1);
}

host* moving_host;
host_get_str_param_fn host_get_str_param;

// Evaluating the text moves the destination element, as an expression in a
// later argument may: the module must take the element's address only now.
const char* TAVREL_CDECL text_that_moves_destination() {
  var_set_text(moving_host, DEST, 1, std::string(500, 'm'));
  return host_get_str_param();
}

TEST_F(TextFunctions, DestinationIsTakenAfterTheLastArgument) {
  var_sdim(h, DEST, 64, 2);
  var_set_text(h, DEST, 1, "before");
  host_get_str_param = host_read(services(h), SERVICES_GET_STR_PARAM);
  moving_host = h;
  host_write(services(h), SERVICES_GET_STR_PARAM, &text_that_moves_destination);
  EXPECT_EQ(write(HEXBIN, "00ff00", DEST, 1).number, 3);
  host_write(services(h), SERVICES_GET_STR_PARAM, host_get_str_param);
  EXPECT_EQ(written(DEST, 3, 1), std::string("\x00\xff\x00\x00", 4));
  EXPECT_EQ(var_capacity(h, DEST, 1), 501);  // the moved block, not grown again
}

TEST_F(TextFunctions, OnlyTheWritingFunctionsAreStatements) {
  std::vector<int32_t> not_statements = {9, 70, 0x3f, -1, INT_MAX};
  for (const script_function& f : SCRIPT_FUNCTIONS) {
    if (!f.statement) not_statements.push_back(f.id);
  }
  for (int32_t id : not_statements) {
    SCOPED_TRACE("identifier " + std::to_string(id));
    var_sdim(h, DEST, 64);
    set_strings(h, {"00"});
    script(h, {{TOKEN_KEYWORD, id}, {TOKEN_VARIABLE, DEST}, {TOKEN_INTEGER, 3}});
    clear_log();
    set_stat(h, STAT_BEFORE);
    EXPECT_FALSE(call_statement(h, id).unwound);
    // The arguments left unread are the host's to report.
    EXPECT_EQ(logged(), (std::vector<std::string>{"0:next_token()", "0:raise_error(18)",
                                                  "0:raise_error(16)"}));
    EXPECT_EQ(stat(h), STAT_BEFORE);
  }
  // A writing statement with one argument too many: written, then 16.
  set_strings(h, {"00"});
  script(h,
         {{TOKEN_KEYWORD, HEXBIN}, {TOKEN_VARIABLE, DEST}, {TOKEN_STRING, 0}, {TOKEN_INTEGER, 1}});
  clear_log();
  call_statement(h, HEXBIN);
  EXPECT_EQ(logged().back(), "0:raise_error(16)");
  EXPECT_EQ(stat(h), 1);
}

TEST_F(TextFunctions, HashEqualAnswers) {
  const std::string sig = "757107ea0eb2509fc211221cce984b8a37570b6d7586c22c46f4379c8b043e17";
  std::string first = sig, last = sig;
  first[0] = '8';
  last[63] = '8';
  const struct {
    std::string a, b;
    int32_t equal;
  } cases[] = {
      {sig, sig, 1},       {sig, first, 0},     {sig, last, 0},
      {sig, sig + "0", 0}, {sig + "0", sig, 0}, {"", "", 1},
      {"", "a", 0},        {"A", "a", 0},       {std::string(5000, 'q'), std::string(5000, 'q'), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.substr(0, 20) + " / " + c.b.substr(0, 20));
    const call_result r = compare(c.a, c.b);
    EXPECT_EQ(r.result_type, VARTYPE_INT);
    EXPECT_EQ(r.number, c.equal);
  }
  // A text longer than the buffer grew it; digests still come through it.
  EXPECT_EQ(call_digest(h, DIGEST_MD5, "abc", 3).text, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(host_alloc_blocks(h), size_t{1});
}

// The UTF-8 editions hand +52's text over converted to the ANSI code page
// with no check, where other characters become '?' or look-alikes: every
// text is taken from the native service instead, as the script holds it.
TEST_F(TextFunctions, Utf8EditionsTakeTheScriptsOwnText) {
  for (int32_t edition : {HSPSTAT_UTF8, HSPSTAT_UTF8 | HSPSTAT_64BIT | HSPSTAT_CONSOLE}) {
    SCOPED_TRACE("hspstat " + std::to_string(edition));
    set_hspstat(h, edition);
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // 日本語 in UTF-8
    var_unset(h, DEST);
    call_result r = write(UTF8BIN, japanese);
    EXPECT_EQ(r.number, 9);
    EXPECT_EQ(written(DEST, 9), japanese + '\0');
    EXPECT_EQ(logged()[2], "0:get_native_str_param()");
    // Full-width digits, which a best-fit conversion makes ASCII ones.
    EXPECT_EQ(write(HEXBIN, "\xef\xbc\x91\xef\xbc\x92").returned, nullptr);
    EXPECT_EQ(logged()[3], "0:raise_error(3)");
    EXPECT_EQ(write(B64BIN, "\xef\xbc\xa1\xef\xbc\xa1\xef\xbc\xa1\xef\xbc\xa1").returned, nullptr);
    // Two texts that +52 would make the same.
    EXPECT_EQ(compare("caf\xc3\xa9", "caf\xc3\xa8").number, 0);
    const std::vector<std::string> calls = logged();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "0:get_native_str_param()"), 2);
    EXPECT_FALSE(logged_any("0:get_str_param"));
    EXPECT_EQ(compare(japanese, japanese).number, 1);
  }
}

// Where the host raises and the error service does not return, the call
// stops there and leaves the module ready; nothing is written before.
TEST_F(TextFunctions, ErrorServiceThatUnwindsStopsTheCall) {
  const token wrong = {TOKEN_MARK, '['};
  static const std::string too_long(200, '0');
  const struct {
    const char* what;
    int32_t id;
    std::vector<token> tokens;
    const char* text;
    void (*make)(host* h);
    int32_t code;
  } cases[] = {
      {"opening",
       HEXBIN,
       {wrong, {TOKEN_VARIABLE, DEST}, {TOKEN_STRING, 0}, CLOSE},
       "00",
       [](host* x) { var_sdim(x, DEST, 64); },
       32},
      {"no variable",
       HEXBIN,
       {OPEN, {TOKEN_INTEGER, 1}, {TOKEN_STRING, 0}, CLOSE},
       "00",
       [](host* x) { var_sdim(x, DEST, 64); },
       23},
      {"no text",
       B64BIN,
       {OPEN, {TOKEN_VARIABLE, DEST}, CLOSE},
       "",
       [](host* x) { var_sdim(x, DEST, 64); },
       5},
      {"bad text", B64BIN, write_call_script(DEST), "Zg=", [](host* x) { var_sdim(x, DEST, 64); },
       3},
      {"int array element", HEXBIN, write_call_script(DEST, 1), "00",
       [](host* x) { var_dim(x, DEST, 2); }, 31},
      {"clone too small", HEXBIN, write_call_script(DEST), too_long.c_str(),
       [](host* x) {
         var_sdim(x, OTHER, 64);
         var_dup(x, DEST, OTHER, 0);
       },
       20},
      {"closing",
       HEXBIN,
       {OPEN, {TOKEN_VARIABLE, DEST}, {TOKEN_STRING, 0}, wrong},
       "00",
       [](host* x) { var_sdim(x, DEST, 64); },
       32},
      {"base64 count", BASE64, call_script(-1), "", [](host* x) { var_sdim(x, DEST, 64); }, 3},
      {"hashequal second text",
       HASHEQUAL,
       {OPEN, {TOKEN_STRING, 0}, CLOSE},
       "abc",
       [](host*) {},
       5},
  };
  for (raise_mode mode : unwinding_modes()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode_name(mode));
      c.make(h);
      set_strings(h, {c.text});
      script(h, c.tokens);
      set_raise_mode(h, mode);
      set_stat(h, STAT_BEFORE);
      clear_log();
      int32_t result_type = 7;
      const ref_result r = call_ref(h, &result_type, c.id);
      set_raise_mode(h, RAISE_RETURNS);
      EXPECT_TRUE(r.unwound);
      EXPECT_EQ(logged().back(), "0:raise_error(" + std::to_string(c.code) + ")");
      // As in every form, the type word is written before the closing test.
      EXPECT_EQ(result_type, std::string(c.what) == "closing" ? VARTYPE_INT : 7);
      EXPECT_EQ(stat(h), STAT_BEFORE);
      EXPECT_EQ(encode(BASE64, "abc").text, "YWJj");
    }
  }
}

// An error service that runs a call of ours before it returns, at the
// closing test: each call answers with its own text, though a base64 text
// lives in the one result buffer the nested call writes.
TEST_F(TextFunctions, ErrorServiceThatCallsUsAgainLeavesEachCallItsOwnText) {
  const std::string bytes(300, 'b');
  const std::string want = encode(BASE64, bytes).text;
  ASSERT_EQ(want.size(), size_t{400});
  set_storage(h, bytes.data());
  set_raise_mode(h, RAISE_REENTERS);
  script(h, {OPEN, {TOKEN_VARIABLE, 0}, {TOKEN_INTEGER, 300}, {TOKEN_MARK, '['}});
  const call_result r = call_scripted(h, BASE64);
  set_raise_mode(h, RAISE_RETURNS);
  ASSERT_EQ(nested_texts(h).size(), size_t{1});
  EXPECT_EQ(nested_texts(h)[0], "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(r.text, want);
}

TEST_F(TextFunctions, GrowthTheHostRefusesIsOutOfMemory) {
  fail_host_expand_after(h, 1);
  const call_result r = encode(BASE64, std::string(200, 'x'));
  EXPECT_EQ(r.returned, nullptr);
  EXPECT_EQ(r.result_type, 7);
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"0:next_token()", "0:get_var_param()", "0:get_int_param()",
                                      "0:host_alloc(129)", "0:host_expand(269)",
                                      "0:raise_error(26)", "0:next_token()"}));
  // The buffer it had is still the one, and serves.
  EXPECT_EQ(encode(BASE64, std::string(200, 'x')).text.size(), size_t{268});
  EXPECT_EQ(host_alloc_blocks(h), size_t{1});
}

TEST_F(TextFunctions, Utf8binInTheClassicEditionOfAsciiText) {
  var_unset(h, DEST);
  EXPECT_EQ(write(UTF8BIN, "GET /a?b=c").number, 10);
  EXPECT_EQ(written(DEST, 10), std::string("GET /a?b=c") + '\0');
  EXPECT_EQ(write(UTF8BIN, "").number, 0);
  EXPECT_EQ(written(DEST, 0), std::string(1, '\0'));
}

#if defined(_WIN32)
// The classic edition's text is in the ANSI code page: under 932 (Shift_JIS)
// utf8bin gives the UTF-8 bytes of the same characters. Meaningful only
// where the code page is 932; the build runs it once more with Wine's locale
// set so (TAVREL_EXPECT_ACP=932), where it must not skip.
TEST(ShiftJis, Utf8binOfJapaneseTextInCodePage932) {
  const char* expected = std::getenv("TAVREL_EXPECT_ACP");
  if (GetACP() != 932) {
    ASSERT_EQ(expected, nullptr) << "the ANSI code page is " << GetACP() << ", not 932";
    GTEST_SKIP() << "the ANSI code page is " << GetACP();
  }
  host* h = create();
  register_module(h, module_entry());
  const struct {
    const char* shift_jis;
    const char* utf8;
  } cases[] = {
      // 日本語のテキスト: kanji, hiragana, katakana
      {"\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3"
       "\x83"
       "\x88"},
      // 表示: its second byte is a backslash when read byte by byte
      {"\x95\x5c\x8e\xa6", "\xe8\xa1\xa8\xe7\xa4\xba"},
      // half-width katakana and ASCII
      {"\xb1\xb2\xb3 abc", "\xef\xbd\xb1\xef\xbd\xb2\xef\xbd\xb3 abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    var_unset(h, DEST);
    set_strings(h, {c.shift_jis});
    script(h, write_call_script(DEST));
    const call_result r = call_scripted(h, UTF8BIN);
    EXPECT_EQ(r.number, static_cast<int32_t>(std::strlen(c.utf8)));
    EXPECT_EQ(var_bytes(h, DEST, 0, std::strlen(c.utf8) + 1), std::string(c.utf8) + '\0');
  }
  // A lead byte with nothing after it is no text of the code page.
  var_sdim(h, DEST, 64);
  set_strings(h, {"abc\x82"});
  script(h, write_call_script(DEST));
  EXPECT_EQ(call_scripted(h, UTF8BIN).returned, nullptr);
  destroy(h);
}
#endif

}  // namespace
