// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unlocks our login session through logind, once the account password is confirmed
// again. Protocol: session.md.

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/freedesktop/session/logind_session.h"
#include "platform/run_loop.h"
#include "platform/session.h"

namespace brackwell::freedesktop {

// Confirms that the password is the account's current one and answers with `done`,
// now or later. It sees the password only during the call: a check that answers later
// keeps its own copy for as long as it needs it.
using PasswordCheck = std::function<void(std::string_view password, std::function<void(bool accepted)> done)>;

// After the check accepts the password, asks logind to unlock the session that
// `session` follows (Session.Unlock, answered asynchronously). When the session is
// still locked `refusalDelaySeconds` after logind took the request, the lock screen
// ignored it, and `refused` hears so. A rejected password and a failed call are refused
// too, always from the run loop.
class LogindUnlocker final : public SessionUnlocker {
 public:
  static constexpr double kDefaultRefusalDelaySeconds = 3.0;

  LogindUnlocker(QDBusConnection systemBus, const LogindSession& session, RunLoop& loop, PasswordCheck check,
                 double refusalDelaySeconds = kDefaultRefusalDelaySeconds,
                 QString loginService = QStringLiteral("org.freedesktop.login1"));
  LogindUnlocker(const LogindUnlocker&) = delete;
  LogindUnlocker& operator=(const LogindUnlocker&) = delete;

  void unlockSession(std::string_view password, std::function<void(std::string reason)> refused) override;

  // What `refused` hears when the lock screen stays up.
  static constexpr const char* kIgnoredReason = "this desktop's lock screen ignored the unlock request";
  // What `refused` hears when, after the check, the session is no longer locked in front.
  static constexpr const char* kNotInFrontReason = "the session is no longer locked in the foreground";

  // The reason given for a failed Session.Unlock call: the one place where logind's
  // errors become our words.
  static std::string describeUnlockError(const QDBusError& error);

 private:
  using Refused = std::function<void(std::string reason)>;
  void afterCheck(bool accepted, const Refused& refused);
  void afterUnlockCall(std::uint64_t unlocksBefore, const Refused& refused);

  QDBusConnection systemBus_;
  const LogindSession& session_;
  RunLoop& loop_;
  PasswordCheck check_;
  double refusalDelaySeconds_;
  QString loginService_;
  QObject context_;                                    // replies in flight die with it
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // timers and late checks hold it weakly
};

}  // namespace brackwell::freedesktop
