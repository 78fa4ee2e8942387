// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The identity a phone sends when it asks to be paired: 36 characters of vendor UUID,
// 36 characters of random UUID (the name of its login service), then its display name,
// all in one UTF-8 text.

#include <optional>
#include <string>
#include <string_view>

namespace brackwell {

struct PhoneIdentity {
  std::string vendorUUID;
  std::string randomUUID;
  std::string name;
  friend bool operator==(const PhoneIdentity&, const PhoneIdentity&) = default;
};

// The three parts, texts kept exactly as sent; absent when the text is not UTF-8, is
// shorter than 72 characters, or its random UUID is not a UUID (a phone whose login
// service has no UUID could never unlock).
std::optional<PhoneIdentity> parsePhoneIdentity(std::string_view text);

}  // namespace brackwell
