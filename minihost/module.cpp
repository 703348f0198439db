#include "module.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include "plugin.h"
#endif

// The 32-bit entry carries the Windows API convention's decoration (it
// removes its 4 bytes); x86-64 has one convention and decorates nothing.
const module_edition MODULE_32 = {"tavrel.dll", "_hsp3cmdinit@4", "tavrel.as"};
const module_edition MODULE_64 = {"tavrel64.dll", "hsp3cmdinit", "tavrel64.as"};

#if defined(_WIN32)

namespace {

#if defined(__x86_64__)
const char* const DLL_NAME = MODULE_64.dll;
const char* const EXPORT_NAME = MODULE_64.entry;
#else
const char* const DLL_NAME = MODULE_32.dll;
const char* const EXPORT_NAME = MODULE_32.entry;
#endif

// The folder of the running program, where the runtime's own DLLs go too.
std::string dll_path() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return DLL_NAME;
  std::string dll(path, length);
  dll.erase(dll.find_last_of("\\/") + 1);
  return dll + DLL_NAME;
}

}  // namespace

const char* module_dll_name() { return DLL_NAME; }

loaded_module load_module(std::string& error) {
  const std::string dll = dll_path();
  HMODULE handle = LoadLibraryA(dll.c_str());
  if (handle == nullptr) {
    error = "cannot load " + dll + " (Windows error " + std::to_string(GetLastError()) + ")";
    return {nullptr, nullptr};
  }
  FARPROC entry = GetProcAddress(handle, EXPORT_NAME);
  if (entry == nullptr) {
    error = dll + " has no entry " + EXPORT_NAME;
    FreeLibrary(handle);
    return {nullptr, nullptr};
  }
  // Through the generic function type, which converts to any other.
  return {handle, reinterpret_cast<registration_entry>(reinterpret_cast<void (*)()>(entry))};
}

void unload_module(loaded_module module) {
  if (module.handle != nullptr) FreeLibrary(static_cast<HMODULE>(module.handle));
}

// Loaded once for the life of the process, as the runtime keeps it.
registration_entry module_entry(std::string& error) {
  static std::string failure;
  static const loaded_module module = load_module(failure);
  error = failure;
  return module.entry;
}

#else

const char* module_dll_name() { return nullptr; }

registration_entry module_entry(std::string&) { return &hsp3cmdinit; }

#endif

registration_entry module_entry() {
  std::string error;
  registration_entry entry = module_entry(error);
  if (entry == nullptr) std::fprintf(stderr, "%s\n", error.c_str());
  return entry;
}
