// SPDX-License-Identifier: GPL-3.0-or-later
// Connections, GATT discovery, notifications, writes and faults on the simulated radio.

#include <gtest/gtest.h>

#include "radio_support.h"

namespace brackwell::sim::testing {
namespace {

using Strings = std::vector<std::string>;

// Drives one simulated peripheral through connecting, discovery, subscription, writes and the ways
// a link can end. Requests go through the manager or the peripheral object, and running the loop
// delivers their results. What the application side hears is collected in central.events, and what
// the simulated device hears in behaviour.told, so most tests compare these two logs. The second
// half of the checks is often about silence: the loop is run on to show that nothing more arrives.
// Tests that look at timing read the loop's simulated clock.
struct RadioLinkTest : RadioFixture {
  ScriptedBehaviour behaviour;
  std::shared_ptr<SimPeripheral> phone;

  void SetUp() override {
    // kServiceA comes first and holds two characteristics, which the order and filter checks rely
    // on. kCharY is in both services, so its UUID alone does not identify one characteristic.
    phone = addPhone(1, "Phone", {kServiceA}, {{kServiceA, {kCharX, kCharY}}, {kServiceB, {kCharY}}});
    phone->setBehaviour(&behaviour);
    makeManager();
  }
  // The behaviour is a member of this derived fixture and is destroyed before the members of
  // RadioFixture, so it is detached while it still exists.
  void TearDown() override { phone->setBehaviour(nullptr); }

  std::shared_ptr<bt::Characteristic> find(const bt::Peripheral& peripheral, const bt::UUID& service,
                                           const bt::UUID& characteristic) {
    // Each list is a copy: kept alive here, not iterated as a temporary.
    const auto services = peripheral.services().value();
    for (const auto& s : services) {
      if (s->uuid() != service) continue;
      const auto characteristics = s->characteristics().value();
      for (const auto& c : characteristics)
        if (c->uuid() == characteristic) return c;
    }
    return nullptr;
  }
};

TEST_F(RadioLinkTest, ConnectDiscoverAndSubscribe) {
  manager->scanForPeripherals({}, {});
  loop.runFor(1.0);
  auto peripheral = central.lastPeripheral;
  // Forgets the scan report, so the log checked below starts with the connection.
  central.clear();
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
  EXPECT_FALSE(peripheral->services().has_value());

  // The clock is read before the request because the connection must be reported exactly one
  // connect latency after it.
  const double asked = loop.now();
  manager->connectPeripheral(peripheral);
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Connecting);
  // The state changes inside the call, but the callback has to wait for the loop.
  EXPECT_TRUE(central.events.empty());
  loop.runFor(1.0);
  ASSERT_EQ(central.events, Strings{"connect Phone"});
  EXPECT_DOUBLE_EQ(central.times[0], asked + phone->connectLatency());
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Connected);
  EXPECT_EQ(behaviour.told, Strings{"connected"});
  EXPECT_EQ(phone->connections().size(), 1u);

  // The filter picks the services; an empty filter gives all of them in their order.
  peripheral->discoverServices({kServiceB});
  loop.runFor(1.0);
  ASSERT_EQ(peripheral->services()->size(), 1u);
  EXPECT_EQ(peripheral->services()->at(0)->uuid(), kServiceB);
  peripheral->discoverServices({});
  loop.runFor(1.0);
  ASSERT_EQ(peripheral->services()->size(), 2u);
  // The second discovery replaced the earlier one-entry list. With an empty filter, index 0 is
  // kServiceA because the phone lists it first.
  auto serviceA = peripheral->services()->at(0);
  EXPECT_EQ(serviceA->uuid(), kServiceA);
  // No value means the characteristics were not discovered yet, which differs from an empty list.
  EXPECT_FALSE(serviceA->characteristics().has_value());

