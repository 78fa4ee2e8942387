// SPDX-License-Identifier: GPL-3.0-or-later
// Text from outside made safe to show and to log: no control character (so no line
// break that would forge a log line), no bidirectional control (so no name that reads
// as another), nothing that is not UTF-8, and a name of at most 64 characters.

#include <gtest/gtest.h>

#include <string>

#include "platform/display_text.h"

namespace brackwell {
namespace {

struct Row {
  const char* name;
  std::string in;
  std::string shown;   // displayName
  std::string logged;  // loggableText
};

std::string xs(std::size_t n) { return std::string(n, 'x'); }
const std::string kEllipsis = "\xE2\x80\xA6";

TEST(DisplayText, ControlAndBidiCharactersGoAndNamesAreCutAt64Characters) {
  const Row rows[] = {
      {"plain", "Pixel 8", "Pixel 8", "Pixel 8"},
      {"empty", "", "", ""},
      {"non-ASCII kept", "T\xC3\xA9l\xC3\xA9phone \xF0\x9F\x93\xB1", "T\xC3\xA9l\xC3\xA9phone \xF0\x9F\x93\xB1",
       "T\xC3\xA9l\xC3\xA9phone \xF0\x9F\x93\xB1"},
      {"line feed and carriage return", "a\nb\r\nc", "abc", "abc"},
      {"tab, NUL, escape, DEL", std::string("a\tb\0c\x1B[31md\x7F", 12), "abc[31md", "abc[31md"},
      {"C1 controls (NEL, CSI)", "a\xC2\x85" "b\xC2\x9B" "c", "abc", "abc"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "abc", "abc"},
      {"right-to-left override and pop", "\xE2\x80\xAEgnp.exe\xE2\x80\xAC", "gnp.exe", "gnp.exe"},
      {"embeddings, marks, isolates", "\xE2\x80\xAA" "a\xE2\x80\xAB" "b\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C" "c\xE2\x81\xA6"
       "d\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "abcd", "abcd"},
      {"not UTF-8", "a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"overlong and surrogate forms", "a\xC0\xAF" "b\xED\xA0\x80", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"exactly 64 characters", xs(64), xs(64), xs(64)},
      {"65 characters", xs(65), xs(63) + kEllipsis, xs(65)},
      {"64 KiB", xs(65536), xs(63) + kEllipsis, xs(65536)},
      {"cut counts characters, not bytes", std::string(70, 'a') + "", std::string(63, 'a') + kEllipsis,
       std::string(70, 'a')},
      {"multi-byte characters cut whole", [] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += "\xC3\xA9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 63; ++i) s += "\xC3\xA9";
         return s + "\xE2\x80\xA6";
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += "\xC3\xA9";
         return s;
       }()},
      {"removed characters do not count", std::string(100, '\n') + xs(64), xs(64), xs(64)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(displayName(row.in), row.shown);
    EXPECT_EQ(loggableText(row.in), row.logged);
  }
}

}  // namespace
}  // namespace brackwell
