// Our host's own variables, as the runtime holds them: their records, the
// destination service, each type's functions, re-dimensioning and `stat`.
// A module that writes into a variable goes through all of these, so what
// it gets wrong shows here: in the log, in the bytes, or as a stop with a
// message where the runtime itself would have gone wrong.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_internal.h"

namespace minihost {

namespace {

// Models each host variable in memory the host allocates itself, and mirrors that model into the
// record a module reads. A change to a variable's shape or storage is made in the model and its
// blocks first, and sync then copies it to the record. A module names a variable through
// get_var_element, reaches its bytes through the type functions, and can reshape it with dim. The
// type functions find the variable by its record's address, while the services know their host by
// slot. The remaining functions let a host program set variables up and inspect what a call left
// in them.
struct block {
  unsigned char* bytes;
  int32_t size;
};

enum variable_kind {
  OUTSIDE,  // storage set from outside (set_storage), not the host's
  OWNED,    // the host's own: strings a block an element, ints one block
  CLONE,    // `dup`: another variable's element
};

// While OWNED, a string variable has one block per element and a numeric one a single block for
// all its elements. A CLONE has a count of 1 and no blocks, only the borrowed address in shared,
// so releasing it frees nothing of the original's.
struct variable_model {
  variable_kind kind = OUTSIDE;
  int16_t type = 0;
  uint16_t support = 0;
  int32_t count = 0;
  std::vector<block> blocks;
  unsigned char* shared = nullptr;  // a clone's element
};

// Fixed storage, so a variable_model reference stays valid when the variable grows or is made
// again. References to its blocks do not, since the vector may move them.
variable_model models[MAX_HOSTS][VARIABLES];

// What the allocator leaves in a block it takes back, so that a stale
// address reads as garbage rather than as the old text.
constexpr unsigned char POISON = 0xdd;
// The least size make and grow_array give a string block: a request for 10 bytes gets 64, one for
// 100 gets 100.
constexpr int32_t STRING_MINIMUM = 64;

// The bytes start as zero, so a new string element is the empty text and a new number is 0. A
// failed allocation stops the program, so callers need no null check.
block new_block(int32_t size) {
  void* bytes = std::calloc(static_cast<size_t>(size), 1);
  if (bytes == nullptr) misuse("the host is out of memory");
  return {static_cast<unsigned char*>(bytes), size};
}

void free_block(block& b) {
  std::memset(b.bytes, POISON, static_cast<size_t>(b.size));
  std::free(b.bytes);
  b = {nullptr, 0};
}

// Grows a block the way the string allocator does: always to a new place.
void grow_block(block& b, int32_t size) {
  // The new size must be at least the old one, as the whole old block is copied. Copying comes
  // before free_block, which overwrites the old bytes. Addresses taken earlier, a clone's
  // included, do not follow the move.
  block grown = new_block(size);
  std::memcpy(grown.bytes, b.bytes, static_cast<size_t>(b.size));
  free_block(b);
  b = grown;
}

// Strings are refused because their elements are separate blocks, not slices of one. misuse ends
// the program, so no value is needed after it.
int32_t element_bytes(int16_t type) {
  if (type == VARTYPE_INT) return 4;
  if (type == VARTYPE_DOUBLE) return 8;
  misuse("an element size asked of a type that has none");
}

variable_model& model(host* h, int index) {
  if (index < 0 || index >= VARIABLES) misuse("no such variable");
  return models[slot(h)][index];
}

// Returns the model to OUTSIDE but leaves its type and the host's record untouched. It also clears
// the support flags, so a caller that wants them kept must save them first, as dim does.
void release(variable_model& m) {
  for (block& b : m.blocks) free_block(b);
  m.blocks.clear();
  m.shared = nullptr;
  m.count = 0;
  m.kind = OUTSIDE;
  m.support = 0;
}

// Stops the program on a bad index rather than returning null. For numbers the address is an
// offset into the one block: element 3 of an int array is 12 bytes in.
unsigned char* element_address(variable_model& m, int32_t element) {
  if (m.kind == CLONE) {
    if (element != 0) misuse("a clone has only its one element");
    return m.shared;
  }
  if (m.kind != OWNED) misuse("a type function on storage set from outside");
  if (element < 0 || element >= m.count) misuse("an element the variable does not have");
  if (m.type == VARTYPE_STRING) return m.blocks[static_cast<size_t>(element)].bytes;
  return m.blocks[0].bytes + element * element_bytes(m.type);
}

// The record as the runtime keeps it in step with the variable.
void sync(host* h, int index) {
  // Needs a variable that is OWNED or CLONE, since element_address stops on OUTSIDE.
  variable_model& m = model(h, index);
  HostVariable* record = variable(h, index);
  host_write(record, VARIABLE_TYPE, m.type);
  host_write(record, VARIABLE_MODE, m.kind == CLONE ? VARMODE_CLONE : VARMODE_OWNED);
  // The size for strings counts a pointer per element, not text bytes: 3 elements give 12 with
  // 4-byte pointers and 24 with 8-byte ones. Ten ints give 40.
  const int32_t size = m.type == VARTYPE_STRING
                           ? m.count * static_cast<int32_t>(sizeof(void*))
                           : (m.kind == CLONE ? 1 : m.count) * element_bytes(m.type);
  host_write(record, VARIABLE_SIZE, size);
  host_write(record, VARIABLE_STORAGE, element_address(m, 0));
  host_write(record, VARIABLE_SUPPORT, m.support);
}

// Discards the old contents and builds the variable afresh. The count must be at least 1, because
// sync asks for element 0. The bytes argument matters to strings alone; numeric types take their
// size from the type.
void make(host* h, int index, int16_t type, int32_t bytes, int32_t count) {
  variable_model& m = model(h, index);
  release(m);
  m.kind = OWNED;
  m.type = type;
  m.count = count;
  if (type == VARTYPE_STRING) {
    for (int32_t i = 0; i < count; ++i) {
      m.blocks.push_back(new_block(bytes > STRING_MINIMUM ? bytes : STRING_MINIMUM));
    }
  } else {
    m.blocks.push_back(new_block(count * element_bytes(type)));
  }
  // The record may still hold an element index from before, which could lie past the end of the
  // new array.
  host_write(variable(h, index), VARIABLE_ELEMENT, 0);
  sync(h, index);
}

// A one-dimensional array grows when an element past its end is named, and
// an int array's storage moves.
void grow_array(host* h, int index, int32_t count) {
  variable_model& m = model(h, index);
  if (m.type == VARTYPE_STRING) {
    // Adding string blocks leaves the existing texts where they were; only the numeric branch
    // moves what is already stored.
    while (m.count < count) {
      m.blocks.push_back(new_block(STRING_MINIMUM));
      ++m.count;
    }
  } else {
    grow_block(m.blocks[0], count * element_bytes(m.type));
    m.count = count;
  }
  sync(h, index);
}

struct owner {
  host* h;
  int index;
};

// Identifies a variable by the address of its record, searching every occupied slot. This lets one
// set of type functions serve all hosts without being told which one is calling.
owner owner_of(const HostVariable* record) {
  for (int s = 0; s < MAX_HOSTS; ++s) {
    host* h = host_in_slot(s);
    if (h == nullptr) continue;
    for (int i = 0; i < VARIABLES; ++i) {
      if (variable(h, i) == record) return {h, i};
    }
  }
  misuse("a variable record the host never made");
}

// The host's block that begins at `at`, of any of its variables: a clone's
// element is its original's.
block* block_at(host* h, const void* at) {
  // Only an exact start matches, so an address inside a string, or one left over from a block that
  // has moved, normally yields null.
  for (int i = 0; i < VARIABLES; ++i) {
    for (block& b : model(h, i).blocks) {
      if (b.bytes == at) return &b;
    }
  }
  return nullptr;
}

// Accepts an address anywhere inside a block, which numeric elements past the first need.
block* block_holding(host* h, const unsigned char* at) {
  for (int i = 0; i < VARIABLES; ++i) {
    for (block& b : model(h, i).blocks) {
      if (at >= b.bytes && at < b.bytes + b.size) return &b;
    }
  }
  return nullptr;
}

// A string element has its whole block. A number has everything from its own address to the end of
// the array: element 3 of ten ints has 40 - 12 = 28 bytes. The search covers the host's other
// variables too, because a clone has no block of its own.
int32_t capacity_of(host* h, variable_model& m, const unsigned char* element) {
  if (m.type == VARTYPE_STRING) {
    block* b = block_at(h, element);
    if (b == nullptr) misuse("a string element that is no block of the host's");
    return b->size;
  }
  block* b = block_holding(h, element);
  if (b == nullptr) misuse("an element in no block of the host's");
  return static_cast<int32_t>(b->bytes + b->size - element);
}

// The functions of type TYPE, which refuse a variable of another.
template <int16_t TYPE>
struct type_functions {
  // Compares with the model's type, not the record's, so a record whose type field was overwritten
  // does not mislead it.
  static variable_model& checked(owner o) {
    variable_model& m = model(o.h, o.index);
    if (m.type != TYPE) misuse("one type's functions on a variable of another");
    return m;
  }

