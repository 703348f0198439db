// The engines as the 32-bit DLL runs them, beside the 32-bit OpenSSL of the
// same machine: a native 32-bit build (the bench32 preset) of the engine code
// that goes into the DLL. Google Benchmark has no 32-bit package here, so this
// is a small harness of its own (driver.h): per digest, every implementation
// this CPU runs is forced in turn and timed at each size beside OpenSSL
// restricted to the same instruction sets, the medians of batches that
// alternate between the contenders. Ratios are OpenSSL's time over ours.
//
// OpenSSL reads its restriction, OPENSSL_ia32cap, once when it starts, so
// each restriction has a timing child of its own: this program again, with
// --serve-openssl and the variable set, answering the requests of batch.h:
//
//   text DIGEST SIZE          the digest's hex text
//   run DIGEST SIZE CALLS     nanoseconds that many EVP_Digest calls took
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "batch.h"
#include "bench_common.h"
#include "driver.h"

namespace {

struct settings {
  run_options run;
  const char* only_impl = nullptr;  // an implementation name, or all
};

volatile uint64_t sink;  // keeps every result alive

const digest_algorithm* find_digest(const std::string& name) {
  for (const digest_algorithm& d : DIGEST_ALGORITHMS) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

// The timing child's side.
std::string serve_openssl(const std::vector<std::string>& w) {
  static std::map<std::string, EVP_MD*> fetched;
  const bool run = w[0] == "run" && w.size() == 4;
  if (!run && !(w[0] == "text" && w.size() == 3)) return "error: unknown request " + w[0];
  if (find_digest(w[1]) == nullptr) return "error: no digest " + w[1];
  EVP_MD*& md = fetched[w[1]];
  if (md == nullptr) md = EVP_MD_fetch(nullptr, w[1].c_str(), nullptr);
  const size_t size = std::strtoul(w[2].c_str(), nullptr, 10);
  if (md == nullptr || size > BENCH_LARGEST) return "error: cannot digest " + w[1];
  const unsigned char* bytes = bench_message();
  if (!run) return openssl_hex(md, bytes, size);
  const double ns = batch_ns(std::strtol(w[3].c_str(), nullptr, 10), [&] {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes, size, digest, &n, md, nullptr);
    sink = digest[0];
  });
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", ns);
  return text;
}

bool parse(int argc, char** argv, settings* s) {
  for (int i = 1; i < argc; ++i) {
    if (parse_run_option(argv[i], &s->run)) continue;
    if (std::strncmp(argv[i], "--impl=", 7) == 0) {
      s->only_impl = argv[i] + 7;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--repetitions=N] [--batch-ms=MS] [--digest=NAME] [--impl=NAME]\n",
                   argv[0]);
      return false;
    }
  }
  return true;
}

// One timing child per restriction, started on first use.
std::map<std::string, timing_child> children;

timing_child* openssl_child(const openssl_restriction& r) {
  auto found = children.find(r.label);
  if (found != children.end()) return &found->second;
  timing_child& child = children[r.label];
  if (!start_child(&child, {"/proc/self/exe", "--serve-openssl"}, "OPENSSL_ia32cap", r.mask)) {
    std::fprintf(stderr, "cannot start OpenSSL's timing child\n");
    std::exit(1);
  }
  return &child;
}

void stop_openssl_children() {
  for (auto& child : children) stop_child(&child.second);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--serve-openssl") == 0) {
    serve_requests(serve_openssl);
    return 0;
  }
  settings s;
  if (!parse(argc, argv, &s)) return 2;
  const unsigned char* bytes = bench_message();

  std::printf("%zu-bit build; automatic block functions: md5 %s, sha1 %s, sha256 %s, sha512 %s\n",
              8 * sizeof(void*), block_impl_current(FAMILY_MD5), block_impl_current(FAMILY_SHA1),
              block_impl_current(FAMILY_SHA256), block_impl_current(FAMILY_SHA512));
  std::printf("median of %d interleaved batches of at least %.0f ms\n", s.run.repetitions,
              s.run.batch_ms);
  std::printf("openssl as: all = as it finds the CPU; no-sha = OPENSSL_ia32cap=%s;\n",
              OPENSSL_MASK_NO_SHA);
  std::printf("            ssse3 = OPENSSL_ia32cap=%s\n", OPENSSL_MASK_SSSE3);
  std::printf("%-7s %7s %-9s %-6s %11s %11s %11s %12s %12s\n", "digest", "size", "impl", "ossl",
              "openssl", "blocks", "engine", "blocks/ossl", "engine/ossl");
  int status = 0;
  for (const digest_algorithm& d : DIGEST_ALGORITHMS) {
    if (s.run.only != nullptr && std::strcmp(s.run.only, d.name) != 0) continue;
    EVP_MD* md = EVP_MD_fetch(nullptr, d.name, nullptr);
    if (md == nullptr) {
      std::fprintf(stderr, "OpenSSL has no %s\n", d.name);
      return 1;
    }
    for (int impl = 0; impl < block_impl_count(d.family); ++impl) {
      const block_impl info = block_impl_info(d.family, impl);
      if (s.only_impl != nullptr && std::strcmp(s.only_impl, info.name) != 0) continue;
      if (!block_impl_force(d.family, impl)) {
        std::printf("%-7s %7s %-9s not on this CPU\n", d.name, "", info.name);
        continue;
      }
      const openssl_restriction r = openssl_restriction_for(info.needs);
      timing_child* openssl = openssl_child(r);
      for (size_t size : BENCH_SIZES) {
        // The text must be OpenSSL's before its time means anything.
        const std::string want = openssl_hex(md, bytes, size);
        const char* got = d.text(bytes, static_cast<uint32_t>(size));
        if (got == nullptr || want != got ||
            ask(openssl, "text " + std::string(d.name) + " " + std::to_string(size)) != want) {
          std::fprintf(stderr, "%s (%s) of %zu bytes: got %s, want %s\n", d.name, info.name, size,
                       got != nullptr ? got : "(null)", want.c_str());
          status = 1;
          continue;
        }
        const framed_message framed = frame_message(d, size);
        const std::vector<double> t = interleaved_medians(
            {remote_batch(openssl, "run " + std::string(d.name) + " " + std::to_string(size)),
             [&](long calls) { return batch_ns(calls, [&] { sink = compress(d, framed); }); },
             [&](long calls) {
               return batch_ns(calls, [&] {
                 const char* text = d.text(bytes, static_cast<uint32_t>(size));
                 sink = static_cast<unsigned char>(text[0]);
               });
             }},
            s.run.repetitions, s.run.batch_ms);
        std::printf("%-7s %7s %-9s %-6s %s %s %s %12s %12s\n", d.name, size_text(size).c_str(),
                    info.name, r.label, cell_text(size, t[0]).c_str(),
                    cell_text(size, t[1]).c_str(), cell_text(size, t[2]).c_str(),
                    ratio_text(t[1], t[0]).c_str(), ratio_text(t[2], t[0]).c_str());
        std::fflush(stdout);
      }
    }
    block_impl_automatic();
    EVP_MD_free(md);
  }
  stop_openssl_children();
  return status;
}
