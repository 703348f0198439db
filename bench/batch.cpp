/*
 * Turns each line of standard input into words and passes them to the caller's answer function,
 * skipping blank lines.
 */
#include "batch.h"

#include <cstdio>

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    // A Windows child in text mode may see its lines end in "\r\n".
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

void serve_requests(std::string (*answer)(const std::vector<std::string>& words)) {
  char line[1024];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const std::vector<std::string> words = split_words(line);
    if (words.empty()) continue;
    if (words[0] == "quit") break;
    std::printf("%s\n", answer(words).c_str());
    // Output that is not a terminal is buffered, so without the flush the asker would wait on a
    // reply still held here.
    std::fflush(stdout);
  }
}
