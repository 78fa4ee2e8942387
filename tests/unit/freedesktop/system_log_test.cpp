// The system log hands every entry to syslog as the argument of a constant "%s"
// format, under the ident "brackwell", opened once.

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/freedesktop/system_log.h"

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

}  // namespace
}  // namespace brackwell
