/*
 * Measures contenders by running each as a batch function that takes a call count and returns
 * nanoseconds. Batch sizes are calibrated first, then timed in rotation and reduced to medians. A
 * contender in another process is driven over two pipes, one request line and one answer line at a
 * time: start_child must succeed before remote_batch's functions run, and stop_child comes last.
 * OpenSSL's texts for comparison and the formatting of table cells are here too.
 */
#include "driver.h"

#include <openssl/hmac.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bench_pattern.h"

namespace {

long calibrated_calls(const batch_fn& batch, double batch_ms) {
  long calls = 1;
  for (;;) {
    // Aims 20% past the target and at least doubles: if one call takes 3 ms and batch_ms is 30,
    // the next try is 1 * 30 / 3 * 1.2 = 12 calls. A time of zero gives no ratio to scale by,
    // hence the plain factor of 16.
    const double ms = batch(calls) / 1e6;
    if (ms >= batch_ms || calls > (1L << 28)) return calls;
    calls = ms <= 0 ? calls * 16 : std::max(calls * 2, long(double(calls) * batch_ms / ms * 1.2));
  }
}

}  // namespace

std::vector<double> interleaved_medians(const std::vector<batch_fn>& contenders, int repetitions,
                                        double batch_ms) {
  const size_t count = contenders.size();
  std::vector<long> calls(count);
  for (size_t c = 0; c < count; ++c) calls[c] = calibrated_calls(contenders[c], batch_ms);
  std::vector<std::vector<double>> per_call(count);
  for (int r = 0; r < repetitions; ++r) {
    for (size_t i = 0; i < count; ++i) {
      // With three contenders, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0.
      const size_t c = (i + size_t(r)) % count;
      per_call[c].push_back(contenders[c](calls[c]) / double(calls[c]));
    }
  }
  std::vector<double> medians(count);
  for (size_t c = 0; c < count; ++c) {
    std::sort(per_call[c].begin(), per_call[c].end());
    // Needs at least one repetition. Seven samples give index 3, the middle one; an even number
    // gives the upper of the two middle ones.
    medians[c] = per_call[c][per_call[c].size() / 2];
  }
  return medians;
}

bool start_child(timing_child* child, const std::vector<std::string>& argv, const char* env_name,
                 const char* env_value) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0) return false;
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return false;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    // The child must not keep its copy of the request pipe's write end, or its standard input
    // would never reach end of file.
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    if (env_value != nullptr) {
      setenv(env_name, env_value, 1);
    } else {
      unsetenv(env_name);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. The parent's start_child does not learn of it; the first ask
    // gets an empty answer instead.
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  // While the parent held from_child[1] open, reading answers from a dead child would block
  // instead of ending.
  close(to_child[0]);
  close(from_child[1]);
  child->pid = pid;
  child->requests = fdopen(to_child[1], "w");
  child->answers = fdopen(from_child[0], "r");
  // A child that dies must not take the driver with it on the next write.
  signal(SIGPIPE, SIG_IGN);
  return child->requests != nullptr && child->answers != nullptr;
}

std::string ask(timing_child* child, const std::string& request) {
  if (std::fprintf(child->requests, "%s\n", request.c_str()) < 0 ||
      std::fflush(child->requests) != 0) {
    return "";
  }
  char line[1024];
  if (std::fgets(line, sizeof line, child->answers) == nullptr) return "";
  std::string answer = line;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return answer;
}

void stop_child(timing_child* child) {
  // A pid of -1 marks a child not started or already stopped, so a second call does nothing.
  if (child->pid < 0) return;
  std::fprintf(child->requests, "quit\n");
  // Not reading to the end of its output: under Wine, system processes
  // started with the child may hold the pipe long after it has ended.
  std::fclose(child->requests);
  int status = 0;
  waitpid(child->pid, &status, 0);
  std::fclose(child->answers);
  child->pid = -1;
}

batch_fn remote_batch(timing_child* child, const std::string& request) {
  // The request is copied but the child is held by pointer, so it must outlive the returned
  // function.
  return [child, request](long calls) {
    const std::string line = request + " " + std::to_string(calls);
    const std::string answer = ask(child, line);
    char* end = nullptr;
    const double ns = std::strtod(answer.c_str(), &end);
    // The whole answer must be a number: "none" or an error text leaves end short of the NUL. An
    // empty answer would pass that test, so it is checked separately.
    if (answer.empty() || *end != '\0') {
      std::fprintf(stderr, "timing child, on \"%s\": %s\n", line.c_str(),
                   answer.empty() ? "no answer" : answer.c_str());
      std::exit(1);
    }
    return ns;
  };
}

namespace {

// The static buffer is shared by both OpenSSL functions below, so a caller must copy one text
// before asking for the next.
const char* hex_of(const unsigned char* out, unsigned size) {
  static char text[2 * EVP_MAX_MD_SIZE + 1];
  static const char digits[] = "0123456789abcdef";
  for (unsigned i = 0; i < size; ++i) {
    text[2 * i] = digits[out[i] >> 4];
    text[2 * i + 1] = digits[out[i] & 15];
  }
  text[2 * size] = '\0';
  return text;
}

}  // namespace

const char* openssl_hex(const EVP_MD* md, const unsigned char* bytes, size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_Digest(bytes, n, out, &size, md, nullptr) != 1) return nullptr;
  return hex_of(out, size);
}

const char* openssl_hmac_hex(const EVP_MD* md, const unsigned char* bytes, size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  // The size less one leaves the string's closing NUL out of the key.
  if (HMAC(md, BENCH_HMAC_KEY, sizeof BENCH_HMAC_KEY - 1, bytes, n, out, &size) == nullptr) {
    return nullptr;
  }
  return hex_of(out, size);
}

std::string size_text(size_t size) {
  if (size >= 1024 * 1024) return std::to_string(size / (1024 * 1024)) + " MiB";
  if (size >= 1024) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + " B";
}

std::string cell_text(size_t size, double ns) {
  char text[32];
  if (ns <= 0) {
    std::snprintf(text, sizeof text, "%11s", "-");
  } else if (size >= 64 * 1024) {
    // 64 KiB in 50000 ns comes out as 1250 MiB/s.
    std::snprintf(text, sizeof text, "%6.0f MiB/s", double(size) / (ns * 1e-9) / (1024 * 1024));
  } else if (ns >= 1e4) {
    std::snprintf(text, sizeof text, "%8.1f us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%8.0f ns", ns);
  }
  return text;
}

std::string ratio_text(double ours, double theirs) {
  char text[16];
  if (ours > 0 && theirs > 0) {
    // Above 1 means ours is faster: 200 ns against OpenSSL's 300 gives 1.50.
    std::snprintf(text, sizeof text, "%.2f", theirs / ours);
  } else {
    std::snprintf(text, sizeof text, "-");
  }
  return text;
}

bool parse_run_option(const char* arg, run_options* o) {
  if (std::strncmp(arg, "--repetitions=", 14) == 0) {
    // Text that is no number reads as 0 and is raised to 1, so the medians have a sample.
    o->repetitions = std::max(1, std::atoi(arg + 14));
  } else if (std::strncmp(arg, "--batch-ms=", 11) == 0) {
    o->batch_ms = std::max(1.0, std::atof(arg + 11));
  } else if (std::strncmp(arg, "--digest=", 9) == 0) {
    // Points into the argument itself, which must outlive the options.
    o->only = arg + 9;
  } else {
    return false;
  }
  return true;
}
