#pragma once
// The keychain on the desktop's Secret Service (gnome-keyring, KWallet's bridge, ...)
// through libsecret. Items are generic passwords in the default collection with the
// attributes `service` and `account`, the same items `secret-tool` reads and writes.
// Nothing here ever asks the Secret Service for a prompt: behind the lock screen nobody
// could answer it, so a locked collection is reported as Locked instead.
//
// libsecret finds the session bus by itself (DBUS_SESSION_BUS_ADDRESS). Every call is a
// synchronous D-Bus call that libsecret runs on a private main context of its own, so
// no GLib main loop needs to run for it.

#include <string>

#include "platform/keychain.h"

namespace brackwell::freedesktop {

class SecretServiceKeychain final : public Keychain {
 public:
  SecretServiceKeychain() = default;

  KeychainResult availability() const override;
  KeychainResult store(std::string_view service, std::string_view account,
                       std::span<const std::uint8_t> value) override;
  KeychainLookup copy(std::string_view service, std::string_view account) const override;
  KeychainResult remove(std::string_view service, std::string_view account) override;

  // The label the Secret Service shows for an item of this account.
  static std::string labelFor(std::string_view account);
};

}  // namespace brackwell::freedesktop
