// The engines as the 32-bit DLL runs them, beside the 32-bit OpenSSL of the
// same machine: a native 32-bit build (the bench32 preset) of the engine code
// that goes into the DLL. Google Benchmark has no 32-bit package here, so this
// is a small harness of its own: each (digest, size, contender) is timed in
// batches of at least --batch-ms milliseconds, --repetitions times, and the
// median batch gives the time per digest. Ratios are OpenSSL's time over ours.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

struct settings {
  int repetitions = 7;
  double batch_ms = 30;
  const char* only = nullptr;  // a digest name, or all
};

volatile uint64_t sink;  // keeps every result alive

// The median time of one call of run(), in nanoseconds.
template <typename Run>
double median_ns(const settings& s, Run run) {
  using clock = std::chrono::steady_clock;
  // One batch size for all repetitions: grown until a batch takes long enough.
  long calls = 1;
  for (;;) {
    auto start = clock::now();
    for (long i = 0; i < calls; ++i) run();
    double ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    if (ms >= s.batch_ms || calls > (1L << 28)) break;
    calls = ms <= 0 ? calls * 16 : std::max(calls * 2, long(calls * s.batch_ms / ms * 1.2));
  }
  std::vector<double> per_call;
  for (int r = 0; r < s.repetitions; ++r) {
    auto start = clock::now();
    for (long i = 0; i < calls; ++i) run();
    per_call.push_back(std::chrono::duration<double, std::nano>(clock::now() - start).count() /
                       double(calls));
  }
  std::sort(per_call.begin(), per_call.end());
  return per_call[per_call.size() / 2];
}

std::string size_text(size_t size) {
  if (size >= 1024 * 1024) return std::to_string(size / (1024 * 1024)) + " MiB";
  if (size >= 1024) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + " B";
}

void print_cell(size_t size, double ns) {
  if (size >= 64 * 1024) {
    std::printf(" %6.0f MiB/s", double(size) / (ns * 1e-9) / (1024 * 1024));
  } else {
    std::printf(" %8.0f ns", ns);
  }
}

bool parse(int argc, char** argv, settings* s) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--repetitions=", 14) == 0) {
      s->repetitions = std::max(1, std::atoi(argv[i] + 14));
    } else if (std::strncmp(argv[i], "--batch-ms=", 11) == 0) {
      s->batch_ms = std::max(1.0, std::atof(argv[i] + 11));
    } else if (std::strncmp(argv[i], "--digest=", 9) == 0) {
      s->only = argv[i] + 9;
    } else {
      std::fprintf(stderr, "usage: %s [--repetitions=N] [--batch-ms=MS] [--digest=NAME]\n",
                   argv[0]);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  settings s;
  if (!parse(argc, argv, &s)) return 2;
  const unsigned char* bytes = bench_message();
  const bool pages_kept = keep_heap_pages();

  std::printf("%zu-bit build; block functions: md5 %s, sha1 %s, sha256 %s, sha512 %s\n",
              8 * sizeof(void*), block_impl_current(FAMILY_MD5), block_impl_current(FAMILY_SHA1),
              block_impl_current(FAMILY_SHA256), block_impl_current(FAMILY_SHA512));
  std::printf("median of %d batches of at least %.0f ms; heap: %s\n", s.repetitions, s.batch_ms,
              pages_kept ? "pages kept between calls" : "the C library's defaults");
  std::printf("%-7s %7s %11s %11s %11s %12s %12s\n", "digest", "size", "openssl", "blocks",
              "engine", "blocks/ossl", "engine/ossl");
  int status = 0;
  for (const bench_digest& d : BENCH_DIGESTS) {
    if (s.only != nullptr && std::strcmp(s.only, d.name) != 0) continue;
    EVP_MD* md = EVP_MD_fetch(nullptr, d.name, nullptr);
    if (md == nullptr) {
      std::fprintf(stderr, "OpenSSL has no %s\n", d.name);
      return 1;
    }
    for (size_t size : BENCH_SIZES) {
      // The text must be OpenSSL's before its time means anything.
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned out_size = 0;
      EVP_Digest(bytes, size, out, &out_size, md, nullptr);
      char want[2 * EVP_MAX_MD_SIZE + 1];
      for (unsigned i = 0; i < out_size; ++i) std::snprintf(want + 2 * i, 3, "%02x", out[i]);
      const char* got = d.text(bytes, static_cast<uint32_t>(size));
      if (got == nullptr || std::strcmp(got, want) != 0) {
        std::fprintf(stderr, "%s of %zu bytes: got %s, want %s\n", d.name, size,
                     got != nullptr ? got : "(null)", want);
        status = 1;
        continue;
      }

      const framed_message framed = frame_message(d, size);
      double openssl = median_ns(s, [&] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_Digest(bytes, size, digest, &n, md, nullptr);
        sink = digest[0];
      });
      double blocks = median_ns(s, [&] { sink = compress(d, framed); });
      double engine = median_ns(s, [&] {
        const char* text = d.text(bytes, static_cast<uint32_t>(size));
        sink = static_cast<unsigned char>(text[0]);
      });
      std::printf("%-7s %7s", d.name, size_text(size).c_str());
      print_cell(size, openssl);
      print_cell(size, blocks);
      print_cell(size, engine);
      std::printf(" %12.2f %12.2f\n", openssl / blocks, openssl / engine);
      std::fflush(stdout);
    }
    EVP_MD_free(md);
  }
  return status;
}
