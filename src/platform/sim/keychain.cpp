#include "platform/sim/keychain.h"

namespace brackwell::sim {

namespace {
std::pair<std::string, std::string> keyOf(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}
}  // namespace

KeychainStatus Keychain::store(std::string_view service, std::string_view account, const Bytes& value) {
  if (refusingWrites_) return KeychainStatus::Refused;
  // Assigning into the existing buffer would leave a longer old value's tail behind the
  // new one's end; a fresh holder replaces it and the old one wipes itself.
  items_[keyOf(service, account)] = SecretBytes(value.begin(), value.end());
  return KeychainStatus::Success;
}

KeychainLookup Keychain::copy(std::string_view service, std::string_view account) const {
  if (locked_) return {KeychainStatus::Refused, {}};
  const auto found = items_.find(keyOf(service, account));
  if (found == items_.end()) return {KeychainStatus::NotFound, {}};
  return {KeychainStatus::Success, Bytes(found->second.begin(), found->second.end())};
}

KeychainStatus Keychain::remove(std::string_view service, std::string_view account) {
  if (refusingWrites_) return KeychainStatus::Refused;
  return items_.erase(keyOf(service, account)) > 0 ? KeychainStatus::Success : KeychainStatus::NotFound;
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