  // kServiceA holds two characteristics, so a result of one shows that the filter was applied.
  peripheral->discoverCharacteristics({kCharY}, serviceA);
  loop.runFor(1.0);
  ASSERT_EQ(serviceA->characteristics()->size(), 1u);
  auto characteristic = serviceA->characteristics()->at(0);
  EXPECT_EQ(characteristic->uuid(), kCharY);
  EXPECT_FALSE(characteristic->isNotifying());

  peripheral->setNotifyValue(true, characteristic);
  loop.runFor(1.0);
  EXPECT_TRUE(characteristic->isNotifying());
  EXPECT_EQ(characteristic->description(),
            "<Characteristic UUID=C123DD67-9BA0-429B-9DEC-83B18FB24CEF, notifying=yes>");
  EXPECT_EQ(central.events, (Strings{"connect Phone", "services 1", "services 2", "characteristics 1",
                                     "notifying yes"}));
  // The behaviour's log names a characteristic by the first eight digits of its UUID:
  // C123DD67-9BA0-... becomes "C123DD67". Discovery leaves no entry here.
  EXPECT_EQ(behaviour.told, (Strings{"connected", "subscribed C123DD67"}));
  EXPECT_TRUE(phone->isSubscribed(kCharY));
  EXPECT_FALSE(phone->isSubscribed(kCharX));
}

TEST_F(RadioLinkTest, NotificationsArriveInTheOrderSentEvenWhenTheLatencyShrinks) {
  // This hook sends while the subscription is still being handled, yet the central must see
  // "notifying yes" before the first value.
  behaviour.subscribed = [&](SimPeripheral& p, ConnectionId, const bt::UUID& c) {
    for (const char* text : {"one", "two", "three"}) EXPECT_TRUE(p.notify(c, bytesOf(text)));
    RadioTiming faster = radio.timing();
    // The first three messages were sent with a link latency of 0.2. Timed by its own 0.0001
    // alone, "four" would overtake them.
    faster.link = 0.0001;
    radio.setTiming(faster);  // later messages must still queue behind the earlier ones
    p.notify(c, bytesOf("four"));
    // Sent 0.5 after the others, when the queue has drained. The UUID is captured by value because
    // the reference parameter need not outlive this hook; phone keeps the peripheral alive.
    p.post(0.5, [&p, c] { p.notify(c, bytesOf("later")); });
  };
  // The slow timing has to be in place before the subscription triggers the hook, which then
  // switches to the fast one.
  RadioTiming slow = radio.timing();
  slow.link = 0.2;
  radio.setTiming(slow);
  std::shared_ptr<bt::Peripheral> peripheral;
  // Passing true leaves "notifying yes" in the event log; the tests that omit it start from an
  // empty log.
  subscribeFirst(peripheral, true);
  loop.runFor(2.0);
  EXPECT_EQ(central.events, (Strings{"notifying yes", "value one", "value two", "value three", "value four", "value later"}));
  // The subscription is on kCharX, so notifying kCharY finds no subscriber and returns false.
  EXPECT_FALSE(phone->notify(kCharY, bytesOf("nobody listens")));
}

TEST_F(RadioLinkTest, UnsubscribingStopsNotificationsAndTellsTheBehaviour) {
  std::shared_ptr<bt::Peripheral> peripheral;
  auto characteristic = subscribeFirst(peripheral);
  EXPECT_TRUE(phone->notify(kCharX, bytesOf("a")));
  // Requested while "a" is still on its way. The value must arrive first, followed by the
  // confirmation.
  peripheral->setNotifyValue(false, characteristic);
  loop.runFor(1.0);
  EXPECT_FALSE(phone->notify(kCharX, bytesOf("b")));
  // Gives a wrongly sent "b" time to show up before the log is compared.
  loop.runFor(1.0);
  EXPECT_EQ(central.events, (Strings{"value a", "notifying no"}));
  EXPECT_EQ(behaviour.told.back(), "unsubscribed BB54FA4E");
  EXPECT_FALSE(characteristic->isNotifying());
}

