// SPDX-License-Identifier: GPL-3.0-or-later
// The contract suite on the simulated radio, on virtual time.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bt_contract.h"
#include "platform/sim/radio.h"
#include "platform/sim/run_loop.h"

namespace brackwell::bt::conformance {
namespace {

class SimDriver final : public PeripheralDriver {
 public:
  explicit SimDriver(std::shared_ptr<sim::SimPeripheral> device) : device_(std::move(device)) {}

  void setServices(std::vector<GattService> services) override {
    std::vector<sim::ServiceSpec> database;
    for (auto& service : services) database.push_back({service.uuid, std::move(service.characteristics)});
    device_->setServices(std::move(database));
  }
  void notify(const UUID& characteristic, const Bytes& value) override { device_->notify(characteristic, value); }
  std::vector<ReceivedWrite> writes() const override {
    std::vector<ReceivedWrite> received;
    for (const auto& write : device_->writes()) received.push_back({write.characteristic, write.value, write.type});
    return received;
  }
  bool isConnected() const override { return device_->isConnected(); }
  bool isSubscribed(const UUID& characteristic) const override { return device_->isSubscribed(characteristic); }
  void disconnect() override { device_->disconnect(); }
  // An attempt completes after the connect latency; one far beyond the time limit never
  // completes within it.
  void hangConnections() override { device_->setConnectLatency(100 * kConnectionTimeout); }

 private:
  std::shared_ptr<sim::SimPeripheral> device_;
};

class SimBackend final : public BackendFixture {
 public:
  Bluetooth& bluetooth() override { return bluetooth_; }

  PeripheralDriver& addPeripheral(PeripheralSetup setup) override {
    char identifier[37];
    std::snprintf(identifier, sizeof identifier, "D0D0D0D0-0000-4000-8000-%012zu", drivers_.size() + 1);
    sim::PeripheralSpec placed;
    placed.name = std::move(setup.name);
    placed.identifier = UUID::fromConstant(identifier);
    placed.advertisedServices = std::move(setup.advertisedServices);
    placed.rssi = setup.rssi;
    drivers_.push_back(std::make_unique<SimDriver>(radio_.addPeripheral(std::move(placed))));
    return *drivers_.back();
  }
  void powerOff() override { radio_.powerOff(); }
  void powerOn() override { radio_.powerOn(); }
  bool isDiscovering() const override { return radio_.isScanning(); }
  bool pumpUntil(const std::function<bool()>& predicate, double limitSeconds) override {
    return loop_.runUntil(predicate, limitSeconds);
  }
  double now() const override { return loop_.now(); }
  // Every answer of the radio comes within a few of its timings (0.01 to 0.1 s).
  double quietPeriod() const override { return 2.0; }

 private:
  sim::RunLoop loop_;
  sim::Radio radio_{loop_};
  sim::Bluetooth bluetooth_{radio_};
  std::vector<std::unique_ptr<SimDriver>> drivers_;
};

const Backend kSimRadio{"SimRadio", [] { return std::make_unique<SimBackend>(); }};

INSTANTIATE_TEST_SUITE_P(SimRadio, BtContract, ::testing::Values(kSimRadio), backendName);
INSTANTIATE_TEST_SUITE_P(SimRadio, BtContractTimeLimits, ::testing::Values(kSimRadio), backendName);

// The suite's output is the same from run to run: the parameter prints as its name.
TEST(BtContractOutput, TheBackendPrintsAsItsName) {
  const Backend backend{"SimRadio", [] { return std::make_unique<SimBackend>(); }};
  EXPECT_EQ(::testing::PrintToString(backend), "SimRadio");
}

}  // namespace
}  // namespace brackwell::bt::conformance
