// SPDX-License-Identifier: GPL-3.0-or-later
// Every source file states its licence in its first line (after a "#!" line): the
// SPDX identifier in the comment form of its language. New files cannot slip in without
// it: the whole tree (src, tests, fuzz, bench and the build's own scripts) is read.
// tests/unit/architecture/add_licence_headers.py adds the line where it is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "unit/architecture/source_tree.h"

namespace brackwell::architecture {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdentifier = "SPDX-License-Identifier: GPL-3.0-or-later";

enum class Kind { NotSource, Cpp, Script };

// C and C++ take "//"; shell, Python and CMake (and any file that starts with "#!") take "#".
Kind kindOf(const fs::path& path, std::string_view text) {
  const std::string ext = path.extension().string();
  if (ext == ".cpp" || ext == ".h" || ext == ".hpp" || ext == ".cc" || ext == ".c") return Kind::Cpp;
  if (ext == ".py" || ext == ".sh" || ext == ".cmake" || path.filename() == "CMakeLists.txt") return Kind::Script;
  if (text.starts_with("#!")) return Kind::Script;
  return Kind::NotSource;
}

// Empty when the file carries the line where it belongs (or is no source file), else why not.
std::string licenceProblem(const fs::path& path, std::string_view text) {
  const Kind kind = kindOf(path, text);
  if (kind == Kind::NotSource) return {};
  if (text.starts_with("#!")) {
    const std::size_t end = text.find('\n');
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  const std::string wanted = std::string(kind == Kind::Cpp ? "// " : "# ") + std::string(kIdentifier);
  const std::string_view first = text.substr(0, text.find('\n'));
  if (first == wanted) return {};
  return "its first line" + std::string(kind == Kind::Script ? " (after \"#!\")" : "") + " is not \"" + wanted + "\"";
}

TEST(LicenceHeader, TheCheckReadsEachKindOfFile) {
  const std::string cpp = "// " + std::string(kIdentifier) + "\n";
  const std::string script = "# " + std::string(kIdentifier) + "\n";
  const struct {
    const char* path;
    std::string text;
    bool accepted;
  } kRows[] = {
      {"src/a.cpp", cpp + "#include <x>\n", true},
      {"src/a.h", cpp + "#pragma once\n", true},
      {"src/a.h", "#pragma once\n" + cpp, false},  // not in the first line
      {"src/a.cpp", script, false},                 // the comment form of another language
      {"src/a.cpp", "// SPDX-License-Identifier: MIT\n", false},
      {"src/a.cpp", "", false},
      {"tests/run.sh", "#!/bin/sh\n" + script + "set -e\n", true},
      {"tests/run.sh", script, true},
      {"tests/run.sh", "#!/bin/sh\nset -e\n" + script, false},
      {"tests/tool.py", "#!/usr/bin/env python3\n" + cpp, false},
      {"tests/vm/init", "#!/bin/sh\n" + script, true},  // a script without an extension
      {"tests/vm/init", "#!/bin/sh\necho\n", false},
      {"CMakeLists.txt", script + "project(x)\n", true},
      {"CMakeLists.txt", "project(x)\n", false},
      {"tests/unit/architecture/layers.txt", "app: vault\n", true},  // data, not source
      {"tests/README.md", "# Tests\n", true},
      {"fuzz/corpus/x/seed", "\x01\x02", true},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(licenceProblem(row.path, row.text).empty(), row.accepted) << row.path << ": " << row.text;
  }
}

// Folders of data that only look like files: the fuzzers' seeds, Python's byte code.
bool skipped(const fs::path& folder) {
  const std::string name = folder.filename().string();
  return name == "corpus" || name == "__pycache__" || name.starts_with(".");
}

TEST(LicenceHeader, EverySourceFileCarriesIt) {
  const fs::path root = BRACKWELL_SOURCE_DIR;
  std::vector<fs::path> files = {root / "CMakeLists.txt", root / "run"};
  for (const char* folder : {"src", "tests", "fuzz", "bench"}) {
    for (auto it = fs::recursive_directory_iterator(root / folder); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && skipped(it->path())) {
        it.disable_recursion_pending();
      } else if (it->is_regular_file()) {
        files.push_back(it->path());
      }
    }
  }
  std::size_t sources = 0;
  std::vector<std::string> problems;
  for (const fs::path& file : files) {
    const std::string text = readFile(file);
    if (kindOf(file, text) != Kind::NotSource) ++sources;
    if (std::string problem = licenceProblem(file, text); !problem.empty()) {
      problems.push_back(fs::relative(file, root).generic_string() + ": " + problem);
    }
  }
  EXPECT_GT(sources, 300u);  // the tree was read
  std::string listing;
  for (const auto& problem : problems) listing += "  " + problem + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " file(s) without the licence line "
                                << "(python3 tests/unit/architecture/add_licence_headers.py adds it):\n"
                                << listing;
}

}  // namespace
}  // namespace brackwell::architecture
