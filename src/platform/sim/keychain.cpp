// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/keychain.h"

namespace brackwell::sim {

namespace {
std::pair<std::string, std::string> keyOf(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}
}  // namespace

std::optional<KeychainResult> Keychain::closed() const {
  if (unavailable_) return KeychainResult{KeychainStatus::Unavailable, "no keyring service answers"};
  if (locked_) return KeychainResult{KeychainStatus::Locked, "the keyring is locked"};
  return std::nullopt;
}

bool Keychain::refusesWriteTo(std::string_view account) const {
  return refusingWrites_ || refusedAccounts_.find(account) != refusedAccounts_.end();
}

void Keychain::setLocked(bool locked) {
  if (locked_ == locked) return;
  locked_ = locked;
  tellObservers();
}

void Keychain::setUnavailable(bool unavailable) {
  if (unavailable_ == unavailable) return;
  unavailable_ = unavailable;
  tellObservers();
}

void Keychain::tellObservers() {
  const std::size_t count = observers_.size();
  for (std::size_t i = 0; i < count; ++i) observers_[i]();
}

KeychainResult Keychain::availability() const { return closed().value_or(KeychainResult::success()); }

KeychainResult Keychain::store(std::string_view service, std::string_view account,
                               std::span<const std::uint8_t> value) {
  if (auto why = closed()) return *why;
  if (refusesWriteTo(account)) return {KeychainStatus::Refused, "the keyring refused the write"};
  // Assigning into the existing buffer would leave a longer old value's tail behind the
  // new one's end; a fresh holder replaces it and the old one wipes itself.
  items_[keyOf(service, account)] = SecretBytes(value.begin(), value.end());
  return KeychainResult::success();
}

KeychainLookup Keychain::copy(std::string_view service, std::string_view account) const {
  if (auto why = closed()) return {*why, {}};
  const auto found = items_.find(keyOf(service, account));
  if (found == items_.end()) return {{KeychainStatus::NotFound, "no such item"}, {}};
  return {KeychainResult::success(), found->second};
}

KeychainResult Keychain::remove(std::string_view service, std::string_view account) {
  if (auto why = closed()) return *why;
  if (refusesWriteTo(account)) return {KeychainStatus::Refused, "the keyring refused the removal"};
  if (items_.erase(keyOf(service, account)) == 0) return {KeychainStatus::NotFound, "no such item"};
  return KeychainResult::success();
}

bool Keychain::contains(std::string_view service, std::string_view account) const {
  return items_.count(keyOf(service, account)) > 0;
}

std::optional<SecretBytes> Keychain::value(std::string_view service, std::string_view account) const {
  const auto found = items_.find(keyOf(service, account));
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

}  // namespace brackwell::sim
