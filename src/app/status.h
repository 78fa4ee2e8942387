// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What Brackwell is doing and how its last attempt ended, in words a user reads in the
// tray menu or the demo's transcript.

#include <optional>
#include <string>
#include <string_view>

namespace brackwell {

struct Status {
  enum class Phase {
    Idle,
    Pairing,          // a pairing started from Preferences is running
    LookingForPhone,  // the screen is locked and a paired phone is looked for
    Exchanging,       // a phone is connected and the keys are exchanged
  };
  // How the last pairing or unlock attempt ended.
  enum class Outcome {
    None,
    Unlocked,
    Paired,
    PhoneNotFound,
    BluetoothOff,
    KeyringLocked,
    KeyringUnavailable,
    PasswordChanged,
    RefusedByPhone,
    LinkLost,
    LockScreenIgnoredUnlock,
    AnswerNotOpened,  // the phone's login payload did not open with its keys
    ClassicLinkOnly,  // the phone answered on its classic Bluetooth link, not over LE
    // Not an attempt: the stored settings could not be read at start-up, so Brackwell
    // started without them. Told until a lock starts looking for a phone or an attempt
    // ends.
    SettingsUnreadable,

    // --- how a pairing ends, each its own way; only Paired is a success ---------------
    AlreadyPaired,          // the phone is in the list already ("EOD" refused)
    PasswordNotSealed,      // the password could not be sealed for the phone
    KeyNotStored,           // the keyring refused to store the phone's key
    RecordNotSaved,         // the phone's record could not be written to the settings
    IdentityNotUnderstood,  // the phone's identity was not one we can read
    ConfirmedTooEarly,      // "EOS" before a password was accepted for this phone
    // --- why Bluetooth cannot be used (BluetoothOff: an adapter switched off) ---------
    NoBluetoothAdapter,
    BluetoothServiceNotRunning,
    NoSystemBus,
    BluetoothNotAllowed,
    BluetoothNotReady,
    BluetoothBlocked,      // an adapter held off by rfkill's soft block (airplane mode)
    BluetoothHardBlocked,  // an adapter held off by a hardware switch
    // --- what else an unlock needs -------------------------------------------------------
    LogindUnreachable,      // the session can be neither followed nor unlocked
    SessionNotInFront,      // the session unlocked or left the foreground during the exchange
    // How a password check ends besides yes and no, and a pairing with more than one
    // phone waiting.
    PairAgainNeeded,       // the phone's password is already known to be out of date:
                           // refused without asking the account again
    AccountLocked,         // the account itself may not log in now; the phone's password
                           // may still be right, and nothing is marked
    LoginAsksForMore,      // the account's login asks for more than a password
    PasswordCheckFailed,   // the password could not be checked at all
    SeveralPhonesWaiting,  // more than one phone offered to pair at the same time
  };
  // Which kind of attempt the outcome belongs to.
  enum class Activity { Pairing, Unlocking };

  Phase phase = Phase::Idle;
  Outcome outcome = Outcome::None;
  Activity activity = Activity::Unlocking;
  // The phone the phase or the outcome is about, where there is one.
  std::optional<std::string> phoneName;
  long pairedPhones = 0;
  // What keeps an unlock from happening now, shown instead of "Ready": Bluetooth that
  // cannot be used, logind or the keyring service out of reach, a locked keyring. None
  // when everything an unlock needs is there.
  Outcome blocker = Outcome::None;
  // With SettingsUnreadable: where the unreadable settings were moved; absent when they
  // could not be moved and still sit where they were.
  std::optional<std::string> settingsMovedTo;

  friend bool operator==(const Status&, const Status&) = default;
};

// The one sentence that says the status: the phase while something happens, else the
// last outcome, else how many phones are paired. It names a phone only when
// `withPhoneName` is true (a notification shown on the lock screen names none).
std::string statusText(const Status& status, bool withPhoneName = true);

// Whether the outcome is a reason why Bluetooth cannot be used (BluetoothOff among them).
bool isBluetoothCause(Status::Outcome outcome);
// What the user can do about the outcome, in a few words to follow its text after "; ":
// "start it: `systemctl start bluetooth`". Empty where there is nothing to do.
std::string_view remedyOf(Status::Outcome outcome);
// What Preferences says when a pairing cannot start because Bluetooth cannot be used: the
// cause and what to do about it ("The Bluetooth service (bluetoothd) is not running;
// start it: `systemctl start bluetooth`"). An adapter that is there and switched off keeps
// the original sentence, beside which Preferences offers to switch it on.
std::string bluetoothMessage(Status::Outcome cause);

}  // namespace brackwell
