// The headers a script author includes, dist/tavrel.as and dist/tavrel64.as,
// and the help source, against the one list of the module's functions and
// the names our host loads the DLLs by: a keyword with another function's
// identifier, a missing one or an extra one would call the wrong digest or
// none, a #regcmd naming another file or entry would not load at all, and a
// function without its help entry is one a script author cannot look up.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "module.h"

#ifndef TAVREL_DIST_DIR
#error "the build names the dist folder in TAVREL_DIST_DIR"
#endif
#ifndef TAVREL_HELP_FILE
#error "the build names dist/tavrel.hs.in in TAVREL_HELP_FILE"
#endif

// For test names and failure messages.
void PrintTo(const module_edition& edition, std::ostream* os) { *os << edition.header; }

namespace {

class Header : public testing::TestWithParam<module_edition> {};

TEST_P(Header, DeclaresEveryFunctionWithItsIdentifier) {
  const std::string file = std::string(TAVREL_DIST_DIR) + "/" + GetParam().header;
  std::ifstream in(file);
  ASSERT_TRUE(in) << "cannot open " << file;
  std::map<std::string, long> declared;
  std::vector<std::string> registrations;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string directive, name, id;
    if (!(words >> directive)) continue;
    if (directive == "#regcmd") registrations.push_back(line);
    if (directive != "#cmd") continue;
    ASSERT_TRUE(words >> name >> id) << "line " << number << ": " << line;
    ASSERT_TRUE(id.size() > 1 && id[0] == '$') << "line " << number << ": " << line;
    size_t used = 0;
    const long value = std::stol(id.substr(1), &used, 16);
    ASSERT_EQ(used, id.size() - 1) << "line " << number << ": " << line;
    EXPECT_TRUE(declared.emplace(name, value).second) << name << " declared twice";
  }
  const std::string registration =
      std::string("#regcmd \"") + GetParam().entry + "\",\"" + GetParam().dll + "\"";
  EXPECT_EQ(registrations, std::vector<std::string>{registration});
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

// tavrel.as: tavrel_as.
std::string header_case_name(const testing::TestParamInfo<module_edition>& edition) {
  std::string name = edition.param.header;
  name[name.find('.')] = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(, Header, testing::Values(MODULE_32, MODULE_64), header_case_name);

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
