// SPDX-License-Identifier: GPL-3.0-or-later
// The cases of the Bluetooth central contract, one per rule of platform/bt.h, and the
// paths the core walks. Backends instantiate them (see bt_contract.h).

#include <algorithm>

#include "bt_contract.h"

namespace brackwell::bt::conformance {
namespace {

using Strings = std::vector<std::string>;

std::string describe(const std::optional<Error>& error) {
  return error ? "kind " + std::to_string(static_cast<int>(error->kind)) + ": " + error->localizedDescription
               : "none";
}

// --- the paths the core walks ------------------------------------------------------------

TEST_P(BtContract, ScanConnectDiscoverSubscribeNotifyWriteAndCancel) {
  auto& phone = addPhone("Phone");
  makeManager();

  manager->scanForPeripherals({kService}, {});
  ASSERT_TRUE(waitForEvent("discover Phone"));
  auto peripheral = central.last("discover Phone")->peripheral;
  EXPECT_EQ(peripheral->name(), "Phone");
  EXPECT_EQ(peripheral->state(), PeripheralState::Disconnected);
  EXPECT_FALSE(peripheral->services().has_value());
  manager->stopScan();

  manager->connectPeripheral(peripheral);
  ASSERT_TRUE(waitForEvent("connect Phone"));
  EXPECT_EQ(central.last("connect Phone")->peripheral, peripheral);
  EXPECT_EQ(peripheral->state(), PeripheralState::Connected);
  EXPECT_TRUE(phone.isConnected());

  // A filter picks services; an empty one gives every service.
  peripheral->discoverServices({kOtherService});
  ASSERT_TRUE(waitForEvent("services 1"));
  EXPECT_EQ(peripheral->services()->at(0)->uuid(), kOtherService);
  peripheral->discoverServices({});
  ASSERT_TRUE(waitForEvent("services 2"));
  std::shared_ptr<Service> service;
  const auto services = peripheral->services().value();
  for (const auto& held : services)
    if (held->uuid() == kService) service = held;
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(service->characteristics().has_value());

  peripheral->discoverCharacteristics({}, service);
  ASSERT_TRUE(waitForEvent("characteristics 2"));
  std::shared_ptr<Characteristic> characteristic;
  const auto characteristics = service->characteristics().value();
  for (const auto& held : characteristics)
    if (held->uuid() == kCharX) characteristic = held;
  ASSERT_NE(characteristic, nullptr);
  EXPECT_EQ(characteristic->serviceUUID(), kService);
  EXPECT_FALSE(characteristic->isNotifying());

  peripheral->setNotifyValue(true, characteristic);
  ASSERT_TRUE(waitForEvent("notifying yes"));
  EXPECT_TRUE(characteristic->isNotifying());
  EXPECT_TRUE(phone.isSubscribed(kCharX));

  phone.notify(kCharX, bytesOf("hello"));
  ASSERT_TRUE(waitForEvent("value hello"));
  EXPECT_EQ(textOf(characteristic->value()), "hello");

  peripheral->writeValue(bytesOf("answer"), characteristic, WriteType::WithResponse);
  ASSERT_TRUE(waitForEvent("wrote"));
  EXPECT_FALSE(central.last("wrote")->error.has_value()) << describe(central.last("wrote")->error);
  EXPECT_EQ(phone.writes(), (std::vector<ReceivedWrite>{{kCharX, bytesOf("answer"), WriteType::WithResponse}}));

  manager->cancelPeripheralConnection(peripheral);
  ASSERT_TRUE(waitForEvent("disconnect Phone"));
  const Event& end = *central.last("disconnect Phone");
  EXPECT_EQ(end.peripheral, peripheral);
  EXPECT_FALSE(end.error.has_value()) << "a cancel ends without an error, got " << describe(end.error);
  EXPECT_EQ(peripheral->state(), PeripheralState::Disconnected);
  EXPECT_FALSE(characteristic->isNotifying());
  EXPECT_TRUE(waitFor([&] { return !phone.isConnected(); }));
  EXPECT_EQ(central.whats(), (Strings{"discover Phone", "connect Phone", "services 1", "services 2",
                                      "characteristics 2", "notifying yes", "value hello", "wrote",
                                      "disconnect Phone"}));
}

TEST_P(BtContract, DisconnectionFromThePeripheralIsReportedWithAnError) {
  auto& phone = addPhone("Phone");
  makeManager();
  std::shared_ptr<Peripheral> peripheral;
  ASSERT_NE(subscribe("Phone", kCharX, peripheral), nullptr);
  phone.disconnect();
  ASSERT_TRUE(waitForEvent("disconnect Phone"));
  EXPECT_EQ(central.last("disconnect Phone")->peripheral, peripheral);
  EXPECT_TRUE(central.last("disconnect Phone")->error.has_value());
  EXPECT_EQ(peripheral->state(), PeripheralState::Disconnected);

  // The same object connects again and starts undiscovered.
  manager->connectPeripheral(peripheral);
  ASSERT_TRUE(waitForEvent("connect Phone"));
  EXPECT_EQ(central.last("connect Phone")->peripheral, peripheral);
  EXPECT_FALSE(peripheral->services().has_value());
}

struct FilterCase {
  const char* name;
  std::vector<UUID> filter;
  Strings reported;  // "NAME RSSI ad=NAME/COUNT", in any order
};

TEST_P(BtContract, ScanFilterReportsAdvertisersOfAnyOfItsServices) {
  const std::vector<FilterCase> cases = {
      {"Empty", {}, {"A-phone -41 ad=A-phone/1", "B-phone -42 ad=B-phone/2", "nil -43 ad=nil/0"}},
      {"One", {kService}, {"A-phone -41 ad=A-phone/1"}},
      {"AnyOfTwo", {kService, kThirdService}, {"A-phone -41 ad=A-phone/1", "B-phone -42 ad=B-phone/2"}},
      {"NoneMatch", {kCharX}, {}},
  };
  backend->addPeripheral({"A-phone", {kService}, -41});
  backend->addPeripheral({"B-phone", {kOtherService, kThirdService}, -42});
  backend->addPeripheral({std::nullopt, {}, -43});
  makeManager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager->scanForPeripherals(c.filter, {});
    settle();
    manager->stopScan();
    Strings reported;
    for (const auto& event : central.events) reported.push_back(event.what.substr(9) + " " + event.detail);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, c.reported);
    central.clear();
  }
}

