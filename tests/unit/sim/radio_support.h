// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A central that writes down every callback it gets, a peripheral behaviour driven by
// small functions, and a fixture with a loop, a radio and one manager.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bt.h"
#include "platform/sim/radio.h"
#include "platform/sim/run_loop.h"

namespace brackwell::sim::testing {

// Turns Bluetooth callbacks into short text lines, so a test can compare a whole exchange as a
// list of strings. RadioFixture puts a radio on a simulated loop and a Bluetooth on that radio;
// its helpers then run the loop until a connection or subscription is in place. Callbacks to the
// app side arrive in RecordingCentral, which logs the text and the loop's time, while
// ScriptedBehaviour logs what the simulated peripheral was told and then runs the test's hook.
// makeManager has to run before connectFirst or subscribeFirst, because both use the manager it
// creates.
inline const bt::UUID kServiceA = bt::UUID::fromConstant("AA507C51-F0E2-4C2F-911A-5CAA36525718");
inline const bt::UUID kServiceB = bt::UUID::fromConstant("0B0B0B0B-0000-4000-8000-000000000002");
inline const bt::UUID kServiceC = bt::UUID::fromConstant("0C0C0C0C-0000-4000-8000-000000000003");
inline const bt::UUID kCharX = bt::UUID::fromConstant("BB54FA4E-DAFC-4230-ADE1-3F0D8DCA327F");
inline const bt::UUID kCharY = bt::UUID::fromConstant("C123DD67-9BA0-429B-9DEC-83B18FB24CEF");

// The fixed part is 24 characters and %012d adds 12, so the 36 characters and the terminator fill
// text exactly. n = 7 ends in 000000000007. Keep n at zero or above, because a minus sign would
// land among the UUID's digits.
inline bt::UUID deviceId(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "D0D0D0D0-0000-4000-8000-%012d", n);
  return bt::UUID::fromConstant(text);
}

// An absent error becomes the word "none", so a successful write is logged as "wrote: none" and
// compares like other lines.
inline std::string errorText(const std::optional<bt::Error>& error) {
  return error ? error->localizedDescription : "none";
}

// Acts as delegate for the manager and, once a connection is reported, for the peripheral too.
// Entry i of events and entry i of times describe the same callback.
class RecordingCentral : public bt::CentralManagerDelegate, public bt::PeripheralDelegate {
 public:
  // Only a reference to the loop is kept, so the loop must outlive this object.
  explicit RecordingCentral(const RunLoop& loop) : loop_(loop) {}

  std::vector<std::string> events;
  std::vector<double> times;
  std::shared_ptr<bt::Peripheral> lastPeripheral;
  std::shared_ptr<bt::Characteristic> lastCharacteristic;
  std::shared_ptr<bt::Service> lastService;
  std::optional<bt::Error> lastError;  // of the latest callback that carried one
  // Both hooks run after their callback has been logged, so whatever they set off is recorded
  // after the line that caused it.
  std::function<void(bt::CentralManager&)> onState;
  std::function<void(bt::CentralManager&, const std::shared_ptr<bt::Peripheral>&)> onDiscover;

