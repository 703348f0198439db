// The module for our host's own programs: natively it is linked in, on
// Windows it is tavrel.dll beside the program, loaded as the runtime loads it.
#pragma once

#include "minihost.h"

#if !defined(_WIN32)
#include "plugin.h"
#endif

inline registration_entry module_entry() {
#if defined(_WIN32)
  return minihost::load_dll_entry("tavrel.dll");
#else
  return &hsp3cmdinit;
#endif
}
