// SPDX-License-Identifier: GPL-3.0-or-later
// The layering rule of src/: every #include of the project's own headers, in either form
// ("app/x.h" or <app/x.h>: every target has src/ on its include path), is checked against
// the table in layers.txt beside this file, and the core's system headers against the
// table's list of what the core may include beyond the C++ standard library. A wrong-way
// include fails with the file, the line and the rule it breaks; so does a grant that no
// include uses, so that every edge in the table is a decision someone made.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The C++20 standard library, C compatibility headers included: all the core may include
// of what the compiler brings, beyond the headers the table names.
const std::set<std::string> kStandardHeaders = {
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype", "cerrno",
    "cfenv", "cfloat", "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath", "compare",
    "complex", "concepts", "condition_variable", "coroutine", "csetjmp", "csignal", "cstdarg", "cstddef",
    "cstdint", "cstdio", "cstdlib", "cstring", "ctime", "cuchar", "cwchar", "cwctype", "deque",
    "exception", "execution", "filesystem", "format", "forward_list", "fstream", "functional", "future",
    "initializer_list", "iomanip", "ios", "iosfwd", "iostream", "istream", "iterator", "latch", "limits",
    "list", "locale", "map", "memory", "memory_resource", "mutex", "new", "numbers", "numeric", "optional",
    "ostream", "queue", "random", "ranges", "ratio", "regex", "scoped_allocator", "semaphore", "set",
    "shared_mutex", "source_location", "span", "sstream", "stack", "stdexcept", "stop_token", "streambuf",
    "string", "string_view", "syncstream", "system_error", "thread", "tuple", "type_traits", "typeindex",
    "typeinfo", "unordered_map", "unordered_set", "utility", "valarray", "variant", "vector", "version"};

struct Table {
  // folder -> the folders it may include (itself always), and single headers ("app/x.h")
  std::map<std::string, std::set<std::string>> allowed;
  // "[outside core]": folders that are not the core; "platform/" covers the folders below
  // platform/ (the backends), not platform/ itself.
  std::vector<std::string> outsideCore;
  // "[system FOLDER]": the system headers a folder of the core may include beyond the C++
  // standard library; "openssl/" covers the headers below it.
  std::map<std::string, std::set<std::string>> system;
  std::map<std::string, int> lineOf;  // where each folder's line is, for the reports
  std::vector<std::string> errors;    // lines of the table that do not parse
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
    const std::string where = "layers.txt:" + std::to_string(number) + ": ";
    const std::string left = colon == std::string::npos ? std::string() : line.substr(0, colon);
    std::vector<std::string> right;
    std::istringstream rest(colon == std::string::npos ? std::string() : line.substr(colon + 1));
    for (std::string word; rest >> word;) right.push_back(word);
    static const std::regex bracketed(R"re(^\s*\[(outside core|system ([^\]\s]+))\]\s*$)re");
    static const std::regex plain(R"re(^\s*([^\s\[\]]+)\s*$)re");
    std::smatch match;
    if (std::regex_match(left, match, bracketed)) {
      if (match[2].matched) {
        table.system[match[2]].insert(right.begin(), right.end());
      } else {
        table.outsideCore.insert(table.outsideCore.end(), right.begin(), right.end());
      }
      continue;
    }
    if (!std::regex_match(left, match, plain)) {
      table.errors.push_back(where + "expected \"folder: folders...\"");
      continue;
    }
    const std::string folder = match[1];
    if (table.allowed.contains(folder)) table.errors.push_back(where + folder + " is listed twice");
    table.lineOf.emplace(folder, number);
    auto& set = table.allowed[folder];
    set.insert(folder);
    set.insert(right.begin(), right.end());
  }
  for (const auto& [folder, headers] : table.system)
    if (!table.allowed.contains(folder)) table.errors.push_back("layers.txt: [system " + folder + "] names no folder of the table");
  return table;
}

std::string folderOf(const std::string& relativePath) {
  const auto slash = relativePath.rfind('/');
  return slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
}

