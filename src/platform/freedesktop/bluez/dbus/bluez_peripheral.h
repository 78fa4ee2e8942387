// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Bluetooth LE peripheral role on BlueZ over the system bus: the peripheral core
// (../core/bluez_peripheral_core.h) with its calls going out over QtDBus, bluetoothd's
// signals handed to it, and its GATT application and advertisements served from this
// process's objects. ../bluez_peripheral.md lists which calls carry what.

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bt_peripheral.h"
#include "platform/freedesktop/bluez/core/bluez_peripheral_core.h"
#include "platform/run_loop.h"

class QDBusServiceWatcher;

namespace brackwell::qtdbus {
class SignalRelay;
}

namespace brackwell::freedesktop {

class BluezDbus;
class PeripheralBus;
class PeripheralObjects;

class BluezPeripheralRole final : public bt::PeripheralRole {
 public:
  static constexpr double kTurnSeconds = BluezPeripheralCore::kTurnSeconds;
  static constexpr std::size_t kDefaultValueLimit = BluezPeripheralCore::kDefaultValueLimit;

  // `service` is bluetoothd's bus name ("org.bluez"); `adapter` the adapter's name
  // ("hci0"), empty for the first one that has the peripheral role; `localName` goes in
  // the advertisements. The objects are served under `objectRoot`.
  BluezPeripheralRole(QDBusConnection connection, QString service, QString adapter, std::string localName,
                      RunLoop& loop, std::function<void(const PeripheralReport&)> onReport,
                      QString objectRoot = QStringLiteral("/org/brackwell/phone"));
  ~BluezPeripheralRole() override;
  BluezPeripheralRole(const BluezPeripheralRole&) = delete;
  BluezPeripheralRole& operator=(const BluezPeripheralRole&) = delete;

  // Follows bluetoothd's signals, then starts the core (see BluezPeripheralCore::start).
  void start();
  // Unregisters the advertisements and the application; `done` runs once bluetoothd
  // has answered (or after two seconds), from the event loop.
  void stop(std::function<void()> done) { core_->stop(std::move(done)); }

  void setDelegate(bt::PeripheralRoleDelegate* delegate) override { core_->setDelegate(delegate); }
  void advertise(const std::vector<bt::Offer>& offers) override { core_->advertise(offers); }
  void sendValue(bt::LinkId link, const Bytes& value) override { core_->sendValue(link, value); }
  void endLink(bt::LinkId link) override { core_->endLink(link); }

  // Whether the application is registered with bluetoothd now.
  bool isRegistered() const { return core_->isRegistered(); }
  // The advertisements registered now (several at once, or one while they take turns).
  std::size_t advertisementsRegistered() const { return core_->advertisementsRegistered(); }
  const QString& adapterPath() const { return core_->adapterPath(); }

 private:
  QDBusConnection connection_;
  QString service_;
  QString objectRoot_;
  std::shared_ptr<BluezDbus> calls_;
  std::unique_ptr<PeripheralBus> bus_;
  std::unique_ptr<BluezPeripheralCore> core_;
  std::unique_ptr<PeripheralObjects> objects_;
  // bluetoothd's signals, handed to the core while these live.
  std::vector<std::unique_ptr<qtdbus::SignalRelay>> relays_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
};

}  // namespace brackwell::freedesktop
