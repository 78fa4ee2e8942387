// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated user defaults: property-list values in memory. Every write is counted,
// so a test can tell an operation that wrote nothing from one that wrote the same value.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/user_defaults.h"

namespace brackwell::sim {

class UserDefaults final : public brackwell::UserDefaults {
 public:
  std::optional<plist::Value> objectForKey(std::string_view key) const override;
  bool setObjectForKey(const plist::Value& value, std::string_view key) override;
  std::optional<UnreadableDefaults> unreadableAtLoad() const override { return unreadableAtLoad_; }

  // Writes through setObjectForKey since construction, for every key together, refused
  // ones included.
  std::size_t writeCount() const { return writeCount_; }
  // While set, every write is refused and changes nothing.
  void setRefusingWrites(bool refusing) { refusingWrites_ = refusing; }
  // What unreadableAtLoad reports: the store behaves as if it had found unreadable
  // defaults when it was loaded (the values held are not touched).
  void setUnreadableAtLoad(std::optional<UnreadableDefaults> unreadable) { unreadableAtLoad_ = std::move(unreadable); }

 private:
  bool refusingWrites_ = false;
  std::optional<UnreadableDefaults> unreadableAtLoad_;
  std::map<std::string, plist::Value, std::less<>> values_;
  std::size_t writeCount_ = 0;
};

}  // namespace brackwell::sim