std::string firstFolderOf(const std::string& relativePath) { return relativePath.substr(0, relativePath.find('/')); }

bool isCore(const Table& table, const std::string& folder) {
  return std::none_of(table.outsideCore.begin(), table.outsideCore.end(), [&](const std::string& entry) {
    return entry.ends_with('/') ? folder.starts_with(entry) : folder == entry;
  });
}

bool coversHeader(const std::set<std::string>& names, const std::string& header) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return name.ends_with('/') ? header.starts_with(name) : header == name;
  });
}

struct Findings {
  std::vector<std::string> wrong;   // includes the table forbids, as "FILE:LINE: ... (rule)"
  std::vector<std::string> unused;  // grants of the table that no include uses
};

Findings check(const fs::path& src, const Table& table) {
  Findings findings;
  findings.wrong = table.errors;
  std::set<std::string> ownFolders;  // the first folder of every folder in the table: "platform", "app"...
  for (const auto& [folder, may] : table.allowed) ownFolders.insert(firstFolderOf(folder));
  std::set<std::pair<std::string, std::string>> used;
  static const std::regex includeLine(R"re(^\s*#\s*include\s*([<"])([^">]+)[">])re");
  forEachMatch(src, includeLine, [&](const std::string& relative, int number, const std::smatch& match) {
    const std::string from = folderOf(relative);
    const bool quoted = match[1] == "\"";
    const std::string included = match[2];
    const std::string form = quoted ? "\"" + included + "\"" : "<" + included + ">";
    const std::string where = "src/" + relative + ":" + std::to_string(number) + ": #include " + form;
    const auto rule = table.allowed.find(from);
    if (rule == table.allowed.end()) {
      findings.wrong.push_back(where + ": the folder " + from + " is not in layers.txt");
      return;
    }
    const std::string to = folderOf(included);
    const bool own = quoted || (!to.empty() && ownFolders.contains(firstFolderOf(included)));
    if (!own) {
      if (isCore(table, from) && !kStandardHeaders.contains(included)) {
        const auto named = table.system.find(from);
        if (named == table.system.end() || !coversHeader(named->second, included)) {
          findings.wrong.push_back(where + ": the core (" + from +
                                   ") includes only the C++ standard library and the system headers "
                                   "layers.txt names for it");
        } else {
          for (const auto& name : named->second)
            if (coversHeader({name}, included)) used.insert({"[system " + from + "]", name});
        }
      }
      return;
    }
    if (to.empty()) {
      // Only moc's output is included by a bare name; everything else names its folder.
      if (!included.ends_with(".moc")) findings.wrong.push_back(where + ": name the folder of the header");
      return;
    }
    if (!table.allowed.contains(to)) {
      findings.wrong.push_back(where + ": the folder " + to + " is not in layers.txt");
    } else if (rule->second.contains(included)) {
      used.insert({from, included});
    } else if (rule->second.contains(to)) {
      used.insert({from, to});
    } else {
      std::string may;
      for (const auto& f : rule->second) may += (may.empty() ? "" : " ") + f;
      findings.wrong.push_back(where + ": " + from + " may not include " + to + " (" + from + " may include: " + may + ")");
    }
  });
  for (const auto& [folder, may] : table.allowed)
    for (const auto& grant : may)
      if (grant != folder && !used.contains({folder, grant}))
        findings.unused.push_back("layers.txt:" + std::to_string(table.lineOf.at(folder)) + ": " + folder +
                                  " may include " + grant + ", and nothing does: drop the grant");
  for (const auto& [folder, headers] : table.system)
    for (const auto& header : headers)
      if (!used.contains({"[system " + folder + "]", header}))
        findings.unused.push_back("layers.txt: [system " + folder + "] " + header + " is included nowhere: drop it");
  return findings;
}