// --- no callback inside the call that caused it --------------------------------------------

TEST_P(BtContract, NoCallbackArrivesInsideTheCallThatCausedIt) {
  auto& phone = addPhone("Phone");
  std::shared_ptr<Peripheral> peripheral;
  std::shared_ptr<Service> service;
  std::shared_ptr<Characteristic> characteristic;
  struct Step {
    const char* call;
    std::function<void()> action;
    std::string answer;  // the callback it causes, later
  };
  const std::vector<Step> steps = {
      {"makeCentralManager", [&] { manager = backend->bluetooth().makeCentralManager(&central); }, "state 5"},
      {"scanForPeripherals", [&] { manager->scanForPeripherals({}, {}); }, "discover Phone"},
      {"connectPeripheral",
       [&] {
         peripheral = central.last("discover Phone")->peripheral;
         manager->stopScan();
         manager->connectPeripheral(peripheral);
       },
       "connect Phone"},
      {"discoverServices", [&] { peripheral->discoverServices({kService}); }, "services 1"},
      {"discoverCharacteristics",
       [&] {
         service = peripheral->services()->at(0);
         peripheral->discoverCharacteristics({kCharX}, service);
       },
       "characteristics 1"},
      {"setNotifyValue(true)",
       [&] {
         characteristic = service->characteristics()->at(0);
         peripheral->setNotifyValue(true, characteristic);
       },
       "notifying yes"},
      {"writeValue", [&] { peripheral->writeValue(bytesOf("x"), characteristic, WriteType::WithResponse); }, "wrote"},
      {"setNotifyValue(false)", [&] { peripheral->setNotifyValue(false, characteristic); }, "notifying no"},
      {"cancelPeripheralConnection", [&] { manager->cancelPeripheralConnection(peripheral); }, "disconnect Phone"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.call);
    const std::size_t before = central.events.size();
    step.action();
    ASSERT_EQ(central.events.size(), before) << "called back inside the call: " << central.events.back().what;
    ASSERT_TRUE(waitForEvent(step.answer));
  }
  EXPECT_FALSE(phone.isSubscribed(kCharX));
}

// --- scanning ---------------------------------------------------------------------------------

TEST_P(BtContract, AskingARunningScanAgainKeepsIt) {
  const std::vector<std::pair<const char*, std::vector<UUID>>> askedAgain = {
      {"the same filter", {kService}},
      {"another filter that matches", {kService, kOtherService}},
      {"every advertiser", {}},
  };
  addPhone("Phone");
  backend->addPeripheral({"Other", {kOtherService}, -60});
  makeManager();
  manager->scanForPeripherals({kService}, {});
  ASSERT_TRUE(waitForEvent("discover Phone"));
  settle();
  for (const auto& [name, filter] : askedAgain) {
    SCOPED_TRACE(name);
    manager->scanForPeripherals(filter, {});
    settle();
    EXPECT_EQ(central.count("discover Phone"), 1u) << "reported again";
  }
  EXPECT_TRUE(backend->isDiscovering());
  // The new filter took over: the other advertiser is reported once it matches, and once only.
  EXPECT_EQ(central.count("discover Other"), 1u);
}

