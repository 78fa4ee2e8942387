#pragma once
// The tray's status line: what Brackwell is doing, and when the last attempt ended.

#include <QDateTime>

#include <functional>
#include <string>

#include "app/status.h"

namespace brackwell {
class AppDelegate;
}

namespace brackwell::qtui {

class QtApplication;

// The status text; for an outcome that ended an attempt (unlocked, paired, could not
// ...) followed by " at HH:MM", the time of day it changed: "Ready: 2 phones paired",
// "Looking for Pixel…", "Unlocked by Pixel at 09:14".
std::string trayStatusLine(const Status& status, const QDateTime& changedAt);

// Keeps the tray's status line on the controller's status from now on: the line shows
// the current status at once and follows every change. `now` tells the time of a
// change (the local clock when not given).
void followStatus(AppDelegate& app, QtApplication& application, std::function<QDateTime()> now = {});

}  // namespace brackwell::qtui
