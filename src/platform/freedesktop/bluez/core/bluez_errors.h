// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "platform/bt.h"

namespace brackwell::freedesktop {

// BlueZ's D-Bus error names mapped onto the contract's kinds; the text stays BlueZ's own
// (its message, or the name when the message is empty).
bt::Error bluezError(const QString& name, const QString& message);

}  // namespace brackwell::freedesktop
