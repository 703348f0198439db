// The module's side of the host binding: its process-wide state, the
// registration entry and the reference callback it installs.
#pragma once

#include <cstdint>

#include "host_records.h"

struct plugin_record {
  HostServices* services;
  int32_t* token_type;     // read at registration only: the host may not move them
  int32_t* token_value;    //
  char* result_text;       // this registration's one result buffer, from host_alloc
  uint32_t result_bytes;   // its size, grown for texts longer than a digest's
  uint32_t result_serial;  // counts the calls that wrote into it
  int32_t result_int;      // the value of the latest call that returned an int
};

// Zero at load; there are no initialisers to run.
extern plugin_record plugin_state;

// The module's only export, as `_hsp3cmdinit@4` (the Windows API convention:
// the entry removes its 4-byte argument).
extern "C" void TAVREL_STDCALL hsp3cmdinit(HostTypeInfo* info);

// The reference callback: the host calls it, caller-cleans, to evaluate one
// of the script functions. Returns the text buffer, the address of an int
// result, or null.
void* TAVREL_CDECL digest_ref(int32_t* result_type, int32_t id);
