// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Launch at login: whether the companion helper starts with the user's session.

#include <string_view>

namespace brackwell {

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  // True when the helper is registered to start at login and not disabled.
  virtual bool isEnabled(std::string_view helperIdentifier) const = 0;
  // Registers or removes the helper; true when the change was made.
  virtual bool setEnabled(std::string_view helperIdentifier, bool enabled) = 0;
};

}  // namespace brackwell
