// SPDX-License-Identifier: GPL-3.0-or-later
// Only the session that is locked and in front is unlocked: a wake of an unlocked
// session, or of one whose lock state is not known yet, looks for nobody, a session that unlocks or goes to the background during an
// exchange answers the phone nothing and ends its link, and a link replaced by another
// phone's is closed.

#include <gtest/gtest.h>

#include <functional>

#include "flows/flow.h"

namespace brackwell::flows {
namespace {

// --- a wake -----------------------------------------------------------------------------

struct WakeRow {
  const char* name;
  bool knowsLockState;
  bool lockedBefore;
  bool scans;  // a scan for the paired phones follows, and the phone near unlocks
};

void PrintTo(const WakeRow& row, std::ostream* out) { *out << row.name; }

const WakeRow kWakes[] = {
    {"UnlockedSessionLooksForNobody", true, false, false},
    {"LockedSessionLooksForThePhones", true, true, true},
    // Until the desktop has said that the session is locked, no phone is talked to: an
    // unknown lock state is not a locked one.
    {"UnknownLockStateLooksForNobody", false, false, false},
};

class Wake : public ::testing::TestWithParam<WakeRow> {};

TEST_P(Wake, LooksForThePhonesOnlyWhereThereIsSomethingToUnlock) {
  const WakeRow& row = GetParam();
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  f.system.session.setKnowsLockState(row.knowsLockState);
  if (row.lockedBefore) {
    f.system.lockScreen();
    f.system.loop.runFor(1.0);
  }
  const std::size_t scans = f.system.radio.scanRequests().size();
  const std::size_t links = phone.peripheral().connectionsMade();
  const std::size_t scanLines = f.system.log.count("Scanning for 1 login services...");
  phone.waitForUnlock();

  f.system.wake();
  f.system.loop.runFor(5.0);

  EXPECT_EQ(f.system.radio.scanRequests().size() > scans, row.scans);
  EXPECT_EQ(f.system.log.count("Scanning for 1 login services...") > scanLines, row.scans);
  EXPECT_EQ(f.system.typedPasswordIntoLoginWindow(), row.scans);
  EXPECT_EQ(f.system.session.unlockRequests() > 0, row.scans);
  EXPECT_EQ(phone.peripheral().connectionsMade() > links, row.scans);
  EXPECT_FALSE(f.overlayShowing() && !row.lockedBefore);
}

INSTANTIATE_TEST_SUITE_P(Rows, Wake, ::testing::ValuesIn(kWakes),
                         [](const ::testing::TestParamInfo<WakeRow>& row) { return std::string(row.param.name); });

// --- the session leaves the front during the exchange ----------------------------------

struct LeaveRow {
  const char* name;
  const char* at;  // the message on which the session stops being locked in front
  sim::Direction direction;
  double checkSeconds;  // how long the account takes to check a password
};

void PrintTo(const LeaveRow& row, std::ostream* out) { *out << row.name; }

const LeaveRow kLeaves[] = {
    {"OnceThePhoneHoldsItsKey", "EOUR", sim::Direction::ComputerToPhone, 0.0},
    {"WhileThePayloadIsOnItsWay", "EOL", sim::Direction::PhoneToComputer, 0.0},
    {"DuringThePasswordCheck", "EOL", sim::Direction::PhoneToComputer, 2.0},
};

class LeavingTheFront : public ::testing::TestWithParam<LeaveRow> {};

// The platform reports a locked session that goes to the background (fast user
// switching) as Unlocked: from then on it must not take the phone.
TEST_P(LeavingTheFront, AnswersThePhoneNothingAndEndsItsLink) {
  const LeaveRow& row = GetParam();
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  f.system.identity.setCheckDelay(row.checkSeconds);
  bool left = false;
  phone.setMessageListener([&](const sim::LinkMessage& m) {
    if (left || m.tag != row.at || m.direction != row.direction) return;
    left = true;
    // Half the check's time later, or at once.
    f.system.loop.scheduledTimer(row.checkSeconds / 2, [&f] { f.system.unlockScreen(); });
  });
  phone.waitForUnlock();
  f.system.lockScreen();
  ASSERT_TRUE(f.runUntil([&] { return left; }, 5.0));
  f.system.loop.runFor(20.0);
  phone.setMessageListener(nullptr);

  EXPECT_TRUE(phone.answers().empty()) << "the phone was answered " << phone.answers().front();
  EXPECT_EQ(f.system.session.unlockRequests(), 0u);
  EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
  EXPECT_FALSE(phone.peripheral().isConnected());
  EXPECT_EQ(f.status(), "Ready: 1 phone paired");
}

INSTANTIATE_TEST_SUITE_P(Rows, LeavingTheFront, ::testing::ValuesIn(kLeaves),
                         [](const ::testing::TestParamInfo<LeaveRow>& row) { return std::string(row.param.name); });

// --- two phones ---------------------------------------------------------------------------

TEST(TwoPhones, TheLinkThatWasReplacedIsClosed) {
  Flow f;
  auto& first = f.addPhone("First");
  ASSERT_TRUE(f.pair(first));
  auto& second = f.addPhone("Second", kVendorB, kRandomB);
  ASSERT_TRUE(f.pair(second));
  first.waitForUnlock();
  second.waitForUnlock();
  f.system.lockScreen();
  ASSERT_TRUE(f.runUntil([&] { return f.system.typedPasswordIntoLoginWindow(); }));
  f.system.loop.runFor(2.0);
  EXPECT_EQ(first.answers().size() + second.answers().size(), 1u);
  // Neither link is left open: the one that answered was closed after the answer, the
  // one it replaced when it was replaced.
  EXPECT_FALSE(first.peripheral().isConnected());
  EXPECT_FALSE(second.peripheral().isConnected());
}

}  // namespace
}  // namespace brackwell::flows
