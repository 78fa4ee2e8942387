// SPDX-License-Identifier: GPL-3.0-or-later
// The account answers a password check later, from the run loop. Whatever happens while
// it thinks is respected: one check at a time, a pairing that ended meanwhile sends
// nothing, and a phone that leaves after proving itself still unlocks the screen.

#include <gtest/gtest.h>

#include "flows/flow.h"

namespace brackwell::flows {
namespace {

using sim::Direction;

TEST(PasswordCheck, SendPressedAgainWhileTheAccountThinksChecksOnce) {
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.phoneIdentifies(phone));
  f.system.identity.setCheckDelay(2.0);
  f.typeAndSend(kPassword);
  f.system.preferences().buttonSendPasswordOutlet->performClick();
  EXPECT_EQ(f.system.identity.checkCount(), 1u);
  EXPECT_TRUE(f.runUntil([&] { return f.utils().amountOfPairedDevices() == 1; }, 5.0));
  EXPECT_EQ(f.system.identity.checkCount(), 1u);
}

TEST(PasswordCheck, APairingThatEndsWhileTheAccountThinksSendsNothing) {
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.phoneIdentifies(phone));
  f.system.identity.setCheckDelay(2.0);
  f.typeAndSend(kPassword);
  phone.peripheral().disconnect();
  f.system.loop.runFor(3.0);
  EXPECT_EQ(sentToPhone(phone), 0u);
  EXPECT_EQ(f.view(), "pair-new-device");
  EXPECT_EQ(f.utils().amountOfPairedDevices(), 0);
  EXPECT_FALSE(f.app().userPassword);
}

TEST(PasswordCheck, APhoneThatLeavesAfterItsPayloadStillUnlocks) {
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  f.system.identity.setCheckDelay(2.0);
  phone.waitForUnlock();
  f.system.lockScreen();
  ASSERT_TRUE(f.runUntil([&] {
    for (const auto& m : phone.messages())
      if (m.tag == "EOL") return true;
    return false;
  }));
  phone.peripheral().disconnect();
  f.system.loop.runFor(3.0);
  EXPECT_TRUE(f.system.typedPasswordIntoLoginWindow());
  EXPECT_EQ(f.status(), "Unlocked by Test Phone");
}

}  // namespace
}  // namespace brackwell::flows
