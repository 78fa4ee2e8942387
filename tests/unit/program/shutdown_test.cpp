// SPDX-License-Identifier: GPL-3.0-or-later
// The shutdown that follows a terminating signal: the core's terminate path, then a
// bounded wait for a connected phone's link to close. Run on the real controller and the
// simulated platform, where time is virtual.

#include <gtest/gtest.h>

#include <vector>

#include "program/shutdown.h"
#include "flows/flow.h"

namespace brackwell::program {
namespace {

// A paired phone that takes the login key and then says nothing: its link stays up
// until this side closes it (the controller's own silence limit is far off).
struct ConnectedPhone : ::testing::Test {
  void SetUp() override {
    phone.knobs.silentAfterKey = true;
    ASSERT_TRUE(f.pair(phone));
    phone.waitForUnlock();
    f.system.lockScreen();
    ASSERT_TRUE(f.runUntil([&] { return f.app().loginRandomEncryptionKey.has_value() && f.app().phoneLinkOpen(); }));
  }

  flows::Flow f;
  sim::PhonePeer& phone = f.addPhone();
  std::vector<std::string> steps;
};

TEST_F(ConnectedPhone, TheTerminatePathClosesTheLinkAndTheLoopQuitsOnTheDisconnection) {
  BoundedShutdown shutdown(
      f.system.loop, [&] { steps.push_back("terminate"); f.app().applicationWillTerminate(); },
      [&] { return !f.app().phoneLinkOpen(); },
      [&] { steps.push_back(!f.app().phoneLinkOpen() ? "quit disconnected" : "quit connected"); });
  shutdown.start();
  ASSERT_TRUE(f.runUntil([&] { return shutdown.finished(); }, 10.0));
  EXPECT_FALSE(shutdown.timedOut());
  EXPECT_EQ(steps, (std::vector<std::string>{"terminate", "quit disconnected"}));
}

TEST_F(ConnectedPhone, ALinkThatStaysUpIsWaitedForNoLongerThanTheLimit) {
  // A terminate path that does not reach the phone: nothing closes the link.
  BoundedShutdown shutdown(
      f.system.loop, [&] { steps.push_back("terminate"); }, [&] { return !f.app().phoneLinkOpen(); },
      [&] { steps.push_back(!f.app().phoneLinkOpen() ? "quit disconnected" : "quit connected"); }, 2.0);
  shutdown.start();
  ASSERT_TRUE(f.runUntil([&] { return shutdown.finished(); }, 10.0));
  EXPECT_TRUE(shutdown.timedOut());
  EXPECT_EQ(steps, (std::vector<std::string>{"terminate", "quit connected"}));
}

TEST_F(ConnectedPhone, ASecondRequestWhileWaitingQuitsAtOnceAndOnlyOnce) {
  int quits = 0;
  BoundedShutdown shutdown(f.system.loop, [] {}, [&] { return !f.app().phoneLinkOpen(); }, [&] { ++quits; });
  shutdown.start();
  EXPECT_FALSE(shutdown.finished());
  shutdown.start();
  EXPECT_TRUE(shutdown.finished());
  shutdown.start();
  f.system.loop.runFor(5.0);
  EXPECT_EQ(quits, 1);
}

TEST(BoundedShutdownWithoutAPhone, QuitsRightAfterTheTerminatePath) {
  flows::Flow f;
  std::vector<std::string> steps;
  BoundedShutdown shutdown(
      f.system.loop, [&] { steps.push_back("terminate"); f.app().applicationWillTerminate(); },
      [&] { return !f.app().phoneLinkOpen(); }, [&] { steps.push_back("quit"); });
  shutdown.start();
  EXPECT_TRUE(shutdown.finished());
  EXPECT_FALSE(shutdown.timedOut());
  EXPECT_EQ(steps, (std::vector<std::string>{"terminate", "quit"}));
}

}  // namespace
}  // namespace brackwell::program
