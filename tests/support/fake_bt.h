// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small hand-driven Bluetooth fakes for unit tests of the controller: a characteristic
// whose value the test sets, a peripheral that records writes, a manager that records
// what it was asked.

#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "platform/bt.h"
#include "platform/output.h"

namespace brackwell::testing {

class FakeCharacteristic : public bt::Characteristic {
 public:
  explicit FakeCharacteristic(bt::UUID uuid) : uuid_(uuid) {}
  bt::UUID uuid() const override { return uuid_; }
  bt::UUID serviceUUID() const override { return service; }
  bool isNotifying() const override { return notifying; }
  Bytes value() const override { return value_; }
  std::string description() const override { return "<Characteristic " + uuid_.UUIDString() + ">"; }
  void setValue(Bytes v) { value_ = std::move(v); }
  bool notifying = true;
  bt::UUID service = bt::UUID::fromConstant("0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D");

 private:
  bt::UUID uuid_;
  Bytes value_;
};

struct RecordedWrite {
  Bytes value;
  bt::WriteType type;
};

class FakePeripheral : public bt::Peripheral {
 public:
  std::optional<std::string> name() const override { return "Fake"; }
  std::optional<std::string> identifier() const override { return std::nullopt; }
  bt::PeripheralState state() const override { return connectionState; }
  void setDelegate(bt::PeripheralDelegate*) override {}
  void discoverServices(const std::vector<bt::UUID>&) override {}
  std::optional<std::vector<std::shared_ptr<bt::Service>>> services() const override { return std::nullopt; }
  void discoverCharacteristics(const std::vector<bt::UUID>&, const std::shared_ptr<bt::Service>&) override {}
  void setNotifyValue(bool, const std::shared_ptr<bt::Characteristic>&) override {}
  void writeValue(const Bytes& value, const std::shared_ptr<bt::Characteristic>&, bt::WriteType type) override {
    writes.push_back({value, type});
  }
  std::vector<RecordedWrite> writes;
  bt::PeripheralState connectionState = bt::PeripheralState::Connected;
};

class FakeCentralManager : public bt::CentralManager {
 public:
  bt::ManagerState state() const override { return managerState; }
  void scanForPeripherals(const std::vector<bt::UUID>& services, const bt::ScanOptions&) override {
    scans.push_back(services);
  }
  void stopScan() override { ++stopScans; }
  void connectPeripheral(const std::shared_ptr<bt::Peripheral>&) override { ++connects; }
  void cancelPeripheralConnection(const std::shared_ptr<bt::Peripheral>&) override { ++cancels; }
  void turnOn(std::function<void(const std::optional<bt::Error>&)>) override { ++turnOns; }
  bt::ManagerState managerState = bt::ManagerState::PoweredOn;
  int turnOns = 0;
  std::vector<std::vector<bt::UUID>> scans;
  int stopScans = 0;
  int connects = 0;
  int cancels = 0;
};

class RecordingLog : public SystemLog, public StandardOutput {
 public:
  void log(std::string_view entry) override { entries.emplace_back(entry); }
  void write(std::string_view text) override { written += text; }
  bool contains(std::string_view entry) const {
    for (const auto& e : entries)
      if (e == entry) return true;
    return false;
  }
  std::vector<std::string> entries;
  std::string written;
};

// A controller on a bare platform (a log and standard output only) with a fake manager
// and peripheral at hand.
// Hands out the one fake manager.
class FakeBluetooth : public bt::Bluetooth {
 public:
  explicit FakeBluetooth(std::shared_ptr<FakeCentralManager> manager) : manager_(std::move(manager)) {}
  std::shared_ptr<bt::CentralManager> makeCentralManager(bt::CentralManagerDelegate*) override { return manager_; }

 private:
  std::shared_ptr<FakeCentralManager> manager_;
};

// The controller on fakes, with the session locked in front: the phone of a login link
// may be answered.
class ControllerFixture {
 protected:
  ControllerFixture() {
    platform.systemLog = &log;
    platform.standardOutput = &log;
    platform.bluetooth = &bluetooth;
    app = std::make_unique<AppDelegate>(platform);
    app->sessionDidChange(SessionEvent::Locked);
    app->centralManager = manager;
  }
  RecordingLog log;
  std::shared_ptr<FakeCentralManager> managerForBluetooth = std::make_shared<FakeCentralManager>();
  FakeBluetooth bluetooth{managerForBluetooth};
  Platform platform;
  std::shared_ptr<FakeCentralManager> manager = std::make_shared<FakeCentralManager>();
  std::shared_ptr<FakePeripheral> peripheral = std::make_shared<FakePeripheral>();
  std::unique_ptr<AppDelegate> app;
};

}  // namespace brackwell::testing
