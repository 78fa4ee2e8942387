// SPDX-License-Identifier: GPL-3.0-or-later
// Which status changes become desktop notifications, and what they say.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "program/notifications.h"
#include "support/status_builder.h"

namespace brackwell::program {
namespace {

using Phase = Status::Phase;
using Outcome = Status::Outcome;
using Activity = Status::Activity;

Status status(Phase phase, Outcome outcome = Outcome::None, Activity activity = Activity::Unlocking,
              const char* phone = "Pixel", long paired = 1) {
  return brackwell::testing::makeStatus(phase, outcome, activity, phone, paired);
}

// The buttons: "Open Preferences" on a refused unlock or a failed pairing, "Try again" on a
// pairing that may well work the next time.
const NotificationAction kOpenPreferences{"open-preferences", "Open Preferences"};
const NotificationAction kTryAgain{"pair-again", "Try again"};

struct PolicyRow {
  const char* name;
  Status previous;
  Status current;
  bool locked;
  std::optional<Notification> expected;
};

class NotificationPolicy : public ::testing::TestWithParam<PolicyRow> {};

TEST_P(NotificationPolicy, TellsWhatTheChangeCallsFor) {
  const PolicyRow& row = GetParam();
  EXPECT_EQ(notificationFor(row.previous, row.current, row.locked), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, NotificationPolicy,
    ::testing::Values(
        PolicyRow{"RefusedWhileLockedNamesNoPhone", status(Phase::Exchanging),
                  status(Phase::LookingForPhone, Outcome::RefusedByPhone), true,
                  Notification{"Screen not unlocked", "Could not unlock: the phone declined", {kOpenPreferences}}},
        PolicyRow{"RefusedHeardUnlockedNamesThePhone", status(Phase::Exchanging),
                  status(Phase::Idle, Outcome::RefusedByPhone), false,
                  Notification{"Screen not unlocked", "Could not unlock: Pixel declined", {kOpenPreferences}}},
        PolicyRow{"KeyringLocked", status(Phase::Exchanging),
                  status(Phase::LookingForPhone, Outcome::KeyringLocked), true,
                  Notification{"Screen not unlocked", "Could not unlock: the keyring is locked", {kOpenPreferences}}},
        PolicyRow{"PasswordChangedWhileLocked", status(Phase::Exchanging),
                  status(Phase::LookingForPhone, Outcome::PasswordChanged), true,
                  Notification{"Screen not unlocked",
                               "Could not unlock: the account password has changed; pair the phone again", {kOpenPreferences}}},
        PolicyRow{"LockScreenIgnoredTheUnlock", status(Phase::Exchanging),
                  status(Phase::LookingForPhone, Outcome::LockScreenIgnoredUnlock), true,
                  Notification{"Screen not unlocked", "Could not unlock: this desktop's lock screen ignored the request", {kOpenPreferences}}},
        PolicyRow{"UnreadableSettingsAtStart", status(Phase::Idle, Outcome::None, Activity::Unlocking, nullptr, 0),
                  [] {
                    Status s = status(Phase::Idle, Outcome::SettingsUnreadable, Activity::Unlocking, nullptr, 0);
                    s.settingsMovedTo = "/home/ada/.config/brackwell/defaults.json.corrupt-1";
                    return s;
                  }(),
                  false,
                  Notification{"Settings could not be read",
                               "Settings could not be read; they were moved to "
                               "/home/ada/.config/brackwell/defaults.json.corrupt-1"}},
        PolicyRow{"UnlockedIsNotTold", status(Phase::Exchanging), status(Phase::Idle, Outcome::Unlocked), true,
                  std::nullopt},
        PolicyRow{"BluetoothOffWhileTheScreenLocks", status(Phase::LookingForPhone),
                  status(Phase::LookingForPhone, Outcome::BluetoothOff), true,
                  Notification{"Bluetooth is off", "Could not unlock: Bluetooth is off"}},
        PolicyRow{"Paired", status(Phase::Pairing, Outcome::None, Activity::Pairing),
                  status(Phase::Idle, Outcome::Paired, Activity::Pairing, "Pixel", 2), false,
                  Notification{"Phone paired", "Paired with Pixel"}},
        PolicyRow{"PairingFoundNoPhone", status(Phase::Pairing, Outcome::None, Activity::Pairing, nullptr),
                  status(Phase::Idle, Outcome::PhoneNotFound, Activity::Pairing, nullptr), false,
                  Notification{"Pairing failed", "Could not pair: no phone answered", {kOpenPreferences, kTryAgain}}},
        PolicyRow{"PairingFailedAfterAnEarlierPairing",
                  status(Phase::Pairing, Outcome::Paired, Activity::Pairing),
                  status(Phase::Idle, Outcome::LinkLost, Activity::Pairing), false,
                  Notification{"Pairing failed", "Could not pair: the connection to Pixel was lost", {kOpenPreferences, kTryAgain}}},
        PolicyRow{"ANewAttemptEndingTheSameWayIsToldAgain",
                  status(Phase::Exchanging, Outcome::LinkLost),
                  status(Phase::LookingForPhone, Outcome::LinkLost), true,
                  Notification{"Screen not unlocked", "Could not unlock: the connection to the phone was lost", {kOpenPreferences}}},
        PolicyRow{"TheSameOutcomeAgainWithoutAnAttemptIsNotTold",
                  status(Phase::LookingForPhone, Outcome::BluetoothOff),
                  status(Phase::LookingForPhone, Outcome::BluetoothOff, Activity::Unlocking, "Pixel", 2), true,
                  std::nullopt},
        PolicyRow{"LookingAgainKeepsTheOutcomeQuiet", status(Phase::Idle, Outcome::LinkLost),
                  status(Phase::LookingForPhone, Outcome::LinkLost), true, std::nullopt},
        PolicyRow{"AnAttemptStartingIsNotTold", status(Phase::LookingForPhone, Outcome::KeyringLocked),
                  status(Phase::Exchanging, Outcome::KeyringLocked), true, std::nullopt},
        PolicyRow{"APairingStartingIsNotTold", status(Phase::Idle, Outcome::Paired, Activity::Pairing),
                  status(Phase::Pairing, Outcome::Paired, Activity::Pairing), false, std::nullopt},
        PolicyRow{"ARemovedPhoneIsNotTold", status(Phase::Idle, Outcome::Paired, Activity::Pairing, "Pixel", 2),
                  status(Phase::Idle, Outcome::Paired, Activity::Pairing, "Pixel", 1), false, std::nullopt},
        PolicyRow{"NothingHappened", status(Phase::Idle), status(Phase::Idle), false, std::nullopt},
        // A pairing that did not pair is never told as one.
        PolicyRow{"AlreadyPairedAfterAPairing", status(Phase::Pairing, Outcome::Paired, Activity::Pairing),
                  status(Phase::Idle, Outcome::AlreadyPaired, Activity::Pairing, "Demo Phone"), false,
                  Notification{"Pairing failed", "Could not pair: Demo Phone is already paired", {kOpenPreferences}}},
        PolicyRow{"RecordNotSaved", status(Phase::Pairing, Outcome::None, Activity::Pairing),
                  status(Phase::Idle, Outcome::RecordNotSaved, Activity::Pairing, "Phone B"), false,
                  Notification{"Pairing failed", "Could not pair: the phone's record could not be saved", {kOpenPreferences}}},
        // Bluetooth's causes, each told as itself.
        PolicyRow{"BluetoothdNotRunningWhileLocked", status(Phase::LookingForPhone),
                  status(Phase::LookingForPhone, Outcome::BluetoothServiceNotRunning), true,
                  Notification{"Bluetooth is unavailable",
                               "Could not unlock: the Bluetooth service (bluetoothd) is not running"}},
        // logind or the keyring service out of reach: told once, when it starts.
        PolicyRow{"LogindOutOfReach", status(Phase::Idle),
                  [] {
                    Status s = status(Phase::Idle);
                    s.blocker = Outcome::LogindUnreachable;
                    return s;
                  }(),
                  false,
                  Notification{"Brackwell cannot unlock",
                               "Not ready: logind cannot be reached, so the session cannot be unlocked"}},
        PolicyRow{"KeyringServiceOutOfReach", status(Phase::Idle, Outcome::Unlocked),
                  [] {
                    Status s = status(Phase::Idle, Outcome::Unlocked);
                    s.blocker = Outcome::KeyringUnavailable;
                    return s;
                  }(),
                  false, Notification{"Brackwell cannot unlock", "Not ready: no keyring service is running"}},
        PolicyRow{"StillOutOfReachIsNotToldAgain",
                  [] {
                    Status s = status(Phase::Idle);
                    s.blocker = Outcome::LogindUnreachable;
                    return s;
                  }(),
                  [] {
                    Status s = status(Phase::Idle, Outcome::None, Activity::Unlocking, "Pixel", 2);
                    s.blocker = Outcome::LogindUnreachable;
                    return s;
                  }(),
                  false, std::nullopt},
        // A phone that must be paired again was told so at its first refusal; the
        // refusals without a check that follow at every lock are not told again.
        PolicyRow{"OutOfDatePhoneRefusedAgainIsNotTold", status(Phase::Exchanging, Outcome::PasswordChanged),
                  status(Phase::LookingForPhone, Outcome::PairAgainNeeded), true, std::nullopt},
        PolicyRow{"OutOfDatePhoneRefusedAgainAndAgainIsNotTold", status(Phase::Exchanging, Outcome::PairAgainNeeded),
                  status(Phase::LookingForPhone, Outcome::PairAgainNeeded), true, std::nullopt},
        PolicyRow{"LoginAsksForMoreIsToldOnce", status(Phase::Exchanging),
                  status(Phase::LookingForPhone, Outcome::LoginAsksForMore), true,
                  Notification{"Screen not unlocked",
                               "Could not unlock: this account's login asks for more than a password", {kOpenPreferences}}},
        PolicyRow{"LoginAsksForMoreAgainIsNotTold", status(Phase::Exchanging, Outcome::LoginAsksForMore),
                  status(Phase::LookingForPhone, Outcome::LoginAsksForMore), true, std::nullopt},
        PolicyRow{"AccountLocked", status(Phase::Exchanging),
                  status(Phase::LookingForPhone, Outcome::AccountLocked), true,
                  Notification{"Screen not unlocked", "Could not unlock: the account is locked", {kOpenPreferences}}},
        PolicyRow{"TwoPhonesWaitingToPair", status(Phase::Pairing, Outcome::None, Activity::Pairing),
                  status(Phase::Idle, Outcome::SeveralPhonesWaiting, Activity::Pairing), false,
                  Notification{"Pairing failed", "Could not pair: more than one phone is waiting to pair", {kOpenPreferences, kTryAgain}}},
        // A name from the air reaches a notification cleaned.
        PolicyRow{"AHostileNameIsCleaned", status(Phase::Exchanging),
                  status(Phase::Idle, Outcome::RefusedByPhone, Activity::Unlocking, "Pix\nel\xE2\x80\xAE"), false,
                  Notification{"Screen not unlocked", "Could not unlock: Pixel declined", {kOpenPreferences}}}),
    [](const ::testing::TestParamInfo<PolicyRow>& row) { return std::string(row.param.name); });

// Over every outcome and activity: while locked no text names the phone, and no text
// is empty.
TEST(NotificationPolicyWhileLocked, NoNotificationNamesThePhone) {
  const std::string phone = "Alice's Pixel 8";
  int told = 0;
  for (int o = static_cast<int>(Outcome::None); o <= static_cast<int>(Outcome::AnswerNotOpened); ++o) {
    for (const Activity activity : {Activity::Pairing, Activity::Unlocking}) {
      const auto outcome = static_cast<Outcome>(o);
      const auto n = notificationFor(status(Phase::Exchanging, Outcome::None, activity, phone.c_str()),
                                     status(Phase::LookingForPhone, outcome, activity, phone.c_str()), true);
      if (!n) continue;
      ++told;
      EXPECT_FALSE(n->summary.empty());
      EXPECT_FALSE(n->body.empty());
      EXPECT_EQ(n->summary.find(phone), std::string::npos) << n->summary;
      EXPECT_EQ(n->body.find(phone), std::string::npos) << n->body;
    }
  }
  // Every outcome but None, and Unlocked for an unlock, is told for both activities.
  EXPECT_EQ(told, 2 * static_cast<int>(Outcome::AnswerNotOpened) - 1);
}

}  // namespace
}  // namespace brackwell::program