  static void* TAVREL_CDECL get_ptr(HostVariable* record) {
    const owner o = owner_of(record);
    note_service(o.h, GET_PTR, 0);
    // The index comes from the record, and get_var_element only returns it without storing it
    // there. The caller must therefore have written it to the record before asking for the
    // pointer.
    return element_address(checked(o), host_read(record, VARIABLE_ELEMENT));
  }

  static void* TAVREL_CDECL get_block_size(HostVariable* record, void* element, int32_t* size) {
    const owner o = owner_of(record);
    note_service(o.h, GET_BLOCK_SIZE, 0);
    *size = capacity_of(o.h, checked(o), static_cast<unsigned char*>(element));
    // The element comes back unchanged; the answer proper is in size.
    return element;
  }

  // Grows a string element, moving it; an int's storage stays as it is.
  static void TAVREL_CDECL alloc_block(HostVariable* record, void* element, int32_t size) {
    const owner o = owner_of(record);
    note_service(o.h, ALLOC_BLOCK, size);
    variable_model& m = checked(o);
    if (m.kind == CLONE) misuse("AllocBlock on a clone, whose storage is another variable's");
    if (TYPE != VARTYPE_STRING) return;
    for (block& b : m.blocks) {
      if (b.bytes != element) continue;
      // A request that already fits leaves the block in place, so the address changes only on real
      // growth. After growth the old element pointer is dead and has to be fetched again.
      if (size > b.size) grow_block(b, size);
      // Element 0 may be the one that moved, and the record holds its address.
      sync(o.h, o.index);
      return;
    }
    misuse("AllocBlock of an element the variable does not have");
  }

