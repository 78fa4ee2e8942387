// SPDX-License-Identifier: GPL-3.0-or-later
// The layering rule of src/: every #include "..." is checked against the table in
// layers.txt beside this file. A wrong-way include fails with the file, the line and
// the rule it breaks.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "unit/architecture/source_tree.h"

namespace brackwell::architecture {
namespace {

namespace fs = std::filesystem;

struct Table {
  std::map<std::string, std::set<std::string>> allowed;  // folder -> folders it may include
  std::vector<std::string> errors;                         // lines of the table that do not parse
};

Table parseTable(const std::string& text) {
  Table table;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const auto colon = line.find(':');
    std::istringstream left(line.substr(0, colon));
    std::string folder;
    left >> folder;
    if (colon == std::string::npos || folder.empty()) {
      table.errors.push_back("layers.txt:" + std::to_string(number) + ": expected \"folder: folders...\"");
      continue;
    }
    if (table.allowed.contains(folder)) {
      table.errors.push_back("layers.txt:" + std::to_string(number) + ": " + folder + " is listed twice");
    }
    auto& set = table.allowed[folder];
    set.insert(folder);
    std::istringstream right(line.substr(colon + 1));
    for (std::string other; right >> other;) set.insert(other);
  }
  return table;
}

std::string folderOf(const std::string& relativePath) {
  const auto slash = relativePath.rfind('/');
  return slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
}

// Every include under `src` that the table forbids, as "FILE:LINE: ... (rule)".
std::vector<std::string> violations(const fs::path& src, const Table& table) {
  std::vector<std::string> found = table.errors;
  static const std::regex includeLine(R"re(^\s*#\s*include\s*"([^"]+)")re");
  forEachMatch(src, includeLine, [&](const std::string& relative, int number, const std::smatch& match) {
    const std::string from = folderOf(relative);
    const auto rule = table.allowed.find(from);
    const std::string included = match[1];
    const std::string where = "src/" + relative + ":" + std::to_string(number) + ": #include \"" + included + "\"";
    const std::string to = folderOf(included);
    if (to.empty()) {
      // Only moc's output is included by a bare name; everything else names its folder.
      if (!included.ends_with(".moc")) found.push_back(where + ": name the folder of the header");
      return;
    }
    if (rule == table.allowed.end()) {
      found.push_back(where + ": the folder " + from + " is not in layers.txt");
      return;
    }
    if (!table.allowed.contains(to)) {
      found.push_back(where + ": the folder " + to + " is not in layers.txt");
    } else if (!rule->second.contains(to)) {
      std::string may;
      for (const auto& f : rule->second) may += (may.empty() ? "" : " ") + f;
      found.push_back(where + ": " + from + " may not include " + to + " (" + from + " may include: " + may + ")");
    }
  });
  return found;
}

TEST(Layering, EveryIncludeUnderSrcFollowsTheTable) {
  const fs::path root = BRACKWELL_SOURCE_DIR;
  const Table table = parseTable(readFile(root / "tests/unit/architecture/layers.txt"));
  ASSERT_FALSE(table.allowed.empty()) << "layers.txt is missing or empty";
  std::string report;
  for (const auto& v : violations(root / "src", table)) report += v + "\n";
  EXPECT_EQ(report, "") << "includes that go the wrong way:\n" << report;
}

TEST(Layering, EveryFolderOfSrcHasARule) {
  const fs::path root = BRACKWELL_SOURCE_DIR;
  const Table table = parseTable(readFile(root / "tests/unit/architecture/layers.txt"));
  for (const auto& file : sourceFiles(root / "src")) {
    const std::string folder = folderOf(fs::relative(file, root / "src").generic_string());
    EXPECT_TRUE(table.allowed.contains(folder)) << "src/" << folder << " has no line in layers.txt";
  }
}

// The checker itself, on a small tree written for the test.
class Checker : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("layering-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative) << text;
  }
  std::vector<std::string> check(const std::string& tableText) { return violations(dir_, parseTable(tableText)); }
  fs::path dir_;
};

TEST_F(Checker, NamesTheFileTheLineAndTheRuleOfAWrongWayInclude) {
  write("platform/bt.h", "#pragma once\n");
  write("platform/qt/widgets/tray.cpp", "#include <QString>\n\n#include \"platform/bt.h\"\n#include \"app/status.h\"\n");
  write("app/status.h", "#include \"platform/bt.h\"\n");
  const auto found = check("platform: platform\nplatform/qt/widgets: platform\napp: platform\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0],
            "src/platform/qt/widgets/tray.cpp:4: #include \"app/status.h\": platform/qt/widgets may not include app "
            "(platform/qt/widgets may include: platform platform/qt/widgets)");
}

TEST_F(Checker, RejectsFoldersTheTableDoesNotKnowAndBareNames) {
  write("app/a.cpp", "#include \"secret/key.h\"\n#include \"a.h\"\n#include \"a.moc\"\n");
  write("stray/b.cpp", "#include \"app/a.h\"\n");
  const auto found = check("app: app\n");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], "src/app/a.cpp:1: #include \"secret/key.h\": the folder secret is not in layers.txt");
  EXPECT_EQ(found[1], "src/app/a.cpp:2: #include \"a.h\": name the folder of the header");
  EXPECT_EQ(found[2], "src/stray/b.cpp:1: #include \"app/a.h\": the folder stray is not in layers.txt");
}

TEST_F(Checker, ATableThatDoesNotParseIsAnError) {
  write("app/a.cpp", "\n");
  const auto found = check("# comment\napp app\napp: app\napp: platform\n");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "layers.txt:2: expected \"folder: folders...\"");
  EXPECT_EQ(found[1], "layers.txt:4: app is listed twice");
}

}  // namespace
}  // namespace brackwell::architecture