TEST_F(RadioLinkTest, WritesAreRecordedInOrderWithTheirTypes) {
  std::shared_ptr<bt::Peripheral> peripheral;
  auto characteristic = subscribeFirst(peripheral);
  // The simulated clock stands still between the three calls, so all three records must carry this
  // same issue time.
  const double issued = loop.now();
  peripheral->writeValue(bytesOf("chunk1"), characteristic, bt::WriteType::WithoutResponse);
  peripheral->writeValue(bytesOf("chunk2"), characteristic, bt::WriteType::WithoutResponse);
  peripheral->writeValue(bytesOf("EOM"), characteristic, bt::WriteType::WithResponse);
  EXPECT_TRUE(phone->writes().empty()) << "delivered from the loop, not inside the call";
  loop.runFor(1.0);

  ASSERT_EQ(phone->writes().size(), 3u);
  const std::vector<std::pair<std::string, bt::WriteType>> expected = {
      {"chunk1", bt::WriteType::WithoutResponse},
      {"chunk2", bt::WriteType::WithoutResponse},
      {"EOM", bt::WriteType::WithResponse}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const WriteRecord& write = phone->writes()[i];
    EXPECT_EQ(textOf(write.value), expected[i].first);
    EXPECT_EQ(write.type, expected[i].second);
    EXPECT_EQ(write.service, kServiceA);
    EXPECT_EQ(write.characteristic, kCharX);
    EXPECT_DOUBLE_EQ(write.issuedAt, issued);
    // The link latency is a lower bound, since a write may also wait behind earlier ones.
    EXPECT_GE(write.deliveredAt, issued + radio.timing().link);
    // The first record has no predecessor to compare with. Equal delivery times are accepted;
    // going backwards is not.
    if (i > 0) {
      EXPECT_GE(write.deliveredAt, phone->writes()[i - 1].deliveredAt);
    }
  }
  EXPECT_EQ(central.events, Strings{"wrote: none"});  // only the write with response is answered
  EXPECT_EQ(behaviour.told.back(), "write EOM");
  EXPECT_TRUE(radio.droppedWrites().empty());
}

TEST_F(RadioLinkTest, PeripheralWithoutServicesGivesAnEmptyList) {
  // The services are removed before connecting, so discovery on the new link has nothing to find
  // even though a filter is given.
  phone->setServices({});
  auto peripheral = connectFirst();
  peripheral->discoverServices({kServiceA});
  loop.runFor(1.0);
  EXPECT_EQ(central.events, Strings{"services 0"});
  // Discovery that finds nothing sets an empty list. Without a value, a caller could not tell this
  // from discovery that never finished.
  ASSERT_TRUE(peripheral->services().has_value());
  EXPECT_TRUE(peripheral->services()->empty());
}

// --- faults, one row per step --------------------------------------------------------------

