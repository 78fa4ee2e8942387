// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The conformance suite of the Bluetooth central role (platform/bt.h). Every backend
// runs the same cases: it supplies a BackendFixture that makes central managers on it
// and places peripherals that a test drives from their side through a PeripheralDriver,
// then instantiates the suite in a file of its own:
//
//   INSTANTIATE_TEST_SUITE_P(SimRadio, BtContract,
//                            ::testing::Values(Backend{"SimRadio", [] { return makeSimBackend(); }}),
//                            backendName);
//
// The cases only use what any backend can do: the simulated radio and the BlueZ core on a
// scripted bluetoothd run them on virtual time, the BlueZ backend on a mocked bus in real
// time. The cases of BtContractTimeLimits are instantiated apart.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bt.h"
#include "platform/bytes.h"

namespace brackwell::bt::conformance {

struct PeripheralSetup {
  std::optional<std::string> name;
  std::vector<UUID> advertisedServices;
  int rssi = -50;
};

struct GattService {
  UUID uuid;
  std::vector<UUID> characteristics;
};

// One write as the peripheral received it.
struct ReceivedWrite {
  UUID characteristic;
  Bytes value;
  WriteType type = WriteType::WithResponse;
  friend bool operator==(const ReceivedWrite&, const ReceivedWrite&) = default;
};

// The peripheral's side of the air, for a test to act as the phone.
class PeripheralDriver {
 public:
  virtual ~PeripheralDriver() = default;
  // Replaces its GATT database; discoveries made afterwards see the new one.
  virtual void setServices(std::vector<GattService> services) = 0;
  // Sends a notification of the characteristic to every central subscribed to it.
  virtual void notify(const UUID& characteristic, const Bytes& value) = 0;
  // Every write it received, in the order they arrived.
  virtual std::vector<ReceivedWrite> writes() const = 0;
  // Whether a central holds a link to it, as the peripheral sees it.
  virtual bool isConnected() const = 0;
  virtual bool isSubscribed(const UUID& characteristic) const = 0;
  // Ends its links from its side.
  virtual void disconnect() = 0;
  // From now on connection attempts to it are neither accepted nor refused.
  virtual void hangConnections() = 0;
};

// One backend with its adapter, its peripherals and its event loop.
class BackendFixture {
 public:
  virtual ~BackendFixture() = default;
  virtual Bluetooth& bluetooth() = 0;
  // A peripheral that advertises from now on; the fixture owns it.
  virtual PeripheralDriver& addPeripheral(PeripheralSetup setup) = 0;
  virtual void powerOff() = 0;
  virtual void powerOn() = 0;
  // Whether the adapter is discovering for some manager.
  virtual bool isDiscovering() const = 0;
  // Runs the backend's event loop until the predicate holds (checked before anything
  // runs) or `limitSeconds` have passed on its clock; returns whether it held.
  virtual bool pumpUntil(const std::function<bool()>& predicate, double limitSeconds) = 0;
  // The backend's clock in seconds.
  virtual double now() const = 0;
  // How long the loop must run without a callback before a test may conclude that
  // none is coming: longer than any answer of the backend takes.
  virtual double quietPeriod() const = 0;
};

struct Backend {
  std::string name;
  std::function<std::unique_ptr<BackendFixture>()> make;
};

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }
// The parameter as gtest prints it (in the test list and with a failure): its name, not
// the bytes of its function, which change from run to run.
inline void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

// One callback as the central got it.
struct Event {
  std::string what;    // "discover Phone", "connect Phone", "value A", "wrote", ...
  std::string detail;  // discoveries: "RSSI ad=NAME/COUNT"
  std::shared_ptr<Peripheral> peripheral;  // the manager's callbacks
  std::optional<Error> error;
};

// A central that writes down every callback; it becomes the delegate of each peripheral
// that connects.
class RecordingCentral : public CentralManagerDelegate, public PeripheralDelegate {
 public:
  std::vector<Event> events;