  static void TAVREL_CDECL stray() { misuse("a type function the module has no business calling"); }
};

constexpr size_t TYPE_FUNCTIONS_BYTES = host_offset(128, 256);

template <int16_t TYPE>
struct type_record {
  alignas(void*) unsigned char bytes[TYPE_FUNCTIONS_BYTES];

  HostTypeFunctions* get() {
    using functions = type_functions<TYPE>;
    auto* record = reinterpret_cast<HostTypeFunctions*>(bytes);
    void (*stray)() = &functions::stray;
    // Every pointer-sized slot first gets stray, then the three supported functions replace
    // theirs. A call through any other slot thus stops with a message instead of jumping to an
    // arbitrary address.
    for (size_t at = 0; at + sizeof stray <= sizeof bytes; at += sizeof stray) {
      std::memcpy(bytes + at, &stray, sizeof stray);
    }
    host_write(record, TYPEFN_GET_PTR, &functions::get_ptr);
    host_write(record, TYPEFN_GET_BLOCK_SIZE, &functions::get_block_size);
    host_write(record, TYPEFN_ALLOC_BLOCK, &functions::alloc_block);
    return record;
  }
};

// One record per type, shared by all hosts and refilled at each request, so its address stays the
// same for the life of the program.
type_record<VARTYPE_STRING> string_functions;
type_record<VARTYPE_DOUBLE> double_functions;
type_record<VARTYPE_INT> int_functions;

HostTypeFunctions* type_functions_of(host* h, int32_t type) {
  note_service(h, TYPE_FUNCTIONS, type);
  switch (type) {
    case VARTYPE_STRING:
      return string_functions.get();
    case VARTYPE_DOUBLE:
      return double_functions.get();
    case VARTYPE_INT:
      return int_functions.get();
    default:
      return nullptr;
  }
}

constexpr int32_t ERROR_ARRAY_OVERFLOW = 7;
constexpr int32_t ERROR_VARIABLE_REQUIRED = 23;

// Reads a variable argument, with an optional element, from the host's tokens. On an error it
// returns 0 with a null out, and since 0 is also a valid element, the null is what tells the two
// apart.
int32_t get_var_element(host* h, HostVariable** out) {
  note_service(h, GET_VAR_ELEMENT, 0);
  *out = nullptr;
  const token t = current_token(h);
  // A missing argument leaves its mark current, as the string services do.
  if (t.type == TOKEN_MARK || t.type == TOKEN_END) {
    raise_host_error(h, ERROR_VARIABLE_REQUIRED);
    return 0;
  }
  take_token(h);
  if (t.type != TOKEN_VARIABLE || t.value < 0 || t.value >= VARIABLES) {
    raise_host_error(h, ERROR_VARIABLE_REQUIRED);
    return 0;
  }
  int32_t element = 0;
  if (current_token(h).type == TOKEN_ELEMENT) element = take_token(h).value;
  variable_model& m = model(h, t.value);
  // Element 0 needs no check, so clones and outside storage pass with it. Any other index needs an
  // OWNED variable.
  if (element != 0) {
    if (element < 0 || m.kind != OWNED) {
      raise_host_error(h, ERROR_ARRAY_OVERFLOW);
      return 0;
    }
    // Naming element 6 of a 4-element array grows it to 7.
    if (element >= m.count) grow_array(h, t.value, element + 1);
  }
  *out = variable(h, t.value);
  return element;
}

void dim(host* h, HostVariable* record, int32_t type, int32_t bytes, int32_t length1,
         int32_t length2, int32_t length3, int32_t length4) {
  note_service(h, DIM, bytes);
  const owner o = owner_of(record);
  if (o.h != h) misuse("re-dimensioning another host's variable");
  variable_model& m = model(h, o.index);
  // The type is fixed only once the host holds storage for the variable; OUTSIDE storage may still
  // be given any type the host has.
  if ((m.support & VARSUPPORT_FIXED_TYPE) && m.kind != OUTSIDE && type != m.type) {
    misuse("re-dimensioning a variable of fixed type to another type");
  }
  if (type != VARTYPE_STRING && type != VARTYPE_DOUBLE && type != VARTYPE_INT) {
    misuse("re-dimensioning to a type the host does not have");
  }
  int32_t count = length1 > 0 ? length1 : 1;
  // Lengths of zero or less count as absent: 3, 4, 0, 0 makes 12 elements, and a first length of 0
  // makes one.
  for (int32_t length : {length2, length3, length4}) {
    if (length > 0) count *= length;
  }
  // make clears the flags through release, so they are saved here and a second sync puts them back
  // in the record.
  const uint16_t support = m.support;
  make(h, o.index, static_cast<int16_t>(type), bytes, count);
  m.support = support;
  sync(h, o.index);
}

// These services receive no host argument, so the slot number is compiled into each set of
// functions. The host is looked up at the time of the call.
template <int S>
struct variable_services {
  static HostTypeFunctions* TAVREL_CDECL type_functions(int32_t type) {
    return type_functions_of(host_in_slot(S), type);
  }
  static int32_t TAVREL_CDECL get_var_element(HostVariable** out) {
    return minihost::get_var_element(host_in_slot(S), out);
  }
  static void TAVREL_CDECL dim(HostVariable* record, int32_t type, int32_t bytes, int32_t length1,
                               int32_t length2, int32_t length3, int32_t length4) {
    minihost::dim(host_in_slot(S), record, type, bytes, length1, length2, length3, length4);
  }

