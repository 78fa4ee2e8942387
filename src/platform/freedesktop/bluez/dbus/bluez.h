// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Bluetooth central on BlueZ: bluetoothd's D-Bus API (org.bluez on the system bus)
// through QtDBus, every call asynchronous on the Qt event loop. ../bluez.md lists which
// calls and signals carry which central operation.

#include <QDBusConnection>
#include <QString>

#include <memory>

#include "platform/bt.h"
#include "platform/freedesktop/bluez/core/bluez_hub.h"
#include "platform/run_loop.h"

namespace brackwell::freedesktop {

class BluezDbus;

class BluezBluetooth final : public bt::Bluetooth {
 public:
  // `service` is bluetoothd's bus name ("org.bluez"); the run loop gives the time limits;
  // the settings choose the adapter and the limits (a connection attempt that has not
  // completed after `connectionTimeout` seconds fails with kind Timeout).
  BluezBluetooth(QDBusConnection connection, QString service, RunLoop& runLoop, BluezSettings settings = {});
  ~BluezBluetooth() override;
  BluezBluetooth(const BluezBluetooth&) = delete;
  BluezBluetooth& operator=(const BluezBluetooth&) = delete;

  std::shared_ptr<bt::CentralManager> makeCentralManager(bt::CentralManagerDelegate* delegate) override;

 private:
  std::shared_ptr<BluezDbus> bus_;
  std::shared_ptr<BluezHub> hub_;
};


}  // namespace brackwell::freedesktop
