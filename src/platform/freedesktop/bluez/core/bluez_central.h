// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The central manager of the BlueZ backend; the devices it reports are in bluez_device.h.

#include <QString>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/bt.h"
#include "platform/freedesktop/bluez/core/bluez_device.h"
#include "platform/freedesktop/bluez/core/bluez_objects.h"

namespace brackwell::freedesktop {

class BluezHub;

class BluezCentralManager final : public bt::CentralManager, public std::enable_shared_from_this<BluezCentralManager> {
 public:
  // How many devices a manager keeps objects for that nobody else holds; beyond it the
  // disconnected ones go (a scan in a busy place reports many passers-by).
  static constexpr std::size_t kKeptDevices = 32;

  BluezCentralManager(std::weak_ptr<BluezHub> hub, bt::CentralManagerDelegate* delegate);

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

  // From the hub.
  bool isScanning() const { return scanning_; }
  const std::vector<bt::UUID>& filter() const { return filter_; }
  void firstReport();
  bool hasReported() const { return reported_; }
  void stateChanged(bt::ManagerState state);
  // The adapter stopped being usable: the scan and every link and attempt end now,
  // whatever state is reported later.
  void radioLost();
  void deviceChanged(const QString& path, std::optional<Meaning> meaning, bool removed);
  void characteristicChanged(const QString& path, Meaning meaning);
  // A GATT service or characteristic object appeared under one of the devices.
  void gattObjectAdded(const QString& path);

 private:
  std::shared_ptr<BluezDevice> deviceFor(const QString& path);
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
