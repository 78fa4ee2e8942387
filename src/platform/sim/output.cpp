// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/output.h"

#include <algorithm>

namespace brackwell::sim {

namespace {
bool anyEqual(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line == text; });
}
bool anyContains(const std::vector<std::string>& lines, std::string_view fragment) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
}
std::size_t countEqual(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line == text; }));
}
}  // namespace

void SystemLog::log(std::string_view entry) {
  lines_.emplace_back(entry);
  if (listener_) {
    const std::string copy = lines_.back();  // The listener may write more entries.
    listener_(copy);
  }
}

bool SystemLog::contains(std::string_view entry) const { return anyEqual(lines_, entry); }
bool SystemLog::containsFragment(std::string_view fragment) const { return anyContains(lines_, fragment); }
std::size_t SystemLog::count(std::string_view entry) const { return countEqual(lines_, entry); }

void StandardOutput::write(std::string_view text) {
  text_.append(text);
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    partial_.append(text.substr(start, end - start));
    complete_.push_back(std::move(partial_));
    partial_.clear();
    start = end + 1;
    if (listener_) {
      const std::string copy = complete_.back();  // The listener may write more text.
      listener_(copy);
    }
  }
  partial_.append(text.substr(start));
}

std::vector<std::string> StandardOutput::lines() const {
  std::vector<std::string> all = complete_;
  if (!partial_.empty()) all.push_back(partial_);
  return all;
}

bool StandardOutput::contains(std::string_view line) const { return anyEqual(lines(), line); }
bool StandardOutput::containsFragment(std::string_view fragment) const {
  return text_.find(fragment) != std::string::npos;
}
std::size_t StandardOutput::count(std::string_view line) const { return countEqual(lines(), line); }

void StandardOutput::clear() {
  text_.clear();
  complete_.clear();
  partial_.clear();
}

}  // namespace brackwell::sim