// Inside a folder the files read one way too. A unit is a header with its .cpp (and its
// private parts, NAME_internal.h, which only its own files and their helpers include);
// two units that include each other, directly or around a circle of others of the same
// folder, are reported with the includes that close the circle.
std::string unitOf(const std::string& relativePath) {
  std::string unit = relativePath.substr(0, relativePath.rfind('.'));
  if (unit.ends_with("_internal")) unit.erase(unit.size() - std::string("_internal").size());
  return unit;
}

std::vector<std::string> circles(const fs::path& src) {
  struct Edge {
    std::string to;
    std::string where;  // "FILE:LINE includes HEADER"
  };
  std::map<std::string, std::vector<Edge>> edges;
  static const std::regex includeLine(R"re(^\s*#\s*include\s*[<"]([^">]+)[">])re");
  forEachMatch(src, includeLine, [&](const std::string& relative, int number, const std::smatch& match) {
    const std::string included = match[1];
    const std::string from = unitOf(relative);
    const std::string to = unitOf(included);
    if (from == to || folderOf(relative) != folderOf(included) || !fs::exists(src / included)) return;
    edges[from].push_back({to, "src/" + relative + ":" + std::to_string(number) + " includes " + included});
  });
  // Tarjan's strongly connected components: every component of more than one unit is a circle.
  std::map<std::string, int> index, low;
  std::vector<std::string> stack;
  std::set<std::string> onStack;
  std::vector<std::string> found;
  int next = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& unit) {
    index[unit] = low[unit] = next++;
    stack.push_back(unit);
    onStack.insert(unit);
    for (const auto& edge : edges[unit]) {
      if (!index.contains(edge.to)) {
        visit(edge.to);
        low[unit] = std::min(low[unit], low[edge.to]);
      } else if (onStack.contains(edge.to)) {
        low[unit] = std::min(low[unit], index[edge.to]);
      }
    }
    if (low[unit] != index[unit]) return;
    std::set<std::string> component;
    std::string member;
    do {
      member = stack.back();
      stack.pop_back();
      onStack.erase(member);
      component.insert(member);
    } while (member != unit);
    if (component.size() < 2) return;
    std::string text;
    for (const auto& one : component) text += (text.empty() ? "" : ", ") + one;
    text += " include each other:";
    for (const auto& one : component)
      for (const auto& edge : edges[one])
        if (component.contains(edge.to)) text += "\n  " + edge.where;
    found.push_back(text);
  };
  std::vector<std::string> units;
  for (const auto& [unit, out] : edges) units.push_back(unit);
  for (const auto& unit : units)
    if (!index.contains(unit)) visit(unit);
  return found;
}

std::string lines(const std::vector<std::string>& all) {
  std::string text;
  for (const auto& line : all) text += line + "\n";
  return text;
}

TEST(Layering, EveryIncludeUnderSrcFollowsTheTableAndEveryGrantIsUsed) {
  const fs::path root = BRACKWELL_SOURCE_DIR;
  const Table table = parseTable(readFile(root / "tests/unit/architecture/layers.txt"));
  ASSERT_FALSE(table.allowed.empty()) << "layers.txt is missing or empty";
  ASSERT_FALSE(table.outsideCore.empty()) << "layers.txt does not say which folders are outside the core";
  const Findings findings = check(root / "src", table);
  EXPECT_EQ(lines(findings.wrong), "") << "includes that go the wrong way:\n" << lines(findings.wrong);
  EXPECT_EQ(lines(findings.unused), "") << "grants nobody uses:\n" << lines(findings.unused);
}

TEST(Layering, EveryFolderOfSrcHasARule) {
  const fs::path root = BRACKWELL_SOURCE_DIR;
  const Table table = parseTable(readFile(root / "tests/unit/architecture/layers.txt"));
  for (const auto& file : sourceFiles(root / "src")) {
    const std::string folder = folderOf(fs::relative(file, root / "src").generic_string());
    EXPECT_TRUE(table.allowed.contains(folder)) << "src/" << folder << " has no line in layers.txt";
  }
}