TEST_P(BtContract, ANewScanReportsEveryAdvertiserAfresh) {
  struct Restart {
    const char* name;
    std::function<void()> endScan;
  };
  const std::vector<Restart> restarts = {
      {"stopScan", [&] { manager->stopScan(); }},
      {"power off and on",
       [&] {
         backend->powerOff();
         ASSERT_TRUE(waitForEvent("state 4"));
         EXPECT_FALSE(backend->isDiscovering());
         backend->powerOn();
         ASSERT_TRUE(waitForEvent("state 5"));
       }},
  };
  addPhone("Phone");
  addPhone("Second");
  makeManager();
  for (const auto& restart : restarts) {
    SCOPED_TRACE(restart.name);
    manager->scanForPeripherals({}, {});
    ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") + central.count("discover Second") == 2; }));
    settle();
    restart.endScan();
    central.clear();
    manager->scanForPeripherals({}, {});
    ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") + central.count("discover Second") == 2; }));
    settle();
    EXPECT_EQ(central.count("discover Phone"), 1u);
    EXPECT_EQ(central.count("discover Second"), 1u);
    manager->stopScan();
    settle();
    central.clear();
  }
}

TEST_P(BtContract, ScanAskedForBeforePoweredOnStartsOnlyAtTheFirstReport) {
  struct Case {
    const char* name;
    bool adapterOffAtCreation;
    bool askBeforeFirstReport;  // otherwise while the adapter is off, after its report
    bool reported;
  };
  const std::vector<Case> cases = {
      {"before the first report, adapter on", false, true, true},
      {"before the first report, adapter off", true, true, false},
      {"while the adapter is off", false, false, false},
  };
  addPhone("Phone");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.adapterOffAtCreation) backend->powerOff();
    manager = backend->bluetooth().makeCentralManager(&central);
    if (!c.askBeforeFirstReport) {
      ASSERT_TRUE(waitForEvent("state 5"));
      backend->powerOff();
      ASSERT_TRUE(waitForEvent("state 4"));
    }
    manager->scanForPeripherals({kService}, {});
    if (c.adapterOffAtCreation || !c.askBeforeFirstReport) {
      ASSERT_TRUE(waitForEvent("state 4"));
      backend->powerOn();
    }
    ASSERT_TRUE(waitFor([&] { return manager->state() == ManagerState::PoweredOn; }));
    settle();
    EXPECT_EQ(central.count("discover Phone"), c.reported ? 1u : 0u);
    EXPECT_EQ(backend->isDiscovering(), c.reported);
    manager.reset();
    central.clear();
  }
}

TEST_P(BtContract, StateIsReportedAfterCreationAndOnEveryPowerChange) {
  RecordingCentral other;
  auto otherManager = backend->bluetooth().makeCentralManager(&other);
  EXPECT_EQ(otherManager->state(), ManagerState::Unknown);
  makeManager();
  ASSERT_TRUE(waitFor([&] { return other.count("state 5") == 1; }));
  backend->powerOff();
  ASSERT_TRUE(waitFor([&] { return central.count("state 4") == 1 && other.count("state 4") == 1; }));
  EXPECT_EQ(manager->state(), ManagerState::PoweredOff);
  auto late = std::make_unique<RecordingCentral>();
  auto lateManager = backend->bluetooth().makeCentralManager(late.get());
  ASSERT_TRUE(waitFor([&] { return late->count("state 4") == 1; }));
  backend->powerOn();
  ASSERT_TRUE(waitFor([&] {
    return central.count("state 5") == 1 && other.count("state 5") == 2 && late->count("state 5") == 1;
  }));
  lateManager.reset();
}