  void centralManagerDidUpdateState(bt::CentralManager& central) override {
    add("state " + std::to_string(static_cast<int>(central.state())));
    if (onState) onState(central);
  }
  void centralManagerDidDiscoverPeripheral(bt::CentralManager& central, const std::shared_ptr<bt::Peripheral>& p,
                                           const bt::AdvertisementData& advertisement, int rssi) override {
    lastPeripheral = p;
    // A report named Desk with rssi -41, local name Desk and one service UUID reads "discover Desk
    // -41 ad=Desk/1". A missing name prints as "nil".
    add("discover " + p->name().value_or("nil") + " " + std::to_string(rssi) + " ad=" +
        advertisement.localName.value_or("nil") + "/" + std::to_string(advertisement.serviceUUIDs.size()));
    if (onDiscover) onDiscover(central, p);
  }
  void centralManagerDidConnectPeripheral(bt::CentralManager&, const std::shared_ptr<bt::Peripheral>& p) override {
    lastPeripheral = p;
    // Without this the service, characteristic, notification and write callbacks of the peripheral
    // would not be delivered here.
    p->setDelegate(this);
    add("connect " + p->name().value_or("nil"));
  }
  void centralManagerDidFailToConnectPeripheral(bt::CentralManager&, const std::shared_ptr<bt::Peripheral>& p,
                                                const std::optional<bt::Error>& error) override {
    keep(error);
    add("fail " + p->name().value_or("nil") + ": " + errorText(error));
  }
  void centralManagerDidDisconnectPeripheral(bt::CentralManager&, const std::shared_ptr<bt::Peripheral>& p,
                                             const std::optional<bt::Error>& error) override {
    keep(error);
    add("disconnect " + p->name().value_or("nil") + ": " + errorText(error));
  }
  void peripheralDidDiscoverServices(bt::Peripheral& p, const std::optional<bt::Error>& error) override {
    keep(error);
    if (error) return add("services error: " + errorText(error));
    // 99 marks a list that is still null, which keeps it apart from a discovery that found nothing
    // and prints 0.
    add("services " + std::to_string(p.services() ? p.services()->size() : 99));
  }
  void peripheralDidDiscoverCharacteristicsForService(bt::Peripheral&, const std::shared_ptr<bt::Service>& service,
                                                      const std::optional<bt::Error>& error) override {
    // Set before the error check, so a test can see which service a failed discovery was for.
    lastService = service;
    keep(error);
    if (error) return add("characteristics error: " + errorText(error));
    add("characteristics " + std::to_string(service->characteristics() ? service->characteristics()->size() : 99));
  }
  void peripheralDidUpdateNotificationStateForCharacteristic(bt::Peripheral&,
                                                             const std::shared_ptr<bt::Characteristic>& c,
                                                             const std::optional<bt::Error>& error) override {
    keep(error);
    if (error) return add("notify error: " + errorText(error));
    add(std::string("notifying ") + (c->isNotifying() ? "yes" : "no"));
  }
  void peripheralDidUpdateValueForCharacteristic(bt::Peripheral&, const std::shared_ptr<bt::Characteristic>& c,
                                                 const std::optional<bt::Error>& error) override {
    // The value is printed even when an error came with it; the error only adds a suffix.
    add("value " + textOf(c->value()) + (error ? " error" : ""));
  }
  void peripheralDidWriteValueForCharacteristic(bt::Peripheral&, const std::shared_ptr<bt::Characteristic>&,
                                                const std::optional<bt::Error>& error) override {
    keep(error);
    add("wrote: " + errorText(error));
  }

  // Drops the log only. The last peripheral, service and error and the two hooks stay, so a test
  // can clear the setup noise and go on using the objects.
  void clear() {
    events.clear();
    times.clear();
  }

 private:
  // A callback without an error leaves the earlier one in place, so a later success does not wipe
  // out a failure.
  void keep(const std::optional<bt::Error>& error) {
    if (error) lastError = error;
  }
  // The one place that appends to both vectors, which keeps their indexes matched.
  void add(std::string event) {
    events.push_back(std::move(event));
    times.push_back(loop_.now());
  }
  const RunLoop& loop_;
};

// A behaviour whose hooks a test fills in; it writes down what it was told.
class ScriptedBehaviour : public PeripheralBehaviour {
 public:
  std::vector<std::string> told;
  std::function<void(SimPeripheral&, ConnectionId)> connected;
  std::function<void(SimPeripheral&, ConnectionId, const bt::UUID&)> subscribed;
  std::function<void(SimPeripheral&, const WriteRecord&)> written;

