#include "plugin.h"

#include "text_functions.h"

#if defined(_WIN32)
#include <windows.h>
#endif

plugin_record plugin_state;

extern "C" void TAVREL_STDCALL hsp3cmdinit(HostTypeInfo* info) {
  plugin_state.services = host_read(info, TYPEINFO_SERVICES);
  plugin_state.token_type = host_read(plugin_state.services, SERVICES_TOKEN_TYPE);
  plugin_state.token_value = host_read(plugin_state.services, SERVICES_TOKEN_VALUE);
  // A buffer from an earlier registration may belong to another host.
  plugin_state.result_text = nullptr;
  plugin_state.result_bytes = 0;
  host_write(info, TYPEINFO_REF_CALLBACK, &digest_ref);
  host_write(info, TYPEINFO_CMD_CALLBACK, &digest_cmd);
}

#if defined(_WIN32)
// In the same object as the export so that linking the export brings it too.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
