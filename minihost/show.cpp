// Registers the module with our own host and evaluates its six functions on
// one variable, the way a script does: `md5(v, n)` and so on. Every text comes
// the module's whole way, from the registration entry through digest_ref to
// the copy the host takes of the result.
#include <cstdio>
#include <cstring>
#include <string>

#include "minihost.h"

#if !defined(_WIN32)
#include "plugin.h"
#endif

namespace {

// Natively the module is linked in; on Windows it is tavrel.dll beside us.
registration_entry module_entry() {
#if defined(_WIN32)
  return minihost::load_dll_entry("tavrel.dll");
#else
  return &hsp3cmdinit;
#endif
}

// The code of the last error the host was asked to raise, or 0.
int32_t last_error() {
  int32_t code = 0;
  for (const minihost::service_call& call : minihost::log()) {
    if (call.called == minihost::RAISE_ERROR) code = call.argument;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : "The quick brown fox jumps over the lazy dog";
  // A script passes strlen(v): the count is of bytes, not characters.
  const auto n = static_cast<int32_t>(std::strlen(text));

  registration_entry entry = module_entry();
  if (entry == nullptr) {
    std::fprintf(stderr, "show: cannot load tavrel.dll or find _hsp3cmdinit@4\n");
    return 1;
  }
  minihost::host* h = minihost::create();
  minihost::register_module(h, entry);

  std::printf("v = \"%s\"  (strlen(v) = %d bytes)\n", text, n);
  int status = 0;
  for (const minihost::keyword& k : minihost::keywords) {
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
