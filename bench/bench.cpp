// Time per digest of the six engines beside OpenSSL's one-shot digest of the
// same bytes, for every (digest, size, contender) in the tables below, and of
// format_digest beside vsnprintf for four of the engines' texts. After the
// usual benchmark output it prints one table with each contender's time and
// rate and its ratio to OpenSSL (OpenSSL's time over ours: above 1 is
// faster). Run from the bench preset (Release), pinned to one core; see the
// README.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "blocks.h"
#include "framing.h"
#include "minihost.h"
#include "module.h"
#include "text.h"

namespace {

// Fetched once, before any benchmark runs, in the order of DIGEST_ALGORITHMS.
EVP_MD* openssl_md[DIGEST_ALGORITHM_COUNT];

// One way of computing a digest; the first contender is the yardstick.
struct contender {
  const char* name;
  bool (*run)(size_t d, const unsigned char* bytes, size_t n);
};

bool run_openssl(size_t d, const unsigned char* bytes, size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  const bool ok = EVP_Digest(bytes, n, out, &size, openssl_md[d], nullptr) == 1;
  benchmark::DoNotOptimize(out);
  return ok;
}

// What a caller of OpenSSL would do for the same text: the digest, then a
// plain table-driven hex conversion.
bool run_openssl_hex(size_t d, const unsigned char* bytes, size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  const bool ok = EVP_Digest(bytes, n, out, &size, openssl_md[d], nullptr) == 1;
  static const char digits[] = "0123456789abcdef";
  char text[2 * EVP_MAX_MD_SIZE + 1];
  for (unsigned i = 0; i < size; ++i) {
    text[2 * i] = digits[out[i] >> 4];
    text[2 * i + 1] = digits[out[i] & 15];
  }
  text[2 * size] = '\0';
  benchmark::DoNotOptimize(text);
  return ok;
}

// The compression alone (bench_common.h), over messages framed beforehand.
const framed_message& framed(size_t d, size_t n) {
  static std::map<std::pair<int, size_t>, framed_message> cache;
  auto key = std::make_pair(static_cast<int>(DIGEST_ALGORITHMS[d].family), n);
  auto found = cache.find(key);
  if (found == cache.end())
    found = cache.emplace(key, frame_message(DIGEST_ALGORITHMS[d], n)).first;
  return found->second;
}

bool run_blocks(size_t d, const unsigned char*, size_t n) {
  benchmark::DoNotOptimize(compress(DIGEST_ALGORITHMS[d], framed(d, n)));
  return true;
}

bool run_engine(size_t d, const unsigned char* bytes, size_t n) {
  const char* text = DIGEST_ALGORITHMS[d].text(bytes, static_cast<uint32_t>(n));
  benchmark::DoNotOptimize(text);
  return text != nullptr;
}

// The whole call as a script makes it: digest_ref through our own host, with
// its services, the input copy, the engine and the text handed back.
minihost::host* bench_host;

bool run_call(size_t d, const unsigned char* bytes, size_t n) {
  static std::map<size_t, std::vector<minihost::token>> scripts;
  auto found = scripts.find(n);
  if (found == scripts.end()) {
    found = scripts.emplace(n, minihost::call_script(static_cast<int32_t>(n))).first;
  }
  minihost::script(bench_host, found->second);
  minihost::set_storage(bench_host, bytes);
  int32_t result_type = 0;
  host_ref_callback callback = host_read(minihost::type_info(bench_host), TYPEINFO_REF_CALLBACK);
  void* text = callback(&result_type, FORM_BUFFER | DIGEST_ALGORITHMS[d].code);
  benchmark::DoNotOptimize(text);
  return text != nullptr;
}

const contender CONTENDERS[] = {
    {"openssl", run_openssl}, {"openssl+hex", run_openssl_hex},
    {"blocks", run_blocks},   {"engine", run_engine},
    {"call", run_call},
};
constexpr size_t CONTENDER_COUNT = sizeof CONTENDERS / sizeof CONTENDERS[0];

// The ratios the table shows: contender over yardstick, both by index.
struct ratio_column {
  size_t ours, theirs;
};
const ratio_column RATIOS[] = {{2, 0}, {3, 0}, {4, 0}, {4, 1}};

// format_digest beside the C library's formatter, on each engine's format
// and values that need every digit.
struct format_row {
  const char* name;
  void (*run)(int (*format)(char*, const char*, ...));
};

int vsnprintf_digest(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(dest, sizeof digest_text, format, args);
  va_end(args);
  return written;
}

void format_md5(int (*format)(char*, const char*, ...)) {
  format(digest_text, "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", 0x12u,
         0x34u, 0x56u, 0x78u, 0x9au, 0xbcu, 0xdeu, 0xf0u, 0x0fu, 0xedu, 0xcbu, 0xa9u, 0x87u, 0x65u,
         0x43u, 0x21u);
}
void format_sha1(int (*format)(char*, const char*, ...)) {
  format(digest_text, "%08x%08x%08x%08x%08x", 0x12345678u, 0x9abcdef0u, 0x0fedcba9u, 0x87654321u,
         0xdeadbeefu);
}
void format_sha256(int (*format)(char*, const char*, ...)) {
  format(digest_text, "%08x%08x%08x%08x%08x%08x%08x%08x", 0x12345678u, 0x9abcdef0u, 0x0fedcba9u,
         0x87654321u, 0xdeadbeefu, 0x01234567u, 0x89abcdefu, 0xfedcba98u);
}
void format_sha512(int (*format)(char*, const char*, ...)) {
  format(digest_text, "%016llx%016llx%016llx%016llx%016llx%016llx%016llx%016llx",
         0x123456789abcdef0ull, 0x0fedcba987654321ull, 0xdeadbeefcafef00dull, 0x0123456789abcdefull,
         0xfedcba9876543210ull, 0x1111111111111111ull, 0x2222222222222222ull,
         0x3333333333333333ull);
}

const format_row FORMATS[] = {{"md5", format_md5},
                              {"sha1", format_sha1},
                              {"sha256", format_sha256},
                              {"sha512", format_sha512}};

// The time per iteration each benchmark measured, in nanoseconds, by name:
// the median when the runs are repeated, else the one run.
std::map<std::string, double> times;

std::string cell_name(const char* group, size_t size, const char* contender) {
  return std::string(group) + "/" + std::to_string(size) + "/" + contender;
}

class table_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        times[name] =
            run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
  }
};

