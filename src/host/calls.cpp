#include "calls.h"

#include "platform.h"
#include "plugin.h"

namespace {

constexpr int32_t TOKEN_MARK = 0;

// Nothing the host tells us bounds the storage, so a count is refused only
// where reading it could fault. A count of 0 reads nothing.
bool count_usable(const unsigned char* storage, int32_t count) {
  if (count < 0) return false;
  if (count == 0) return true;
  return storage != nullptr && range_readable(storage, static_cast<uint32_t>(count));
}

}  // namespace

void raise_error(int32_t code) { host_read(plugin_state.services, SERVICES_RAISE_ERROR)(code); }

void next_token() { host_read(plugin_state.services, SERVICES_NEXT_TOKEN)(); }

void expect_mark(int32_t mark) {
  if (*plugin_state.token_type != TOKEN_MARK) raise_error(ERROR_PARENTHESIS);
  if (*plugin_state.token_value != mark) raise_error(ERROR_PARENTHESIS);
  next_token();
}

bool utf8_edition() {
  const HostContext* context = host_read(plugin_state.services, SERVICES_CONTEXT);
  return (host_read(context, CONTEXT_HSPSTAT) & HSPSTAT_UTF8) != 0;
}

const char* fetch_text(bool utf8) {
  return host_read(plugin_state.services,
                   utf8 ? SERVICES_GET_NATIVE_STR_PARAM : SERVICES_GET_STR_PARAM)();
}

bool fetch_range(const unsigned char** storage, uint32_t* n) {
  const HostServices* services = plugin_state.services;
  const HostVariable* variable = host_read(services, SERVICES_GET_VAR_PARAM)();
  int32_t count = host_read(services, SERVICES_GET_INT_PARAM)();
  *storage = variable != nullptr ? host_read(variable, VARIABLE_STORAGE) : nullptr;
  if (variable == nullptr || !count_usable(*storage, count)) {
    raise_error(ERROR_BAD_VALUE);
    return false;
  }
  *n = static_cast<uint32_t>(count);
  return true;
}

// One buffer per registration: the host copies the text before it calls
// again, and it reclaims host_alloc blocks only when the script ends.
bool result_buffer() {
  if (plugin_state.result_text == nullptr) {
    plugin_state.result_text = static_cast<char*>(
        host_read(plugin_state.services, SERVICES_HOST_ALLOC)(RESULT_BUFFER_BYTES));
    plugin_state.result_bytes = RESULT_BUFFER_BYTES;
  }
  return plugin_state.result_text != nullptr;
}

bool result_room(uint32_t bytes) {
  if (!result_buffer()) return false;
  if (bytes <= plugin_state.result_bytes) return true;
  if (bytes > static_cast<uint32_t>(INT32_MAX)) return false;
  void* grown = host_read(plugin_state.services, SERVICES_HOST_EXPAND)(plugin_state.result_text,
                                                                       static_cast<int32_t>(bytes));
  if (grown == nullptr) return false;
  plugin_state.result_text = static_cast<char*>(grown);
  plugin_state.result_bytes = bytes;
  return true;
}
