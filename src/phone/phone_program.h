// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// brackwell-phone's commands: pair, serve, list and forget, on the phone core, the BlueZ
// peripheral and the store. A QCoreApplication must exist.

#include "phone/options.h"

namespace brackwell::phone {

// Runs the command of the options; returns the exit status.
int runCommand(const Options& options);

}  // namespace brackwell::phone
