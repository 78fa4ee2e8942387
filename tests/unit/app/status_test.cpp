// SPDX-License-Identifier: GPL-3.0-or-later
// The status texts: what the phase, the last outcome and the paired count read as, with
// and without the phone's name.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/status.h"
#include "support/status_builder.h"

namespace brackwell {
namespace {

using brackwell::testing::makeStatus;

using Phase = Status::Phase;
using Outcome = Status::Outcome;
using Activity = Status::Activity;

struct TextCase {
  const char* name;
  Status status;
  const char* named;
  const char* unnamed;  // shown where no phone may be named (the lock screen)
};

void PrintTo(const TextCase& row, std::ostream* out) { *out << row.name; }

Status withMovedSettings(Status s, const char* movedTo) {
  s.settingsMovedTo = movedTo;
  return s;
}

const TextCase kCases[] = {
    {"ReadyNone", makeStatus(Phase::Idle, Outcome::None, Activity::Unlocking, nullptr, 0), "Ready: no phone paired",
     "Ready: no phone paired"},
    {"ReadyOne", makeStatus(Phase::Idle, Outcome::None, Activity::Unlocking, nullptr, 1), "Ready: 1 phone paired",
     "Ready: 1 phone paired"},
    {"ReadyTwo", makeStatus(Phase::Idle, Outcome::None, Activity::Unlocking, nullptr, 2), "Ready: 2 phones paired",
     "Ready: 2 phones paired"},
    {"PairingWithoutAPhoneYet", makeStatus(Phase::Pairing, Outcome::None, Activity::Pairing, nullptr),
     "Pairing: waiting for a phone…", "Pairing: waiting for a phone…"},
    {"LookingNamed", makeStatus(Phase::LookingForPhone, Outcome::None, Activity::Unlocking, "Pixel"), "Looking for Pixel…",
     "Looking for a paired phone…"},
    // A phase under way shows over the last outcome.
    {"ExchangingOverAnOutcome", makeStatus(Phase::Exchanging, Outcome::LinkLost, Activity::Unlocking, "Pixel"),
     "Talking to Pixel…", "Talking to a phone…"},
    {"Unlocked", makeStatus(Phase::Idle, Outcome::Unlocked, Activity::Unlocking, "Pixel"), "Unlocked by Pixel",
     "Unlocked by a paired phone"},
    // While still locked, the outcome of the last attempt is what the user needs to read.
    {"KeyringLockedWhileLooking", makeStatus(Phase::LookingForPhone, Outcome::KeyringLocked, Activity::Unlocking, "Pixel"),
     "Could not unlock: the keyring is locked", "Could not unlock: the keyring is locked"},
    {"DeclinedAtPairing", makeStatus(Phase::Idle, Outcome::RefusedByPhone, Activity::Pairing, "Pixel"),
     "Could not pair: Pixel declined", "Could not pair: the phone declined"},
    {"PasswordChanged", makeStatus(Phase::Idle, Outcome::PasswordChanged, Activity::Unlocking, "Pixel"),
     "Could not unlock: the account password has changed; pair Pixel again",
     "Could not unlock: the account password has changed; pair the phone again"},
    {"IgnoredUnlock", makeStatus(Phase::LookingForPhone, Outcome::LockScreenIgnoredUnlock, Activity::Unlocking, "Pixel"),
     "Could not unlock: this desktop's lock screen ignored the request",
     "Could not unlock: this desktop's lock screen ignored the request"},
    // Settings that could not be read say where they went; they name no phone, whatever
    // the activity that came before.
    {"SettingsMovedAside",
     withMovedSettings(makeStatus(Phase::Idle, Outcome::SettingsUnreadable, Activity::Pairing, nullptr, 0),
                       "/home/ada/.config/brackwell/defaults.json.corrupt-2"),
     "Settings could not be read; they were moved to /home/ada/.config/brackwell/defaults.json.corrupt-2",
     "Settings could not be read; they were moved to /home/ada/.config/brackwell/defaults.json.corrupt-2"},
    {"SettingsLeftInPlace", makeStatus(Phase::Idle, Outcome::SettingsUnreadable, Activity::Unlocking, "Pixel", 0),
     "Settings could not be read and could not be moved aside; nothing is saved until they can be",
     "Settings could not be read and could not be moved aside; nothing is saved until they can be"},
    // A pairing that did not pair says how it ended, never "Paired".
    {"AlreadyPaired", makeStatus(Phase::Idle, Outcome::AlreadyPaired, Activity::Pairing, "Demo Phone"),
     "Could not pair: Demo Phone is already paired", "Could not pair: this phone is already paired"},
    {"RecordNotSaved", makeStatus(Phase::Idle, Outcome::RecordNotSaved, Activity::Pairing, "Phone B"),
     "Could not pair: the phone's record could not be saved", "Could not pair: the phone's record could not be saved"},
    // Each cause of Bluetooth being unusable is its own.
    {"NoBluetoothAdapter", makeStatus(Phase::LookingForPhone, Outcome::NoBluetoothAdapter, Activity::Unlocking, "Pixel"),
     "Could not unlock: there is no Bluetooth adapter", "Could not unlock: there is no Bluetooth adapter"},
    {"BluetoothdNotRunning", makeStatus(Phase::Idle, Outcome::BluetoothServiceNotRunning, Activity::Pairing),
     "Could not pair: the Bluetooth service (bluetoothd) is not running",
     "Could not pair: the Bluetooth service (bluetoothd) is not running"},
    // At rest, what is missing replaces "Ready".
    {"NotReadyWithoutLogind",
     [] {
       Status s = makeStatus(Phase::Idle, Outcome::None, Activity::Unlocking, nullptr, 1);
       s.blocker = Outcome::LogindUnreachable;
       return s;
     }(),
     "Not ready: logind cannot be reached, so the session cannot be unlocked",
     "Not ready: logind cannot be reached, so the session cannot be unlocked"},
    {"NotReadyWithoutBluetoothd",
     [] {
       Status s = makeStatus(Phase::Idle, Outcome::None, Activity::Unlocking, nullptr, 2);
       s.blocker = Outcome::BluetoothServiceNotRunning;
       return s;
     }(),
     "Not ready: the Bluetooth service (bluetoothd) is not running",
     "Not ready: the Bluetooth service (bluetoothd) is not running"},
    // How a password check ends besides yes and no, and a pairing with several phones.
    // A phone refused again without a check reads as its first refusal did.
    {"PairAgainNeeded", makeStatus(Phase::LookingForPhone, Outcome::PairAgainNeeded, Activity::Unlocking, "Pixel"),
     "Could not unlock: the account password has changed; pair Pixel again",
     "Could not unlock: the account password has changed; pair the phone again"},
    {"AccountLocked", makeStatus(Phase::Idle, Outcome::AccountLocked, Activity::Unlocking, "Pixel"),
     "Could not unlock: the account is locked", "Could not unlock: the account is locked"},
    {"LoginAsksForMore", makeStatus(Phase::Idle, Outcome::LoginAsksForMore, Activity::Pairing, "Pixel"),
     "Could not pair: this account's login asks for more than a password",
     "Could not pair: this account's login asks for more than a password"},
    {"PasswordCheckFailed", makeStatus(Phase::Idle, Outcome::PasswordCheckFailed, Activity::Unlocking, "Pixel"),
     "Could not unlock: the password could not be checked", "Could not unlock: the password could not be checked"},
    {"SeveralPhonesWaiting", makeStatus(Phase::Idle, Outcome::SeveralPhonesWaiting, Activity::Pairing, nullptr),
     "Could not pair: more than one phone is waiting to pair", "Could not pair: more than one phone is waiting to pair"},
    // A name from the air is shown cleaned; one with nothing left reads as no name.
    {"HostileName", makeStatus(Phase::Exchanging, Outcome::None, Activity::Unlocking, "Pix\nel\xE2\x80\xAE\x1B[2J"),
     "Talking to Pixel[2J…", "Talking to a phone…"},
    {"NameOfControlsOnly", makeStatus(Phase::Exchanging, Outcome::None, Activity::Unlocking, "\n\r\xE2\x80\xAE"),
     "Talking to a phone…", "Talking to a phone…"},
};

class StatusText : public ::testing::TestWithParam<TextCase> {};

TEST_P(StatusText, ReadsAsTheTableSays) {
  EXPECT_EQ(statusText(GetParam().status), GetParam().named);
  EXPECT_EQ(statusText(GetParam().status, /*withPhoneName=*/false), GetParam().unnamed);
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& row) { return std::string(row.param.name); });

// Every outcome has its own text, and none names the phone when asked not to.
TEST(StatusText, EveryOutcomeHasADistinctText) {
  std::vector<std::string> seen;
  for (int o = static_cast<int>(Outcome::Unlocked); o <= static_cast<int>(Outcome::SettingsUnreadable); ++o) {
    const Status s = makeStatus(Phase::Idle, static_cast<Outcome>(o), Activity::Unlocking, "Pixel");
    const std::string text = statusText(s);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    EXPECT_EQ(statusText(s, false).find("Pixel"), std::string::npos);
    EXPECT_NE(text.rfind("Ready", 0), 0u) << "outcome " << o << " has no text of its own";
    seen.push_back(text);
  }
}

// The ways a pairing ends and the causes added with them: each its own text, none a
// success, none naming the phone when asked not to.
TEST(StatusText, EveryPairingEndAndCauseHasATextOfItsOwn) {
  std::vector<std::string> seen;
  for (int o = static_cast<int>(Outcome::Unlocked); o <= static_cast<int>(Outcome::SessionNotInFront); ++o) {
    seen.push_back(statusText(makeStatus(Phase::Idle, static_cast<Outcome>(o), Activity::Pairing, "Pixel")));
  }
  for (int o = static_cast<int>(Outcome::AlreadyPaired); o <= static_cast<int>(Outcome::SessionNotInFront); ++o) {
    const Status s = makeStatus(Phase::Idle, static_cast<Outcome>(o), Activity::Pairing, "Pixel");
    const std::string text = statusText(s);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 1) << text;
    EXPECT_EQ(text.rfind("Could not pair: ", 0), 0u) << text;
    EXPECT_EQ(statusText(s, false).find("Pixel"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace brackwell
