// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/user_defaults.h"

namespace brackwell::sim {

// Reads hand back a copy and writes replace the whole value in an in-memory map, with the counter
// raised before the refusal check.
std::optional<plist::Value> UserDefaults::objectForKey(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool UserDefaults::setObjectForKey(const plist::Value& value, std::string_view key) {
  ++writeCount_;
  if (refusingWrites_) return false;
  values_.insert_or_assign(std::string(key), value);
  return true;
}

}  // namespace brackwell::sim
