#pragma once
// The application's user defaults: property-list values under text keys.

#include <optional>
#include <string_view>

#include "platform/plist.h"

namespace brackwell {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  virtual std::optional<plist::Value> objectForKey(std::string_view key) const = 0;
  // True when the value was written where it persists; on false the stored value is
  // as it was before the call.
  [[nodiscard]] virtual bool setObjectForKey(const plist::Value& value, std::string_view key) = 0;
};

}  // namespace brackwell
