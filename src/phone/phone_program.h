// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// brackwell-phone's commands: pair, serve, list and forget, on the phone core, the BlueZ
// peripheral and the store. A QCoreApplication must exist.

#include <QDBusConnection>

#include "phone/options.h"

namespace brackwell::phone {

// The buses the commands work on, opened by the program: the system bus (bluetoothd) and
// the session bus (the Secret Service, the notification server). Either may be one that
// did not connect; the command that needs it says so.
struct Buses {
  QDBusConnection system;
  QDBusConnection session;
};

// Runs the command of the options; returns the exit status.
int runCommand(const Options& options, const Buses& buses);

}  // namespace brackwell::phone
