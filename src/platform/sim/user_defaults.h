#pragma once
// The simulated user defaults: property-list values in memory. Every write is counted,
// so a test can tell an operation that wrote nothing from one that wrote the same value.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_defaults.h"

namespace brackwell::sim {

class UserDefaults final : public brackwell::UserDefaults {
 public:
  std::optional<plist::Value> objectForKey(std::string_view key) const override;
  bool setObjectForKey(const plist::Value& value, std::string_view key) override;

  // Writes through setObjectForKey since construction, for every key together, refused
  // ones included.
  std::size_t writeCount() const { return writeCount_; }
  // While set, every write is refused and changes nothing.
  void setRefusingWrites(bool refusing) { refusingWrites_ = refusing; }

 private:
  bool refusingWrites_ = false;
  std::map<std::string, plist::Value, std::less<>> values_;
  std::size_t writeCount_ = 0;
};

}  // namespace brackwell::sim
