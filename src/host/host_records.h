// The host's five records as far as the module touches them, described once
// for the module and for our own host. The offsets are the host's ABI: they
// are fixed by the 32-bit runtime and must never be renumbered.
//
// Each field has two offsets, the 32-bit runtime's and the 64-bit runtime's,
// as measured in both: pointers are 8 bytes wide there, but ints (ids,
// counts, token words, flags) stay 4 bytes, so the 64-bit offsets do not
// simply scale the 32-bit ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The host calls the registration entry with the Windows API convention (the
// callee removes its argument) and everything else with the caller-cleans
// one. Other targets have a single convention.
#if defined(_WIN32) && defined(__i386__)
#define TAVREL_STDCALL __stdcall
#define TAVREL_CDECL __cdecl
#else
#define TAVREL_STDCALL
#define TAVREL_CDECL
#endif

// Never defined: the records are the host's and are reached only by offset.
struct HostTypeInfo;
struct HostServices;
struct HostVariable;
struct HostContext;  // the runtime's own state, which its services record points at

using registration_entry = void(TAVREL_STDCALL*)(HostTypeInfo* info);
using host_ref_callback = void*(TAVREL_CDECL*)(int32_t* result_type, int32_t id);
using host_get_var_param_fn = HostVariable*(TAVREL_CDECL*)();
using host_get_int_param_fn = int32_t(TAVREL_CDECL*)();
// The next argument as text in the system's ANSI code page, NUL-terminated;
// valid until the next service call.
using host_get_str_param_fn = const char*(TAVREL_CDECL*)();
// The next argument's text as the script holds it, unconverted: UTF-8 in the
// runtime's UTF-8 editions. Valid until the next service call; the same
// errors as get_str_param (5 missing, 6 not a string).
using host_get_native_str_param_fn = const char*(TAVREL_CDECL*)();
using host_next_token_fn = int32_t(TAVREL_CDECL*)();
using host_raise_error_fn = int32_t(TAVREL_CDECL*)(int32_t code);
using host_alloc_fn = void*(TAVREL_CDECL*)(int32_t size);

// A field of `Record` holding a `Value`, at a byte offset.
template <typename Record, typename Value>
struct host_field {
  size_t offset;
};

// The offset of this build's width.
constexpr size_t host_offset(size_t offset32, size_t offset64) {
  return sizeof(void*) == 8 ? offset64 : offset32;
}

// Touched at registration only: the runtime moves its table of these records
// as later modules register, so no address of one is kept.
constexpr host_field<HostTypeInfo, HostServices*> TYPEINFO_SERVICES{host_offset(8, 16)};
constexpr host_field<HostTypeInfo, host_ref_callback> TYPEINFO_REF_CALLBACK{host_offset(16, 32)};

constexpr host_field<HostServices, int32_t*> SERVICES_TOKEN_TYPE{host_offset(24, 48)};
constexpr host_field<HostServices, int32_t*> SERVICES_TOKEN_VALUE{host_offset(28, 56)};
constexpr host_field<HostServices, host_get_int_param_fn> SERVICES_GET_INT_PARAM{
    host_offset(44, 88)};
constexpr host_field<HostServices, host_get_str_param_fn> SERVICES_GET_STR_PARAM{
    host_offset(52, 104)};
constexpr host_field<HostServices, host_raise_error_fn> SERVICES_RAISE_ERROR{host_offset(96, 192)};
constexpr host_field<HostServices, host_next_token_fn> SERVICES_NEXT_TOKEN{host_offset(108, 216)};
constexpr host_field<HostServices, host_get_var_param_fn> SERVICES_GET_VAR_PARAM{
    host_offset(128, 256)};
constexpr host_field<HostServices, host_alloc_fn> SERVICES_HOST_ALLOC{host_offset(140, 280)};
constexpr host_field<HostServices, HostContext*> SERVICES_CONTEXT{host_offset(88, 176)};
// Only runtimes that have the UTF-8 editions have it, so it is called only
// where hspstat names one of them.
constexpr host_field<HostServices, host_get_native_str_param_fn> SERVICES_GET_NATIVE_STR_PARAM{
    host_offset(196, 392)};

// The runtime's edition and mode, set before any module is registered.
constexpr host_field<HostContext, int32_t> CONTEXT_HSPSTAT{host_offset(780, 1256)};
constexpr int32_t HSPSTAT_CONSOLE = 0x10;
constexpr int32_t HSPSTAT_UTF8 = 0x20000;   // strings are UTF-8; +52 converts them to ANSI
constexpr int32_t HSPSTAT_64BIT = 0x40000;  // always with HSPSTAT_UTF8

