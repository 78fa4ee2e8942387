// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Removing a paired phone from a terminal (brackwell --remove PHONE): the removal of
// Preferences' "Remove" button for machines without a display. The phone is named by its
// name or by its identifier; the list of paired phones loses it first, then its key goes
// from the keyring, as with the button.

#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace brackwell::program {

// Removes the one paired phone that `phone` names (its name, as stored or as shown, or its
// identifier) and returns the program's exit code: kExitOk once removed, kExitFailed when no
// phone or several phones answer to it, or when the list could not be saved (the phone then
// stays paired, its key kept). Every outcome is told in lines through `print`.
int removePairedPhone(Platform& platform, std::string_view phone,
                      const std::function<void(const std::string& line)>& print);

}  // namespace brackwell::program
