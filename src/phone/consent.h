// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Asking the user before an unlock, in a desktop notification with the actions "Unlock"
// and "Not now" (org.freedesktop.Notifications on the session bus).

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "peer/phone_core.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::phone {

// Whether a notification server answers on the session bus (running or activatable).
bool notificationServerReachable(QDBusConnection& sessionBus);

class NotificationConsent final : public peer::ConsentAsker {
 public:
  static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

  // `say` hears what the user should know (the question, a server that failed).
  NotificationConsent(QDBusConnection sessionBus, std::function<void(const std::string&)> say);
  ~NotificationConsent() override;

  void askToUnlock(const peer::Pairing& computer, std::function<void(bool allowed)> answer) override;
  void withdraw() override;

 private:
  void settle(bool allowed);

  QDBusConnection bus_;
  std::function<void(const std::string&)> say_;
  QObject context_;
  std::unique_ptr<qtdbus::SignalRelay> actions_;
  std::unique_ptr<qtdbus::SignalRelay> closed_;
  std::function<void(bool)> answer_;
  quint32 id_ = 0;
  unsigned asked_ = 0;
};

// Shows a computer's own text (its name, model, version) on a terminal: control
// characters become "?" and a long text is cut.
std::string shown(const std::string& text);

}  // namespace brackwell::phone
