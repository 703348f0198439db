// tavrelcall: evaluates the module's script functions through our own host,
// one request a line on standard input, one answer a line on standard
// output, so that a model of a script (dist/check_samples.py) can have each
// of its calls answered by the module itself. Bytes travel as hex, so that
// any byte can.
//
//   call NAME ARG...       NAME(ARG, ...) as a function
//   statement NAME ARG...  NAME ARG, ... as a statement
//
// Each ARG is one of
//   v:HEX   a variable whose storage holds those bytes (the (v, n) forms)
//   n:INT   an integer
//   s:HEX   a string
//   d:HEX   a string variable whose buffer is those bytes (a destination)
//   u       a variable never assigned (a destination)
//
// and the answer is
//   result=text:HEX | result=int:N | result=none  error=CODE  stat=N  [dest=CAPACITY:HEX]
//
// with the first error raised (0 for none), stat after the call, and for a
// destination its element's whole buffer afterwards. The error service
// returns, as a script's onerror goto would not; the first error is what a
// script would have stopped with.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "minihost.h"
#include "module.h"

namespace {

using namespace minihost;

std::string unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return bytes;
}

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = line.find(' ', at);
    const size_t stop = end == std::string::npos ? line.size() : end;
    if (stop > at) words.push_back(line.substr(at, stop - at));
    at = stop + 1;
  }
  return words;
}

int32_t first_error() {
  for (const service_call& c : log()) {
    if (c.called == RAISE_ERROR) return c.argument;
  }
  return 0;
}

std::string answer(host* h, const std::vector<std::string>& words) {
  if (words.size() < 2 || (words[0] != "call" && words[0] != "statement")) return "bad request";
  const script_function* f = find_function_named(words[1].c_str());
  if (f == nullptr) return "no function " + words[1];
  const bool statement = words[0] == "statement";

  std::vector<token> tokens;
  tokens.push_back(statement ? token{TOKEN_KEYWORD, f->id} : OPEN);
  std::vector<std::string> strings;
  std::vector<std::string> storage;  // kept alive for the call
  storage.reserve(words.size());
  int variables = 0, destination = -1;
  for (size_t i = 2; i < words.size(); ++i) {
    const std::string& w = words[i];
    const std::string value = w.size() > 2 ? w.substr(2) : "";
    if (w == "u" || w.compare(0, 2, "d:") == 0) {
      destination = variables;
      if (w == "u") {
        var_unset(h, variables);
      } else {
        const std::string buffer = unhex(value);
        var_sdim(h, variables, static_cast<int32_t>(buffer.size()));
        var_set_text(h, variables, 0, buffer.substr(0, buffer.empty() ? 0 : buffer.size() - 1));
      }
      tokens.push_back({TOKEN_VARIABLE, variables++});
    } else if (w.compare(0, 2, "v:") == 0) {
      storage.push_back(unhex(value));
      set_storage(h, storage.back().data(), variables);
      tokens.push_back({TOKEN_VARIABLE, variables++});
    } else if (w.compare(0, 2, "s:") == 0) {
      tokens.push_back({TOKEN_STRING, static_cast<int32_t>(strings.size())});
      strings.push_back(unhex(value));
    } else if (w.compare(0, 2, "n:") == 0) {
      tokens.push_back(
          {TOKEN_INTEGER, static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10))});
    } else {
      return "bad argument " + w;
    }
    if (variables >= VARIABLES - 1) return "too many variables";
  }
  if (!statement) tokens.push_back(CLOSE);
  set_strings(h, strings);
  script(h, tokens);
  clear_log();

  std::string result = "result=none";
  if (statement) {
    call_statement(h, f->id);
  } else {
    const call_result r = call_scripted(h, f->id);
    if (r.returned != nullptr && r.result_type == VARTYPE_INT) {
      result = "result=int:" + std::to_string(r.number);
    } else if (r.returned != nullptr) {
      result = "result=text:" + hex_of(r.text);
    }
  }
  std::string out = result + " error=" + std::to_string(first_error()) +
                    " stat=" + std::to_string(minihost::stat(h));
  if (destination >= 0 && var_view(h, destination).type == VARTYPE_STRING) {
    const int32_t capacity = var_capacity(h, destination, 0);
    out += " dest=" + std::to_string(capacity) + ":" +
           hex_of(var_bytes(h, destination, 0, static_cast<size_t>(capacity)));
  }
  return out;
}

}  // namespace

int main() {
  registration_entry entry = module_entry();
  if (entry == nullptr) return 1;
  host* h = create();
  register_module(h, entry);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    std::cout << answer(h, words_of(line)) << std::endl;
  }
  destroy(h);
  return 0;
}
