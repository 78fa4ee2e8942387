// SPDX-License-Identifier: GPL-3.0-or-later
// Each step of an unlock against each fault: the link drops, the step reports an error,
// or the phone stays silent. Every row says what the user gets: before the login
// payload is handled nothing unlocks; once the answer goes out, the unlock has
// happened. Nothing stored ever changes, the status names the cause, and the next
// attempt (a retry while locked, or the next lock where retrying cannot help) unlocks.

#include <gtest/gtest.h>

#include <functional>

#include "flows/flow.h"

namespace brackwell::flows {
namespace {

using sim::LinkStep;
using Knobs = sim::PhoneKnobs;

enum class Next { Unlocked, Retry, NextLock };

struct UnlockFaultRow {
  const char* name;
  std::function<void(Flow&, sim::PhonePeer&)> inject;
  Next next;
  const char* status;  // the status once the attempt has ended
};

void PrintTo(const UnlockFaultRow& row, std::ostream* out) { *out << row.name; }

std::function<void(Flow&, sim::PhonePeer&)> dropAt(LinkStep step) {
  return [step](Flow&, sim::PhonePeer& p) { p.peripheral().disconnectAtStep(step); };
}
// The link came up on the phone's classic Bluetooth only and ended without GATT services.
std::function<void(Flow&, sim::PhonePeer&)> classicLinkOnly() {
  return [](Flow&, sim::PhonePeer& p) {
    p.peripheral().disconnectAtStep(LinkStep::ServiceDiscovery,
                                    bt::Error{"no Bluetooth LE link came up", bt::ErrorKind::NotLowEnergy});
  };
}
std::function<void(Flow&, sim::PhonePeer&)> failAt(LinkStep step) {
  return [step](Flow&, sim::PhonePeer& p) { p.peripheral().failStep(step, bt::Error{"injected failure"}); };
}
std::function<void(Flow&, sim::PhonePeer&)> silenceAt(LinkStep step) {
  return [step](Flow&, sim::PhonePeer& p) { p.peripheral().silenceAtStep(step); };
}
std::function<void(Flow&, sim::PhonePeer&)> knob(bool Knobs::*flag) {
  return [flag](Flow&, sim::PhonePeer& p) { p.knobs.*flag = true; };
}
// The fault comes once the phone has sent its payload: it hits the answer.
std::function<void(Flow&, sim::PhonePeer&)> atTheAnswer(std::function<void(Flow&, sim::PhonePeer&)> fault) {
  return [fault](Flow& f, sim::PhonePeer& p) {
    p.setMessageListener([&f, &p, fault](const sim::LinkMessage& m) {
      if (m.tag == "EOL") fault(f, p);
    });
  };
}

constexpr const char* kLost = "Could not unlock: the connection to Test Phone was lost";

const UnlockFaultRow kRows[] = {
    {"ConnectDrops", dropAt(LinkStep::Connect), Next::Retry, kLost},
    {"ConnectFails", failAt(LinkStep::Connect), Next::Retry, kLost},
    {"ConnectHangs", silenceAt(LinkStep::Connect), Next::Retry, kLost},
    {"ServiceDiscoveryDrops", dropAt(LinkStep::ServiceDiscovery), Next::Retry, kLost},
    {"ServiceDiscoveryFails", failAt(LinkStep::ServiceDiscovery), Next::Retry, kLost},
    {"ServiceDiscoverySilent", silenceAt(LinkStep::ServiceDiscovery), Next::Retry, kLost},
    {"OnlyTheClassicLinkCameUp", classicLinkOnly(), Next::Retry,
     "Could not unlock: Test Phone answered over classic Bluetooth, not Bluetooth LE"},
    {"CharacteristicDiscoveryDrops", dropAt(LinkStep::CharacteristicDiscovery), Next::Retry, kLost},
    {"CharacteristicDiscoveryFails", failAt(LinkStep::CharacteristicDiscovery), Next::Retry, kLost},
    {"CharacteristicDiscoverySilent", silenceAt(LinkStep::CharacteristicDiscovery), Next::Retry, kLost},
    {"SubscriptionDrops", dropAt(LinkStep::Subscription), Next::Retry, kLost},
    {"SubscriptionFails", failAt(LinkStep::Subscription), Next::Retry, kLost},
    {"SubscriptionSilent", silenceAt(LinkStep::Subscription), Next::Retry, kLost},
    {"PhoneLeavesInsteadOfAsking", knob(&Knobs::leaveInsteadOfAsking), Next::Retry, kLost},
    {"PhoneNeverAsks", knob(&Knobs::silentAtUnlock), Next::Retry, kLost},
    {"KeyDrops", dropAt(LinkStep::Write), Next::Retry, kLost},
    {"KeyIsNotDelivered", failAt(LinkStep::Write), Next::Retry, kLost},
    {"PhoneDeclinesAfterTheKey", knob(&Knobs::leaveAfterKey), Next::NextLock,
     "Could not unlock: Test Phone declined"},
    {"PayloadCutShort", knob(&Knobs::disconnectMidMessage), Next::Retry, kLost},
    {"PayloadNeverComes", knob(&Knobs::silentAfterKey), Next::Retry, kLost},
    {"PayloadDoesNotOpen", knob(&Knobs::wrapWrongEnvelope), Next::NextLock,
     "Could not unlock: the answer from Test Phone did not open"},
    {"AnswerDrops", atTheAnswer(dropAt(LinkStep::Write)), Next::Unlocked, "Unlocked by Test Phone"},
    {"AnswerFails", atTheAnswer(failAt(LinkStep::Write)), Next::Unlocked, "Unlocked by Test Phone"},
};

class UnlockFaultTable : public ::testing::TestWithParam<UnlockFaultRow> {};

TEST_P(UnlockFaultTable, SaysWhyKeepsEverythingAndTheNextAttemptUnlocks) {
  const UnlockFaultRow& row = GetParam();
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  const auto registry = f.system.defaults.objectForKey(kRegistryKey);
  const std::size_t items = f.system.keychain.itemCount();

  row.inject(f, phone);
  phone.waitForUnlock();
  f.system.lockScreen();
  ASSERT_TRUE(f.runUntil([&] { return f.status() == row.status; }, 30.0)) << "status: " << f.status();
  f.system.loop.runFor(0.5);
  EXPECT_EQ(f.system.typedPasswordIntoLoginWindow(), row.next == Next::Unlocked);
  EXPECT_EQ(f.system.defaults.objectForKey(kRegistryKey), registry);
  EXPECT_EQ(f.system.keychain.itemCount(), items);
  f.expectNoSecretInAnyLine();
  if (row.next == Next::Unlocked) return;

  phone.peripheral().clearFaults();
  phone.knobs = Knobs{};
  phone.setMessageListener(nullptr);
  if (row.next == Next::NextLock) {
    // Trying again cannot help: nothing happens until the screen locks again.
    f.system.loop.runFor(40.0);
    EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
    f.system.unlockScreen();
    phone.waitForUnlock();
    f.system.lockScreen();
  }
  EXPECT_TRUE(f.runUntil([&] { return f.system.typedPasswordIntoLoginWindow(); }, 40.0));
  EXPECT_EQ(f.status(), "Unlocked by Test Phone");
}

INSTANTIATE_TEST_SUITE_P(Steps, UnlockFaultTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<UnlockFaultRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brackwell::flows