constexpr host_field<HostVariable, const unsigned char*> VARIABLE_STORAGE{host_offset(28, 32)};

// What writing into a script variable takes: the statements' callback, the
// destination with its element, the variable's type, mode and flags, its
// type's functions, re-dimensioning, the allocator's growth, and `stat`.
struct HostTypeFunctions;  // one record per variable type, the runtime's

// A statement of the module's: the host calls it with the statement's
// keyword current; it makes the first argument current with next_token,
// reads its arguments, and returns 0 for the script to go on. The host
// raises 16 itself for any argument left unread.
using host_cmd_callback = int32_t(TAVREL_CDECL*)(int32_t id);
// The next argument as a variable and one element of it (`v` or `v(k)`):
// returns the element's index and stores the variable's record.
using host_get_var_element_fn = int32_t(TAVREL_CDECL*)(HostVariable** variable);
using host_type_functions_fn = HostTypeFunctions*(TAVREL_CDECL*)(int32_t type);
// Grows a block the allocation service gave to `size` bytes, keeping its
// bytes; the block may move, and its new address is returned (null when
// the memory cannot be had; the old block then stays).
using host_expand_fn = void*(TAVREL_CDECL*)(void* block, int32_t size);
// Makes the variable anew: of `type`, each element `bytes` long (strings),
// with the lengths of up to four dimensions. Every element is lost.
using host_dim_fn = void(TAVREL_CDECL*)(HostVariable* variable, int32_t type, int32_t bytes,
                                        int32_t length1, int32_t length2, int32_t length3,
                                        int32_t length4);
// Of the element the variable's scratch index names.
using host_get_ptr_fn = void*(TAVREL_CDECL*)(HostVariable* variable);
// The block holding `element` and, in *size, its bytes: a string's capacity.
using host_get_block_size_fn = void*(TAVREL_CDECL*)(HostVariable* variable, void* element,
                                                    int32_t* size);
// Grows the block of `element` to `size` bytes, keeping its bytes; it may
// move (take the element's address again).
using host_alloc_block_fn = void(TAVREL_CDECL*)(HostVariable* variable, void* element,
                                                int32_t size);

constexpr host_field<HostTypeInfo, host_cmd_callback> TYPEINFO_CMD_CALLBACK{host_offset(12, 24)};

constexpr host_field<HostServices, host_type_functions_fn> SERVICES_TYPE_FUNCTIONS{
    host_offset(100, 200)};
// Not get_var_param: that one raises 25 for an element other than 0.
constexpr host_field<HostServices, host_get_var_element_fn> SERVICES_GET_VAR_ELEMENT{
    host_offset(132, 264)};
constexpr host_field<HostServices, host_expand_fn> SERVICES_HOST_EXPAND{host_offset(148, 296)};
constexpr host_field<HostServices, host_dim_fn> SERVICES_DIM{host_offset(176, 352)};

// The script's `stat`: it sees a new value as soon as it reads it, even
// later in the same expression.
constexpr host_field<HostContext, int32_t> CONTEXT_STAT{host_offset(784, 1260)};

constexpr host_field<HostVariable, int16_t> VARIABLE_TYPE{0};
constexpr host_field<HostVariable, int16_t> VARIABLE_MODE{2};
// Not a string's capacity: for a string variable it is its element count
// times the size of an address.
constexpr host_field<HostVariable, int32_t> VARIABLE_SIZE{24};
constexpr host_field<HostVariable, uint16_t> VARIABLE_SUPPORT{host_offset(36, 48)};
// The element the type's functions work on: set it, then call them.
constexpr host_field<HostVariable, int32_t> VARIABLE_ELEMENT{host_offset(40, 52)};

constexpr int16_t VARTYPE_STRING = 2;
constexpr int16_t VARTYPE_DOUBLE = 3;
constexpr int16_t VARTYPE_INT = 4;
constexpr int16_t VARMODE_OWNED = 1;
constexpr int16_t VARMODE_CLONE = 2;  // `dup`: another variable's storage, not to be grown
constexpr uint16_t VARSUPPORT_FIXED_TYPE = 0x400;
constexpr uint16_t VARSUPPORT_FIXED_VALUE = 0x800;

constexpr host_field<HostTypeFunctions, host_get_ptr_fn> TYPEFN_GET_PTR{host_offset(28, 48)};
constexpr host_field<HostTypeFunctions, host_get_block_size_fn> TYPEFN_GET_BLOCK_SIZE{
    host_offset(64, 120)};
constexpr host_field<HostTypeFunctions, host_alloc_block_fn> TYPEFN_ALLOC_BLOCK{
    host_offset(68, 128)};

