// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's user defaults: property-list values under text keys.

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist.h"

namespace brackwell {

// Stored defaults that could not be read when they were loaded: none of them is used,
// and the store starts empty.
struct UnreadableDefaults {
  // Where the unreadable store was moved so that it is kept; absent when it could not be
  // moved and still sits where it was (nothing is written over it then).
  std::optional<std::string> movedTo;

  friend bool operator==(const UnreadableDefaults&, const UnreadableDefaults&) = default;
};

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  virtual std::optional<plist::Value> objectForKey(std::string_view key) const = 0;
  // True when the value was written where it persists; on false the stored value is
  // as it was before the call.
  [[nodiscard]] virtual bool setObjectForKey(const plist::Value& value, std::string_view key) = 0;
  // Whether the stored defaults were found unreadable when they were loaded, and where
  // they went; absent when they were read (or there were none).
  virtual std::optional<UnreadableDefaults> unreadableAtLoad() const { return std::nullopt; }
};

}  // namespace brackwell
