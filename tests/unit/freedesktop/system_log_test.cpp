// SPDX-License-Identifier: GPL-3.0-or-later
// The system log hands every entry to syslog as the argument of a constant "%s"
// format, under the ident "brackwell", opened once.

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/freedesktop/log/system_log.h"

namespace brackwell {
namespace {

struct Call {
  std::string what;  // "open" or "write"
  std::string ident;
  int option = 0;
  int facilityOrPriority = 0;
  std::string format;
  std::string text;
  friend bool operator==(const Call&, const Call&) = default;
};

std::vector<Call> calls;

void recordOpen(const char* ident, int option, int facility) { calls.push_back({"open", ident, option, facility, "", ""}); }

void recordWrite(int priority, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const char* text = va_arg(arguments, const char*);
  va_end(arguments);
  calls.push_back({"write", "", 0, priority, format, text});
}

TEST(SystemLog, PassesEveryEntryVerbatimThroughAConstantFormat) {
  calls.clear();
  freedesktop::SystemLog log(freedesktop::SyslogCalls{recordOpen, recordWrite});
  const std::vector<std::string> entries = {"%s%n", "100% sure: %d %x %p", "", "two\nlines", "caf\xC3\xA9"};
  for (const std::string& entry : entries) log.log(entry);
  log.log(std::string("a\0b", 3));

  std::vector<Call> expected = {{"open", "brackwell", LOG_PID, LOG_USER, "", ""}};
  for (const std::string& entry : entries) expected.push_back({"write", "", 0, LOG_NOTICE, "%s", entry});
  expected.push_back({"write", "", 0, LOG_NOTICE, "%s", "a b"});
  EXPECT_EQ(calls, expected);
}

// --verbose: the C library writes each entry to standard error as well.
TEST(SystemLog, OpensWithStandardErrorOnlyWhenAsked) {
  for (const bool toStandardError : {false, true}) {
    calls.clear();
    freedesktop::SystemLog log(freedesktop::SyslogCalls{recordOpen, recordWrite}, toStandardError);
    log.log("one");
    log.log("two");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (Call{"open", "brackwell", LOG_PID | (toStandardError ? LOG_PERROR : 0), LOG_USER, "", ""}));
  }
}

// What a text could do to a log reader (a carriage return that rewrites the line, an
// escape sequence) is taken out at the last step too: every control character but the
// line feed and the tab becomes a space.
TEST(SystemLog, ControlCharactersOtherThanLineFeedAndTabBecomeSpaces) {
  calls.clear();
  freedesktop::SystemLog log(freedesktop::SyslogCalls{recordOpen, recordWrite});
  const struct {
    std::string entry;
    std::string written;
  } rows[] = {
      {"carriage\rreturn", "carriage return"},
      {"escape \x1B[2J here", "escape  [2J here"},
      {"bell\x07 and DEL\x7F", "bell  and DEL "},
      {"tab\tand\nline feed stay", "tab\tand\nline feed stay"},
      {"caf\xC3\xA9 unchanged", "caf\xC3\xA9 unchanged"},
  };
  for (const auto& row : rows) log.log(row.entry);
  ASSERT_EQ(calls.size(), std::size(rows) + 1);
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(calls[i + 1].text, rows[i].written) << i;
}

}  // namespace
}  // namespace brackwell
