// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated system log and standard output: they keep everything written, for tests
// to read, and can hand each entry or line to a listener (the demo prints a transcript).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output.h"

namespace brackwell::sim {

class SystemLog final : public brackwell::SystemLog {
 public:
  void log(std::string_view entry) override;

  // Every entry, in the order written.
  const std::vector<std::string>& lines() const { return lines_; }
  // Whether some entry is exactly `entry`.
  bool contains(std::string_view entry) const;
  // Whether some entry contains `fragment` anywhere in it.
  bool containsFragment(std::string_view fragment) const;
  // How many entries are exactly `entry`.
  std::size_t count(std::string_view entry) const;
  void clear() { lines_.clear(); }

  // Called with every entry as it is written (after it is kept).
  void setListener(std::function<void(std::string_view entry)> listener) { listener_ = std::move(listener); }

 private:
  std::vector<std::string> lines_;
  std::function<void(std::string_view)> listener_;
};

// Text is split into lines at '\n'; the line break itself is not part of a line.
class StandardOutput final : public brackwell::StandardOutput {
 public:
  void write(std::string_view text) override;

  // Every line, in order. Text written after the last line break (not yet a complete
  // line) is the last element.
  std::vector<std::string> lines() const;
  // Everything written, as written.
  const std::string& text() const { return text_; }
  bool contains(std::string_view line) const;
  bool containsFragment(std::string_view fragment) const;
  std::size_t count(std::string_view line) const;
  void clear();

  // Called with every complete line, once its line break has been written.
  void setListener(std::function<void(std::string_view line)> listener) { listener_ = std::move(listener); }

 private:
  std::string text_;
  std::vector<std::string> complete_;
  std::string partial_;
  std::function<void(std::string_view)> listener_;
};

}  // namespace brackwell::sim