struct FaultCase {
  // Used as the suffix of the generated test name, so it must be unique and made of characters
  // valid there.
  const char* name;
  LinkStep step;
  bool drop;  // lose the link instead of answering with an error
  // The complete event log of the walk, from the connection attempt to the fault that stops it.
  Strings expected;
  bt::ErrorKind kind;  // injected, or (drop) the one the loss carries
  // GoogleTest finds this function by argument-dependent lookup and prints the row's name instead
  // of the bytes of the struct.
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one RadioFixture already has.
class RadioFaultTest : public RadioFixture, public ::testing::WithParamInterface<FaultCase> {};

// Arms one fault, then attempts the whole path from connecting to a write with response. The walk
// stops by itself at the faulty step, and the checks after it compare both logs with the row.
TEST_P(RadioFaultTest, EachStepFailsAsInjected) {
  ScriptedBehaviour behaviour;
  auto phone = addPhone(1, "Phone");
  phone->setBehaviour(&behaviour);
  makeManager();
  if (GetParam().drop)
    phone->disconnectAtStep(GetParam().step);
  else
    phone->failStep(GetParam().step, bt::Error{"injected", GetParam().kind});

  // Walk the whole path; each step only when the one before it succeeded.
  manager->scanForPeripherals({}, {});
  loop.runFor(1.0);
  auto peripheral = central.lastPeripheral;
  central.clear();
  // Runs an action when the latest event is the success of the step before it; an empty log lets
  // the first action through. After "notify error: injected", for example, the write step waits
  // for "notifying yes" and is skipped. Skipping also keeps the later lambdas from reading
  // services or characteristics that were never discovered. The state check exempts "connect
  // Phone" because the first action starts without a link.
  auto step = [&](const std::string& success, const std::function<void()>& action) {
    if (!central.events.empty() && central.events.back() != success) return;
    if (peripheral->state() != bt::PeripheralState::Connected && success != "connect Phone") return;
    action();
    loop.runFor(1.0);
  };
  // Both of the first two steps name "connect Phone": this one runs because the log is empty, the
  // next because connecting has logged that event.
  step("connect Phone", [&] { manager->connectPeripheral(peripheral); });
  step("connect Phone", [&] { peripheral->discoverServices({}); });
  step("services 1", [&] { peripheral->discoverCharacteristics({}, peripheral->services()->at(0)); });
  step("characteristics 1", [&] {
    peripheral->setNotifyValue(true, peripheral->services()->at(0)->characteristics()->at(0));
  });
  step("notifying yes", [&] {
    peripheral->writeValue(bytesOf("EOD"), peripheral->services()->at(0)->characteristics()->at(0),
                           bt::WriteType::WithResponse);
  });
  loop.runFor(1.0);

  EXPECT_EQ(central.events, GetParam().expected);
  ASSERT_TRUE(central.lastError.has_value());
  EXPECT_EQ(central.lastError->kind, GetParam().kind);
  // A refused connection is the one case without a link. LostRightAfterConnecting has the same
  // step but drop set, so it connects first, and connectionsMade() is 1 instead of 0.
  const bool everConnected = GetParam().step != LinkStep::Connect || GetParam().drop;
  EXPECT_EQ(phone->connectionsMade(), everConnected ? 1u : 0u);
  // Compares two booleans: "connected" must head the behaviour's log exactly when a link was made.
  EXPECT_EQ(!behaviour.told.empty() && behaviour.told.front() == "connected", everConnected);
  // Holds for both the error and the lost link: the value never reaches the phone's writes and is
  // kept among the dropped ones instead.
  if (GetParam().step == LinkStep::Write) {
    EXPECT_TRUE(phone->writes().empty());
    ASSERT_EQ(radio.droppedWrites().size(), 1u);
    EXPECT_EQ(textOf(radio.droppedWrites()[0].value), "EOD");
  }
  // A refused subscription leaves the flag off, and the behaviour is not told of the attempt.
  if (GetParam().step == LinkStep::Subscription && !GetParam().drop) {
    EXPECT_FALSE(peripheral->services()->at(0)->characteristics()->at(0)->isNotifying());
    EXPECT_EQ(behaviour.told, Strings{"connected"});
  }
  if (GetParam().drop) {
    EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
    EXPECT_EQ(behaviour.told.back(), "disconnected");
  }
  // The behaviour is local to this test body, while the radio belongs to the fixture and outlives
  // it.
  phone->setBehaviour(nullptr);
}

// The event of a link lost by timeout, shared by the five drop rows and the range test below.
const std::string kLost = std::string("disconnect Phone: ") + kConnectionTimeoutError;

// Five steps, each once as an error and once as a lost link, give ten rows. The error rows use
// five different kinds, so the kind check shows that the injected one is passed through; the drop
// rows expect Timeout. A drop row ends in kLost where its partner has the error, except at
// Connect, where "connect Phone" is reported before the loss. The last argument turns the row's
// name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Steps, RadioFaultTest,
    ::testing::Values(
        FaultCase{"ConnectionRefused", LinkStep::Connect, false, {"fail Phone: injected"}, bt::ErrorKind::NotPermitted},
        FaultCase{"ServiceDiscoveryError", LinkStep::ServiceDiscovery, false, {"connect Phone", "services error: injected"},
                  bt::ErrorKind::Failed},
        FaultCase{"CharacteristicDiscoveryError", LinkStep::CharacteristicDiscovery, false,
                  {"connect Phone", "services 1", "characteristics error: injected"}, bt::ErrorKind::InProgress},
        FaultCase{"SubscriptionError", LinkStep::Subscription, false,
                  {"connect Phone", "services 1", "characteristics 1", "notify error: injected"},
                  bt::ErrorKind::NotSupported},
        FaultCase{"WriteError", LinkStep::Write, false,
                  {"connect Phone", "services 1", "characteristics 1", "notifying yes", "wrote: injected"},
                  bt::ErrorKind::InvalidArguments},
        FaultCase{"LostRightAfterConnecting", LinkStep::Connect, true, {"connect Phone", kLost}, bt::ErrorKind::Timeout},
        FaultCase{"LostAtServiceDiscovery", LinkStep::ServiceDiscovery, true, {"connect Phone", kLost},
                  bt::ErrorKind::Timeout},
        FaultCase{"LostAtCharacteristicDiscovery", LinkStep::CharacteristicDiscovery, true,
                  {"connect Phone", "services 1", kLost}, bt::ErrorKind::Timeout},
        FaultCase{"LostAtSubscription", LinkStep::Subscription, true,
                  {"connect Phone", "services 1", "characteristics 1", kLost}, bt::ErrorKind::Timeout},
        FaultCase{"LostAtWrite", LinkStep::Write, true,
                  {"connect Phone", "services 1", "characteristics 1", "notifying yes", kLost},
                  bt::ErrorKind::Timeout}),
    [](const auto& param) { return std::string(param.param.name); });

