// The module as our own programs reach it, tests, tools, the soak and the
// benchmarks alike: natively it is linked in; on Windows it is the DLL in the
// program's own folder, loaded and entered by its exported name alone, the
// way the runtime finds it. The DLL's file name and its export's name are
// written here and nowhere else.
#pragma once

#include <string>

#include "host_records.h"

// The two DLLs as a script's header names them: the file, the name of its
// one export, and the header in dist/ whose #regcmd names both.
struct module_edition {
  const char* dll;
  const char* entry;
  const char* header;
};
extern const module_edition MODULE_32;  // for the 32-bit runtimes
extern const module_edition MODULE_64;  // for the 64-bit runtime

// The DLL of this build's width, as a script's header names it; null where
// the module is linked in.
const char* module_dll_name();

// The registration entry, or null with `error` saying why there is none.
registration_entry module_entry(std::string& error);
// The same, saying why on standard error.
registration_entry module_entry();

#if defined(_WIN32)
// The DLL loaded once more, with a reference of its own, for a caller that
// unloads it again; both null, with `error` set, on a failure.
struct loaded_module {
  void* handle;
  registration_entry entry;
};
loaded_module load_module(std::string& error);
void unload_module(loaded_module module);
#endif
