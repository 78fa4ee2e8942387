// Launch at login: the companion helper is enabled or disabled as a login item of the
// service manager, and the service manager's job list says whether it is registered.

#include <string_view>

#include "host/brackwell_system_utils.h"

namespace brackwell {
namespace {

constexpr std::string_view kHelperIdentifier = BRACKWELL_HELPER_IDENTIFIER;

void setHelperEnabled(Platform& platform, bool enabled) {
  const bool accepted =
      platform.serviceManager != nullptr && platform.serviceManager->loginItemSetEnabled(kHelperIdentifier, enabled);
  if (!accepted && platform.systemLog != nullptr) {
    platform.systemLog->log(enabled ? "SMLoginItemSetEnabled(..., true) failed"
                                    : "SMLoginItemSetEnabled(..., false) failed");
  }
}

// The truth of a job entry: a boolean as it is, a number when it is not zero.
bool booleanValue(const plist::Value& value) {
  if (const auto* flag = value.get<bool>()) return *flag;
  if (const auto* number = value.get<std::int64_t>()) return *number != 0;
  return false;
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
  if (platform_.serviceManager == nullptr) return false;
  const std::optional<plist::Array> jobs = platform_.serviceManager->copyAllJobDictionaries();
  if (!jobs) return false;
  for (const plist::Value& job : *jobs) {
    const auto* dictionary = job.get<plist::Dictionary>();
    if (dictionary == nullptr) continue;
    const auto label = dictionary->find("Label");
    if (label == dictionary->end()) continue;
    const auto* text = label->second.get<std::string>();
    if (text == nullptr || *text != kHelperIdentifier) continue;
    const auto onDemand = dictionary->find("OnDemand");
    return onDemand != dictionary->end() && booleanValue(onDemand->second);
  }
  return false;
}

}  // namespace brackwell
