// SPDX-License-Identifier: GPL-3.0-or-later
// The recording central and the suite fixture's helpers.

#include <algorithm>

#include "bt_contract.h"

namespace brackwell::bt::conformance {

namespace {
// Long enough for any answer a backend gives without a time limit of its own; shorter
// than kConnectionTimeout, so that waiting for an answer never outlasts an attempt.
constexpr double kAnswerLimit = 10.0;

std::string nameOf(const Peripheral& peripheral) { return peripheral.name().value_or("nil"); }
}  // namespace

// --- RecordingCentral ------------------------------------------------------------------

std::vector<std::string> RecordingCentral::whats() const {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.what);
  return out;
}

std::size_t RecordingCentral::count(std::string_view what) const {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const Event& event) { return event.what == what; }));
}

const Event* RecordingCentral::last(std::string_view what) const {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->what == what) return &*it;
  return nullptr;
}

void RecordingCentral::add(std::string what, const std::optional<Error>& error, std::shared_ptr<Peripheral> peripheral,
                           std::string detail) {
  events.push_back({std::move(what), std::move(detail), std::move(peripheral), error});
}

void RecordingCentral::centralManagerDidUpdateState(CentralManager& central) {
  add("state " + std::to_string(static_cast<int>(central.state())), std::nullopt);
}

void RecordingCentral::centralManagerDidDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& p,
                                                           const AdvertisementData& advertisement, int rssi) {
  add("discover " + nameOf(*p), std::nullopt, p,
      std::to_string(rssi) + " ad=" + advertisement.localName.value_or("nil") + "/" +
          std::to_string(advertisement.serviceUUIDs.size()));
}

void RecordingCentral::centralManagerDidConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& p) {
  p->setDelegate(this);
  add("connect " + nameOf(*p), std::nullopt, p);
}

void RecordingCentral::centralManagerDidFailToConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& p,
                                                                const std::optional<Error>& error) {
  add("fail " + nameOf(*p), error, p);
}

void RecordingCentral::centralManagerDidDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& p,
                                                             const std::optional<Error>& error) {
  add("disconnect " + nameOf(*p), error, p);
}

void RecordingCentral::peripheralDidDiscoverServices(Peripheral& p, const std::optional<Error>& error) {
  add("services " + std::to_string(p.services() ? p.services()->size() : 0), error);
}

void RecordingCentral::peripheralDidDiscoverCharacteristicsForService(Peripheral&,
                                                                      const std::shared_ptr<Service>& service,
                                                                      const std::optional<Error>& error) {
  add("characteristics " + std::to_string(service->characteristics() ? service->characteristics()->size() : 0),
      error);
}

void RecordingCentral::peripheralDidUpdateNotificationStateForCharacteristic(
    Peripheral&, const std::shared_ptr<Characteristic>& characteristic, const std::optional<Error>& error) {
  add(std::string("notifying ") + (characteristic->isNotifying() ? "yes" : "no"), error);
}

void RecordingCentral::peripheralDidUpdateValueForCharacteristic(Peripheral&,
                                                                 const std::shared_ptr<Characteristic>& characteristic,
                                                                 const std::optional<Error>& error) {
  add("value " + textOf(characteristic->value()), error);
}

void RecordingCentral::peripheralDidWriteValueForCharacteristic(Peripheral&, const std::shared_ptr<Characteristic>&,
                                                                const std::optional<Error>& error) {
  add("wrote", error);
}

// --- BtContract ------------------------------------------------------------------------

void BtContract::SetUp() { backend = GetParam().make(); }

void BtContract::TearDown() {
  // The manager goes before the backend that runs it.
  manager.reset();
}

void BtContract::makeManager() {
  manager = backend->bluetooth().makeCentralManager(&central);
  ASSERT_TRUE(waitForEvent("state 5"));
  central.clear();
}

bool BtContract::waitFor(const std::function<bool()>& predicate) {
  return backend->pumpUntil(predicate, kAnswerLimit);
}

void BtContract::settle() {
  backend->pumpUntil([] { return false; }, backend->quietPeriod());
}

PeripheralDriver& BtContract::addPhone(const std::string& name) {
  auto& phone = backend->addPeripheral({name, {kService}, -50});
  phone.setServices({{kService, {kCharX, kCharY}}, {kOtherService, {kCharY}}});
  return phone;
}

std::shared_ptr<Peripheral> BtContract::discover(const std::string& name) {
  manager->scanForPeripherals({}, {});
  const bool found = waitForEvent("discover " + name);
  EXPECT_TRUE(found) << name << " was never reported";
  manager->stopScan();
  auto peripheral = found ? central.last("discover " + name)->peripheral : nullptr;
  central.clear();
  return peripheral;
}

std::shared_ptr<Peripheral> BtContract::connect(const std::string& name) {
  auto peripheral = discover(name);
  if (!peripheral) return nullptr;
  manager->connectPeripheral(peripheral);
  EXPECT_TRUE(waitForEvent("connect " + name));
  central.clear();
  return peripheral;
}

std::shared_ptr<Characteristic> BtContract::subscribe(const std::string& name, const UUID& characteristic,
                                                      std::shared_ptr<Peripheral>& peripheral) {
  peripheral = connect(name);
  if (!peripheral) return nullptr;
  peripheral->discoverServices({kService});
  if (!waitForEvent("services 1")) return nullptr;
  auto service = peripheral->services()->at(0);
  peripheral->discoverCharacteristics({characteristic}, service);
  if (!waitForEvent("characteristics 1")) return nullptr;
  auto found = service->characteristics()->at(0);
  peripheral->setNotifyValue(true, found);
  if (!waitForEvent("notifying yes")) return nullptr;
  central.clear();
  return found;
}

}  // namespace brackwell::bt::conformance
