// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/apple/job_list.h"

#include <cstdint>
#include <string>

namespace brackwell::apple {
namespace {

// The truth of a job entry: a boolean as it is, a number when it is not zero.
bool booleanValue(const plist::Value& value) {
  if (const auto* flag = value.get<bool>()) return *flag;
  if (const auto* number = value.get<std::int64_t>()) return *number != 0;
  return false;
}

}  // namespace

bool JobListLoginItems::isEnabled(std::string_view helperIdentifier) const {
  const std::optional<plist::Array> jobs = manager_.copyAllJobDictionaries();
  if (!jobs) return false;
  for (const plist::Value& job : *jobs) {
    const auto* dictionary = job.get<plist::Dictionary>();
    if (dictionary == nullptr) continue;
    const auto label = dictionary->find("Label");
    if (label == dictionary->end()) continue;
    const auto* text = label->second.get<std::string>();
    if (text == nullptr || *text != helperIdentifier) continue;
    const auto onDemand = dictionary->find("OnDemand");
    return onDemand != dictionary->end() && booleanValue(onDemand->second);
  }
  return false;
}

bool JobListLoginItems::setEnabled(std::string_view helperIdentifier, bool enabled) {
  return manager_.loginItemSetEnabled(helperIdentifier, enabled);
}

}  // namespace brackwell::apple
