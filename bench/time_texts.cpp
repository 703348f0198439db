// Times the functions that turn digests into signatures' forms, through our
// host as a script calls them (tavrel.dll beside us on Windows, as in
// time_forms.cpp): base64 and base64url of a large variable, b64bin and
// hexbin of their texts back into a variable; and checks hashequal's one
// promise, that its time does not depend on where two texts differ.
//
//   tavrel_time_texts [--size MiB] [--repetitions N]
//
// Each figure is the median of the repetitions, the contenders interleaved.
// "call" is the callback's work as the host sees it; "+copy" adds the copy of
// the text out of the host's buffer that the runtime makes at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "minihost.h"
#include "module.h"
#include "stopwatch.h"

namespace {

using namespace minihost;

volatile char sink;

// `(v, n)` over `bytes`, the text copied to `copy_to` of `length` bytes
// unless that is null; false when there was no text.
bool encode(host* h, int32_t id, const std::vector<unsigned char>& bytes, char* copy_to,
            size_t length) {
  script(h, call_script(static_cast<int32_t>(bytes.size())));
  set_storage(h, bytes.data());
  int32_t result_type = 0;
  const ref_result r = call_ref(h, &result_type, id);
  if (r.returned == nullptr) return false;
  const char* text = static_cast<const char*>(r.returned);
  if (copy_to != nullptr) std::memcpy(copy_to, text, length + 1);
  sink = text[0];
  return true;
}

// `(dest, text)` into variable 0, which keeps its size from call to call,
// from the string already set.
int32_t decode(host* h, int32_t id) {
  script(h, write_call_script(0));
  return call_scripted(h, id).number;
}

// `(a, b)` over the strings already set.
int32_t compare(host* h) {
  script(h, two_texts_script());
  return call_scripted(h, FORM_HASHEQUAL).number;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 16;
  int repetitions = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--repetitions") == 0) repetitions = std::atoi(argv[i + 1]);
  }
  registration_entry entry = module_entry();
  if (entry == nullptr) return 1;
  set_logging(false);
  // What a runtime's call costs, without our host's watch on the calling
  // convention.
  set_abi_checking(false);
  host* h = create();
  register_module(h, entry);

  const size_t n = mib << 20;
  const double megabytes = static_cast<double>(n) / 1e6;
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  std::vector<char> copy((n + 2) / 3 * 4 + 1);

  std::printf("%zu MiB through our host; MB/s of the bytes, median of %d\n", mib, repetitions);
  std::printf("%-10s %12s %12s\n", "", "call", "+copy");
  std::string texts[2];
  const int32_t encoders[] = {FORM_BASE64, FORM_BASE64URL};
  for (int e = 0; e < 2; ++e) {
    // The first call grows the buffer, once.
    if (!encode(h, encoders[e], bytes, copy.data(), copy.size() - 1)) return 1;
    texts[e] = copy.data();
    const size_t length = texts[e].size();
    std::vector<double> call, copied;
    for (int r = 0; r < repetitions; ++r) {
      auto start = clock_type::now();
      encode(h, encoders[e], bytes, nullptr, length);
      call.push_back(seconds_since(start));
      start = clock_type::now();
      encode(h, encoders[e], bytes, copy.data(), length);
      copied.push_back(seconds_since(start));
    }
    std::printf("%-10s %12.0f %12.0f\n", find_function(encoders[e])->name, megabytes / median(call),
                megabytes / median(copied));
  }

  var_sdim(h, 0, static_cast<int32_t>(n) + 1);
  std::string hex(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    hex[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
    hex[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
  }
  const struct {
    int32_t id;
    const std::string* text;
  } decoders[] = {{FORM_B64BIN, &texts[0]}, {FORM_B64BIN, &texts[1]}, {FORM_HEXBIN, &hex}};
  std::printf("\ninto a variable; MB/s of the bytes written\n");
  for (const auto& d : decoders) {
    set_strings(h, {*d.text});
    if (decode(h, d.id) != static_cast<int32_t>(n)) return 1;
    if (var_bytes(h, 0, 0, n) != std::string(bytes.begin(), bytes.end())) return 1;
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
      const auto start = clock_type::now();
      decode(h, d.id);
      times.push_back(seconds_since(start));
    }
    const bool url = d.text == &texts[1];
    std::printf("%-10s %12.0f  (%s)\n", find_function(d.id)->name, megabytes / median(times),
                d.id == FORM_HEXBIN ? "hex"
                : url               ? "base64url"
                                    : "base64");
  }

  // The same time wherever the texts differ: interleaved batches of calls
  // that differ in the first byte, in the last, and not at all.
  std::printf("\nhashequal, ns a call; the spread is the slowest over the fastest\n");
  std::printf("%-8s %10s %10s %10s %8s\n", "length", "first", "last", "equal", "spread");
  for (size_t length : {size_t{64}, size_t{4096}, size_t{1} << 20}) {
    const std::string a(length, 's');
    std::string first = a, last = a;
    first[0] = 't';
    last[length - 1] = 't';
    const std::string* others[] = {&first, &last, &a};
    const long calls = length >= (size_t{1} << 20) ? 50 : 20000;
    std::vector<double> times[3];
    for (int r = 0; r < repetitions * 2 + 1; ++r) {
      for (int k = 0; k < 3; ++k) {
        set_strings(h, {a, *others[k]});
        if (compare(h) != (k == 2 ? 1 : 0)) return 1;
        const auto start = clock_type::now();
        for (long i = 0; i < calls; ++i) compare(h);
        times[k].push_back(seconds_since(start) / static_cast<double>(calls) * 1e9);
      }
    }
    double t[3];
    for (int k = 0; k < 3; ++k) t[k] = median(times[k]);
    const double spread = *std::max_element(t, t + 3) / *std::min_element(t, t + 3);
    std::printf("%-8zu %10.0f %10.0f %10.0f %8.3f\n", length, t[0], t[1], t[2], spread);
  }
  destroy(h);
  return 0;
}
