// SPDX-License-Identifier: GPL-3.0-or-later
// The logging categories of src/: each category name is defined in one place, so a rule
// of QT_LOGGING_RULES means one subsystem and its lines are told apart by name.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "unit/architecture/source_tree.h"

namespace brackwell::architecture {
namespace {

namespace fs = std::filesystem;

// Every category name defined under `src` more than once, as "NAME: FILE:LINE FILE:LINE".
std::vector<std::string> categoriesDefinedTwice(const fs::path& src) {
  static const std::regex definition(R"re(Q_LOGGING_CATEGORY\s*\(\s*\w+\s*,\s*"([^"]+)")re");
  std::map<std::string, std::vector<std::string>> places;
  forEachMatch(src, definition, [&](const std::string& file, int line, const std::smatch& match) {
    places[match[1]].push_back("src/" + file + ":" + std::to_string(line));
  });
  std::vector<std::string> twice;
  for (const auto& [name, where] : places) {
    if (where.size() < 2) continue;
    std::string text = name + ":";
    for (const auto& place : where) text += " " + place;
    twice.push_back(text);
  }
  return twice;
}

TEST(LoggingCategories, EachNameIsDefinedOnce) {
  std::string report;
  for (const auto& line : categoriesDefinedTwice(fs::path(BRACKWELL_SOURCE_DIR) / "src")) report += line + "\n";
  EXPECT_EQ(report, "") << "categories defined in more than one place:\n" << report;
}

TEST(LoggingCategories, TheCheckNamesEveryPlaceOfANameDefinedTwice) {
  const fs::path dir = fs::temp_directory_path() /
                       ("logging-categories-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(dir);
  fs::create_directories(dir / "a");
  std::ofstream(dir / "a/one.cpp") << "namespace {\nQ_LOGGING_CATEGORY(lcOne, \"x.session\")\n}\n";
  std::ofstream(dir / "a/two.cpp") << "Q_LOGGING_CATEGORY(lcTwo, \"x.session\")\nQ_LOGGING_CATEGORY(lcPower, \"x.power\")\n";
  const std::vector<std::string> found = categoriesDefinedTwice(dir);
  fs::remove_all(dir);
  EXPECT_EQ(found, std::vector<std::string>{"x.session: src/a/one.cpp:2 src/a/two.cpp:1"});
}

}  // namespace
}  // namespace brackwell::architecture
