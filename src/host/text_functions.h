// The functions that turn digests into what signatures are sent and checked
// as: bytes from hex, base64 and UTF-8 text into a variable, base64 text of
// bytes, and a comparison of two texts that tells nothing by its time.
#pragma once

#include <cstdint>

#include "commands.h"
#include "host_records.h"

// digest_ref's part for the functions without an algorithm: the whole call,
// parenthesis tests included. Returns what digest_ref returns.
void* text_ref(int32_t* result_type, const script_function& function);

// The statements' callback: the three functions that write into a variable
// also work as statements, setting stat; every other identifier raises 18,
// as the runtime's own default does.
int32_t TAVREL_CDECL digest_cmd(int32_t id);

// Marks the one result buffer as written by this call; text_ref compares
// the mark after its closing test, which may run a call of ours before it
// returns, to know whether its text is still there.
uint32_t claim_result_buffer();
