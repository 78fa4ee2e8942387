// SPDX-License-Identifier: GPL-3.0-or-later
// Looking again while the screen is locked does no harm: a login key serves only the
// link that received it, a keyring that cannot give the keys keeps every phone away
// until it can, and the silence limit of a link dies with its link and its lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "flows/flow.h"

namespace brackwell::flows {
namespace {

constexpr const char* kLost = "Could not unlock: the connection to Test Phone was lost";

bool phoneHoldsAKey(const sim::PhonePeer& phone) {
  const auto& m = phone.messages();
  return std::any_of(m.begin(), m.end(), [](const sim::LinkMessage& message) {
    return message.tag == "EOUR" && message.direction == sim::Direction::ComputerToPhone;
  });
}

// --- a login key belongs to its link ---------------------------------------------------

struct LaterLink {
  const char* name;
  // How the phone behaves on the link after the one that took a key and was cut.
  std::function<void(sim::PhoneKnobs&)> behave;
  const char* status;  // once that link has ended
  bool retryUnlocks;   // trying again goes on, and unlocks once the phone behaves
};

void PrintTo(const LaterLink& row, std::ostream* out) { *out << row.name; }

const LaterLink kLaterLinks[] = {
    // A phone that leaves without asking did not decline anything: it never held a key.
    {"LeavingWithoutAskingIsNoDecline", [](sim::PhoneKnobs& k) { k.leaveInsteadOfAsking = true; }, kLost, true},
    // The whole payload made for the first link, played back on the next: the key it was
    // made for died with that link.
    {"APayloadForTheLinkBeforeDoesNotOpen", [](sim::PhoneKnobs& k) { k.replayWithoutAsking = true; },
     "Could not unlock: the answer from Test Phone did not open", false},
};

class KeyOfAnEarlierLink : public ::testing::TestWithParam<LaterLink> {};

TEST_P(KeyOfAnEarlierLink, OpensNothingAndDecidesNothing) {
  const LaterLink& row = GetParam();
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  // The first link: the phone takes its key and the link drops halfway through the payload.
  phone.knobs.disconnectMidMessage = true;
  phone.waitForUnlock();
  f.system.lockScreen();
  ASSERT_TRUE(f.runUntil([&] { return f.status() == kLost; }, 10.0)) << f.status();
  ASSERT_TRUE(phoneHoldsAKey(phone));
  const std::size_t links = phone.peripheral().connectionsMade();

  row.behave(phone.knobs);
  ASSERT_TRUE(f.runUntil(
      [&] { return phone.peripheral().connectionsMade() > links && f.status() != "Talking to Test Phone…"; }, 20.0));
  ASSERT_TRUE(f.runUntil([&] { return f.status() != "Looking for Test Phone…"; }, 5.0));
  EXPECT_EQ(f.status(), row.status);
  EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());

