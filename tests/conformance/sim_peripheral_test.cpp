// SPDX-License-Identifier: GPL-3.0-or-later
// The peripheral contract suite on the simulated peripheral, its centrals being central
// managers on the same simulated radio, on virtual time.

#include <memory>
#include <optional>
#include <vector>

#include "peripheral_contract.h"
#include "platform/sim/peripheral_role.h"
#include "platform/sim/radio.h"
#include "platform/sim/run_loop.h"

namespace brackwell::bt::conformance {
namespace {

// A central manager that finds the phone, connects, resolves the offer's characteristic
// and subscribes, one step per callback.
class SimCentral final : public CentralDriver, public CentralManagerDelegate, public PeripheralDelegate {
 public:
  explicit SimCentral(sim::Bluetooth& bluetooth) : manager_(bluetooth.makeCentralManager(this)) {}
  ~SimCentral() override {
    if (peripheral_) peripheral_->setDelegate(nullptr);
  }

  void subscribe(const Offer& offer) override {
    target_ = offer;
    if (isConnected()) {
      peripheral_->discoverServices({offer.service});
    } else if (peripheral_) {
      manager_->connectPeripheral(peripheral_);
    } else if (manager_->state() == ManagerState::PoweredOn) {
      manager_->scanForPeripherals({offer.service}, {});
    }
  }
  void write(const Bytes& value, WriteType type) override {
    if (characteristic_) peripheral_->writeValue(value, characteristic_, type);
  }
  void unsubscribe() override {
    if (characteristic_) peripheral_->setNotifyValue(false, characteristic_);
  }
  void leave() override {
    if (peripheral_) manager_->cancelPeripheralConnection(peripheral_);
  }
  std::vector<Bytes> received() const override { return received_; }
  bool isConnected() const override { return peripheral_ && peripheral_->state() == PeripheralState::Connected; }

  void centralManagerDidUpdateState(CentralManager& manager) override {
    if (manager.state() == ManagerState::PoweredOn && target_ && !peripheral_) {
      manager.scanForPeripherals({target_->service}, {});
    }
  }
  void centralManagerDidDiscoverPeripheral(CentralManager& manager, const std::shared_ptr<Peripheral>& peripheral,
                                           const AdvertisementData&, int) override {
    if (peripheral_) return;
    manager.stopScan();
    peripheral_ = peripheral;
    manager.connectPeripheral(peripheral);
  }
  void centralManagerDidConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& peripheral) override {
    peripheral->setDelegate(this);
    if (target_) peripheral->discoverServices({target_->service});
  }
  void centralManagerDidFailToConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                                const std::optional<Error>&) override {}
  void centralManagerDidDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                             const std::optional<Error>&) override {
    characteristic_.reset();
  }
  void peripheralDidDiscoverServices(Peripheral& peripheral, const std::optional<Error>&) override {
    const auto services = peripheral.services();
    if (!target_ || !services) return;
    for (const auto& service : *services)
      if (service->uuid() == target_->service) peripheral.discoverCharacteristics({target_->characteristic}, service);
  }
  void peripheralDidDiscoverCharacteristicsForService(Peripheral& peripheral, const std::shared_ptr<Service>& service,
                                                      const std::optional<Error>&) override {
    const auto characteristics = service->characteristics();
    if (!target_ || !characteristics) return;
    for (const auto& characteristic : *characteristics) {
      if (characteristic->uuid() != target_->characteristic) continue;
      characteristic_ = characteristic;
      peripheral.setNotifyValue(true, characteristic);
    }
  }
  void peripheralDidUpdateNotificationStateForCharacteristic(Peripheral&, const std::shared_ptr<Characteristic>&,
                                                             const std::optional<Error>&) override {}
  void peripheralDidUpdateValueForCharacteristic(Peripheral&, const std::shared_ptr<Characteristic>& characteristic,
                                                 const std::optional<Error>& error) override {
    if (!error) received_.push_back(characteristic->value());
  }
  void peripheralDidWriteValueForCharacteristic(Peripheral&, const std::shared_ptr<Characteristic>&,
                                                const std::optional<Error>&) override {}

 private:
  std::shared_ptr<CentralManager> manager_;
  std::optional<Offer> target_;
  std::shared_ptr<Peripheral> peripheral_;
  std::shared_ptr<Characteristic> characteristic_;
  std::vector<Bytes> received_;
};

class SimPeripheralBackend final : public PeripheralBackend {
 public:
  PeripheralRole& role() override { return role_; }
  CentralDriver& addCentral() override {
    centrals_.push_back(std::make_unique<SimCentral>(bluetooth_));
    return *centrals_.back();
  }
  std::vector<UUID> advertised() const override {
    auto& phone = const_cast<sim::RadioPeripheralRole&>(role_).peripheral();
    return phone.isAdvertising() ? phone.advertisedServices() : std::vector<UUID>{};
  }
  bool pumpUntil(const std::function<bool()>& predicate, double limitSeconds) override {
    return loop_.runUntil(predicate, limitSeconds);
  }
  // Every step on the radio takes a few of its timings (0.01 to 0.1 s).
  double quietPeriod() const override { return 2.0; }

 private:
  sim::RunLoop loop_;
  sim::Radio radio_{loop_};
  sim::Bluetooth bluetooth_{radio_};
  sim::RadioPeripheralRole role_{radio_, "Phone"};
  std::vector<std::unique_ptr<SimCentral>> centrals_;
};

INSTANTIATE_TEST_SUITE_P(SimRadio, PeripheralContract,
                         ::testing::Values(PeripheralBackendMaker{
                             "SimRadio", [] { return std::make_unique<SimPeripheralBackend>(); }}),
                         peripheralBackendName);

}  // namespace
}  // namespace brackwell::bt::conformance
