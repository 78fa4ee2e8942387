// SPDX-License-Identifier: GPL-3.0-or-later
// The central manager's state reports and scanning on the simulated radio.

#include <gtest/gtest.h>

#include "radio_support.h"

namespace brackwell::sim::testing {
namespace {

using Strings = std::vector<std::string>;

// Checks when the central manager reports its state, and which advertisers a scan reports and
// when. Requests are made directly, and running the loop delivers the reports to the recording
// central with their simulated times. Scans depend on the adapter's state, so tests power it off
// or reset it and look at what the radio recorded. The last test stands apart from the fixture and
// covers refused setup values.
struct RadioScanTest : RadioFixture {};

TEST_F(RadioScanTest, StateIsReportedFromTheLoopAfterCreation) {
  manager = bluetooth.makeCentralManager(&central);
  EXPECT_EQ(manager->state(), bt::ManagerState::Unknown);
  EXPECT_TRUE(central.events.empty());
  loop.runFor(1.0);
  EXPECT_EQ(central.events, Strings{"state 5"});
  // The clock starts at zero, so the time of the first report is the state report delay itself.
  EXPECT_DOUBLE_EQ(central.times.at(0), radio.timing().stateReport);
  EXPECT_EQ(radio.liveManagerCount(), 1u);
}

TEST_F(RadioScanTest, ManagerMadeDuringAResetReportsOnlyWhenTheResetEnds) {
  radio.reset();
  // The manager is made at 0.5, and at 0.9 it must still be silent. Its report is timed from the
  // start of the reset, not from its own creation.
  loop.runFor(0.5);
  manager = bluetooth.makeCentralManager(&central);
  loop.runFor(0.4);
  EXPECT_TRUE(central.events.empty());
  EXPECT_EQ(manager->state(), bt::ManagerState::Unknown);
  loop.runFor(1.0);
  EXPECT_EQ(central.events, Strings{"state 5"});
  // A tolerance, because sums of floating-point times may differ in their last digits.
  EXPECT_NEAR(central.times.at(0), radio.timing().reset + radio.timing().stateReport, 1e-9);
}

TEST_F(RadioScanTest, ReportsAfterTheDiscoveryDelayWithTheDevicesIdentifierAsText) {
  addPhone(1, "Phone");
  makeManager();
  manager->scanForPeripherals({}, {});
  loop.runFor(5.0);
  ASSERT_EQ(central.events, Strings{"discover Phone -41 ad=Phone/1"});
  // The scan starts at 1.0 on the clock, so the discovery delay is added to that.
  EXPECT_DOUBLE_EQ(central.times.at(0), 1.0 + radio.timing().discovery);
  EXPECT_EQ(central.lastPeripheral->identifier(), "D0D0D0D0-0000-4000-8000-000000000001");
}

TEST_F(RadioScanTest, StopScanDropsReportsNotYetDelivered) {
  addPhone(1, "Phone");
  makeManager();
  manager->scanForPeripherals({}, {});
  EXPECT_TRUE(radio.isScanning());
  // The loop has not run since the scan began, so the report is still pending and must be dropped.
  manager->stopScan();
  EXPECT_FALSE(radio.isScanning());
  loop.runFor(5.0);
  EXPECT_TRUE(central.events.empty());
}

TEST_F(RadioScanTest, AdvertiserThatStartsDuringAScanIsReportedThen) {
  auto phone = addPhone(1, "Phone");
  // The phone advertises as soon as it is added, so it is silenced before the scan starts.
  phone->stopAdvertising();
  makeManager();
  manager->scanForPeripherals({kServiceB}, {});
  loop.runFor(2.0);
  EXPECT_TRUE(central.events.empty());

  phone->startAdvertising({kServiceA});  // not what the scan looks for
  loop.runFor(1.0);
  EXPECT_TRUE(central.events.empty());

  phone->startAdvertising({kServiceB});
  // Taken at the start that is cancelled. The next start comes one loop run later, hence started +
  // 1.0 in the check below.
  const double started = loop.now();
  phone->stopAdvertising();  // gone again before the report would arrive
  loop.runFor(1.0);
  EXPECT_TRUE(central.events.empty());

  phone->startAdvertising({kServiceB});
  loop.runFor(1.0);
  ASSERT_EQ(central.events, Strings{"discover Phone -41 ad=Phone/1"});
  EXPECT_DOUBLE_EQ(central.times.at(0), started + 1.0 + radio.timing().discovery);
}

TEST_F(RadioScanTest, PeripheralOutOfRangeIsNotReportedUntilItComesBack) {
  auto phone = addPhone(1, "Phone");
  phone->setInRange(false);
  makeManager();
  manager->scanForPeripherals({}, {});
  loop.runFor(2.0);
  EXPECT_TRUE(central.events.empty());
  // The running scan picks the phone up; no new scan request is needed.
  phone->setInRange(true);
  loop.runFor(1.0);
  EXPECT_EQ(central.events.size(), 1u);
}

TEST_F(RadioScanTest, ScanRequestsRecordWhetherTheScanWasTaken) {
  addPhone(1, "Phone");
  manager = bluetooth.makeCentralManager(&central);
  manager->scanForPeripherals({kServiceA}, {});  // before the first report: taken
  loop.runFor(1.0);
  radio.powerOff();
  loop.runFor(1.0);
  manager->scanForPeripherals({}, {});  // while powered off: dropped
  EXPECT_FALSE(radio.isScanning());
  ASSERT_EQ(radio.scanRequests().size(), 2u);
  EXPECT_TRUE(radio.scanRequests()[0].accepted);
  EXPECT_EQ(radio.scanRequests()[0].services, std::vector<bt::UUID>{kServiceA});
  EXPECT_DOUBLE_EQ(radio.scanRequests()[0].time, 0.0);
  EXPECT_FALSE(radio.scanRequests()[1].accepted);
  // Two loop runs of 1.0 precede the second request. It is recorded with its time although it was
  // dropped.
  EXPECT_DOUBLE_EQ(radio.scanRequests()[1].time, 2.0);
}

TEST_F(RadioScanTest, ResetReportsResettingToEveryManagerAndAReplacementReportsPoweredOn) {
  RecordingCentral other{loop};
  // Keeping this pointer keeps the second manager alive, so that it receives the reset too.
  auto otherManager = bluetooth.makeCentralManager(&other);
  makeManager();
  // Making the first manager ran the loop, which also delivered this central's initial state
  // report.
  other.clear();

  // As the application does: a resetting report replaces the manager.
  central.onState = [&](bt::CentralManager& reporting) {
    if (reporting.state() == bt::ManagerState::Resetting) manager = bluetooth.makeCentralManager(&central);
  };
  radio.reset();
  // Runs just long enough for the resetting reports. The replacement exists by then but has not
  // reported, so its state is still Unknown.
  loop.runFor(radio.timing().stateReport);
  EXPECT_EQ(central.events, Strings{"state 1"});
  EXPECT_EQ(other.events, Strings{"state 1"});
  EXPECT_EQ(manager->state(), bt::ManagerState::Unknown);
  EXPECT_EQ(radio.liveManagerCount(), 2u);  // the first one is gone

  loop.runFor(5.0);
  EXPECT_EQ(central.events, (Strings{"state 1", "state 5"}));
  EXPECT_NEAR(central.times.back(), 1.0 + radio.timing().reset + radio.timing().stateReport, 1e-9);
  EXPECT_EQ(other.events, (Strings{"state 1", "state 5"}));
  EXPECT_EQ(radio.adapterState(), bt::ManagerState::PoweredOn);
}

TEST(RadioSetup, BadPeripheralsAndTimingsAreRefused) {
  RunLoop loop;
  EXPECT_THROW(Radio(loop, RadioTiming{.stateReport = -1.0}), std::invalid_argument);
  Radio radio{loop};
  PeripheralSpec setup;
  setup.identifier = deviceId(1);
  radio.addPeripheral(setup);
  // The identifier is already taken by the peripheral added above.
  EXPECT_THROW(radio.addPeripheral(setup), std::invalid_argument);

  PeripheralSpec twice;
  twice.identifier = deviceId(2);
  twice.services = {{kServiceA, {kCharX}}, {kServiceA, {kCharY}}};
  EXPECT_THROW(radio.addPeripheral(twice), std::invalid_argument);
  // A characteristic may not repeat within one service, just as a service may not repeat within
  // one peripheral.
  twice.services = {{kServiceA, {kCharX, kCharX}}};
  EXPECT_THROW(radio.addPeripheral(twice), std::invalid_argument);
  // The refused peripherals left nothing behind; the first one is still the only entry.
  EXPECT_EQ(radio.peripherals().size(), 1u);
  EXPECT_THROW(radio.findPeripheral(deviceId(1))->setConnectLatency(-0.1), std::invalid_argument);
}

}  // namespace
}  // namespace brackwell::sim::testing