std::string size_text(size_t size) {
  if (size >= 1024 * 1024) return std::to_string(size / (1024 * 1024)) + " MiB";
  if (size >= 1024) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + " B";
}

std::string time_text(double ns) {
  char text[32];
  if (ns >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  } else if (ns >= 1e4) {
    std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f ns", ns);
  }
  return text;
}

double found_time(const std::string& name) {
  auto found = times.find(name);
  return found != times.end() ? found->second : 0;
}

void print_ratio(double ours, double theirs) {
  if (ours > 0 && theirs > 0) {
    std::printf(" %9.2f", theirs / ours);
  } else {
    std::printf(" %9s", "-");
  }
}

void print_table() {
  std::printf("\nblock functions: md5 %s, sha1 %s, sha256 %s, sha512 %s\n",
              block_impl_current(FAMILY_MD5), block_impl_current(FAMILY_SHA1),
              block_impl_current(FAMILY_SHA256), block_impl_current(FAMILY_SHA512));
  std::printf("time per digest, MiB/s for 64 KiB and up; ratios are time over time\n");
  std::printf("%-7s %7s", "digest", "size");
  for (const contender& c : CONTENDERS) std::printf(" %11s", c.name);
  for (const ratio_column& r : RATIOS) {
    std::string head = std::string(CONTENDERS[r.ours].name) + "/" + CONTENDERS[r.theirs].name;
    if (r.theirs == 0) head = std::string(CONTENDERS[r.ours].name) + "/ossl";
    std::printf(" %9s", head.c_str());
  }
  std::printf("\n");
  for (size_t d = 0; d < 6; ++d) {
    const char* name = DIGEST_ALGORITHMS[d].name;
    for (size_t size : BENCH_SIZES) {
      double t[CONTENDER_COUNT];
      bool measured = false;
      for (size_t i = 0; i < CONTENDER_COUNT; ++i) {
        t[i] = found_time(cell_name(name, size, CONTENDERS[i].name));
        measured = measured || t[i] > 0;
      }
      if (!measured) continue;  // left out by --benchmark_filter
      std::printf("%-7s %7s", name, size_text(size).c_str());
      for (double ns : t) {
        if (ns <= 0) {
          std::printf(" %11s", "-");
        } else if (size >= 64 * 1024) {
          std::printf(" %6.0f MiB/s", double(size) / (ns * 1e-9) / (1024 * 1024));
        } else {
          std::printf(" %11s", time_text(ns).c_str());
        }
      }
      for (const ratio_column& r : RATIOS) print_ratio(t[r.ours], t[r.theirs]);
      std::printf("\n");
    }
  }

  std::printf("\nformat_digest beside vsnprintf, one text\n");
  std::printf("%-7s %11s %11s %9s\n", "format", "vsnprintf", "ours", "gain");
  for (const format_row& f : FORMATS) {
    double theirs = found_time(cell_name("format", 0, f.name) + "/vsnprintf");
    double ours = found_time(cell_name("format", 0, f.name) + "/format_digest");
    if (theirs <= 0 && ours <= 0) continue;
    std::printf("%-7s %11s %11s", f.name, time_text(theirs).c_str(), time_text(ours).c_str());
    print_ratio(ours, theirs);
    std::printf("\n");
  }
}

