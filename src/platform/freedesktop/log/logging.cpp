// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/log/logging.h"

namespace brackwell::freedesktop {

// Defines each category under its quoted name, which Qt's filter rules match; a second definition
// would break linking.
Q_LOGGING_CATEGORY(lcSession, "brackwell.session")
Q_LOGGING_CATEGORY(lcPower, "brackwell.power")
Q_LOGGING_CATEGORY(lcSettings, "brackwell.settings")
Q_LOGGING_CATEGORY(lcBluez, "brackwell.bluetooth")

}  // namespace brackwell::freedesktop
