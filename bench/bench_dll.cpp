// The DLL benchmark's driver (scripts/bench-dll): the real DLL of this
// program's width (tavrel.dll, or tavrel64.dll in a 64-bit build), called
// through our host under Wine by the timing child dll_timer.cpp, beside
// Debian's OpenSSL of the same width in this native process, on the same core.
// Per script-function form, digest and size it prints ours, OpenSSL's and
// OpenSSL's time over ours (above 1 is faster), the medians of batches that
// alternate between the two.
//
//   tavrel_bench_dll [--repetitions=N] [--batch-ms=MS] [--digest=NAME] -- TIMER...
//
// TIMER is the command that starts the timing child, e.g. wine PATH/tavrel_dll_timer.exe.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "bench_common.h"
#include "bench_pattern.h"
#include "blocks.h"
#include "driver.h"
#include "module.h"

namespace {

const size_t SIZES[] = {0, 64, 1024, 64 * 1024, 1024 * 1024, 16 * 1024 * 1024, 64 * 1024 * 1024};
constexpr size_t MESSAGE_BYTES = 64 * 1024 * 1024;

// One way a script calls the module, with what a program calling OpenSSL
// would do for the same text. The name is the timing child's name of the
// form, which has a row of its own in dll_timer.cpp; the digest's name
// stands for %s.
struct openssl_form {
  const char* name;
  const char* (*text)(const EVP_MD* md, const unsigned char* bytes, size_t n);
};

const openssl_form FORMS[] = {
    {"%s(v,n)", openssl_hex},
    {"hmac%s(k,32,v,n)", openssl_hmac_hex},
};

std::string function_name(const char* form, const char* digest) {
  std::string name = form;
  const size_t at = name.find("%s");
  if (at != std::string::npos) name.replace(at, 2, digest);
  return name;
}

struct settings {
  run_options run;
  std::vector<std::string> timer;
};

volatile char sink;

// The DLL and the OpenSSL this width times.
const char* const DLL = sizeof(void*) == 8 ? MODULE_64.dll : MODULE_32.dll;
constexpr int BITS = sizeof(void*) == 8 ? 64 : 32;

bool parse(int argc, char** argv, settings* s) {
  int i = 1;
  while (i < argc && parse_run_option(argv[i], &s->run)) ++i;
  if (i < argc && std::strcmp(argv[i], "--") == 0) {
    for (++i; i < argc; ++i) s->timer.push_back(argv[i]);
  }
  if (s->timer.empty()) {
    std::fprintf(stderr,
                 "usage: %s [--repetitions=N] [--batch-ms=MS] [--digest=NAME] -- TIMER...\n",
                 argv[0]);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  settings s;
  if (!parse(argc, argv, &s)) return 2;
  std::vector<unsigned char> bytes(MESSAGE_BYTES);
  fill_bench_pattern(bytes.data(), bytes.size());

  timing_child timer;
  if (!start_child(&timer, s.timer, "WINEDEBUG", "-all")) {
    std::fprintf(stderr, "cannot start the timing child\n");
    return 1;
  }
  std::printf("%s through our host under Wine beside %d-bit OpenSSL (EVP_Digest + hex)\n", DLL,
              BITS);
  std::printf(
      "block functions the %d-bit engines take on this CPU: md5 %s, sha1 %s, sha256 %s, "
      "sha512 %s\n",
      BITS, block_impl_current(FAMILY_MD5), block_impl_current(FAMILY_SHA1),
      block_impl_current(FAMILY_SHA256), block_impl_current(FAMILY_SHA512));
  std::printf("median of %d interleaved batches of at least %.0f ms; time per call below 64 KiB\n",
              s.run.repetitions, s.run.batch_ms);
  int status = 0;
  for (const openssl_form& form : FORMS) {
    std::printf("\n%-20s %7s %11s %11s %7s\n", "function", "size", DLL, "openssl", "ratio");
    for (const digest_algorithm& d : DIGEST_ALGORITHMS) {
      const char* digest = d.name;
      if (s.run.only != nullptr && std::strcmp(s.run.only, digest) != 0) continue;
      EVP_MD* md = EVP_MD_fetch(nullptr, digest, nullptr);
      if (md == nullptr) {
        std::fprintf(stderr, "OpenSSL has no %s\n", digest);
        return 1;
      }
      const std::string label = function_name(form.name, digest);
      for (size_t size : SIZES) {
        const std::string cell = std::string(form.name) + " " + digest + " " + std::to_string(size);
        // The texts must agree before a time means anything.
        const std::string got = ask(&timer, "text " + cell);
        if (got.empty()) {
          std::fprintf(stderr, "the timing child has gone\n");
          return 1;
        }
        if (got == "none") break;  // the module has no such function
        const char* want = form.text(md, bytes.data(), size);
        if (want == nullptr || got != want) {
          std::fprintf(stderr, "%s of %zu bytes: %s %s, OpenSSL %s\n", label.c_str(), size, DLL,
                       got.c_str(), want != nullptr ? want : "(none)");
          status = 1;
          continue;
        }
        const unsigned char* message = bytes.data();
        const std::vector<double> t = interleaved_medians(
            {remote_batch(&timer, "run " + cell),
             [&](long calls) {
               return batch_ns(calls, [&] { sink = form.text(md, message, size)[0]; });
             }},
            s.run.repetitions, s.run.batch_ms);
        std::printf("%-20s %7s %s %s %7s\n", label.c_str(), size_text(size).c_str(),
                    cell_text(size, t[0]).c_str(), cell_text(size, t[1]).c_str(),
                    ratio_text(t[0], t[1]).c_str());
        std::fflush(stdout);
      }
      EVP_MD_free(md);
    }
  }
  stop_child(&timer);
  return status;
}
