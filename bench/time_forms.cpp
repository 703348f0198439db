// Times the file and HMAC forms against what they are measured by: the file
// form on a cached file beside the same block function on the same bytes in
// memory, and an HMAC call beside the buffer form's call on the same message.
// The module is reached as in show.cpp (tavrel.dll beside us on Windows);
// the block functions are the module's code, linked in from the same build.
//
//   tavrel_time_forms [--size MiB] [--repetitions N]
//
// Each figure is the median of the repetitions, the contenders interleaved.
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
#include "stream.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Where the states go, so that the compression cannot be left out.
volatile uint32_t block_sink;

// The block function over whole blocks of `bytes`: the stream hands whole
// blocks straight to it, uncopied.
void run_blocks(const digest_algorithm& algorithm, const unsigned char* bytes, size_t n) {
  digest_stream s;
  stream_start(s, algorithm);
  stream_feed(s, bytes, n);
  block_sink = s.state.h32[0];
}

std::string temp_file_path() {
#if defined(_WIN32)
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + "tavrel-time-forms-" + std::to_string(GetCurrentProcessId());
#else
  return "/tmp/tavrel-time-forms-" + std::to_string(getpid());
#endif
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 256;
  int repetitions = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--repetitions") == 0) repetitions = std::atoi(argv[i + 1]);
  }
  registration_entry entry = module_entry();
  if (entry == nullptr) return 1;
  minihost::set_logging(false);
  minihost::set_abi_checking(false);
  minihost::host* h = minihost::create();
  minihost::register_module(h, entry);

  const size_t n = mib << 20;
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  const std::string path = temp_file_path();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, n, out) != n) return 1;
  std::fclose(out);

  std::printf("file form on a cached %zu MiB file, block function on the same bytes in memory\n",
              mib);
  std::printf("%-8s %12s %12s %8s\n", "", "blocks MiB/s", "file MiB/s", "ratio");
  // One algorithm of each family: the others run the same block functions.
  for (const digest_algorithm& a : DIGEST_ALGORITHMS) {
    if (&a != DIGEST_ALGORITHMS && a.family == (&a - 1)->family) continue;
    const int32_t algorithm = a.code;
    minihost::call_file_digest(h, FORM_FILE | algorithm, path);  // into the cache
    std::vector<double> blocks, file;
    for (int r = 0; r < repetitions; ++r) {
      auto start = clock_type::now();
      run_blocks(a, bytes.data(), n);
      blocks.push_back(seconds_since(start));
      start = clock_type::now();
      minihost::call_result c = minihost::call_file_digest(h, FORM_FILE | algorithm, path);
      file.push_back(seconds_since(start));
      if (c.returned == nullptr) return 1;
    }
    const double b = double(mib) / median(blocks), f = double(mib) / median(file);
    const char* name = find_function(FORM_FILE | algorithm)->name;
    std::printf("%-12s %12.0f %12.0f %8.3f\n", name, b, f, f / b);
  }

  std::printf("\nHMAC call beside the buffer call, 64-byte message (ns a call)\n");
  std::printf("%-12s %10s %10s %8s\n", "", "buffer", "hmac", "ratio");
  constexpr int CALLS = 20000;
  const unsigned char key[32] = {1, 2, 3};
  for (const script_function& f : minihost::functions(FORM_HMAC)) {
    std::vector<double> buffer, hmac;
    for (int r = 0; r < repetitions * 2 + 1; ++r) {
      minihost::script(h, minihost::call_script(64));
      auto start = clock_type::now();
      for (int i = 0; i < CALLS; ++i)
        minihost::call_digest(h, FORM_BUFFER | f.algorithm, bytes.data(), 64);
      buffer.push_back(seconds_since(start) / CALLS * 1e9);
      start = clock_type::now();
      for (int i = 0; i < CALLS; ++i) minihost::call_hmac(h, f.id, key, 32, bytes.data(), 64);
      hmac.push_back(seconds_since(start) / CALLS * 1e9);
    }
    const double b = median(buffer), m = median(hmac);
    std::printf("%-12s %10.0f %10.0f %8.2f\n", f.name, b, m, m / b);
  }
  std::remove(path.c_str());
  minihost::destroy(h);
  return 0;
}
