// SPDX-License-Identifier: GPL-3.0-or-later
// Launch at login: the companion helper is enabled or disabled as a login item.

#include <string_view>

#include "host/brackwell_system_utils.h"

namespace brackwell {
namespace {

constexpr std::string_view kHelperIdentifier = BRACKWELL_HELPER_IDENTIFIER;

void setHelperEnabled(Platform& platform, bool enabled) {
  const bool accepted = platform.loginItems != nullptr && platform.loginItems->setEnabled(kHelperIdentifier, enabled);
  if (!accepted && platform.systemLog != nullptr) {
    platform.systemLog->log(enabled ? "SMLoginItemSetEnabled(..., true) failed"
                                    : "SMLoginItemSetEnabled(..., false) failed");
  }
}

}  // namespace

void BrackwellSystemUtils::addLoginItem() { setHelperEnabled(platform_, true); }

void BrackwellSystemUtils::removeLoginItem() { setHelperEnabled(platform_, false); }

void BrackwellSystemUtils::setLaunchOnLogin(bool flag) {
  if (flag) {
    addLoginItem();
  } else {
    removeLoginItem();
  }
}

bool BrackwellSystemUtils::launchOnLogin() {
  return platform_.loginItems != nullptr && platform_.loginItems->isEnabled(kHelperIdentifier);
}

}  // namespace brackwell
