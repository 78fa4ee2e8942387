// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The C++ files of a source tree, for the checks that read src/ as text.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace brackwell::architecture {

// Every .h and .cpp file below `root`, in a fixed order.
inline std::vector<std::filesystem::path> sourceFiles(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Calls found(path relative to `root`, line number, match) for every line of those files
// in which `pattern` is found, file by file and line by line.
template <class Found>
void forEachMatch(const std::filesystem::path& root, const std::regex& pattern, Found found) {
  for (const auto& file : sourceFiles(root)) {
    const std::string relative = std::filesystem::relative(file, root).generic_string();
    std::ifstream in(file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch match;
      if (std::regex_search(line, match, pattern)) found(relative, number, match);
    }
  }
}

}  // namespace brackwell::architecture
