// Registers the module with our own host and evaluates its six functions on
// one variable, the way a script does: `md5(v, n)` and so on. With --file
// PATH, the six file functions on that file instead, `md5file(path)` and so
// on, each line "<keyword> <text>"; --file PATH KEYWORD... for only those.
// Every text comes the module's whole way, from the registration entry
// through digest_ref to the copy the host takes of the result.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "minihost.h"
#include "module.h"

namespace {

// The code of the last error the host was asked to raise, or 0.
int32_t last_error() {
  int32_t code = 0;
  for (const minihost::service_call& call : minihost::log()) {
    if (call.called == minihost::RAISE_ERROR) code = call.argument;
  }
  return code;
}

}  // namespace

// File functions on one file, all six or those named; the status is 1 when
// any raised an error.
int show_file(minihost::host* h, const char* path, char** only, int only_count) {
  int status = 0;
  for (const script_function& f : minihost::functions(FORM_FILE)) {
    bool wanted = only_count == 0;
    for (int i = 0; i < only_count; ++i) wanted = wanted || std::strcmp(only[i], f.name) == 0;
    if (!wanted) continue;
    minihost::clear_log();
    minihost::call_result r = minihost::call_file_digest(h, f.id, path);
    if (r.returned == nullptr) {
      std::printf("%-12s error %d\n", f.name, last_error());
      status = 1;
    } else {
      std::printf("%-12s %s\n", f.name, r.text.c_str());
    }
  }
  return status;
}

int main(int argc, char** argv) {
  const bool file = argc > 2 && std::strcmp(argv[1], "--file") == 0;
  const char* text = argc > 1 ? argv[1] : "The quick brown fox jumps over the lazy dog";
  // A script passes strlen(v): the count is of bytes, not characters.
  const auto n = static_cast<int32_t>(std::strlen(text));

  registration_entry entry = module_entry();
  if (entry == nullptr) return 1;
  minihost::host* h = minihost::create();
  minihost::register_module(h, entry);
  if (file) {
    int status = show_file(h, argv[2], argv + 3, argc - 3);
    minihost::destroy(h);
    return status;
  }

  std::printf("v = \"%s\"  (strlen(v) = %d bytes)\n", text, n);
  int status = 0;
  for (const script_function& k : SCRIPT_FUNCTIONS) {
    if (k.form != FORM_BUFFER) continue;
    minihost::clear_log();
    minihost::call_result r = minihost::call_digest(h, k.id, text, n);
    std::string call = std::string(k.name) + "(v, " + std::to_string(n) + ")";
    if (r.returned == nullptr) {
      std::printf("%-16s error %d\n", call.c_str(), last_error());
      status = 1;
    } else {
      std::printf("%-16s %s\n", call.c_str(), r.text.c_str());
    }
  }
  minihost::destroy(h);
  return status;
}
