// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/session/screensaver_power_manager.h"

#include <QDBusError>
#include <QDBusMessage>

#include "platform/freedesktop/log/logging.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::freedesktop {
namespace {

// Sends SimulateUserActivity to each configured screensaver without waiting, and lets the replies
// decide what follows. An absent service is passed over silently, a missing object leads to the
// service's next path, and other failures are logged. The services run as independent chains that
// share only reported_. The path that worked is not remembered, so each declareUserActivity starts
// again at path 0.
bool isAbsent(const QDBusError& error) {
  return error.type() == QDBusError::ServiceUnknown || error.name() == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// These errors come from a service that is running but does not offer the method at this path, so
// another path may still work.
bool isElsewhere(const QDBusError& error) {
  return error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownMethod ||
         error.type() == QDBusError::UnknownInterface;
}

}  // namespace

std::vector<ScreenSaverService> standardScreenSavers() {
  return {
      {QStringLiteral("org.freedesktop.ScreenSaver"),
       {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")},
       QStringLiteral("org.freedesktop.ScreenSaver")},
      {QStringLiteral("org.gnome.ScreenSaver"), {QStringLiteral("/org/gnome/ScreenSaver")},
       QStringLiteral("org.gnome.ScreenSaver")},
  };
}

ScreenSaverPowerManager::ScreenSaverPowerManager(QDBusConnection sessionBus, std::vector<ScreenSaverService> services)
    : sessionBus_(std::move(sessionBus)), services_(std::move(services)) {}

void ScreenSaverPowerManager::declareUserActivity() {
  for (std::size_t i = 0; i < services_.size(); ++i) simulateActivity(i, 0);
}

// Calls the service at its path number `path`; where the object is not there, at the
// next one.
void ScreenSaverPowerManager::simulateActivity(std::size_t service, int path) {
  const ScreenSaverService& target = services_[service];
  // Covers a service with no paths at all: nothing is sent for it.
  if (path >= target.paths.size()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(target.name, target.paths.at(path), target.interface,
                                                     QStringLiteral("SimulateUserActivity"));
  // Without this the bus could launch an activatable service just to receive the call.
  call.setAutoStartService(false);
  qtdbus::onReply(&context_, sessionBus_.asyncCall(call), [this, service, path](const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return;
    const QDBusError error(reply);
    if (isAbsent(error)) return;
    const ScreenSaverService& failed = services_[service];
    // With two paths, UnknownObject at path 0 leads to path 1; the same error there fails 2 < 2
    // and falls through to the log.
    if (isElsewhere(error) && path + 1 < failed.paths.size()) {
      simulateActivity(service, path + 1);
      return;
    }
    // Keyed by name alone: later calls still try the service, but even a different error stays
    // unlogged.
    if (reported_.contains(failed.name)) return;
    reported_.insert(failed.name);
    qCWarning(lcPower, "%s did not take SimulateUserActivity: %s: %s", qUtf8Printable(failed.name),
              qUtf8Printable(error.name()), qUtf8Printable(error.message()));
  });
}

}  // namespace brackwell::freedesktop
