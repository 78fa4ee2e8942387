// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wakes the display by telling the desktop's screensavers that the user is active.
// Protocol: session.md.

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

#include "platform/host.h"

namespace brackwell::freedesktop {

// A screensaver service on the session bus: its name, the paths where it may keep its
// object (tried in order), and its interface.
struct ScreenSaverService {
  QString name;
  QStringList paths;
  QString interface;
};

// org.freedesktop.ScreenSaver (at /org/freedesktop/ScreenSaver or /ScreenSaver) and
// org.gnome.ScreenSaver (at /org/gnome/ScreenSaver).
std::vector<ScreenSaverService> standardScreenSavers();

// Calls SimulateUserActivity on each service that is on the bus, asynchronously; nothing
// is started for a service that is absent. A service that fails is logged once and
// otherwise ignored.
class ScreenSaverPowerManager final : public PowerManager {
 public:
  explicit ScreenSaverPowerManager(QDBusConnection sessionBus,
                                   std::vector<ScreenSaverService> services = standardScreenSavers());
  ScreenSaverPowerManager(const ScreenSaverPowerManager&) = delete;
  ScreenSaverPowerManager& operator=(const ScreenSaverPowerManager&) = delete;

  void declareUserActivity() override;

 private:
  void simulateActivity(std::size_t service, int path);

  QDBusConnection sessionBus_;
  std::vector<ScreenSaverService> services_;
  QSet<QString> reported_;  // services whose failure was logged
  QObject context_;         // replies in flight die with it
};

}  // namespace brackwell::freedesktop
