// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The central manager of the BlueZ backend, the top of its stack: it listens to the hub
// (bluetoothd's state and objects) and to the devices it made (bluez_device.h), and tells
// its delegate. Nothing below it knows its type.

#include <QString>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/bt.h"
#include "platform/freedesktop/bluez/core/bluez_device.h"
#include "platform/freedesktop/bluez/core/bluez_hub.h"
#include "platform/freedesktop/bluez/core/bluez_objects.h"

namespace brackwell::freedesktop {

class BluezCentralManager final : public bt::CentralManager,
                                  public BluezHubListener,
                                  public BluezDeviceListener,
                                  public std::enable_shared_from_this<BluezCentralManager> {
 public:
  // How many devices a manager keeps objects for that nobody else holds; beyond it the
  // disconnected ones go (a scan in a busy place reports many passers-by).
  static constexpr std::size_t kKeptDevices = 32;

  BluezCentralManager(std::weak_ptr<BluezHub> hub, bt::CentralManagerDelegate* delegate);
  // A manager attached to the hub, as the core holds it: dropping the last copy of the
  // handle releases it, while the backend may still hold the object for a callback under
  // way (which then stays silent).
  static std::shared_ptr<bt::CentralManager> make(const std::shared_ptr<BluezHub>& hub,
                                                  bt::CentralManagerDelegate* delegate);

  bt::ManagerState state() const override { return state_; }
  bt::Unavailability unavailability() const override;
  bool mayTurnOn() const override;
  void turnOn(std::function<void(const std::optional<bt::Error>&)> done) override;
  void scanForPeripherals(const std::vector<bt::UUID>& services, const bt::ScanOptions& options) override;
  void stopScan() override;
  void connectPeripheral(const std::shared_ptr<bt::Peripheral>& peripheral) override;
  void cancelPeripheralConnection(const std::shared_ptr<bt::Peripheral>& peripheral) override;

  // The core let go of the manager: links and scan drop, no callback follows.
  void release();
  bool isLive() const { return !released_; }
  bt::CentralManagerDelegate* delegate() const { return released_ ? nullptr : delegate_; }
  std::size_t deviceCount() const { return devices_.size(); }

  bool isScanning() const { return scanning_; }
  bool hasReported() const { return reported_; }

  // From the hub (BluezHubListener).
  std::optional<std::vector<bt::UUID>> wantedDiscovery() const override;
  void firstReport(bt::ManagerState state) override;
  void stateChanged(bt::ManagerState state) override;
  void radioLost() override;
  void deviceChanged(const QString& path, std::optional<Meaning> meaning, bool removed) override;
  void gattObjectAdded(const QString& path) override;
  void valueReceived(const QString& path, const Bytes& value) override;
  void notifyingChanged(const QString& path, bool notifying) override;

  // From its devices (BluezDeviceListener).
  bool isListening() const override { return isLive(); }
  void deviceConnected(const std::shared_ptr<BluezDevice>& device) override;
  void deviceFailedToConnect(const std::shared_ptr<BluezDevice>& device, const bt::Error& error) override;
  void deviceDisconnected(const std::shared_ptr<BluezDevice>& device, const std::optional<bt::Error>& error) override;

 private:
  std::shared_ptr<BluezDevice> deviceFor(const QString& path);
  // The device whose object lies above the GATT object at `path`, if the manager holds it.
  std::shared_ptr<BluezDevice> deviceAbove(const QString& path) const;
  void prune();
  void sweep();
  void consider(const QString& path);
  bool isWanted(const QString& path) const;

  std::weak_ptr<BluezHub> hub_;
  bt::CentralManagerDelegate* delegate_;
  bt::ManagerState state_ = bt::ManagerState::Unknown;
  bool reported_ = false;
  bool released_ = false;
  std::optional<std::vector<bt::UUID>> pendingScan_;
  bool scanning_ = false;
  std::vector<bt::UUID> filter_;
  std::set<QString> reportedThisScan_;
  std::map<QString, std::shared_ptr<BluezDevice>> devices_;
};

}  // namespace brackwell::freedesktop
