// What the timing programs share on both sides of a process boundary: the
// timing of one batch of calls, and the line protocol over which a driver
// asks a timing child for batches. The child reads one request a line on
// its standard input, words separated by spaces, and answers each with one
// line on its standard output; "quit" or the end of input ends it. This
// much builds for Windows as well, where the child is the program that
// loads tavrel.dll under Wine.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// The time `calls` runs of run() take together, in nanoseconds.
template <typename Run>
double batch_ns(long calls, Run run) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  for (long i = 0; i < calls; ++i) run();
  return std::chrono::duration<double, std::nano>(clock::now() - start).count();
}

std::vector<std::string> split_words(const std::string& line);

// Answers requests until "quit" or the end of input; answer() gets a
// request's words (never none) and returns its one-line answer.
void serve_requests(std::string (*answer)(const std::vector<std::string>& words));
