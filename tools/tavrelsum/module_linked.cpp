// The module linked into the tool: its entry is simply the function.
#include "module_entry.h"
#include "plugin.h"

registration_entry load_module(std::string&) { return hsp3cmdinit; }
