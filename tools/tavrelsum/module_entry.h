// Where tavrelsum finds the module's registration entry: linked in on Linux,
// and on Windows the real tavrel.dll beside the executable, found the way the
// script runtime finds it.
#pragma once

#include <string>

#include "host_records.h"

// The entry, or null with `error` saying why it could not be had.
registration_entry load_module(std::string& error);
