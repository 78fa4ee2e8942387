// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/log/system_log.h"

#include <algorithm>
#include <cstdarg>
#include <string>

namespace brackwell::freedesktop {

void writeSyslog(int priority, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ::vsyslog(priority, format, arguments);
  va_end(arguments);
}

SystemLog::SystemLog(SyslogCalls calls, bool toStandardError) : calls_(calls), toStandardError_(toStandardError) {}

void SystemLog::log(std::string_view entry) {
  if (!opened_) {
    // The ident must outlive every later call: it is a literal.
    calls_.openLog(kIdent, LOG_PID | (toStandardError_ ? LOG_PERROR : 0), LOG_USER);
    opened_ = true;
  }
  std::string text(entry);
  // A NUL byte cannot travel through syslog; a carriage return, an escape or another
  // control character would let a text make the log look other than it is. Each becomes
  // a space. The entry's own line breaks and tabs stay: text from outside reaches the
  // log without them.
  std::replace_if(
      text.begin(), text.end(),
      [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F;
      },
      ' ');
  calls_.writeLog(LOG_NOTICE, "%s", text.c_str());
}

}  // namespace brackwell::freedesktop
