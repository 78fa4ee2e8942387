// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray's status line: what Brackwell is doing, and when the last attempt ended; and
// the tray icon, which shows at a glance whether an unlock can work now.

#include <QDateTime>

#include <functional>
#include <string>

#include "app/status.h"

namespace brackwell {
class AppDelegate;
}

namespace brackwell::program {

// The status text; for an outcome that ended an attempt (unlocked, paired, could not
// ...) followed by " at HH:MM", the time of day it changed: "Ready: 2 phones paired",
// "Looking for Pixel…", "Unlocked by Pixel at 09:14".
std::string trayStatusLine(const Status& status, const QDateTime& changedAt);

// Keeps the tray's status line on the controller's status from now on: `setLine` gets
// the current line at once and after every change. `now` tells the time of a change
// (the local clock when not given).
void followStatus(AppDelegate& app, std::function<void(const std::string&)> setLine,
                  std::function<QDateTime()> now = {});

// The tray icon of a status. Ready: the padlock. Not ready (something an unlock needs is
// missing: Bluetooth, logind, the keyring; Status::blocker): the padlock struck through,
// calling for attention.
struct TrayIcon {
  std::string themeName;  // its name in the icon theme, a symbolic icon that the desktop recolours
  std::string picture;    // the bundle's picture of its shape, for trays that do not find the name
  bool needsAttention = false;
  friend bool operator==(const TrayIcon&, const TrayIcon&) = default;
};
TrayIcon trayIconFor(const Status& status);

// Keeps the tray icon on the controller's status from now on: `setIcon` gets the current
// icon at once and again each time the icon changes.
void followTrayIcon(AppDelegate& app, std::function<void(const TrayIcon&)> setIcon);

}  // namespace brackwell::program
