// tavrel.as, the header a script author includes, and the help source,
// against the one list of the module's functions: a keyword with another
// function's identifier, a missing one or an extra one would call the wrong
// digest or none, and a function without its help entry is one a script
// author cannot look up.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "commands.h"

#ifndef TAVREL_HEADER_FILE
#error "the build names dist/tavrel.as in TAVREL_HEADER_FILE"
#endif
#ifndef TAVREL_HELP_FILE
#error "the build names dist/tavrel.hs.in in TAVREL_HELP_FILE"
#endif

namespace {

TEST(Header, DeclaresEveryFunctionWithItsIdentifier) {
  std::ifstream in(TAVREL_HEADER_FILE);
  ASSERT_TRUE(in) << "cannot open " << TAVREL_HEADER_FILE;
  std::map<std::string, long> declared;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string directive, name, id;
    if (!(words >> directive) || directive != "#cmd") continue;
    ASSERT_TRUE(words >> name >> id) << "line " << number << ": " << line;
    ASSERT_TRUE(id.size() > 1 && id[0] == '$') << "line " << number << ": " << line;
    size_t used = 0;
    const long value = std::stol(id.substr(1), &used, 16);
    ASSERT_EQ(used, id.size() - 1) << "line " << number << ": " << line;
    EXPECT_TRUE(declared.emplace(name, value).second) << name << " declared twice";
  }
  for (const script_function& f : SCRIPT_FUNCTIONS) {
    auto found = declared.find(f.name);
    if (found == declared.end()) {
      ADD_FAILURE() << f.name << " is not declared";
      continue;
    }
    EXPECT_EQ(found->second, f.id) << f.name;
    declared.erase(found);
  }
  for (const auto& extra : declared) ADD_FAILURE() << extra.first << " has no function";
}

// Each entry opens with a line "%index" and its keyword on the next line.
TEST(Help, HasOneEntryForEveryFunctionAndNoOther) {
  std::ifstream in(TAVREL_HELP_FILE, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << TAVREL_HELP_FILE;
  std::map<std::string, int> entries;
  std::string line;
  bool index_line = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (index_line) ++entries[line];
    index_line = line == "%index";
  }
  for (const script_function& f : SCRIPT_FUNCTIONS) {
    auto found = entries.find(f.name);
    if (found == entries.end()) {
      ADD_FAILURE() << f.name << " has no help entry";
      continue;
    }
    EXPECT_EQ(found->second, 1) << f.name << " has more than one entry";
    entries.erase(found);
  }
  for (const auto& extra : entries) ADD_FAILURE() << extra.first << " is no function";
}

}  // namespace
