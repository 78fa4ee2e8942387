#include "platform/freedesktop/system_log.h"

#include <algorithm>
#include <string>

namespace brackwell::freedesktop {

SystemLog::SystemLog(SyslogCalls calls) : calls_(calls) {}

void SystemLog::log(std::string_view entry) {
  if (!opened_) {
    // The ident must outlive every later call: it is a literal.
    calls_.openLog(kIdent, LOG_PID, LOG_USER);
    opened_ = true;
  }
  std::string text(entry);
  std::replace(text.begin(), text.end(), '\0', ' ');
  calls_.writeLog(LOG_NOTICE, "%s", text.c_str());
}

}  // namespace brackwell::freedesktop
