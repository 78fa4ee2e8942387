// SPDX-License-Identifier: GPL-3.0-or-later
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

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/keychain.h"

class QDBusServiceWatcher;

namespace brackwell::qtdbus {
class SignalRelay;
}

namespace brackwell::freedesktop {

class SecretServiceKeychain final : public Keychain {
 public:
  SecretServiceKeychain();
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  // Follows the Secret Service on `sessionBus` from now on: a collection locked or
  // unlocked (its Locked property, CollectionChanged) and the service coming or going
  // are told to the observers of observeAvailability, from the Qt event loop.
  void watch(QDBusConnection sessionBus, const QString& service = QStringLiteral("org.freedesktop.secrets"));
  void observeAvailability(std::function<void()> handler) override;

  KeychainResult availability() const override;
  KeychainResult store(std::string_view service, std::string_view account,
                       std::span<const std::uint8_t> value) override;
  KeychainLookup copy(std::string_view service, std::string_view account) const override;
  KeychainResult remove(std::string_view service, std::string_view account) override;

  // The label the Secret Service shows for an item of this account.
  static std::string labelFor(std::string_view account);

 private:
  void changed();

  std::vector<std::function<void()>> observers_;
  std::vector<std::unique_ptr<qtdbus::SignalRelay>> relays_;
  std::unique_ptr<QDBusServiceWatcher> serviceWatcher_;
};

}  // namespace brackwell::freedesktop
