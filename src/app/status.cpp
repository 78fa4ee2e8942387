// SPDX-License-Identifier: GPL-3.0-or-later
// The status texts, in one table.

#include "app/status.h"

#include <array>

#include "platform/display_text.h"

namespace brackwell {
namespace {

using Outcome = Status::Outcome;
using Phase = Status::Phase;

// "{phone}" stands for the phone's name. The text without a name is used when the
// name is unknown or must not be shown.
struct Wording {
  std::string_view named;
  std::string_view unnamed;
};

struct OutcomeWording {
  Outcome outcome;
  Wording wording;  // after "Could not pair: " or "Could not unlock: " for a failure
};

constexpr std::array kOutcomes{
    OutcomeWording{Outcome::PhoneNotFound, {"no phone answered", "no phone answered"}},
    OutcomeWording{Outcome::BluetoothOff, {"Bluetooth is off", "Bluetooth is off"}},
    OutcomeWording{Outcome::KeyringLocked, {"the keyring is locked", "the keyring is locked"}},
    OutcomeWording{Outcome::KeyringUnavailable, {"no keyring service is running", "no keyring service is running"}},
    OutcomeWording{Outcome::PasswordChanged,
                   {"the account password has changed; pair {phone} again",
                    "the account password has changed; pair the phone again"}},
    OutcomeWording{Outcome::RefusedByPhone, {"{phone} declined", "the phone declined"}},
    OutcomeWording{Outcome::LinkLost, {"the connection to {phone} was lost", "the connection to the phone was lost"}},
    OutcomeWording{Outcome::ClassicLinkOnly,
                   {"{phone} answered over classic Bluetooth, not Bluetooth LE",
                    "the phone answered over classic Bluetooth, not Bluetooth LE"}},
    OutcomeWording{Outcome::AnswerNotOpened,
                   {"the answer from {phone} did not open", "the phone's answer did not open"}},
    OutcomeWording{Outcome::LockScreenIgnoredUnlock,
                   {"this desktop's lock screen ignored the request", "this desktop's lock screen ignored the request"}},

    // How a pairing ends when it does not pair.
    OutcomeWording{Outcome::AlreadyPaired, {"{phone} is already paired", "this phone is already paired"}},
    OutcomeWording{Outcome::PasswordNotSealed,
                   {"the password could not be sealed for the phone", "the password could not be sealed for the phone"}},
    OutcomeWording{Outcome::KeyNotStored,
                   {"the keyring refused to store the phone's key", "the keyring refused to store the phone's key"}},
    OutcomeWording{Outcome::RecordNotSaved,
                   {"the phone's record could not be saved", "the phone's record could not be saved"}},
    OutcomeWording{Outcome::IdentityNotUnderstood,
                   {"the phone's identity was not understood", "the phone's identity was not understood"}},
    OutcomeWording{Outcome::ConfirmedTooEarly,
                   {"{phone} confirmed before a password was accepted",
                    "the phone confirmed before a password was accepted"}},
    // Why Bluetooth cannot be used.
    OutcomeWording{Outcome::NoBluetoothAdapter, {"there is no Bluetooth adapter", "there is no Bluetooth adapter"}},
    OutcomeWording{Outcome::BluetoothServiceNotRunning,
                   {"the Bluetooth service (bluetoothd) is not running",
                    "the Bluetooth service (bluetoothd) is not running"}},
    OutcomeWording{Outcome::NoSystemBus,
                   {"the system bus cannot be reached", "the system bus cannot be reached"}},
    OutcomeWording{Outcome::BluetoothNotAllowed,
                   {"this user may not use Bluetooth", "this user may not use Bluetooth"}},
    OutcomeWording{Outcome::BluetoothNotReady, {"Bluetooth is not ready yet", "Bluetooth is not ready yet"}},
    OutcomeWording{Outcome::BluetoothBlocked, {"Bluetooth is blocked by rfkill", "Bluetooth is blocked by rfkill"}},
    OutcomeWording{Outcome::BluetoothHardBlocked,
                   {"Bluetooth is switched off with a hardware switch",
                    "Bluetooth is switched off with a hardware switch"}},
    // What else an unlock needs.
    OutcomeWording{Outcome::LogindUnreachable,
                   {"logind cannot be reached, so the session cannot be unlocked",
                    "logind cannot be reached, so the session cannot be unlocked"}},
    OutcomeWording{Outcome::SessionNotInFront,
                   {"the session was no longer locked in front", "the session was no longer locked in front"}},
    // How a password check ends besides yes and no, and a pairing with several phones.
    OutcomeWording{Outcome::PairAgainNeeded,
                   {"the account password has changed; pair {phone} again",
                    "the account password has changed; pair the phone again"}},
    OutcomeWording{Outcome::AccountLocked,
                   {"the account is locked", "the account is locked"}},
    OutcomeWording{Outcome::LoginAsksForMore,
                   {"this account's login asks for more than a password",
                    "this account's login asks for more than a password"}},
    OutcomeWording{Outcome::PasswordCheckFailed,
                   {"the password could not be checked", "the password could not be checked"}},
    OutcomeWording{Outcome::SeveralPhonesWaiting,
                   {"more than one phone is waiting to pair", "more than one phone is waiting to pair"}},
};

// What to do about each reason why Bluetooth cannot be used.
struct Remedy {
  Outcome outcome;
  std::string_view text;
};

constexpr std::array kRemedies{
    Remedy{Outcome::BluetoothOff, "turn it on: `bluetoothctl power on`"},
    Remedy{Outcome::BluetoothBlocked, "unblock it: `rfkill unblock bluetooth`"},
    Remedy{Outcome::BluetoothHardBlocked, "turn it on with the computer's wireless switch or key"},
    Remedy{Outcome::NoBluetoothAdapter, "connect one that has Bluetooth LE (Bluetooth 4.0 or later)"},
    Remedy{Outcome::BluetoothServiceNotRunning, "start it: `systemctl start bluetooth`"},
    Remedy{Outcome::NoSystemBus, "check that it runs: `systemctl status dbus`"},
    Remedy{Outcome::BluetoothNotAllowed, "ask an administrator to allow it"},
    Remedy{Outcome::BluetoothNotReady, "try again in a moment"},
};

// The original sentence, for an adapter that is there and switched off.
constexpr std::string_view kBluetoothSwitchedOff = "Sorry, Bluetooth 4.0 is either unavailble or switched off.";

const Wording* wordingOf(Outcome outcome) {
  for (const auto& row : kOutcomes) {
    if (row.outcome == outcome) return &row.wording;
  }
  return nullptr;
}

std::string fill(const Wording& wording, const std::optional<std::string>& name, bool withPhoneName) {
  // A phone names itself: what reaches the tray and the notifications is cleaned.
  const std::string shown = name ? displayName(*name) : std::string();
  if (!withPhoneName || shown.empty()) return std::string(wording.unnamed);
  std::string text(wording.named);
  constexpr std::string_view kPlaceholder = "{phone}";
  if (const auto at = text.find(kPlaceholder); at != std::string::npos) text.replace(at, kPlaceholder.size(), shown);
  return text;
}

std::string phaseText(const Status& s, bool withPhoneName) {
  switch (s.phase) {
    case Phase::Pairing:
      return fill({"Pairing with {phone}…", "Pairing: waiting for a phone…"}, s.phoneName, withPhoneName);
    case Phase::LookingForPhone:
      return fill({"Looking for {phone}…", "Looking for a paired phone…"}, s.phoneName, withPhoneName);
    case Phase::Exchanging:
      return fill({"Talking to {phone}…", "Talking to a phone…"}, s.phoneName, withPhoneName);
    case Phase::Idle:
      break;
  }
  return {};
}

std::string readyText(long paired, Outcome blocker) {
  // "Ready" only when everything an unlock needs is there.
  if (blocker != Outcome::None) {
    if (const Wording* wording = wordingOf(blocker)) return "Not ready: " + std::string(wording->unnamed);
  }
  if (paired <= 0) return "Ready: no phone paired";
  if (paired == 1) return "Ready: 1 phone paired";
  return "Ready: " + std::to_string(paired) + " phones paired";
}

}  // namespace

std::string statusText(const Status& s, bool withPhoneName) {
  if (s.phase == Phase::Pairing || s.phase == Phase::Exchanging) return phaseText(s, withPhoneName);
  switch (s.outcome) {
    case Outcome::None:
      return s.phase == Phase::LookingForPhone ? phaseText(s, withPhoneName) : readyText(s.pairedPhones, s.blocker);
    case Outcome::Unlocked:
      return fill({"Unlocked by {phone}", "Unlocked by a paired phone"}, s.phoneName, withPhoneName);
    case Outcome::Paired:
      return fill({"Paired with {phone}", "Paired a phone"}, s.phoneName, withPhoneName);
    case Outcome::SettingsUnreadable:
      if (s.settingsMovedTo) return "Settings could not be read; they were moved to " + *s.settingsMovedTo;
      return "Settings could not be read and could not be moved aside; nothing is saved until they can be";
    default:
      break;
  }
  const std::string prefix = s.activity == Status::Activity::Pairing ? "Could not pair: " : "Could not unlock: ";
  if (const Wording* wording = wordingOf(s.outcome)) return prefix + fill(*wording, s.phoneName, withPhoneName);
  return readyText(s.pairedPhones, s.blocker);
}

bool isBluetoothCause(Outcome outcome) {
  for (const auto& row : kRemedies) {
    if (row.outcome == outcome) return true;
  }
  return false;
}

std::string_view remedyOf(Outcome outcome) {
  for (const auto& row : kRemedies) {
    if (row.outcome == outcome) return row.text;
  }
  return {};
}

std::string bluetoothMessage(Outcome cause) {
  if (cause == Outcome::BluetoothOff) return std::string(kBluetoothSwitchedOff);
  if (!isBluetoothCause(cause)) cause = Outcome::BluetoothNotReady;
  std::string text(wordingOf(cause)->unnamed);
  // The causes are worded to follow "Not ready: "; alone, the sentence starts in capitals.
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
  return text + "; " + std::string(remedyOf(cause));
}

}  // namespace brackwell
