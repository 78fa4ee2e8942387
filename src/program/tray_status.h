// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray's status line: what Brackwell is doing, and when the last attempt ended.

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

}  // namespace brackwell::program
