// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The logging categories of the desktop backends: one per subsystem, each declared here
// and defined once in logging.cpp, so that QT_LOGGING_RULES can pick them by name
// ("brackwell.*.debug=false" leaves the warnings only).

#include <QLoggingCategory>

namespace brackwell::freedesktop {

// "brackwell.session": the login session followed through logind and the screensavers,
// and the unlock asked of logind.
Q_DECLARE_LOGGING_CATEGORY(lcSession)
// "brackwell.power": the display woken through the screensavers.
Q_DECLARE_LOGGING_CATEGORY(lcPower)
// "brackwell.settings": the defaults file.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
// "brackwell.bluetooth": the BlueZ backend: which adapter is in use, its state, calls refused.
Q_DECLARE_LOGGING_CATEGORY(lcBluez)

}  // namespace brackwell::freedesktop
