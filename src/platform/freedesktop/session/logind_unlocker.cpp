// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/session/logind_unlocker.h"

#include <QDBusMessage>

#include "platform/freedesktop/log/logging.h"
#include "platform/freedesktop/session/logind_names.h"

namespace brackwell::freedesktop {

// Carries an unlock request through three asynchronous steps: the injected password check answers,
// afterCheck sends Unlock over the system bus, and afterUnlockCall looks at the lock state once
// more after a delay. Control passes from one step to the next through run loop timers and the
// D-Bus reply. Refusals reach the caller through `refused`; when the unlock works, nothing is
// called.
LogindUnlocker::LogindUnlocker(QDBusConnection systemBus, const LogindSession& session, RunLoop& loop,
                               PasswordCheck check, double refusalDelaySeconds, QString loginService)
    : systemBus_(std::move(systemBus)),
      session_(session),
      loop_(loop),
      check_(std::move(check)),
      refusalDelaySeconds_(refusalDelaySeconds),
      loginService_(std::move(loginService)) {}

void LogindUnlocker::unlockSession(std::string_view password, std::function<void(std::string reason)> refused) {
  std::weak_ptr<int> alive = alive_;
  // Shared because std::function copies what it holds: copies of `done` see one flag, so a second
  // answer from the check is dropped.
  auto answered = std::make_shared<bool>(false);
  auto done = [this, alive, answered, refused = std::move(refused)](bool accepted) {
    if (*answered) return;
    *answered = true;
    // The check may answer inside unlockSession; everything after it runs from the loop.
    loop_.scheduledTimer(0, [this, alive, accepted, refused] {
      // The timer may fire after this object is gone, so its members are touched only while alive_
      // still exists.
      if (!alive.expired()) afterCheck(accepted, refused);
    });
  };
  // Calling an empty std::function would throw. Going through `done` makes a missing check a
  // rejection that still arrives from the loop.
  if (!check_) {
    done(false);
    return;
  }
  check_(password, std::move(done));
}

void LogindUnlocker::afterCheck(bool accepted, const Refused& refused) {
  if (!accepted) {
    if (refused) refused("the password was not accepted on this computer");
    return;
  }
  const QString path = session_.sessionPath();
  if (path.isEmpty()) {
    if (refused) refused("logind knows no session of ours to unlock");
    return;
  }
  // The check takes time: by now the session may be unlocked, or in the background
  // behind another user's (an unlock there would let in whoever sits at the seat).
  if (!session_.isLocked() || !session_.isActive()) {
    qCWarning(lcSession, "%s", kNotInFrontReason);
    if (refused) refused(kNotInFrontReason);
    return;
  }
  const QDBusMessage call =
      QDBusMessage::createMethodCall(loginService_, path, logind::kSessionInterface, QStringLiteral("Unlock"));
  // Read before the call goes out, so that an unlock arriving even ahead of the reply shows up as
  // a changed count.
  const std::uint64_t unlocksBefore = session_.unlockCount();
  qtdbus::onReply(&context_, systemBus_.asyncCall(call), [this, refused, unlocksBefore](const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
      const std::string reason = describeUnlockError(QDBusError(reply));
      qCWarning(lcSession, "%s", reason.c_str());
      if (refused) refused(reason);
      return;
    }
    afterUnlockCall(unlocksBefore, refused);
  });
}

// With unlocksBefore at 4, a session still locked at count 4 when the timer fires is reported as
// ignored; at count 5 nothing is said, even if it is locked again.
void LogindUnlocker::afterUnlockCall(std::uint64_t unlocksBefore, const Refused& refused) {
  std::weak_ptr<int> alive = alive_;
  loop_.scheduledTimer(refusalDelaySeconds_, [this, alive, refused, unlocksBefore] {
    // Locked now after an unlock since the call is a new lock, not an ignored request.
    if (alive.expired() || !session_.isLocked() || session_.unlockCount() != unlocksBefore) return;
    qCWarning(lcSession, "%s", kIgnoredReason);
    if (refused) refused(kIgnoredReason);
  });
}

std::string LogindUnlocker::describeUnlockError(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::AccessDenied:
      return "logind denied the unlock request";
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
      return "logind did not answer the unlock request";
    case QDBusError::UnknownObject:
      return "logind no longer knows our session";
    // Errors without wording of their own keep their D-Bus name, so the log still identifies them.
    default:
      return "logind could not unlock the session: " + error.name().toStdString();
  }
}

}  // namespace brackwell::freedesktop
