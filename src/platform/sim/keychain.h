#pragma once
// The simulated keychain: generic-password items in memory, addressed by service and
// account. A test can make it refuse writes (store and remove) and make it "locked", so
// that every read is refused.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/keychain.h"
#include "vault/secret.h"

namespace brackwell::sim {

class Keychain final : public brackwell::Keychain {
 public:
  KeychainStatus store(std::string_view service, std::string_view account, const Bytes& value) override;
  KeychainLookup copy(std::string_view service, std::string_view account) const override;
  KeychainStatus remove(std::string_view service, std::string_view account) override;

  // While set, store and remove are refused and change nothing.
  void setRefusingWrites(bool refusing) { refusingWrites_ = refusing; }
  // While set, every read is refused as by a locked keychain.
  void setLocked(bool locked) { locked_ = locked; }

  // What the keychain holds, read past the lock, for tests.
  bool contains(std::string_view service, std::string_view account) const;
  std::optional<SecretBytes> value(std::string_view service, std::string_view account) const;
  std::size_t itemCount() const { return items_.size(); }

 private:
  using Key = std::pair<std::string, std::string>;
  std::map<Key, SecretBytes> items_;
  bool refusingWrites_ = false;
  bool locked_ = false;
};

}  // namespace brackwell::sim