#if defined(_WIN32) && defined(__i386__)
static_assert(TYPEINFO_CMD_CALLBACK.offset == 12, "HostTypeInfo");
static_assert(SERVICES_TYPE_FUNCTIONS.offset == 100 && SERVICES_GET_VAR_ELEMENT.offset == 132 &&
                  SERVICES_HOST_EXPAND.offset == 148 && SERVICES_DIM.offset == 176,
              "HostServices");
static_assert(VARIABLE_SUPPORT.offset == 36 && VARIABLE_ELEMENT.offset == 40, "HostVariable");
static_assert(TYPEFN_GET_PTR.offset == 28 && TYPEFN_GET_BLOCK_SIZE.offset == 64 &&
                  TYPEFN_ALLOC_BLOCK.offset == 68,
              "HostTypeFunctions");
static_assert(CONTEXT_STAT.offset == 784, "HostContext");
#elif UINTPTR_MAX == UINT64_MAX
static_assert(TYPEINFO_CMD_CALLBACK.offset == 24, "HostTypeInfo");
static_assert(SERVICES_TYPE_FUNCTIONS.offset == 200 && SERVICES_GET_VAR_ELEMENT.offset == 264 &&
                  SERVICES_HOST_EXPAND.offset == 296 && SERVICES_DIM.offset == 352,
              "HostServices");
static_assert(VARIABLE_SUPPORT.offset == 48 && VARIABLE_ELEMENT.offset == 52, "HostVariable");
static_assert(TYPEFN_GET_PTR.offset == 48 && TYPEFN_GET_BLOCK_SIZE.offset == 120 &&
                  TYPEFN_ALLOC_BLOCK.offset == 128,
              "HostTypeFunctions");
static_assert(CONTEXT_STAT.offset == 1260, "HostContext");
#endif

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(void*) == 4, "the runtime's records hold 4-byte addresses");
static_assert(TYPEINFO_SERVICES.offset == 8 && TYPEINFO_REF_CALLBACK.offset == 16, "HostTypeInfo");
static_assert(SERVICES_TOKEN_TYPE.offset == 24 && SERVICES_TOKEN_VALUE.offset == 28 &&
                  SERVICES_GET_INT_PARAM.offset == 44 && SERVICES_GET_STR_PARAM.offset == 52 &&
                  SERVICES_RAISE_ERROR.offset == 96 && SERVICES_NEXT_TOKEN.offset == 108 &&
                  SERVICES_GET_VAR_PARAM.offset == 128 && SERVICES_HOST_ALLOC.offset == 140 &&
                  SERVICES_CONTEXT.offset == 88 && SERVICES_GET_NATIVE_STR_PARAM.offset == 196,
              "HostServices");
static_assert(VARIABLE_STORAGE.offset == 28, "HostVariable");
static_assert(CONTEXT_HSPSTAT.offset == 780, "HostContext");
#elif UINTPTR_MAX == UINT64_MAX
// The 64-bit runtime's layout: the variable's storage pointer follows its
// 4-byte size word at once.
static_assert(TYPEINFO_SERVICES.offset == 16 && TYPEINFO_REF_CALLBACK.offset == 32, "HostTypeInfo");
static_assert(SERVICES_TOKEN_TYPE.offset == 48 && SERVICES_TOKEN_VALUE.offset == 56 &&
                  SERVICES_GET_INT_PARAM.offset == 88 && SERVICES_GET_STR_PARAM.offset == 104 &&
                  SERVICES_RAISE_ERROR.offset == 192 && SERVICES_NEXT_TOKEN.offset == 216 &&
                  SERVICES_GET_VAR_PARAM.offset == 256 && SERVICES_HOST_ALLOC.offset == 280 &&
                  SERVICES_CONTEXT.offset == 176 && SERVICES_GET_NATIVE_STR_PARAM.offset == 392,
              "HostServices");
static_assert(VARIABLE_STORAGE.offset == 32, "HostVariable");
static_assert(CONTEXT_HSPSTAT.offset == 1256, "HostContext");
#endif

// Byte copies: the host promises no alignment beyond its own layout, and a
// function address cannot be cast from an object address portably.
template <typename Record, typename Value>
inline Value host_read(const Record* record, host_field<Record, Value> field) {
  Value value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(record) + field.offset, sizeof value);
  return value;
}

template <typename T>
struct host_value_of {
  using type = T;
};

// The field alone decides the value's type, so `&digest_ref` or `nullptr`
// convert as they would in an assignment.
template <typename Record, typename Value>
inline void host_write(Record* record, host_field<Record, Value> field,
                       typename host_value_of<Value>::type value) {
  std::memcpy(reinterpret_cast<unsigned char*>(record) + field.offset, &value, sizeof value);
}
