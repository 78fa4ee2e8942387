// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Asking the user before an unlock, in a desktop notification with the actions "Unlock"
// and "Not now" (org.freedesktop.Notifications on the session bus). Each link that asks
// gets a notification of its own, and the user's answer goes to that link only.

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "peer/phone_core.h"
#include "platform/qt/dbus_util.h"
#include "platform/run_loop.h"

namespace brackwell::phone {

// Whether a notification server answers on the session bus (running or activatable).
bool notificationServerReachable(QDBusConnection& sessionBus);

class NotificationConsent final : public peer::ConsentAsker {
 public:
  static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

  // `loop` is the phone core's (the questions' times are its seconds).
  NotificationConsent(QDBusConnection sessionBus, const RunLoop& loop);
  ~NotificationConsent() override;
  NotificationConsent(const NotificationConsent&) = delete;
  NotificationConsent& operator=(const NotificationConsent&) = delete;

  void askToUnlock(std::uint64_t question, const peer::UnlockQuestion& what,
                   std::function<void(bool allowed, const std::string& whyNot)> answer) override;
  void withdraw(std::uint64_t question) override;

 private:
  struct Question {
    std::function<void(bool, const std::string&)> answer;
    quint32 notification = 0;  // the server's id, once it has answered Notify
  };
  void settle(quint32 notification, bool allowed);
  void close(quint32 notification);

  QDBusConnection bus_;
  const RunLoop& loop_;
  QObject context_;
  std::unique_ptr<qtdbus::SignalRelay> actions_;
  std::unique_ptr<qtdbus::SignalRelay> closed_;
  std::map<std::uint64_t, Question> questions_;
};

// Shows a computer's own text (its name, model, version) on a terminal: control
// characters become "?" and a long text is cut.
std::string shown(const std::string& text);

}  // namespace brackwell::phone