// --- disconnections ------------------------------------------------------------------------

TEST_F(RadioLinkTest, PeripheralSideDisconnectArrivesAfterWhatItSentBefore) {
  behaviour.subscribed = [&](SimPeripheral& p, ConnectionId, const bt::UUID& c) {
    p.notify(c, bytesOf("EOCS"));
    // The phone's side closes at once, so the next notify returns false, while "EOCS", already
    // sent, still reaches the central ahead of the disconnection.
    p.disconnect();
    EXPECT_FALSE(p.notify(c, bytesOf("too late")));
  };
  std::shared_ptr<bt::Peripheral> peripheral;
  auto characteristic = subscribeFirst(peripheral, true);
  loop.runFor(1.0);
  EXPECT_EQ(central.events, (Strings{"notifying yes", "value EOCS", std::string("disconnect Phone: ") + kPeripheralDisconnectedError}));
  EXPECT_EQ(central.lastError->kind, bt::ErrorKind::NotConnected);
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
  EXPECT_FALSE(characteristic->isNotifying());
  EXPECT_EQ(behaviour.told.back(), "disconnected");
  EXPECT_FALSE(phone->isConnected());

  // The characteristic object is still held after the link is gone. Writing through it is recorded
  // as dropped, together with the reason.
  peripheral->writeValue(bytesOf("x"), characteristic, bt::WriteType::WithResponse);
  loop.runFor(1.0);
  ASSERT_EQ(radio.droppedWrites().size(), 1u);
  EXPECT_EQ(radio.droppedWrites()[0].reason, "not connected");
}