  static void install(HostServices* record) {
    host_write(record, SERVICES_TYPE_FUNCTIONS, &type_functions);
    host_write(record, SERVICES_GET_VAR_ELEMENT, &get_var_element);
    host_write(record, SERVICES_DIM, &dim);
  }
};

// Turns a slot number known at run time into the matching template instance. A larger MAX_HOSTS
// needs another entry here, which the assertion enforces.
void (*const installers[MAX_HOSTS])(HostServices*) = {
    variable_services<0>::install, variable_services<1>::install, variable_services<2>::install,
    variable_services<3>::install};
static_assert(MAX_HOSTS == 4, "one installer per slot");

}  // namespace

// Never returns, which is why functions with a result may end in a call to it. Aborting at once
// leaves the faulty call on the stack for a debugger.
void misuse(const char* what) {
  std::fprintf(stderr, "minihost: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void install_variable_services(HostServices* record, int slot) { installers[slot](record); }

// Also sets stat back to 0, which release_variables leaves alone.
void reset_variables(host* h) {
  for (variable_model& m : models[slot(h)]) release(m);
  set_stat(h, 0);
}

void release_variables(host* h) {
  for (variable_model& m : models[slot(h)]) release(m);
}

void forget_variable(host* h, int index) { release(model(h, index)); }

// Reports an unsuitable variable or index with false, where the type functions would stop the
// program.
bool variable_text(host* h, int index, int32_t element, std::string* text) {
  if (index < 0 || index >= VARIABLES) return false;
  variable_model& m = model(h, index);
  if (m.kind == OUTSIDE || m.type != VARTYPE_STRING) return false;
  if (element < 0 || element >= (m.kind == CLONE ? 1 : m.count)) return false;
  const unsigned char* bytes = element_address(m, element);
  const size_t capacity = static_cast<size_t>(capacity_of(h, m, bytes));
  const void* nul = std::memchr(bytes, 0, capacity);
  // Without a zero byte the text is the whole block, so a missing terminator shows as an overlong
  // text and nothing past the block is read.
  const size_t length = nul != nullptr
                            ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytes)
                            : capacity;
  text->assign(reinterpret_cast<const char*>(bytes), length);
  return true;
}

void var_unset(host* h, int index) { make(h, index, VARTYPE_INT, 0, 1); }
void var_dim(host* h, int index, int32_t count) { make(h, index, VARTYPE_INT, 0, count); }
void var_sdim(host* h, int index, int32_t bytes, int32_t count) {
  make(h, index, VARTYPE_STRING, bytes, count);
}

void var_set_text(host* h, int index, int32_t element, const std::string& text) {
  variable_model& m = model(h, index);
  // A clone is turned into a string of its own here, so the original is not written through it.
  if (m.kind != OWNED || m.type != VARTYPE_STRING) {
    if (element != 0) misuse("a text into an element of a variable that is no string");
    make(h, index, VARTYPE_STRING, static_cast<int32_t>(text.size()) + 1, 1);
  }
  if (element >= m.count) grow_array(h, index, element + 1);
  // Taken only after grow_array, whose push_back may move the vector's entries.
  block& b = m.blocks[static_cast<size_t>(element)];
  // One more than the text for its closing zero: 64 characters need 65 bytes and so outgrow a
  // minimum block.
  const int32_t needed = static_cast<int32_t>(text.size()) + 1;
  if (needed > b.size) grow_block(b, needed);
  std::memcpy(b.bytes, text.data(), text.size());
  b.bytes[text.size()] = 0;
  sync(h, index);
}

void var_set_int(host* h, int index, int32_t element, int32_t value) {
  variable_model& m = model(h, index);
  // As with texts, a clone or another type is replaced by a fresh int, which is possible for
  // element 0 alone.
  if (m.kind != OWNED || m.type != VARTYPE_INT) {
    if (element != 0) misuse("an int into an element of a variable that is no int");
    make(h, index, VARTYPE_INT, 0, 1);
  }
  if (element >= m.count) grow_array(h, index, element + 1);
  std::memcpy(element_address(m, element), &value, sizeof value);
}

void var_dup(host* h, int index, int of, int32_t element) {
  variable_model& original = model(h, of);
  // Shares the address as it is now. If the original later moves or is released, the clone keeps
  // the old one and has to be made again.
  unsigned char* shared = element_address(original, element);
  const int16_t type = original.type;
  variable_model& m = model(h, index);
  release(m);
  m.kind = CLONE;
  m.type = type;
  m.count = 1;
  m.shared = shared;
  host_write(variable(h, index), VARIABLE_ELEMENT, 0);
  sync(h, index);
}

void var_set_support(host* h, int index, uint16_t flags) {
  model(h, index).support = flags;
  // An OUTSIDE variable keeps the flags in its model only, as sync cannot run on it.
  if (model(h, index).kind != OUTSIDE) sync(h, index);
}

// Type and mode are read from the record, where a module's writes would show, but the count is the
// model's own.
variable_view var_view(host* h, int index) {
  const HostVariable* record = variable(h, index);
  return {host_read(record, VARIABLE_TYPE), host_read(record, VARIABLE_MODE),
          model(h, index).count};
}

// Raw bytes, zeros included, cut to what the block holds from that element on. This shows what
// lies after a text's end, which variable_text hides.
std::string var_bytes(host* h, int index, int32_t element, size_t n) {
  variable_model& m = model(h, index);
  const unsigned char* bytes = element_address(m, element);
  const size_t capacity = static_cast<size_t>(capacity_of(h, m, bytes));
  return std::string(reinterpret_cast<const char*>(bytes), n < capacity ? n : capacity);
}

int32_t var_capacity(host* h, int index, int32_t element) {
  variable_model& m = model(h, index);
  return capacity_of(h, m, element_address(m, element));
}

int32_t var_int(host* h, int index, int32_t element) {
  variable_model& m = model(h, index);
  if (m.type != VARTYPE_INT) misuse("an int asked of a variable that is no int");
  int32_t value;
  // Copied out because the storage is a plain byte array, not an int object.
  std::memcpy(&value, element_address(m, element), sizeof value);
  return value;
}

int32_t stat(host* h) { return host_read(context(h), CONTEXT_STAT); }
void set_stat(host* h, int32_t value) { host_write(context(h), CONTEXT_STAT, value); }

}  // namespace minihost
