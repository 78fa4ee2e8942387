#pragma once
// Generic-password items addressed by service and account.

#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace brackwell {

enum class KeychainStatus {
  Success,
  NotFound,
  Refused,      // the keychain would not do it (locked, denied, full, ...)
};

struct KeychainLookup {
  KeychainStatus status = KeychainStatus::NotFound;
  Bytes value;  // only meaningful with Success; the holder wipes it
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Writes the item, replacing any item with the same service and account in one
  // step: when it fails, the item that was there stays as it was.
  virtual KeychainStatus store(std::string_view service, std::string_view account, const Bytes& value) = 0;
  virtual KeychainLookup copy(std::string_view service, std::string_view account) const = 0;
  virtual KeychainStatus remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace brackwell