TEST_P(BtContract, TurnOnSwitchesAnAdapterThatIsOffOnForEveryManager) {
  RecordingCentral other;
  auto otherManager = backend->bluetooth().makeCentralManager(&other);
  makeManager();
  ASSERT_TRUE(waitFor([&] { return other.count("state 5") == 1; }));
  EXPECT_FALSE(manager->mayTurnOn()) << "on already";
  backend->powerOff();
  ASSERT_TRUE(waitFor([&] { return central.count("state 4") == 1 && other.count("state 4") == 1; }));
  EXPECT_TRUE(manager->mayTurnOn());

  std::optional<std::optional<Error>> answer;
  manager->turnOn([&](const std::optional<Error>& error) { answer = error; });
  EXPECT_FALSE(answer.has_value()) << "answered inside the call";
  ASSERT_TRUE(waitFor([&] { return answer.has_value() && central.count("state 5") == 1 && other.count("state 5") == 2; }));
  EXPECT_FALSE(answer->has_value()) << describe(*answer);
  EXPECT_EQ(manager->state(), ManagerState::PoweredOn);
  EXPECT_FALSE(manager->mayTurnOn());

  // On already: answered without an error, and nothing changes.
  answer.reset();
  central.clear();
  manager->turnOn([&](const std::optional<Error>& error) { answer = error; });
  ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->has_value()) << describe(*answer);
  settle();
  EXPECT_EQ(central.whats(), Strings{});
}

// --- releasing a manager ---------------------------------------------------------------------

TEST_P(BtContract, ReleasingTheManagerDropsItsLinksAndScanWithoutCallbacks) {
  struct Case {
    const char* name;
    std::function<void(PeripheralDriver&)> before;  // what is under way when it is released
  };
  std::shared_ptr<Peripheral> peripheral;
  const std::vector<Case> cases = {
      {"scanning, a report pending", [&](PeripheralDriver&) { manager->scanForPeripherals({}, {}); }},
      {"connecting", [&](PeripheralDriver&) { manager->connectPeripheral(discover("Phone")); }},
      {"connected, a notification and an answer in flight, scanning",
       [&](PeripheralDriver& phone) {
         auto characteristic = subscribe("Phone", kCharX, peripheral);
         ASSERT_NE(characteristic, nullptr);
         manager->scanForPeripherals({}, {});
         phone.notify(kCharX, bytesOf("in flight"));
         peripheral->writeValue(bytesOf("x"), characteristic, WriteType::WithResponse);
       }},
  };
  auto& phone = addPhone("Phone");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeManager();
    c.before(phone);
    central.clear();
    manager.reset();
    settle();
    EXPECT_EQ(central.whats(), Strings{});
    EXPECT_FALSE(backend->isDiscovering());
    EXPECT_FALSE(phone.isConnected());
    if (peripheral) {
      EXPECT_EQ(peripheral->state(), PeripheralState::Disconnected);
    }
    peripheral.reset();
  }
}

// --- one object per device -------------------------------------------------------------------

TEST_P(BtContract, OneObjectPerDeviceForTheManagersLife) {
  auto& phone = addPhone("Phone");
  addPhone("Second");
  makeManager();
  manager->scanForPeripherals({}, {});
  ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") + central.count("discover Second") == 2; }));
  auto first = central.last("discover Phone")->peripheral;
  EXPECT_NE(first, central.last("discover Second")->peripheral);
  manager->stopScan();
  manager->scanForPeripherals({}, {});
  ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") == 2; }));
  manager->stopScan();

  manager->connectPeripheral(first);
  ASSERT_TRUE(waitForEvent("connect Phone"));
  phone.disconnect();
  ASSERT_TRUE(waitForEvent("disconnect Phone"));
  manager->connectPeripheral(first);
  ASSERT_TRUE(waitFor([&] { return central.count("connect Phone") == 2; }));
  manager->cancelPeripheralConnection(first);
  ASSERT_TRUE(waitFor([&] { return central.count("disconnect Phone") == 2; }));

  for (const auto& event : central.events)
    if (event.peripheral && event.what.ends_with(" Phone")) {
      EXPECT_EQ(event.peripheral, first) << event.what;
    }
}

// --- writes ------------------------------------------------------------------------------------

TEST_P(BtContract, WritesReachThePeripheralInTheOrderIssued) {
  constexpr auto R = WriteType::WithResponse;
  constexpr auto N = WriteType::WithoutResponse;
  const std::vector<std::pair<const char*, std::vector<WriteType>>> sequences = {
      {"chunks then a final write with response", {N, N, N, R}},
      {"without response queued behind with response", {R, N, R, N, N}},
      {"with response only", {R, R, R}},
  };
  auto& phone = addPhone("Phone");
  makeManager();
  std::shared_ptr<Peripheral> peripheral;
  auto characteristic = subscribe("Phone", kCharX, peripheral);
  ASSERT_NE(characteristic, nullptr);
  std::size_t delivered = 0;
  for (const auto& [name, types] : sequences) {
    SCOPED_TRACE(name);
    std::vector<ReceivedWrite> expected = phone.writes();
    for (std::size_t i = 0; i < types.size(); ++i) {
      const Bytes value = bytesOf(std::string(name).substr(0, 8) + std::to_string(i));
      peripheral->writeValue(value, characteristic, types[i]);
      expected.push_back({kCharX, value, types[i]});
    }
    delivered += types.size();
    ASSERT_TRUE(waitFor([&] { return phone.writes().size() == delivered; }));
    EXPECT_EQ(phone.writes(), expected);
    const auto withResponse = static_cast<std::size_t>(std::count(types.begin(), types.end(), R));
    ASSERT_TRUE(waitFor([&] { return central.count("wrote") == withResponse; }));
    central.clear();
  }
}

