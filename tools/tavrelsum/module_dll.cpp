// tavrel.dll from the tool's own folder, entered by its exported name alone.
#include <windows.h>

#include "module_entry.h"

registration_entry load_module(std::string& error) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A path that does not fit is cut short and reported as length MAX_PATH, so that value counts as
  // failure too.
  if (length == 0 || length >= MAX_PATH) {
    error = "cannot find the folder of tavrelsum.exe";
    return nullptr;
  }
  std::string dll(path, length);
  // Keeps the last separator, so "C:\t\tavrelsum.exe" leaves "C:\t\" for the DLL's name to follow.
  dll.erase(dll.find_last_of("\\/") + 1);
  dll += "tavrel.dll";
  HMODULE module = LoadLibraryA(dll.c_str());
  if (module == nullptr) {
    error = "cannot load " + dll + " (Windows error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  FARPROC entry = GetProcAddress(module, "_hsp3cmdinit@4");
  if (entry == nullptr) {
    error = dll + " has no entry _hsp3cmdinit@4";
    return nullptr;
  }
  // The library stays loaded, since the returned pointer leads into its code.
  return reinterpret_cast<registration_entry>(reinterpret_cast<void*>(entry));
}
