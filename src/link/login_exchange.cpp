// Login exchange: the phone asks for a login key ("EOUR"), then returns its password
// envelope sealed under that key ("EOL"). The computer opens both envelopes, checks the
// password and answers "EOLW" (and unlocks) or "EOPC".

#include "app/app_delegate.h"
#include "vault/base64.h"
#include "vault/brackwell_utils.h"

namespace brackwell {

void AppDelegate::receivedUnlockRequest() {
  loginRandomEncryptionKey = BrackwellUtils(platform_).generateRandomKey(10);
  startSendindData(bytesOf(loginRandomEncryptionKey->view()), tag::EOUR);
  wipeAndClear(data);
}

void AppDelegate::receivedLoginPayload() {
  if (silenceTimer_) silenceTimer_->invalidate();
  BrackwellUtils utils(platform_);
  // Each login key opens one payload: a recorded payload cannot be played back later.
  const std::optional<SecretString> loginKey = std::move(loginRandomEncryptionKey);
  loginRandomEncryptionKey.reset();

  std::optional<SecretString> password;
  const std::optional<std::string> account =
      LOGIN_SERVICE_UUID ? utils.UUIDtoString(*LOGIN_SERVICE_UUID) : std::nullopt;
  KeychainResult keyring;
  const std::optional<SecretString> deviceKey = account ? utils.retrieveFromKeyChain(*account, &keyring) : std::nullopt;
  if (loginKey && deviceKey) {
    if (const std::optional<SecretString> outer = utils.decryptData(data, loginKey->view())) {
      if (std::optional<Bytes> inner = base64Decode(outer->view())) {
        password = utils.decryptData(*inner, deviceKey->view());
        wipeAndClear(*inner);
      }
    }
  }

  const bool accepted = password && utils.validatePassword(password->view());
  const std::optional<std::string> phone = status_.phoneName;
  if (!accepted) {
    startSendindData(bytesOf(" "), tag::EOPC);
    Status::Outcome why = Status::Outcome::AnswerNotOpened;
    if (password) {
      why = Status::Outcome::PasswordChanged;
    } else if (account && !deviceKey && keyring.status == KeychainStatus::Locked) {
      why = Status::Outcome::KeyringLocked;
    } else if (account && !deviceKey && keyring.status == KeychainStatus::Unavailable) {
      why = Status::Outcome::KeyringUnavailable;
    }
    if (why == Status::Outcome::KeyringLocked || why == Status::Outcome::KeyringUnavailable) {
      log("Could not read the phone's key from the keyring: " + keyring.text);
    }
    setOutcome(why, Status::Activity::Unlocking, phone);
  } else {
    startSendindData(bytesOf(" "), tag::EOLW);
    lockScreenUIController->closeWindow();
    setOutcome(Status::Outcome::Unlocked, Status::Activity::Unlocking, phone);
    utils.unlockScreen(password->view(), [this, alive = std::weak_ptr<int>(alive_)](const std::string& reason) {
      if (alive.expired()) return;
      log("The session did not unlock: " + reason);
      setOutcome(Status::Outcome::LockScreenIgnoredUnlock, Status::Activity::Unlocking);
    });
  }
  wipeAndClear(data);
  if (centralManager && discoveredPeripheral) centralManager->cancelPeripheralConnection(discoveredPeripheral);
}

}  // namespace brackwell
