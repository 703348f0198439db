// The module as the runtime finds it: tavrel.dll beside the program, entered
// through its exported name alone.
#include <cstdio>
#include <cstdlib>

#include "minihost.h"
#include "registration_entry.h"

registration_entry tavrel_registration_entry() {
  static const registration_entry entry = minihost::load_dll_entry("tavrel.dll");
  if (entry == nullptr) {
    // Every test would crash on the null entry instead of saying why.
    std::fprintf(stderr,
                 "cannot load tavrel.dll beside the test program, or it has no "
                 "_hsp3cmdinit@4\n");
    std::abort();
  }
  return entry;
}
