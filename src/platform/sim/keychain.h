// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated keychain: generic-password items in memory, addressed by service and
// account. A test can make it refuse writes (store and remove), all of them or those of
// one account, lock it (nothing is read or written) or take the service away.

#include <cstddef>
#include <functional>
#include <map>
#include <vector>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/keychain.h"
#include "platform/secret.h"

namespace brackwell::sim {

class Keychain final : public brackwell::Keychain {
 public:
  KeychainResult availability() const override;
  KeychainResult store(std::string_view service, std::string_view account,
                       std::span<const std::uint8_t> value) override;
  KeychainLookup copy(std::string_view service, std::string_view account) const override;
  KeychainResult remove(std::string_view service, std::string_view account) override;
  void observeAvailability(std::function<void()> handler) override { observers_.push_back(std::move(handler)); }

  // While set, store and remove are refused and change nothing.
  void setRefusingWrites(bool refusing) { refusingWrites_ = refusing; }
  // Store and remove of this account are refused from now on.
  void refuseWritesTo(std::string account) { refusedAccounts_.insert(std::move(account)); }
  // While set, nothing is read or written, as with a locked keyring.
  // Each change is told to the observers at once, in the caller, as the Secret
  // Service's signals would be.
  void setLocked(bool locked);
  // While set, no keyring service answers at all.
  void setUnavailable(bool unavailable);
  std::size_t availabilityObserverCount() const { return observers_.size(); }

  // What the keychain holds, read past the lock, for tests.
  bool contains(std::string_view service, std::string_view account) const;
  std::optional<SecretBytes> value(std::string_view service, std::string_view account) const;
  std::size_t itemCount() const { return items_.size(); }

 private:
  using Key = std::pair<std::string, std::string>;
  std::map<Key, SecretBytes> items_;
  // Why nothing can be read or written now; absent when everything can.
  std::optional<KeychainResult> closed() const;
  bool refusesWriteTo(std::string_view account) const;

  bool refusingWrites_ = false;
  std::set<std::string, std::less<>> refusedAccounts_;
  bool locked_ = false;
  bool unavailable_ = false;
  std::vector<std::function<void()>> observers_;
  void tellObservers();
};

}  // namespace brackwell::sim
