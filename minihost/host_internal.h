// What minihost.cpp shares with the rest of our host's own sources; not for
// the host's users.
#pragma once

#include <cstdint>
#include <string>

#include "minihost.h"

namespace minihost {

host* host_in_slot(int slot);
void note_service(const host* h, service called, int32_t argument);
// Takes the current token and makes the next one current.
token take_token(host* h);
// The host's own error, as its argument services raise theirs.
void raise_host_error(host* h, int32_t code);

// The model of the host's own variables (variables.cpp).
void install_variable_services(HostServices* record, int slot);
void reset_variables(host* h);
void release_variables(host* h);
// Whether variable `index` is one of the host's own string variables, and
// the text of its element.
bool variable_text(host* h, int index, int32_t element, std::string* text);
// For set_storage: the variable is no longer one of the host's own.
void forget_variable(host* h, int index);

[[noreturn]] void misuse(const char* what);

}  // namespace minihost