// Under --impl, the families that have that implementation; the others are
// left out, as OpenSSL's restriction would not match them.
bool family_left_out[4];

void register_benchmarks() {
  for (size_t d = 0; d < 6; ++d) {
    if (family_left_out[DIGEST_ALGORITHMS[d].family]) continue;
    for (size_t size : BENCH_SIZES) {
      for (const contender& c : CONTENDERS) {
        if (std::strcmp(c.name, "blocks") == 0) framed(d, size);
        benchmark::RegisterBenchmark(
            cell_name(DIGEST_ALGORITHMS[d].name, size, c.name).c_str(),
            [d, size, &c](benchmark::State& state) {
              const unsigned char* bytes = bench_message();
              for (auto _ : state) {
                if (!c.run(d, bytes, size)) {
                  state.SkipWithError("digest failed");
                  break;
                }
              }
              state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
            });
      }
    }
  }
  for (const format_row& f : FORMATS) {
    benchmark::RegisterBenchmark((cell_name("format", 0, f.name) + "/vsnprintf").c_str(),
                                 [&f](benchmark::State& state) {
                                   for (auto _ : state) f.run(vsnprintf_digest);
                                   benchmark::DoNotOptimize(digest_text);
                                 });
    benchmark::RegisterBenchmark((cell_name("format", 0, f.name) + "/format_digest").c_str(),
                                 [&f](benchmark::State& state) {
                                   for (auto _ : state) f.run(format_digest);
                                   benchmark::DoNotOptimize(digest_text);
                                 });
  }
}

// --impl=NAME: every family with an implementation of that name runs it,
// beside OpenSSL restricted to the same instruction sets; the other
// families are left out. OpenSSL reads OPENSSL_ia32cap only when it
// starts, so the program sets it and runs itself again. False on an error.
bool force_implementation(int* argc, char** argv) {
  const char* name = nullptr;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--impl=", 7) != 0) continue;
    name = argv[i] + 7;
    std::copy(argv + i + 1, argv + *argc + 1, argv + i);  // benchmark::Initialize must not see it
    --*argc;
    break;
  }
  if (name == nullptr) return true;
  bool found = false;
  openssl_restriction r{};
  for (digest_family f : {FAMILY_MD5, FAMILY_SHA1, FAMILY_SHA256, FAMILY_SHA512}) {
    family_left_out[f] = true;
    for (int i = 0; i < block_impl_count(f); ++i) {
      const block_impl info = block_impl_info(f, i);
      if (std::strcmp(info.name, name) != 0) continue;
      if (!block_impl_force(f, i)) {
        std::fprintf(stderr, "this CPU cannot run %s\n", name);
        return false;
      }
      if (!found) r = openssl_restriction_for(info.needs);
      found = true;
      family_left_out[f] = false;
    }
  }
  if (!found) {
    std::fprintf(stderr, "no implementation is named %s\n", name);
    return false;
  }
  const char* now = std::getenv("OPENSSL_ia32cap");
  if (r.mask == nullptr ? now == nullptr : now != nullptr && std::strcmp(now, r.mask) == 0) {
    std::printf("OpenSSL restricted as for %s: OPENSSL_ia32cap=%s\n", name,
                r.mask != nullptr ? r.mask : "(unset)");
    return true;
  }
  if (r.mask == nullptr) {
    unsetenv("OPENSSL_ia32cap");
  } else {
    setenv("OPENSSL_ia32cap", r.mask, 1);
  }
  std::string again = std::string("--impl=") + name;
  std::vector<char*> args(argv, argv + *argc);
  args.push_back(&again[0]);
  args.push_back(nullptr);
  execv("/proc/self/exe", args.data());
  std::perror("/proc/self/exe");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!force_implementation(&argc, argv)) return 1;
  for (size_t d = 0; d < 6; ++d) {
    openssl_md[d] = EVP_MD_fetch(nullptr, DIGEST_ALGORITHMS[d].name, nullptr);
    if (openssl_md[d] == nullptr) {
      std::fprintf(stderr, "OpenSSL has no %s\n", DIGEST_ALGORITHMS[d].name);
      return 1;
    }
  }
  bench_message();
  minihost::set_logging(false);
  minihost::set_abi_checking(false);
  bench_host = minihost::create();
  minihost::register_module(bench_host, module_entry());

  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  table_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table();
  benchmark::Shutdown();

  minihost::destroy(bench_host);
  for (EVP_MD* md : openssl_md) EVP_MD_free(md);
  return 0;
}
