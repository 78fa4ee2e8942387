// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system log on a Linux desktop: syslog(3), which journald collects
// (`journalctl -t brackwell`, or /var/log/syslog where a syslog daemon runs). Every entry
// is handed over as the argument of a constant "%s" format, never as the format, so a
// line holding "%s" or "%n" is logged as written.

#include <syslog.h>

#include <string_view>

#include "platform/output.h"

namespace brackwell::freedesktop {

// syslog(3) called by name, where _FORTIFY_SOURCE checks it (a pointer to ::syslog would
// bypass the check).
[[gnu::format(printf, 2, 3)]] void writeSyslog(int priority, const char* format, ...);

// The two C library calls the log makes; a test replaces them to see what was passed.
struct SyslogCalls {
  void (*openLog)(const char* ident, int option, int facility) = ::openlog;
  void (*writeLog)(int priority, const char* format, ...) = writeSyslog;
};

class SystemLog final : public brackwell::SystemLog {
 public:
  static constexpr const char* kIdent = "brackwell";

  // With `toStandardError` each entry is written to standard error too, as
  // "brackwell[PID]: entry" (syslog's LOG_PERROR).
  explicit SystemLog(SyslogCalls calls = {}, bool toStandardError = false);
  // Opens the log under kIdent with the first entry; the program makes one SystemLog.
  // A NUL byte cannot travel through syslog and is written as a space, as is every
  // other control character but the line feed and the tab.
  void log(std::string_view entry) override;

 private:
  SyslogCalls calls_;
  bool toStandardError_;
  bool opened_ = false;
};

}  // namespace brackwell::freedesktop
