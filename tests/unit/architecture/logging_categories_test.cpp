// The logging categories of src/: each category name is defined in one place, so a rule
// of QT_LOGGING_RULES means one subsystem and its lines are told apart by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace brackwell::architecture {
namespace {

namespace fs = std::filesystem;

// Every category name defined under `src` more than once, as "NAME: FILE:LINE FILE:LINE".
std::vector<std::string> categoriesDefinedTwice(const fs::path& src) {
  static const std::regex definition(R"re(Q_LOGGING_CATEGORY\s*\(\s*\w+\s*,\s*"([^"]+)")re");
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::map<std::string, std::vector<std::string>> places;
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch match;
      if (std::regex_search(line, match, definition)) {
        places[match[1]].push_back("src/" + fs::relative(file, src).generic_string() + ":" + std::to_string(number));
      }
    }
  }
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
