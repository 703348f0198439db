// Throughput of the six engines beside OpenSSL's one-shot digest of the same
// bytes, for every (digest, size, contender) in the tables below. After the
// usual benchmark output it prints one table with each contender's rate and
// its ratio to OpenSSL. Run from the bench preset (Release).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "blocks.h"
#include "digest.h"

namespace {

struct digest_row {
  const char* name;  // as OpenSSL spells it
  const char* (*text)(const unsigned char* bytes, uint32_t n);
  EVP_MD* md;  // fetched once, before any benchmark runs
};

digest_row DIGESTS[] = {
    {"md5", md5_text, nullptr},       {"sha1", sha1_text, nullptr},
    {"sha256", sha256_text, nullptr}, {"sha224", sha224_text, nullptr},
    {"sha512", sha512_text, nullptr}, {"sha384", sha384_text, nullptr},
};

const size_t SIZES[] = {64, 1024, 64 * 1024, 16 * 1024 * 1024};

// One way of computing a digest; the first contender is the yardstick.
struct contender {
  const char* name;
  bool (*run)(const digest_row& d, const unsigned char* bytes, size_t n);
};

bool run_openssl(const digest_row& d, const unsigned char* bytes, size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  const bool ok = EVP_Digest(bytes, n, out, &size, d.md, nullptr) == 1;
  benchmark::DoNotOptimize(out);
  return ok;
}

bool run_engine(const digest_row& d, const unsigned char* bytes, size_t n) {
  const char* text = d.text(bytes, static_cast<uint32_t>(n));
  benchmark::DoNotOptimize(text);
  return text != nullptr;
}

const contender CONTENDERS[] = {
    {"openssl", run_openssl},
    {"tavrel", run_engine},
};
constexpr size_t CONTENDER_COUNT = sizeof CONTENDERS / sizeof CONTENDERS[0];

std::vector<unsigned char> message_bytes() {
  std::vector<unsigned char> bytes(SIZES[sizeof SIZES / sizeof SIZES[0] - 1]);
  uint32_t x = 2463534242u;  // xorshift32: anything but a run of one byte
  for (unsigned char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  return bytes;
}

// The rate each benchmark measured, by name.
std::map<std::string, double> rates;

std::string cell_name(const digest_row& d, size_t size, const contender& c) {
  return std::string(d.name) + "/" + std::to_string(size) + "/" + c.name;
}

// Console output as usual, and each run's rate kept for the table.
class table_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) rates[run.run_name.function_name] = rate->second.value;
    }
  }
};

std::string size_text(size_t size) {
  if (size >= 1024 * 1024) return std::to_string(size / (1024 * 1024)) + " MiB";
  if (size >= 1024) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + " B";
}

void print_table() {
  std::printf("\nblock functions: md5 %s, sha1 %s, sha256 %s, sha512 %s\n",
              block_impl_current(FAMILY_MD5), block_impl_current(FAMILY_SHA1),
              block_impl_current(FAMILY_SHA256), block_impl_current(FAMILY_SHA512));
  std::printf("%-8s %8s", "digest", "size");
  for (const contender& c : CONTENDERS)
    std::printf(" %13s", (std::string(c.name) + " MiB/s").c_str());
  for (size_t i = 1; i < CONTENDER_COUNT; ++i) {
    std::printf(" %16s", (std::string(CONTENDERS[i].name) + "/" + CONTENDERS[0].name).c_str());
  }
  std::printf("\n");
  for (const digest_row& d : DIGESTS) {
    for (size_t size : SIZES) {
      double rate[CONTENDER_COUNT];
      bool measured = false;
      for (size_t i = 0; i < CONTENDER_COUNT; ++i) {
        auto found = rates.find(cell_name(d, size, CONTENDERS[i]));
        rate[i] = found != rates.end() ? found->second : 0;
        measured = measured || rate[i] > 0;
      }
      if (!measured) continue;  // left out by --benchmark_filter
      std::printf("%-8s %8s", d.name, size_text(size).c_str());
      for (double r : rate) std::printf(" %13.1f", r / (1024 * 1024));
      for (size_t i = 1; i < CONTENDER_COUNT; ++i) {
        if (rate[0] > 0) {
          std::printf(" %16.2f", rate[i] / rate[0]);
        } else {
          std::printf(" %16s", "-");
        }
      }
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (digest_row& d : DIGESTS) {
    d.md = EVP_MD_fetch(nullptr, d.name, nullptr);
    if (d.md == nullptr) {
      std::fprintf(stderr, "OpenSSL has no %s\n", d.name);
      return 1;
    }
  }
  static const std::vector<unsigned char> bytes = message_bytes();

  for (const digest_row& d : DIGESTS) {
    for (size_t size : SIZES) {
      for (size_t i = 0; i < CONTENDER_COUNT; ++i) {
        const std::string name = cell_name(d, size, CONTENDERS[i]);
        benchmark::RegisterBenchmark(name.c_str(), [&d, size, i](benchmark::State& state) {
          for (auto _ : state) {
            if (!CONTENDERS[i].run(d, bytes.data(), size)) {
              state.SkipWithError("digest failed");
              break;
            }
          }
          state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
        });
      }
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  table_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table();
  benchmark::Shutdown();

  for (digest_row& d : DIGESTS) EVP_MD_free(d.md);
  return 0;
}