  void onConnected(SimPeripheral& p, ConnectionId c) override {
    // Logged before the hook runs, so anything the hook causes comes later in told.
    told.push_back("connected");
    if (connected) connected(p, c);
  }
  void onSubscribed(SimPeripheral& p, ConnectionId c, const bt::UUID&, const bt::UUID& characteristic) override {
    // The first eight characters are enough to tell the test characteristics apart.
    told.push_back("subscribed " + characteristic.UUIDString().substr(0, 8));
    if (subscribed) subscribed(p, c, characteristic);
  }
  void onUnsubscribed(SimPeripheral&, ConnectionId, const bt::UUID&, const bt::UUID& characteristic) override {
    told.push_back("unsubscribed " + characteristic.UUIDString().substr(0, 8));
  }
  void onWrite(SimPeripheral& p, const WriteRecord& write) override {
    told.push_back("write " + textOf(write.value));
    if (written) written(p, write);
  }
  void onDisconnected(SimPeripheral&, ConnectionId) override { told.push_back("disconnected"); }
};

// Member order matters: each member is built from ones above it, and destruction runs in reverse,
// so manager is released before the central whose address it was given.
struct RadioFixture : ::testing::Test {
  RunLoop loop;
  Radio radio{loop};
  Bluetooth bluetooth{radio};
  RecordingCentral central{loop};
  std::shared_ptr<bt::CentralManager> manager;

  // The defaults give a phone one advertised service holding one characteristic, which is the
  // least subscribeFirst needs.
  std::shared_ptr<SimPeripheral> addPhone(int n, std::optional<std::string> name,
                                          std::vector<bt::UUID> advertised = {kServiceA},
                                          std::vector<ServiceSpec> services = {{kServiceA, {kCharX}}}) {
    PeripheralSpec setup;
    setup.name = std::move(name);
    setup.identifier = deviceId(n);
    setup.advertisedServices = std::move(advertised);
    setup.services = std::move(services);
    // Ties the signal strength to n, so phones can be told apart in the log: n = 3 gives -43.
    setup.rssi = -40 - n;
    return radio.addPeripheral(std::move(setup));
  }

  // A manager that has reported PoweredOn.
  void makeManager() {
    manager = bluetooth.makeCentralManager(&central);
    // The state is reported only while the loop runs. If the check below fails, it leaves this
    // function alone, not the calling test, and the log is not cleared.
    loop.runFor(1.0);
    ASSERT_EQ(manager->state(), bt::ManagerState::PoweredOn);
    central.clear();
  }

  // Scans, connects to the first report and runs until connected.
  std::shared_ptr<bt::Peripheral> connectFirst() {
    manager->scanForPeripherals({}, {});
    // A phone must already be advertising. If central still holds a peripheral from an earlier
    // report, this wait ends at once with that one.
    loop.runUntil([&] { return central.lastPeripheral != nullptr; }, 5.0);
    // A copy is taken because the scan is not stopped here, and a later report would replace
    // lastPeripheral while the connection is pending.
    auto peripheral = central.lastPeripheral;
    manager->connectPeripheral(peripheral);
    loop.runUntil([&] { return peripheral->state() == bt::PeripheralState::Connected; }, 5.0);
    central.clear();
    return peripheral;
  }

  // Connects, discovers everything and subscribes to the first characteristic; returns it.
  // The events recorded from the subscription on are kept when `keepFromSubscription`.
  std::shared_ptr<bt::Characteristic> subscribeFirst(std::shared_ptr<bt::Peripheral>& peripheral,
                                                     bool keepFromSubscription = false) {
    // The parameter is an output: whatever the caller passed in is overwritten.
    peripheral = connectFirst();
    peripheral->discoverServices({});
    // Discovery answers need loop time, so the lists may be read only after each run.
    loop.runFor(1.0);
    auto service = peripheral->services()->at(0);
    peripheral->discoverCharacteristics({}, service);
    loop.runFor(1.0);
    auto characteristic = service->characteristics()->at(0);
    // Cleared before subscribing, so that the kept events start with the subscription and hold no
    // discovery lines.
    central.clear();
    peripheral->setNotifyValue(true, characteristic);
    loop.runFor(1.0);
    if (!keepFromSubscription) central.clear();
    return characteristic;
  }
};

}  // namespace brackwell::sim::testing
