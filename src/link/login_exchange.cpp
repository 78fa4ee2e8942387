// SPDX-License-Identifier: GPL-3.0-or-later
// Login exchange: the phone asks for a login key ("EOUR"), then returns its password
// envelope sealed under that key ("EOL"). The computer opens both envelopes, checks the
// password and answers "EOLW" (and unlocks) or "EOPC".

#include "app/app_delegate.h"
#include "vault/base64.h"
#include "vault/brackwell_utils.h"

namespace brackwell {

void AppDelegate::receivedUnlockRequest() {
  // Only a session locked in front is unlocked: any other gives the phone nothing.
  if (!mayUnlockNow()) {
    log("The session is not locked in front; the phone gets no login key");
    endLoginLink();
    return;
  }
  keyLink_ = discoveredPeripheral;
  loginRandomEncryptionKey = BrackwellUtils(platform_).generateRandomKey(10);
  startSendindData(bytesOf(loginRandomEncryptionKey->view()), tag::EOUR);
  wipeAndClear(data);
}

void AppDelegate::receivedLoginPayload() {
  cancelSilenceTimer();
  if (!mayUnlockNow()) {
    log("The session is not locked in front; the phone's payload is not answered");
    endLoginLink();
    return;
  }
  BrackwellUtils utils(platform_);
  // Each login key opens one payload: a recorded payload cannot be played back later.
  // It opens one only on the link that received it.
  const bool keyOnThisLink = discoveredPeripheral && keyLink_.lock() == discoveredPeripheral;
  std::optional<SecretString> loginKey = std::move(loginRandomEncryptionKey);
  loginRandomEncryptionKey.reset();
  keyLink_.reset();
  if (!keyOnThisLink) loginKey.reset();

  std::optional<SecretString> password;
  const std::optional<std::string> account =
      LOGIN_SERVICE_UUID ? utils.UUIDtoString(*LOGIN_SERVICE_UUID) : std::nullopt;
  KeychainResult keyring;
  const std::optional<SecretString> deviceKey = account ? utils.retrieveFromKeyChain(*account, &keyring) : std::nullopt;
  // Why an answer did not open goes to the log, step by step: the status says only that.
  if (!loginKey) {
    log("The phone's answer came on a link that was given no login key");
  } else if (!deviceKey) {
    // A locked or absent keyring is told below, with its own outcome.
    if (!account) {
      log("The phone's answer came on no login service");
    } else if (keyring.status != KeychainStatus::Locked && keyring.status != KeychainStatus::Unavailable) {
      log("Could not read the phone's key from the keyring: " + keyring.text);
    }
  } else if (const std::optional<SecretString> outer = utils.decryptData(data, loginKey->view()); !outer) {
    log("The phone's answer (" + std::to_string(data.size()) + " bytes) did not open with the login key of this link");
  } else if (std::optional<Bytes> inner = base64Decode(outer->view()); !inner) {
    log("The phone's answer did not hold its envelope in base64");
  } else {
    password = utils.decryptData(*inner, deviceKey->view());
    wipeAndClear(*inner);
    if (!password) log("The phone's envelope did not open with the key kept for it");
  }

  const std::optional<std::string> phone = status_.phoneName;
  wipeAndClear(data);
  if (!password) {
    Status::Outcome why = Status::Outcome::AnswerNotOpened;
    if (account && !deviceKey && keyring.status == KeychainStatus::Locked) {
      why = Status::Outcome::KeyringLocked;
    } else if (account && !deviceKey && keyring.status == KeychainStatus::Unavailable) {
      why = Status::Outcome::KeyringUnavailable;
    }
    if (why != Status::Outcome::AnswerNotOpened) log("Could not read the phone's key from the keyring: " + keyring.text);
    startSendindData(bytesOf(" "), tag::EOPC);
    setOutcome(why, Status::Activity::Unlocking, phone);
    if (centralManager && discoveredPeripheral) centralManager->cancelPeripheralConnection(discoveredPeripheral);
    return;
  }
  // A phone whose password is known to be out of date, or a login that asks for more
  // than a password, is refused without asking the account: every failed check counts
  // towards locking the account (pam_faillock), whatever the password.
  const bool knownStale = account && needsPairingAgain(*account);
  if (knownStale || loginAsksForMore()) {
    log(knownStale ? "The phone's password is out of date; refused without a check: the phone must be paired again"
                   : "Refused without a check: this account's login asks for more than a password");
    startSendindData(bytesOf(" "), tag::EOPC);
    setOutcome(knownStale ? Status::Outcome::PairAgainNeeded : Status::Outcome::LoginAsksForMore,
               Status::Activity::Unlocking, phone);
    if (centralManager && discoveredPeripheral) centralManager->cancelPeripheralConnection(discoveredPeripheral);
    return;
  }
  // The opened password is checked against the account; the phone waits for the answer.
  const std::uint64_t exchange = ++loginExchange_;
  auto opened = std::make_shared<SecretString>(std::move(*password));
  password.reset();
  utils.validatePassword(opened->view(), [this, alive = std::weak_ptr<int>(alive_), exchange, opened, phone,
                                          account = account.value_or(std::string()),
                                          link = std::weak_ptr<bt::Peripheral>(discoveredPeripheral),
                                          answerOn = peripheralCharacteristic](PasswordCheck result) {
    if (alive.expired()) return;
    // What the account said of this password holds whatever became of the exchange: a
    // refused password is not tried again, whether or not anyone still waits for it.
    recordPasswordVerdict(result, account);
    if (exchange != loginExchange_) {
      log("A newer exchange began during the password check; this phone gets no answer");
      return;
    }
    // The session may have unlocked, or gone to the background, during the check.
    if (!mayUnlockNow()) {
      log("The session is no longer locked in front; the phone gets no answer");
      endLoginLink();
      return;
    }
    // The answer goes to the phone that asked, on the characteristic it asked on; if
    // that link has gone meanwhile, the phone hears nothing, but its proof stands.
    const auto asked = link.lock();
    const bool sameLink = asked && asked == discoveredPeripheral;
    if (sameLink) peripheralCharacteristic = answerOn;
    loginPasswordChecked(std::move(*opened), result, phone, sameLink);
  });
}

bool AppDelegate::needsPairingAgain(const std::string& account) {
  return pairAgain_.contains(account) || BrackwellUtils(platform_).needsPairingAgain(account);
}

bool AppDelegate::loginAsksForMore() {
  return loginAsksForMore_ || BrackwellUtils(platform_).loginAsksForMore();
}

void AppDelegate::recordPasswordVerdict(PasswordCheck result, const std::string& account) {
  BrackwellUtils utils(platform_);
  if (result == PasswordCheck::Refused && !account.empty()) {
    // The password this phone holds no longer opens the account: it is not tried
    // again until the phone is paired again.
    pairAgain_.insert(account);
    if (!utils.markNeedsPairingAgain(account)) {
      log("Could not save that the phone must be paired again; it is remembered until Brackwell ends");
    }
    loadPairedDevices();
  } else if (result == PasswordCheck::AsksForMore) {
    loginAsksForMore_ = true;
    if (!utils.setLoginAsksForMore(true)) {
      log("Could not save that this account's login asks for more than a password; it is remembered until Brackwell ends");
    }
  }
}

void AppDelegate::loginPasswordChecked(SecretString password, PasswordCheck result, std::optional<std::string> phone,
                                       bool answerPhone) {
  if (result != PasswordCheck::Accepted) {
    if (answerPhone) startSendindData(bytesOf(" "), tag::EOPC);
    switch (result) {
      case PasswordCheck::Refused:
        // The phone's mark was set when the account answered.
        setOutcome(Status::Outcome::PasswordChanged, Status::Activity::Unlocking, phone);
        break;
      case PasswordCheck::AsksForMore:
        if (!isSettingUp) switchToMessageView("This account's login asks for more than a password: "
                                              "Brackwell cannot unlock it, and will not try again.");
        setOutcome(Status::Outcome::LoginAsksForMore, Status::Activity::Unlocking, phone);
        break;
      case PasswordCheck::AccountLocked:
        setOutcome(Status::Outcome::AccountLocked, Status::Activity::Unlocking, phone);
        break;
      default:
        setOutcome(Status::Outcome::PasswordCheckFailed, Status::Activity::Unlocking, phone);
        break;
    }
  } else {
    if (answerPhone) startSendindData(bytesOf(" "), tag::EOLW);
    lockScreenUIController->closeWindow();
    setOutcome(Status::Outcome::Unlocked, Status::Activity::Unlocking, phone);
    BrackwellUtils(platform_).unlockScreen(
        password.view(), [this, alive = std::weak_ptr<int>(alive_)](const std::string& reason) {
          if (alive.expired()) return;
          log("The session did not unlock: " + reason);
          // Left the foreground (or unlocked) on the way: nobody was let in.
          setOutcome(mayUnlockNow() ? Status::Outcome::LockScreenIgnoredUnlock : Status::Outcome::SessionNotInFront,
                     Status::Activity::Unlocking);
        });
  }
  if (answerPhone && centralManager && discoveredPeripheral) {
    centralManager->cancelPeripheralConnection(discoveredPeripheral);
  }
}

}  // namespace brackwell