TEST_F(RadioLinkTest, CancellingAPendingConnectionDropsItSilently) {
  manager->scanForPeripherals({}, {});
  loop.runFor(1.0);
  auto peripheral = central.lastPeripheral;
  central.clear();
  manager->connectPeripheral(peripheral);
  // Half the latency leaves the request pending, so the cancel meets a connection that is not yet
  // made.
  loop.runFor(phone->connectLatency() / 2);
  manager->cancelPeripheralConnection(peripheral);
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
  // Runs well past the moment the connection would have completed, to show that it was really
  // withdrawn.
  loop.runFor(2.0);
  EXPECT_TRUE(central.events.empty());
  EXPECT_TRUE(behaviour.told.empty());
  EXPECT_EQ(phone->connectionsMade(), 0u);

  manager->connectPeripheral(peripheral);  // a fresh request works
  loop.runFor(1.0);
  EXPECT_EQ(central.events, Strings{"connect Phone"});
}

TEST_F(RadioLinkTest, CancellingAConnectionDeliversWhatWasWrittenThenDisconnects) {
  // Echoes each write, so there is something on its way back that the cancel has to hold back from
  // the central.
  behaviour.written = [](SimPeripheral& p, const WriteRecord& w) { p.notify(w.characteristic, bytesOf("echo")); };
  std::shared_ptr<bt::Peripheral> peripheral;
  auto characteristic = subscribeFirst(peripheral);
  // Drops the entries from connecting and subscribing, leaving the log to the writes and the
  // disconnection.
  behaviour.told.clear();
  peripheral->writeValue(bytesOf(" "), characteristic, bt::WriteType::WithoutResponse);
  peripheral->writeValue(bytesOf("EOLW"), characteristic, bt::WriteType::WithResponse);
  // The cancel divides the writes: the two issued before it still reach the phone, the one after
  // it is dropped. The state is Disconnecting until the loop has delivered them.
  manager->cancelPeripheralConnection(peripheral);
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnecting);
  peripheral->writeValue(bytesOf("after cancel"), characteristic, bt::WriteType::WithoutResponse);
  loop.runFor(1.0);

  // "write  " ends in two spaces: one from the prefix and one that is the written value itself.
  EXPECT_EQ(behaviour.told, (Strings{"write  ", "write EOLW", "disconnected"}));
  // No answer, no echo: after the cancel only the disconnection reaches the central.
  EXPECT_EQ(central.events, Strings{"disconnect Phone: none"});
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
  ASSERT_EQ(radio.droppedWrites().size(), 1u);
  EXPECT_EQ(textOf(radio.droppedWrites()[0].value), "after cancel");
}

TEST_F(RadioLinkTest, AConnectionWaitingForAPeripheralOutOfRangeFailsAtTheTimeLimit) {
  manager->scanForPeripherals({}, {});
  loop.runFor(1.0);
  auto peripheral = central.lastPeripheral;
  central.clear();
  // Moved out of range only after the scan, because a peripheral out of range would not have been
  // discovered.
  phone->setInRange(false);
  const double asked = loop.now();
  manager->connectPeripheral(peripheral);
  // Twice the limit, so that a second report of the same failure would be noticed.
  loop.runFor(2 * bt::kConnectionTimeout);
  ASSERT_EQ(central.events, Strings{std::string("fail Phone: ") + kConnectionAttemptTimeoutError});
  EXPECT_DOUBLE_EQ(central.times[0], asked + bt::kConnectionTimeout);
  EXPECT_EQ(central.lastError->kind, bt::ErrorKind::Timeout);

  // The failed attempt stays failed when the peripheral comes back.
  phone->setInRange(true);
  loop.runFor(1.0);
  EXPECT_EQ(central.events.size(), 1u);
  // Returning within range must not revive the attempt: still one event, and no connection was
  // made.
  EXPECT_EQ(phone->connectionsMade(), 0u);
  EXPECT_TRUE(behaviour.told.empty());
}

