// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/dbus/bluez.h"

#include "platform/freedesktop/bluez/core/bluez_central.h"
#include "platform/freedesktop/bluez/dbus/bluez_dbus.h"

namespace brackwell::freedesktop {

BluezBluetooth::BluezBluetooth(QDBusConnection connection, QString service, RunLoop& runLoop, BluezSettings settings)
    : bus_(std::make_shared<BluezDbus>(std::move(connection), service)),
      hub_(std::make_shared<BluezHub>(bus_, std::move(service), runLoop, std::move(settings))) {
  bus_->feed(hub_);
  hub_->start();
}

BluezBluetooth::~BluezBluetooth() = default;

std::shared_ptr<bt::CentralManager> BluezBluetooth::makeCentralManager(bt::CentralManagerDelegate* delegate) {
  return BluezCentralManager::make(hub_, delegate);
}

}  // namespace brackwell::freedesktop
