// SPDX-License-Identifier: GPL-3.0-or-later
// The Bluetooth contract's conformance suite on the BlueZ backend, against the bluetoothd
// stand-in on the private system bus, in real time: the check of the D-Bus side (calls
// and their arguments marshalled, signals and replies demarshalled, on a real bus). The
// BlueZ core runs the whole suite, its time limits too, on a scripted bluetoothd in
// virtual time (tests/unit/freedesktop/bluez_core_contract_test.cpp).

#include <QDBusConnection>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bluez/bluez_stand_in.h"
#include "conformance/bt_contract.h"
#include "platform/freedesktop/bluez/dbus/bluez.h"
#include "platform/qt/run_loop.h"

namespace brackwell::bt::conformance {
namespace {

using systemtest::BluezStandIn;

const QString kAdapter = BluezStandIn::adapterPath("hci0");

class BluezDriver final : public PeripheralDriver {
 public:
  BluezDriver(BluezStandIn& standIn, QString device) : standIn_(standIn), device_(std::move(device)) {}

  void setServices(std::vector<GattService> services) override {
    std::vector<std::pair<UUID, std::vector<UUID>>> database;
    for (auto& service : services) database.emplace_back(service.uuid, std::move(service.characteristics));
    standIn_.setServices(device_, database);
  }
  void notify(const UUID& characteristic, const Bytes& value) override {
    standIn_.notify(device_, characteristic, value);
  }
  std::vector<ReceivedWrite> writes() const override {
    std::vector<ReceivedWrite> received;
    for (const auto& write : standIn_.writes(device_))
      received.push_back({UUID::fromConstant(write.characteristic.toStdString()), write.value,
                          write.type == "command" ? WriteType::WithoutResponse : WriteType::WithResponse});
    return received;
  }
  bool isConnected() const override { return standIn_.isConnected(device_); }
  bool isSubscribed(const UUID& characteristic) const override {
    return standIn_.isSubscribed(device_, characteristic);
  }
  void disconnect() override { standIn_.disconnectPhone(device_); }
  void hangConnections() override { standIn_.hangConnections(device_); }

 private:
  BluezStandIn& standIn_;
  QString device_;
};

class BluezBackend final : public BackendFixture {
 public:
  BluezBackend()
      : connectionName_("bluez-conformance-" + QString::number(++instances_)),
        connection_(systemtest::connectTo(systemtest::Bus::System, connectionName_)),
        bluetooth_(std::make_unique<freedesktop::BluezBluetooth>(connection_, systemtest::kBluez, loop_)) {}
  ~BluezBackend() override {
    drivers_.clear();
    bluetooth_.reset();
    QDBusConnection::disconnectFromBus(connectionName_);
  }

  Bluetooth& bluetooth() override { return *bluetooth_; }

  PeripheralDriver& addPeripheral(PeripheralSetup setup) override {
    char address[18];
    std::snprintf(address, sizeof address, "D0:00:00:00:00:%02zX", drivers_.size() + 1);
    QStringList uuids;
    for (const auto& uuid : setup.advertisedServices) uuids.push_back(BluezStandIn::lower(uuid));
    const QString device = standIn_.addPhone(kAdapter, address, QString::fromStdString(setup.name.value_or("")),
                                             uuids, setup.rssi);
    drivers_.push_back(std::make_unique<BluezDriver>(standIn_, device));
    return *drivers_.back();
  }
  void powerOff() override { standIn_.setPowered(kAdapter, false); }
  void powerOn() override { standIn_.setPowered(kAdapter, true); }
  bool isDiscovering() const override { return standIn_.isDiscovering(kAdapter); }
  bool pumpUntil(const std::function<bool()>& predicate, double limitSeconds) override {
    return systemtest::runUntil(predicate, limitSeconds);
  }
  double now() const override { return loop_.now(); }
  // The stand-in answers within milliseconds and resolves services 20 ms after a connection.
  double quietPeriod() const override { return 0.5; }

 private:
  static inline int instances_ = 0;
  BluezStandIn standIn_;
  qtui::QtRunLoop loop_;
  QString connectionName_;
  QDBusConnection connection_;
  std::unique_ptr<freedesktop::BluezBluetooth> bluetooth_;
  std::vector<std::unique_ptr<BluezDriver>> drivers_;
};

INSTANTIATE_TEST_SUITE_P(Bluez, BtContract,
                         ::testing::Values(Backend{"Bluez", [] { return std::make_unique<BluezBackend>(); }}),
                         backendName);
// The time limits are the core's, waited out in virtual time on a scripted bluetoothd
// (tests/unit/freedesktop/bluez_core_contract_test.cpp); over the bus they would only
// wait 15 and 30 seconds more for the same timers.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BtContractTimeLimits);

}  // namespace
}  // namespace brackwell::bt::conformance