TEST_F(RadioLinkTest, KnobReportsTheDisconnectionInsideTheCancelCall) {
  std::shared_ptr<bt::Peripheral> peripheral;
  auto characteristic = subscribeFirst(peripheral);
  behaviour.told.clear();
  radio.setReportsDisconnectInsideCancel(true);
  // This write is still in flight when the cancel ends the link inside the call. The behaviour
  // must nevertheless receive it, before the disconnection, while the central gets no answer to
  // it.
  peripheral->writeValue(bytesOf("EOLW"), characteristic, bt::WriteType::WithResponse);
  manager->cancelPeripheralConnection(peripheral);
  EXPECT_EQ(central.events, Strings{"disconnect Phone: none"}) << "reported inside the call";
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
  // The loop delivers what is left for the behaviour and would expose a second disconnect report.
  loop.runFor(1.0);
  EXPECT_EQ(central.events, Strings{"disconnect Phone: none"}) << "reported once, the write not answered";
  EXPECT_EQ(behaviour.told, (Strings{"write EOLW", "disconnected"}));

  // Cleared, a cancel is reported from the loop again.
  radio.setReportsDisconnectInsideCancel(false);
  // The same peripheral object is connected again, so the default reporting is tested on a second
  // link.
  manager->connectPeripheral(peripheral);
  loop.runFor(1.0);
  ASSERT_EQ(peripheral->state(), bt::PeripheralState::Connected);
  central.clear();
  manager->cancelPeripheralConnection(peripheral);
  EXPECT_TRUE(central.events.empty());
  loop.runFor(1.0);
  EXPECT_EQ(central.events, Strings{"disconnect Phone: none"});
}

TEST_F(RadioLinkTest, ReleasingTheManagerDropsItsLinkWithoutCallbacks) {
  std::shared_ptr<bt::Peripheral> peripheral;
  auto characteristic = subscribeFirst(peripheral);
  // Sent but not yet delivered when the manager goes; the central must never see it.
  phone->notify(kCharX, bytesOf("in flight"));
  behaviour.told.clear();
  // Drops the fixture's reference. The link ends at once for the peripheral object and the phone,
  // and no disconnection is reported to the central.
  manager.reset();
  EXPECT_TRUE(behaviour.told.empty()) << "the behaviour hears of it from the loop";
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
  EXPECT_FALSE(phone->isConnected());
  loop.runFor(1.0);
  EXPECT_EQ(behaviour.told, Strings{"disconnected"});
  EXPECT_TRUE(central.events.empty());

  // The test still holds the peripheral although its manager is gone. The write is recorded as
  // dropped, and neither request is answered.
  peripheral->writeValue(bytesOf("x"), characteristic, bt::WriteType::WithResponse);
  peripheral->discoverServices({});
  loop.runFor(1.0);
  EXPECT_TRUE(central.events.empty());
  EXPECT_EQ(radio.droppedWrites().size(), 1u);
}

TEST_F(RadioLinkTest, ReleasingTheManagerDropsAPendingConnection) {
  manager->scanForPeripherals({}, {});
  loop.runFor(1.0);
  manager->connectPeripheral(central.lastPeripheral);
  central.clear();
  // The loop has not run since the request, so the connection is certainly still pending here.
  manager.reset();
  loop.runFor(2.0);
  EXPECT_TRUE(central.events.empty());
  EXPECT_TRUE(behaviour.told.empty());
  EXPECT_EQ(phone->connectionsMade(), 0u);
}

TEST_F(RadioLinkTest, PowerOffReportsTheStateAndEndsTheLink) {
  std::shared_ptr<bt::Peripheral> peripheral;
  subscribeFirst(peripheral);
  radio.powerOff();
  loop.runFor(1.0);
  // The state report comes before the disconnection, so the application learns the cause first.
  EXPECT_EQ(central.events, (Strings{"state 4", std::string("disconnect Phone: ") + kPoweredOffError}));
  EXPECT_EQ(central.lastError->kind, bt::ErrorKind::NotReady);
  EXPECT_EQ(behaviour.told.back(), "disconnected");
  manager->connectPeripheral(peripheral);  // ignored while powered off
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
  radio.powerOn();
  loop.runFor(1.0);
  manager->connectPeripheral(peripheral);
  loop.runFor(1.0);
  EXPECT_EQ(central.events.back(), "connect Phone");
}

