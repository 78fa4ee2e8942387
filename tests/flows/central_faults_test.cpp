// SPDX-License-Identifier: GPL-3.0-or-later
// What the central side does when a link fails at each step, and with peripherals that
// are not quite phones: every failure is logged, the pairing attempt ends only as it
// should, and nothing is stored.

#include <gtest/gtest.h>

#include <cstdio>

#include "flows/flow.h"

namespace brackwell::flows {
namespace {

const bt::UUID kSetupService = bt::UUID::fromConstant(LinkState::SETUP_SERVICE_UUID);
const bt::UUID kSetupCharacteristic = bt::UUID::fromConstant(LinkState::SETUP_CHARACTERISTIC_UUID);
const bt::UUID kOther = bt::UUID::fromConstant("00002A37-0000-1000-8000-00805F9B34FB");

std::shared_ptr<sim::SimPeripheral> addSetupPeripheral(Flow& f, std::optional<std::string> name, int number,
                                                       std::vector<sim::ServiceSpec> services) {
  char identifier[37];
  std::snprintf(identifier, sizeof identifier, "D0D0D0D0-0000-4000-8000-%012d", number);
  return f.system.radio.addPeripheral(sim::PeripheralSpec{.name = std::move(name),
                                                          .identifier = bt::UUID::fromConstant(identifier),
                                                          .advertisedServices = {kSetupService},
                                                          .advertising = true,
                                                          .services = std::move(services),
                                                          .rssi = -61,
                                                          .connectLatency = 0.1});
}

struct FaultCase {
  const char* name;
  std::optional<std::string> peripheralName;
  std::vector<sim::ServiceSpec> services;
  std::optional<sim::LinkStep> failing;
  std::vector<std::string> expectedLog;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class CentralFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CentralFaultTest, LogsTheFailureAndLetsTheTimerEndThePairing) {
  const FaultCase& c = GetParam();
  Flow f;
  auto peripheral = addSetupPeripheral(f, c.peripheralName, 1, c.services);
  if (c.failing) peripheral->failStep(*c.failing, bt::Error{"Injected %s failure"});

  f.pressPair();
  f.system.loop.runFor(3.0);
  for (const auto& line : c.expectedLog) EXPECT_TRUE(f.system.log.contains(line)) << line;
  ASSERT_TRUE(f.app().timer);
  EXPECT_TRUE(f.app().timer->isValid());
  EXPECT_TRUE(f.app().isSettingUp);

  f.system.loop.runFor(8.0);
  EXPECT_EQ(f.view(), "pair-new-device");
  EXPECT_FALSE(f.app().isSettingUp);
  EXPECT_FALSE(f.system.radio.isScanning());
  EXPECT_EQ(f.utils().amountOfPairedDevices(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CentralFaultTest,
    ::testing::Values(
        FaultCase{"UnnamedPeripheralIsLoggedAsNil", std::nullopt, {}, std::nullopt,
                  {"Dicovered nil at -61", "Connecting to nil",
                   "Connected to nil (D0D0D0D0-0000-4000-8000-000000000001)", "Discovered 0 services"}},
        FaultCase{"ConnectionRefused", "Speaker", {{kSetupService, {kSetupCharacteristic}}}, sim::LinkStep::Connect,
                  {"Problem connecting to Speaker: Injected %s failure"}},
        FaultCase{"ServiceDiscoveryFails", "Speaker", {{kSetupService, {kSetupCharacteristic}}},
                  sim::LinkStep::ServiceDiscovery, {"Error discovering services: Injected %s failure"}},
        FaultCase{"CharacteristicDiscoveryFails", "Speaker", {{kSetupService, {kSetupCharacteristic}}},
                  sim::LinkStep::CharacteristicDiscovery, {"Error discovering characteristics: Injected %s failure"}},
        FaultCase{"SubscriptionFails", "Speaker", {{kSetupService, {kSetupCharacteristic}}},
                  sim::LinkStep::Subscription, {"Error changing notification state: Injected %s failure"}},
        FaultCase{"SetupServiceWithoutItsCharacteristic", "Speaker", {{kSetupService, {kOther}}}, std::nullopt,
                  {"Discovered 1 services", "Discovering setup characteristic...", "Discovered 0 characteristics"}}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

TEST(CentralTest, TheQuietPhoneHoldsThePairingWithoutATimeLimit) {
  // A phone that never speaks: once notifying, the attempt is not cut off.
  Flow f;
  addSetupPeripheral(f, "Quiet", 2, {{kSetupService, {kSetupCharacteristic}}});
  f.pressPair();
  f.system.loop.runFor(60.0);
  EXPECT_TRUE(f.app().isSettingUp);
}

TEST(CentralTest, WakeOfALockedSessionScansAgainForThePairedPhones) {
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  // Locked with the phone away; where the session is unlocked, or its lock state not
  // known yet, a wake looks for nobody (session_front_test.cpp).
  phone.stopAdvertising();
  f.system.lockScreen();
  f.system.loop.runFor(1.0);
  auto* before = f.app().centralManager.get();
  const std::size_t scanLines = f.system.log.count("Scanning for 1 login services...");
  f.system.wake();
  EXPECT_NE(f.app().centralManager.get(), before);
  EXPECT_EQ(f.system.log.count("Scanning for 1 login services..."), scanLines + 1);
  // The phone that comes near unlocks, as after a lock.
  phone.waitForUnlock();
  EXPECT_TRUE(f.runUntil([&] { return !phone.answers().empty(); }));
  EXPECT_EQ(phone.answers().back(), "EOLW");
}

TEST(CentralTest, WithoutPairedPhonesLockWakeAndUnlockOnlyReplaceTheManager) {
  Flow f;
  f.system.lockScreen();
  f.system.wake();
  f.system.unlockScreen();
  f.system.loop.runFor(1.0);
  EXPECT_FALSE(f.overlayShowing());
  EXPECT_EQ(f.system.interfaces.lockScreenInterfaceLoads(), 0u);
  EXPECT_TRUE(f.system.radio.scanRequests().empty());
  EXPECT_EQ(f.system.radio.liveManagerCount(), 1u);
  EXPECT_FALSE(f.system.log.containsFragment("Scanning"));
}

TEST(CentralTest, ACharacteristicOfAnyOtherKindIsSubscribedQuietly) {
  Flow f;
  addSetupPeripheral(f, "Odd", 3, {{kSetupService, {kSetupCharacteristic}}});
  // Setup mode asks for the setup characteristic only; a login-mode search of another
  // service asks for the login characteristic only. Either way, whatever the peripheral
  // reports is subscribed and recorded.
  f.pressPair();
  f.system.loop.runFor(1.0);
  ASSERT_TRUE(f.app().peripheralCharacteristic);
  EXPECT_EQ(f.app().peripheralCharacteristic->uuid(), kSetupCharacteristic);
  EXPECT_FALSE(f.app().LOGIN_SERVICE_UUID);
}

// The phone speaks as soon as it is subscribed (its identity, or "EOUR"), and bluetoothd
// may pass that on before it answers the subscription: the conversation has begun by then.
TEST(CentralTest, ThePhonesFirstValuesMayComeBeforeTheSubscriptionIsAnswered) {
  Flow f;
  auto& phone = f.addPhone();
  phone.peripheral().answerSubscriptionsAfterValues();
  ASSERT_TRUE(f.pair(phone)) << f.status();
  EXPECT_EQ(f.status(), "Paired with Test Phone");

  phone.waitForUnlock();
  f.system.lockScreen();
  EXPECT_TRUE(f.runUntil([&] { return f.system.typedPasswordIntoLoginWindow(); }, 10.0)) << f.status();
  EXPECT_EQ(f.status(), "Unlocked by Test Phone");
}

}  // namespace
}  // namespace brackwell::flows