TEST(Layering, InsideEachFolderTheFilesIncludeOneWay) {
  const fs::path root = BRACKWELL_SOURCE_DIR;
  const auto found = circles(root / "src");
  EXPECT_EQ(lines(found), "") << "units that include each other:\n" << lines(found);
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
  Findings check(const std::string& tableText) { return architecture::check(dir_, parseTable(tableText)); }
  fs::path dir_;
};

TEST_F(Checker, NamesTheFileTheLineAndTheRuleOfAWrongWayInclude) {
  write("platform/bt.h", "#pragma once\n");
  write("platform/qt/widgets/tray.cpp", "#include <QString>\n\n#include \"platform/bt.h\"\n#include \"app/status.h\"\n");
  write("app/status.h", "#include \"platform/bt.h\"\n");
  const auto found = check("platform: platform\nplatform/qt/widgets: platform\napp: platform\n[outside core]: platform/\n");
  ASSERT_EQ(found.wrong.size(), 1u);
  EXPECT_EQ(found.wrong[0],
            "src/platform/qt/widgets/tray.cpp:4: #include \"app/status.h\": platform/qt/widgets may not include app "
            "(platform/qt/widgets may include: platform platform/qt/widgets)");
}

// Every target has src/ on its include path: a project header in angle brackets compiles,
// and is held to the same rule.
TEST_F(Checker, ReadsTheProjectsOwnHeadersInEitherForm) {
  write("app/app_delegate.h", "#pragma once\n");
  write("app/status.h", "#pragma once\n");
  write("link/a.cpp", "#include <app/app_delegate.h>\n#include <app/status.h>\n#include <vault/key.h>\n");
  write("vault/key.h", "#include <link/a.h>\n");
  const auto found = check("app: app\nlink: app/app_delegate.h vault\nvault: vault\n[outside core]: none\n");
  ASSERT_EQ(found.wrong.size(), 2u);
  EXPECT_EQ(found.wrong[0],
            "src/link/a.cpp:2: #include <app/status.h>: link may not include app (link may include: app/app_delegate.h "
            "link vault)");
  EXPECT_EQ(found.wrong[1], "src/vault/key.h:1: #include <link/a.h>: vault may not include link (vault may include: vault)");
}

TEST_F(Checker, TheCoreIncludesOnlyTheStandardLibraryAndTheSystemHeadersNamedForIt) {
  write("link/a.cpp", "#include <QString>\n#include <unistd.h>\n#include <vector>\n#include <openssl/evp.h>\n");
  write("vault/b.cpp", "#include <openssl/evp.h>\n#include <openssl/rand.h>\n#include <cpuid.h>\n#include <sys/mman.h>\n");
  write("platform/qt/c.cpp", "#include <QString>\n#include <unistd.h>\n");
  write("programs/d.cpp", "#include <QApplication>\n");
  const auto found = check("link: link\nvault: vault\nplatform/qt: platform/qt\nprograms: programs\n"
                           "[outside core]: platform/ programs\n[system vault]: openssl/ cpuid.h\n");
  const std::string rule = ": the core (%) includes only the C++ standard library and the system headers layers.txt "
                           "names for it";
  auto says = [&](std::string where, const std::string& folder) {
    std::string text = rule;
    text.replace(text.find('%'), 1, folder);
    return where + text;
  };
  EXPECT_EQ(found.wrong, (std::vector<std::string>{says("src/link/a.cpp:1: #include <QString>", "link"),
                                                   says("src/link/a.cpp:2: #include <unistd.h>", "link"),
                                                   says("src/link/a.cpp:4: #include <openssl/evp.h>", "link"),
                                                   says("src/vault/b.cpp:4: #include <sys/mman.h>", "vault")}));
}

