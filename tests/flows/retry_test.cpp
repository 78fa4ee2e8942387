// SPDX-License-Identifier: GPL-3.0-or-later
// While the screen is locked, an attempt that may succeed when tried again is followed
// by a new scan after 2, 4, 8, then every 30 seconds; one that cannot is not.

#include <gtest/gtest.h>

#include <functional>

#include "flows/flow.h"

namespace brackwell::flows {
namespace {

constexpr const char* kLookingAgain = "Looking again for the paired phones";

std::size_t lookedAgain(const Flow& f) {
  std::size_t count = 0;
  for (const auto& line : f.system.log.lines()) count += line == kLookingAgain ? 1 : 0;
  return count;
}

struct RetryCase {
  const char* name;
  // Makes the first attempt at the next lock fail; the second call undoes it.
  std::function<void(Flow&, sim::PhonePeer&)> breakIt;
  std::function<void(Flow&, sim::PhonePeer&)> mendIt;
  const char* statusAfterFailure;
};

void PrintTo(const RetryCase& row, std::ostream* out) { *out << row.name; }

const RetryCase kRetryCases[] = {
    {"LinkDropsAtSubscription",
     [](Flow&, sim::PhonePeer& p) { p.peripheral().disconnectAtStep(sim::LinkStep::Subscription); },
     [](Flow&, sim::PhonePeer& p) { p.peripheral().clearFaults(); },
     "Could not unlock: the connection to Test Phone was lost"},
    {"PhoneStaysSilent", [](Flow&, sim::PhonePeer& p) { p.knobs.silentAtUnlock = true; },
     [](Flow&, sim::PhonePeer& p) { p.knobs.silentAtUnlock = false; },
     "Could not unlock: the connection to Test Phone was lost"},
    {"KeyringLocked", [](Flow& f, sim::PhonePeer&) { f.system.keychain.setLocked(true); },
     [](Flow& f, sim::PhonePeer&) { f.system.keychain.setLocked(false); }, "Could not unlock: the keyring is locked"},
};

class RetryWhileLocked : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryWhileLocked, TheNextScanUnlocksOnceTheCauseIsGone) {
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  GetParam().breakIt(f, phone);
  phone.waitForUnlock();
  f.system.lockScreen();
  ASSERT_TRUE(f.runUntil([&] { return f.status() == GetParam().statusAfterFailure; }, 20.0));
  EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
  EXPECT_TRUE(f.overlayShowing());

  GetParam().mendIt(f, phone);
  EXPECT_TRUE(f.runUntil([&] { return f.system.typedPasswordIntoLoginWindow(); }, 40.0));
  EXPECT_GE(lookedAgain(f), 1u);
  EXPECT_EQ(f.status(), "Unlocked by Test Phone");
  EXPECT_EQ(f.utils().amountOfPairedDevices(), 1);
}

INSTANTIATE_TEST_SUITE_P(Causes, RetryWhileLocked, ::testing::ValuesIn(kRetryCases),
                         [](const ::testing::TestParamInfo<RetryCase>& row) { return std::string(row.param.name); });

TEST(RetryWhileLocked, PausesGrowTo30SecondsAndStopWhenTheScreenUnlocks) {
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  phone.peripheral().disconnectAtStep(sim::LinkStep::Subscription);
  phone.waitForUnlock();
  f.system.lockScreen();
  ASSERT_TRUE(f.runUntil([&] { return f.status() == "Could not unlock: the connection to Test Phone was lost"; }, 5.0));
  phone.stopAdvertising();  // the phone leaves: every retry finds nothing
  const double failedAt = f.system.loop.now();
  std::vector<double> at;
  while (at.size() < 5 && f.system.loop.now() - failedAt < 120) {
    const std::size_t before = lookedAgain(f);
    if (f.runUntil([&] { return lookedAgain(f) > before; }, 40.0)) at.push_back(f.system.loop.now() - failedAt);
  }
  ASSERT_EQ(at.size(), 5u);
  const double expected[] = {2, 6, 14, 44, 74};
  for (std::size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], expected[i], 0.2) << "retry " << i;

  f.system.unlockScreen();
  const std::size_t afterUnlock = lookedAgain(f);
  f.system.loop.runFor(100);
  EXPECT_EQ(lookedAgain(f), afterUnlock);
}

// A password that no longer opens the account, or a phone whose user declined, is not
// asked again before the next lock.
TEST(RetryWhileLocked, NoRetryWhenTryingAgainCannotHelp) {
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  f.system.identity.setPassword(sim::SimulatedProduct::kUserId, "changed");
  ASSERT_TRUE(f.lockWithPhoneNear(phone));
  EXPECT_EQ(phone.answers().back(), "EOPC");
  EXPECT_EQ(f.status(), "Could not unlock: the account password has changed; pair Test Phone again");
  f.system.loop.runFor(100);
  EXPECT_EQ(lookedAgain(f), 0u);
}

}  // namespace
}  // namespace brackwell::flows
