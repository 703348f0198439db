// The driving side of the 32-bit benchmarks (Linux only): medians of batches
// interleaved between contenders, timing children reached over pipes, and
// OpenSSL's side of every comparison.
#pragma once

#include <openssl/evp.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The total time of `calls` calls of one contender, in nanoseconds; a
// contender in another process answers through its child (below).
using batch_fn = std::function<double(long calls)>;

// The median time of one call of each contender, in nanoseconds. Each
// contender's batch size is grown until a batch takes at least batch_ms;
// then every repetition runs one batch of each contender in turn (the order
// rotating), so that a busy neighbour slows all of them, not one.
std::vector<double> interleaved_medians(const std::vector<batch_fn>& contenders, int repetitions,
                                        double batch_ms);

// The options both drivers take, and their defaults.
struct run_options {
  int repetitions = 7;
  double batch_ms = 30;
  const char* only = nullptr;  // a digest name, or all
};

// Reads `arg` into `o` when it is --repetitions=N, --batch-ms=MS or
// --digest=NAME; false for anything else.
bool parse_run_option(const char* arg, run_options* o);

// A timing child: a program answering the requests of batch.h.
struct timing_child {
  pid_t pid = -1;
  FILE* requests = nullptr;
  FILE* answers = nullptr;
};

// Starts argv with the variable `env_name` set to env_value (or unset, for
// null), and with this process's CPU affinity, which the child inherits.
bool start_child(timing_child* child, const std::vector<std::string>& argv, const char* env_name,
                 const char* env_value);
// Sends one request and returns the answer line, without its line end;
// empty when the child has gone.
std::string ask(timing_child* child, const std::string& request);
// "quit", then waits for the child to end.
void stop_child(timing_child* child);
// A batch run by the child: the request is `request` followed by the count,
// the answer the batch's time. A child that fails ends the benchmark.
batch_fn remote_batch(timing_child* child, const std::string& request);

// OpenSSL's digest of the first n bytes (EVP_Digest, the digest fetched
// once by the caller) as a caller of OpenSSL would make its text: a plain
// table-driven hex conversion into a buffer that the next call overwrites.
const char* openssl_hex(const EVP_MD* md, const unsigned char* bytes, size_t n);
// OpenSSL's one-shot HMAC of the first n bytes under BENCH_HMAC_KEY, as text.
const char* openssl_hmac_hex(const EVP_MD* md, const unsigned char* bytes, size_t n);

// "0 B", "64 KiB", "16 MiB"
std::string size_text(size_t size);
// A time per call below 64 KiB, a rate from there up, in a fixed width.
std::string cell_text(size_t size, double ns);
// OpenSSL's time over ours, "-" where either is missing.
std::string ratio_text(double ours, double theirs);
