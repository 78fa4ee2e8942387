// SPDX-License-Identifier: GPL-3.0-or-later
// Screen unlock: wakes the display, then asks the session to unlock with the password.

#include <string>

#include "host/brackwell_system_utils.h"
#include "vault/brackwell_utils.h"

namespace brackwell {

void BrackwellSystemUtils::wakeDisplay() {
  if (platform_.powerManager != nullptr) platform_.powerManager->declareUserActivity();
}

void BrackwellUtils::unlockScreen(std::string_view password, std::function<void(std::string reason)> refused) {
  BrackwellSystemUtils(platform_).wakeDisplay();
  if (platform_.sessionUnlocker == nullptr) return;
  platform_.sessionUnlocker->unlockSession(password, std::move(refused));
}

}  // namespace brackwell