  phone.knobs = sim::PhoneKnobs{};
  EXPECT_EQ(f.runUntil([&] { return f.system.typedPasswordIntoLoginWindow(); }, 40.0), row.retryUnlocks);
}

INSTANTIATE_TEST_SUITE_P(Rows, KeyOfAnEarlierLink, ::testing::ValuesIn(kLaterLinks),
                         [](const ::testing::TestParamInfo<LaterLink>& row) { return std::string(row.param.name); });

// --- a keyring that cannot give the keys ---------------------------------------------------

struct KeyringClosed {
  const char* name;
  std::function<void(sim::Keychain&, bool closed)> set;
  const char* status;
};

void PrintTo(const KeyringClosed& row, std::ostream* out) { *out << row.name; }

const KeyringClosed kClosedKeyrings[] = {
    {"Locked", [](sim::Keychain& k, bool closed) { k.setLocked(closed); }, "Could not unlock: the keyring is locked"},
    {"NoService", [](sim::Keychain& k, bool closed) { k.setUnavailable(closed); },
     "Could not unlock: no keyring service is running"},
};

class ClosedKeyring : public ::testing::TestWithParam<KeyringClosed> {};

TEST_P(ClosedKeyring, KeepsThePhoneAwayAllNightTellsOnceAndUnlocksAsSoonAsItOpens) {
  const KeyringClosed& row = GetParam();
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  row.set(f.system.keychain, true);
  phone.waitForUnlock();
  const std::size_t messages = phone.messages().size();
  const std::size_t links = phone.peripheral().connectionsMade();

  f.system.lockScreen();
  f.system.loop.runFor(600.0);
  EXPECT_EQ(phone.peripheral().connectionsMade(), links) << "the phone was talked to";
  EXPECT_EQ(phone.messages().size(), messages);
  EXPECT_EQ(f.status(), row.status);
  EXPECT_EQ(std::count(f.statusLines.begin(), f.statusLines.end(), std::string(row.status)), 1);

  const double openedAt = f.system.loop.now();
  row.set(f.system.keychain, false);
  ASSERT_TRUE(f.runUntil([&] { return f.system.typedPasswordIntoLoginWindow(); }, 5.0));
  EXPECT_LT(f.system.loop.now() - openedAt, 1.0) << "the search waited for the next retry";
  f.system.loop.runFor(0.5);
  EXPECT_EQ(phone.answers(), (std::vector<std::string>{"EOLW"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, ClosedKeyring, ::testing::ValuesIn(kClosedKeyrings),
                         [](const ::testing::TestParamInfo<KeyringClosed>& row) { return std::string(row.param.name); });

// --- the silence limit belongs to its link and its lock ------------------------------------

struct SilenceEnd {
  const char* name;
  // What happens once the silent phone holds its key.
  std::function<void(Flow&, sim::PhonePeer&)> then;
  const char* status;  // 30 seconds later
};

void PrintTo(const SilenceEnd& row, std::ostream* out) { *out << row.name; }

const SilenceEnd kSilenceEnds[] = {
    {"TheSessionUnlocks", [](Flow& f, sim::PhonePeer&) { f.system.unlockScreen(); }, "Ready: 1 phone paired"},
    {"TheSessionUnlocksAndLocksAgainWithoutThePhone",
     [](Flow& f, sim::PhonePeer& p) {
       f.system.unlockScreen();
       p.stopAdvertising();
       f.system.loop.runFor(1.0);
       f.system.lockScreen();
     },
     "Looking for Test Phone…"},
};

class SilenceLimit : public ::testing::TestWithParam<SilenceEnd> {};

TEST_P(SilenceLimit, EndsWithItsLinkAndItsLock) {
  const SilenceEnd& row = GetParam();
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  phone.knobs.silentAfterKey = true;
  phone.waitForUnlock();
  f.system.lockScreen();
  ASSERT_TRUE(f.runUntil([&] { return phoneHoldsAKey(phone); }, 5.0));
  f.system.loop.runFor(2.0);

  row.then(f, phone);
  f.system.loop.runFor(30.0);
  EXPECT_EQ(f.status(), row.status);
  EXPECT_EQ(std::count(f.statusLines.begin(), f.statusLines.end(), std::string(kLost)), 0);
  EXPECT_FALSE(f.system.log.contains("The phone did not answer for 15 seconds; connection closed"));
  EXPECT_FALSE(phone.peripheral().isConnected());
}

INSTANTIATE_TEST_SUITE_P(Rows, SilenceLimit, ::testing::ValuesIn(kSilenceEnds),
                         [](const ::testing::TestParamInfo<SilenceEnd>& row) { return std::string(row.param.name); });

// The limit still closes the link it times while the session stays locked.
TEST(SilenceLimit, ClosesASilentLinkWhileLocked) {
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  phone.knobs.silentAfterKey = true;
  phone.waitForUnlock();
  f.system.lockScreen();
  ASSERT_TRUE(f.runUntil([&] { return f.status() == kLost; }, 20.0));
  EXPECT_TRUE(f.system.log.contains("The phone did not answer for 15 seconds; connection closed"));
}

}  // namespace
}  // namespace brackwell::flows