TEST_F(RadioLinkTest, ResetLosesTheLinksOfAManagerThatIsReplaced) {
  std::shared_ptr<bt::Peripheral> peripheral;
  subscribeFirst(peripheral);
  // Assigning to manager releases the old one in the middle of its own report. Both managers
  // report to the same central, so "state 1" comes from the old one and "state 5" from its
  // replacement.
  central.onState = [&](bt::CentralManager& reporting) {
    if (reporting.state() == bt::ManagerState::Resetting) manager = bluetooth.makeCentralManager(&central);
  };
  radio.reset();
  loop.runFor(5.0);
  // The replaced manager's disconnection is never reported; the behaviour still hears of it.
  EXPECT_EQ(central.events, (Strings{"state 1", "state 5"}));
  EXPECT_EQ(behaviour.told.back(), "disconnected");
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
}

TEST_F(RadioLinkTest, LeavingRangeLosesTheLinkAndAConnectionWaitsForTheReturn) {
  auto peripheral = connectFirst();
  phone->setInRange(false);
  loop.runFor(1.0);
  EXPECT_EQ(central.events, Strings{kLost});
  manager->connectPeripheral(peripheral);
  // The request neither completes nor fails while the phone is away, because the wait is shorter
  // than the connection time limit.
  loop.runFor(5.0);
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Connecting);
  phone->setInRange(true);
  // The connect latency counts from the return into range, not from the request five seconds
  // earlier.
  const double back = loop.now();
  loop.runFor(1.0);
  EXPECT_EQ(central.events.back(), "connect Phone");
  EXPECT_DOUBLE_EQ(central.times.back(), back + phone->connectLatency());
  // One connection before leaving range and one after the return.
  EXPECT_EQ(phone->connectionsMade(), 2u);
}

TEST_F(RadioLinkTest, ObjectsOfAnotherManagerOrAnEarlierConnectionAreIgnored) {
  // A second manager with its own central supplies a peripheral object for the same phone that
  // does not belong to the manager under test.
  RecordingCentral otherCentral{loop};
  auto other = bluetooth.makeCentralManager(&otherCentral);
  loop.runFor(1.0);
  other->scanForPeripherals({}, {});
  loop.runFor(1.0);
  auto foreign = otherCentral.lastPeripheral;

  std::shared_ptr<bt::Peripheral> peripheral;
  auto stale = subscribeFirst(peripheral);
  EXPECT_NE(foreign, peripheral);  // each manager has its own object
  // Neither call may touch the existing link or start one for the foreign object, although both
  // objects stand for the same phone.
  manager->cancelPeripheralConnection(foreign);
  manager->connectPeripheral(foreign);
  loop.runFor(1.0);
  EXPECT_EQ(peripheral->state(), bt::PeripheralState::Connected);
  EXPECT_EQ(foreign->state(), bt::PeripheralState::Disconnected);

  // Disconnecting and connecting again leaves stale as a characteristic of the earlier connection.
  manager->cancelPeripheralConnection(peripheral);
  loop.runFor(1.0);
  manager->connectPeripheral(peripheral);
  loop.runFor(1.0);
  ASSERT_EQ(peripheral->state(), bt::PeripheralState::Connected);
  EXPECT_FALSE(peripheral->services().has_value()) << "a new connection starts undiscovered";
  central.clear();
  // The link itself is up, so the drop is due to the old object alone. Neither request gets an
  // answer, not even an error.
  peripheral->writeValue(bytesOf("stale"), stale, bt::WriteType::WithResponse);
  peripheral->setNotifyValue(true, stale);
  loop.runFor(1.0);
  EXPECT_TRUE(central.events.empty());
  ASSERT_EQ(radio.droppedWrites().size(), 1u);
  EXPECT_EQ(radio.droppedWrites()[0].reason, "characteristic not discovered on this connection");
}

}  // namespace
}  // namespace brackwell::sim::testing