TEST_P(BtContract, CancelTakesEffectAfterTheWritesIssuedBeforeIt) {
  auto& phone = addPhone("Phone");
  makeManager();
  std::shared_ptr<Peripheral> peripheral;
  auto characteristic = subscribe("Phone", kCharX, peripheral);
  ASSERT_NE(characteristic, nullptr);
  const std::vector<ReceivedWrite> answer = {
      {kCharX, bytesOf("chunk1"), WriteType::WithoutResponse},
      {kCharX, bytesOf("chunk2"), WriteType::WithoutResponse},
      {kCharX, bytesOf("EOLW"), WriteType::WithResponse},
  };
  for (const auto& write : answer) peripheral->writeValue(write.value, characteristic, write.type);
  manager->cancelPeripheralConnection(peripheral);
  ASSERT_TRUE(waitForEvent("disconnect Phone"));
  settle();
  EXPECT_EQ(phone.writes(), answer);
  EXPECT_FALSE(phone.isConnected());
  // Nothing about the link reaches the central after the cancel but its end.
  EXPECT_EQ(central.whats(), Strings{"disconnect Phone"});
  EXPECT_FALSE(central.events.back().error.has_value()) << describe(central.events.back().error);
}

// --- notifications -------------------------------------------------------------------------------

TEST_P(BtContract, EveryNotificationIsDeliveredEvenARepeatedValue) {
  auto& phone = addPhone("Phone");
  makeManager();
  std::shared_ptr<Peripheral> peripheral;
  ASSERT_NE(subscribe("Phone", kCharX, peripheral), nullptr);
  const Strings sent = {"A", "A", "B", "B", "B", "A"};
  for (const auto& value : sent) phone.notify(kCharX, bytesOf(value));
  ASSERT_TRUE(waitFor([&] { return central.events.size() >= sent.size(); }));
  settle();
  Strings expected;
  for (const auto& value : sent) expected.push_back("value " + value);
  EXPECT_EQ(central.whats(), expected);
}

// --- the connection time limit ---------------------------------------------------------------------

TEST_P(BtContractTimeLimits, AConnectionThatDoesNotCompleteFailsWithTimeoutAfterTheLimit) {
  auto& phone = addPhone("Phone");
  makeManager();
  auto peripheral = discover("Phone");
  ASSERT_NE(peripheral, nullptr);
  phone.hangConnections();
  const double asked = backend->now();
  manager->connectPeripheral(peripheral);
  EXPECT_EQ(peripheral->state(), PeripheralState::Connecting);
  ASSERT_TRUE(backend->pumpUntil([&] { return !central.events.empty(); }, 2 * kConnectionTimeout));
  ASSERT_EQ(central.whats(), Strings{"fail Phone"});
  const Event& failure = central.events.front();
  EXPECT_EQ(failure.peripheral, peripheral);
  ASSERT_TRUE(failure.error.has_value());
  EXPECT_EQ(failure.error->kind, ErrorKind::Timeout) << describe(failure.error);
  EXPECT_GE(backend->now() - asked, kConnectionTimeout);
  EXPECT_EQ(peripheral->state(), PeripheralState::Disconnected);
  settle();
  EXPECT_EQ(central.whats(), Strings{"fail Phone"});
  EXPECT_FALSE(phone.isConnected());
}

TEST_P(BtContractTimeLimits, CancellingAPendingAttemptEndsItSilently) {
  auto& phone = addPhone("Phone");
  makeManager();
  auto peripheral = discover("Phone");
  ASSERT_NE(peripheral, nullptr);
  phone.hangConnections();
  manager->connectPeripheral(peripheral);
  manager->cancelPeripheralConnection(peripheral);
  // Past the time limit: the cancelled attempt neither fails nor connects.
  backend->pumpUntil([&] { return !central.events.empty(); }, 2 * kConnectionTimeout);
  EXPECT_EQ(central.whats(), Strings{});
  EXPECT_EQ(peripheral->state(), PeripheralState::Disconnected);
  EXPECT_FALSE(phone.isConnected());
}

}  // namespace
}  // namespace brackwell::bt::conformance
