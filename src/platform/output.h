// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where diagnostic lines go. Every text is written verbatim: it is never used as a
// format pattern, whatever it contains.

#include <string_view>

namespace brackwell {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // One complete entry (it may contain line breaks).
  virtual void log(std::string_view entry) = 0;
};

class StandardOutput {
 public:
  virtual ~StandardOutput() = default;
  // Writes the text as given; line breaks are part of the text.
  virtual void write(std::string_view text) = 0;
};

}  // namespace brackwell
