// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Generic-password items addressed by service and account, and what went wrong when
// the keyring could not do what it was asked.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace brackwell {

enum class KeychainStatus {
  Success,
  NotFound,     // no item under that service and account
  Locked,       // the keyring is locked; nothing was read or written
  Unavailable,  // no keyring service answers
  Refused,      // the keyring would not do it (denied, full, malformed, ...)
};

// A status and, for every status but Success, a short text that says what happened in
// the keyring's own terms, for the log. Never holds a secret.
struct KeychainResult {
  KeychainStatus status = KeychainStatus::Success;
  std::string text;

  bool ok() const { return status == KeychainStatus::Success; }
  static KeychainResult success() { return {}; }
};

struct KeychainLookup {
  KeychainResult result;
  SecretBytes value;  // only meaningful with Success
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Whether items can be read and written now, without prompting anybody: Success,
  // Locked or Unavailable.
  virtual KeychainResult availability() const = 0;
  // Writes the item, replacing any item with the same service and account in one
  // step: when it fails, the item that was there stays as it was.
  virtual KeychainResult store(std::string_view service, std::string_view account,
                               std::span<const std::uint8_t> value) = 0;
  virtual KeychainLookup copy(std::string_view service, std::string_view account) const = 0;
  virtual KeychainResult remove(std::string_view service, std::string_view account) = 0;
  // The handler hears that availability() may have changed (the keyring was locked or
  // unlocked, its service came or went), for the life of the keychain. A platform that
  // cannot tell never calls it; then availability() is only known when asked.
  virtual void observeAvailability(std::function<void()> handler) { (void)handler; }
};

}  // namespace brackwell