TEST_F(Checker, AGrantThatNoIncludeUsesIsReported) {
  write("app/a.cpp", "#include \"vault/v.h\"\n#include <openssl/evp.h>\n");
  write("vault/v.h", "#pragma once\n");
  write("link/l.h", "#pragma once\n");
  const auto found = check("app: vault link platform/qt/q.h\nvault:\nlink:\n[outside core]: platform/\n"
                           "[system app]: openssl/ cpuid.h\n");
  EXPECT_EQ(found.wrong, std::vector<std::string>{});
  EXPECT_EQ(found.unused, (std::vector<std::string>{
                              "layers.txt:1: app may include link, and nothing does: drop the grant",
                              "layers.txt:1: app may include platform/qt/q.h, and nothing does: drop the grant",
                              "layers.txt: [system app] cpuid.h is included nowhere: drop it"}));
}

TEST_F(Checker, RejectsFoldersTheTableDoesNotKnowAndBareNames) {
  write("app/a.cpp", "#include \"secret/key.h\"\n#include \"a.h\"\n#include \"a.moc\"\n");
  write("stray/b.cpp", "#include \"app/a.h\"\n");
  const auto found = check("app: app\n[outside core]: app stray\n");
  ASSERT_EQ(found.wrong.size(), 3u);
  EXPECT_EQ(found.wrong[0], "src/app/a.cpp:1: #include \"secret/key.h\": the folder secret is not in layers.txt");
  EXPECT_EQ(found.wrong[1], "src/app/a.cpp:2: #include \"a.h\": name the folder of the header");
  EXPECT_EQ(found.wrong[2], "src/stray/b.cpp:1: #include \"app/a.h\": the folder stray is not in layers.txt");
}

TEST_F(Checker, ATableThatDoesNotParseIsAnError) {
  write("app/a.cpp", "\n");
  const auto found = check("# comment\napp app\napp: app\napp: platform\n[system nowhere]: x.h\n[oops]: a\n");
  EXPECT_EQ(found.wrong, (std::vector<std::string>{"layers.txt:2: expected \"folder: folders...\"",
                                                   "layers.txt:4: app is listed twice",
                                                   "layers.txt:6: expected \"folder: folders...\"",
                                                   "layers.txt: [system nowhere] names no folder of the table"}));
}

// A hub whose .cpp includes the central that includes the hub's header is two-way, and
// so is a circle of three; a unit's private part (radio_internal.h) is the unit itself,
// and an include of another folder is the table's business.
TEST_F(Checker, UnitsOfAFolderThatIncludeEachOtherAreReportedWithTheIncludesThatCloseTheCircle) {
  write("bluez/hub.h", "#pragma once\n");
  write("bluez/hub.cpp", "#include \"bluez/hub.h\"\n#include \"bluez/central.h\"\n");
  write("bluez/central.h", "#include \"bluez/hub.h\"\n");
  write("bluez/device.h", "#include \"bluez/hub.h\"\n");
  write("ring/a.h", "#include \"ring/b.h\"\n");
  write("ring/b.h", "#include \"ring/c.h\"\n");
  write("ring/c.cpp", "#include \"ring/c.h\"\n#include \"ring/a.h\"\n");
  write("ring/c.h", "#pragma once\n");
  write("sim/radio.h", "#pragma once\n");
  write("sim/radio.cpp", "#include \"sim/radio.h\"\n#include \"sim/radio_internal.h\"\n");
  write("sim/radio_internal.h", "#include \"sim/radio.h\"\n#include \"other/x.h\"\n");
  write("other/x.h", "#include \"sim/radio.h\"\n");
  EXPECT_EQ(circles(dir_), (std::vector<std::string>{
                               "bluez/central, bluez/hub include each other:\n"
                               "  src/bluez/central.h:1 includes bluez/hub.h\n"
                               "  src/bluez/hub.cpp:2 includes bluez/central.h",
                               "ring/a, ring/b, ring/c include each other:\n"
                               "  src/ring/a.h:1 includes ring/b.h\n"
                               "  src/ring/b.h:1 includes ring/c.h\n"
                               "  src/ring/c.cpp:2 includes ring/a.h"}));
}

}  // namespace
}  // namespace brackwell::architecture
