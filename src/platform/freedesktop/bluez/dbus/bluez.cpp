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
  auto manager = std::make_shared<BluezCentralManager>(hub_, delegate);
  hub_->attach(manager);
  // The core's handle: dropping its last copy releases the manager, while the backend may
  // still hold the object for a callback under way (which then stays silent).
  return std::shared_ptr<bt::CentralManager>(manager.get(), [manager](bt::CentralManager*) mutable {
    manager->release();
    manager.reset();
  });
}

}  // namespace brackwell::freedesktop