  std::vector<std::string> whats() const;
  std::size_t count(std::string_view what) const;
  // The latest event with this text, or null.
  const Event* last(std::string_view what) const;
  void clear() { events.clear(); }

  void centralManagerDidUpdateState(CentralManager& central) override;
  void centralManagerDidDiscoverPeripheral(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral,
                                           const AdvertisementData& advertisementData, int rssi) override;
  void centralManagerDidConnectPeripheral(CentralManager& central,
                                          const std::shared_ptr<Peripheral>& peripheral) override;
  void centralManagerDidFailToConnectPeripheral(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral,
                                                const std::optional<Error>& error) override;
  void centralManagerDidDisconnectPeripheral(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral,
                                             const std::optional<Error>& error) override;
  void peripheralDidDiscoverServices(Peripheral& peripheral, const std::optional<Error>& error) override;
  void peripheralDidDiscoverCharacteristicsForService(Peripheral& peripheral, const std::shared_ptr<Service>& service,
                                                      const std::optional<Error>& error) override;
  void peripheralDidUpdateNotificationStateForCharacteristic(Peripheral& peripheral,
                                                             const std::shared_ptr<Characteristic>& characteristic,
                                                             const std::optional<Error>& error) override;
  void peripheralDidUpdateValueForCharacteristic(Peripheral& peripheral,
                                                 const std::shared_ptr<Characteristic>& characteristic,
                                                 const std::optional<Error>& error) override;
  void peripheralDidWriteValueForCharacteristic(Peripheral& peripheral,
                                                const std::shared_ptr<Characteristic>& characteristic,
                                                const std::optional<Error>& error) override;

 private:
  void add(std::string what, const std::optional<Error>& error, std::shared_ptr<Peripheral> peripheral = nullptr,
           std::string detail = {});
};

// The suite's fixture: a backend, a recording central and its manager.
class BtContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the manager and waits for its PoweredOn report; the events start empty.
  void makeManager();
  // Runs the loop until the predicate holds, for as long as the slowest answer may take.
  bool waitFor(const std::function<bool()>& predicate);
  bool waitForEvent(std::string_view what) {
    return waitFor([&] { return central.count(what) > 0; });
  }
  // Runs the loop for the backend's quiet period.
  void settle();

  // Adds a peripheral advertising the phone's service and holding kService {kCharX, kCharY}.
  PeripheralDriver& addPhone(const std::string& name);
  // Scans (every advertiser) until `name` is reported; stops the scan; events cleared.
  std::shared_ptr<Peripheral> discover(const std::string& name);
  // discover, then connect.
  std::shared_ptr<Peripheral> connect(const std::string& name);
  // connect, discover kService and its characteristics, subscribe to `characteristic`.
  std::shared_ptr<Characteristic> subscribe(const std::string& name, const UUID& characteristic,
                                            std::shared_ptr<Peripheral>& peripheral);

  std::unique_ptr<BackendFixture> backend;
  RecordingCentral central;
  std::shared_ptr<CentralManager> manager;
};

// The cases that wait out a time limit of the contract: run where time is virtual (the
// simulated radio, the BlueZ core on a scripted bluetoothd), they take milliseconds. A
// backend on a real bus whose core runs them there need not wait them out again.
class BtContractTimeLimits : public BtContract {};

inline const UUID kService = UUID::fromConstant("AA507C51-F0E2-4C2F-911A-5CAA36525718");
inline const UUID kOtherService = UUID::fromConstant("0B0B0B0B-0000-4000-8000-000000000002");
inline const UUID kThirdService = UUID::fromConstant("0C0C0C0C-0000-4000-8000-000000000003");
inline const UUID kCharX = UUID::fromConstant("BB54FA4E-DAFC-4230-ADE1-3F0D8DCA327F");
inline const UUID kCharY = UUID::fromConstant("C123DD67-9BA0-429B-9DEC-83B18FB24CEF");

}  // namespace brackwell::bt::conformance
