// SPDX-License-Identifier: GPL-3.0-or-later
// Setup exchange: the phone identifies itself ("EOD"), the user types the account
// password, the computer sends the password envelope and a description of itself, and
// the phone confirms ("EOS") or abandons ("EOCS") the pairing.

#include <string>

#include "app/app_delegate.h"
#include "link/identity.h"
#include "platform/display_text.h"
#include "vault/base64.h"
#include "vault/brackwell_utils.h"

namespace brackwell {

void AppDelegate::receivedIdentity() {
  const std::string text = textOf(data);
  wipeAndClear(data);
  // Whatever an earlier attempt accepted does not belong to this phone.
  userPassword.reset();
  randomKey.reset();
  passwordAcceptedForCurrentIdentity_ = false;

  std::optional<PhoneIdentity> identity = parsePhoneIdentity(text);
  if (!identity) {
    log("Received an identity that is not understood; pairing cancelled");
    pairedDeviceVendorUUID.reset();
    pairedDeviceUUID.reset();
    pairedDeviceName.reset();
    setOutcome(Status::Outcome::IdentityNotUnderstood, Status::Activity::Pairing);
    switchToSetupView();
    return;
  }
  pairedDeviceVendorUUID = std::move(identity->vendorUUID);
  pairedDeviceUUID = std::move(identity->randomUUID);
  pairedDeviceName = std::move(identity->name);

  // The phone's texts are logged cleaned: a name cannot add a line of its own. They are
  // kept whole.
  log("vendorUUID: " + loggableText(*pairedDeviceVendorUUID) + "\nrandomUUID: " + *pairedDeviceUUID +
      "\nName: " + displayName(*pairedDeviceName));
  setPhase(Status::Phase::Pairing, *pairedDeviceName);

  if (BrackwellUtils(platform_).isPairedDeviceStored(*pairedDeviceVendorUUID)) {
    switchToMessageView("This device has already been paired.");
    if (centralManager) centralManager->stopScan();
    isSettingUp = false;
    setOutcome(Status::Outcome::AlreadyPaired, Status::Activity::Pairing, *pairedDeviceName);
    if (centralManager && discoveredPeripheral) centralManager->cancelPeripheralConnection(discoveredPeripheral);
    return;
  }
  // While another phone may still offer to pair, the password view waits.
  if (secondPhoneWindow_ && secondPhoneWindow_->isValid()) {
    identityAwaitsSecondPhoneWindow_ = true;
    return;
  }
  switchToPasswordView();
}

namespace {

// Why a pairing cannot go on with the keyring as it is; empty when it can.
std::string_view keyringProblem(const KeychainResult& result) {
  switch (result.status) {
    case KeychainStatus::Success:
    case KeychainStatus::NotFound:
      return {};
    case KeychainStatus::Locked:
      return "The keyring is locked: unlock it, then pair again.";
    case KeychainStatus::Unavailable:
      return "No keyring service is running: start one (for example GNOME Keyring), then pair again.";
    case KeychainStatus::Refused:
      break;
  }
  return "The keyring refused to store the phone's key: nothing was paired.";
}

Status::Outcome keyringOutcome(const KeychainResult& result) {
  return result.status == KeychainStatus::Unavailable ? Status::Outcome::KeyringUnavailable
                                                      : Status::Outcome::KeyringLocked;
}

}  // namespace

namespace {

// The busy state of the password view while the account checks the password (which
// may take PAM's delay after a wrong one): nothing can be sent twice or changed.
void showPasswordBusy(AppDelegate& app, bool busy) {
  if (app.labelInvalidPassword && busy) app.labelInvalidPassword->setHidden(true);
  if (app.spinnerSendPassword) {
    app.spinnerSendPassword->setHidden(!busy);
    if (busy) {
      app.spinnerSendPassword->startAnimation();
    } else {
      app.spinnerSendPassword->stopAnimation();
    }
  }
  if (app.textFieldPassword) app.textFieldPassword->setEnabled(!busy);
  if (app.buttonSendPasswordOutlet) app.buttonSendPasswordOutlet->setEnabled(!busy);
}

// What the message view says when the account gave no yes or no to the typed password.
std::string_view checkProblem(PasswordCheck result) {
  switch (result) {
    case PasswordCheck::AccountLocked:
      return "This account is locked (too many failed logins, or closed by an administrator): nothing was sent. "
             "Pair again once it is unlocked.";
    case PasswordCheck::AsksForMore:
      return "This account's login asks for more than a password: Brackwell cannot check it, and nothing was sent.";
    case PasswordCheck::Failed:
      return "The password could not be checked: nothing was sent.";
    case PasswordCheck::Accepted:
    case PasswordCheck::Refused:
      break;
  }
  return {};
}

Status::Outcome checkOutcome(PasswordCheck result) {
  switch (result) {
    case PasswordCheck::AccountLocked:
      return Status::Outcome::AccountLocked;
    case PasswordCheck::AsksForMore:
      return Status::Outcome::LoginAsksForMore;
    default:
      return Status::Outcome::PasswordCheckFailed;
  }
}

}  // namespace

void AppDelegate::buttonSendPassword(View*) {
  // One check at a time; an answer that comes after the attempt ended is ignored.
  if (passwordCheckPending_) return;
  passwordCheckPending_ = true;
  const std::uint64_t attempt = pairingAttempt_;
  auto password = std::make_shared<SecretString>(textFieldPassword ? textFieldPassword->secretValue() : SecretString());
  showPasswordBusy(*this, true);
  BrackwellUtils(platform_).validatePassword(
      password->view(), [this, alive = std::weak_ptr<int>(alive_), attempt, password](PasswordCheck result) {
        if (alive.expired()) return;
        passwordCheckPending_ = false;
        if (attempt != pairingAttempt_) return;
        passwordChecked(std::move(*password), result);
      });
}

void AppDelegate::passwordChecked(SecretString password, PasswordCheck result) {
  BrackwellUtils utils(platform_);
  if (result == PasswordCheck::Refused) {
    showPasswordBusy(*this, false);
    if (labelInvalidPassword) labelInvalidPassword->setHidden(false);
    // The field lost the focus while it was disabled: the user corrects the password there.
    if (window) window->makeFirstResponder(textFieldPassword.get());
    return;
  }
  if (result != PasswordCheck::Accepted) {
    log("Pairing stopped: the account gave no answer to the password");
    setOutcome(checkOutcome(result), Status::Activity::Pairing);
    endPairingWithMessage(checkProblem(result));
    return;
  }
  // The login takes the password alone after all: unlocks may check it again.
  loginAsksForMore_ = false;
  if (!utils.setLoginAsksForMore(false)) log("Could not save that this account's login takes the password alone");
  // The phone's key will have to be stored when it confirms: with the keyring locked
  // or absent, the phone is told nothing at all.
  const KeychainResult keyring = utils.keychainAvailability();
  if (const std::string_view problem = keyringProblem(keyring); !problem.empty()) {
    log("Pairing stopped before the reply: " + keyring.text);
    setOutcome(keyringOutcome(keyring), Status::Activity::Pairing);
    endPairingWithMessage(problem);
    return;
  }
  SecretString key = utils.generateRandomKey(15);
  std::optional<Bytes> envelope = utils.encryptString(password.view(), key.view());
  if (!envelope) {
    log("Could not seal the password for the phone; nothing sent");
    setOutcome(Status::Outcome::PasswordNotSealed, Status::Activity::Pairing);
    endPairingWithMessage("The password could not be sealed for the phone: nothing was sent or paired.");
    return;
  }
  userPassword = std::move(password);
  randomKey = std::move(key);
  passwordAcceptedForCurrentIdentity_ = pairedDeviceUUID.has_value();

  startSendindData(*envelope, tag::EOP);
  const std::optional<std::string> hostName =
      platform_.hostInfo != nullptr ? platform_.hostInfo->localizedName() : std::nullopt;
  startSendindData(bytesOf(hostName.value_or("")), tag::EON);
  startSendindData(bytesOf(utils.getComputerModel()), tag::EOT);
  startSendindData(utils.getUserPicture(), tag::EOI);
  startSendindData(bytesOf(platform_.bundle != nullptr ? platform_.bundle->shortVersionString() : std::string()),
                   tag::EOV);
  sendEOM();

  if (labelInvalidPassword) labelInvalidPassword->setHidden(true);
  if (spinnerSendPassword) {
    spinnerSendPassword->setHidden(false);
    spinnerSendPassword->startAnimation();
  }
  if (textFieldPassword) textFieldPassword->setEnabled(false);
  if (buttonSendPasswordOutlet) buttonSendPasswordOutlet->setEnabled(false);
}

void AppDelegate::receivedSetupConfirmation() {
  // Take what this attempt accepted before the link is cancelled: a platform may report
  // the disconnection, and so run the pairing cancel that wipes it, inside the cancel.
  const bool accepted = passwordAcceptedForCurrentIdentity_ && userPassword && randomKey && pairedDeviceVendorUUID &&
                        pairedDeviceUUID && pairedDeviceName;
  const std::optional<SecretString> password = accepted ? std::move(userPassword) : std::nullopt;
  const std::optional<SecretString> key = accepted ? std::move(randomKey) : std::nullopt;
  const std::optional<std::string> vendor = accepted ? pairedDeviceVendorUUID : std::nullopt;
  const std::optional<std::string> device = accepted ? pairedDeviceUUID : std::nullopt;
  const std::optional<std::string> name = accepted ? pairedDeviceName : std::nullopt;
  userPassword.reset();
  randomKey.reset();
  passwordAcceptedForCurrentIdentity_ = false;

  if (centralManager && discoveredPeripheral) centralManager->cancelPeripheralConnection(discoveredPeripheral);
  wipeAndClear(data);

  // Only what this attempt accepted may be recorded: the identity that arrived last and
  // the password typed for it.
  if (!accepted) {
    log("Pairing confirmed before a password was accepted; nothing stored");
    setOutcome(Status::Outcome::ConfirmedTooEarly, Status::Activity::Pairing);
    switchToSetupView();
    return;
  }

  BrackwellUtils utils(platform_);
  // The phone's key first: a phone recorded without its key could never unlock.
  const KeychainResult stored = utils.storeInKeychain(key->view(), *device);
  if (!stored.ok()) {
    log("Could not store the key of the paired phone; nothing stored: " + stored.text);
    if (stored.status == KeychainStatus::Locked || stored.status == KeychainStatus::Unavailable) {
      setOutcome(keyringOutcome(stored), Status::Activity::Pairing, name);
    } else {
      setOutcome(Status::Outcome::KeyNotStored, Status::Activity::Pairing, name);
    }
    endPairingWithMessage(stored.status == KeychainStatus::Refused
                              ? "The phone could not be paired: the keyring refused to store its key."
                              : keyringProblem(stored));
    return;
  }
  if (!utils.storePairedDevice(*vendor, *device, *name)) {
    utils.deleteFromKeychain(*device);
    log("Could not record the paired phone; nothing stored");
    setOutcome(Status::Outcome::RecordNotSaved, Status::Activity::Pairing, name);
    endPairingWithMessage("The phone could not be paired: its record could not be saved.");
    return;
  }
  pairAgain_.erase(*device);
  // No copy of the account password is kept here: older versions' copy goes when the
  // keyring can be written.
  utils.removeLocalCopy();
  loadPairedDevices();
  setOutcome(Status::Outcome::Paired, Status::Activity::Pairing, name);
  switchToSetupView();
}

void AppDelegate::receivedSetupCancel() {
  if (centralManager && discoveredPeripheral) centralManager->cancelPeripheralConnection(discoveredPeripheral);
  setOutcome(Status::Outcome::RefusedByPhone, Status::Activity::Pairing);
  switchToSetupView();
}

}  // namespace brackwell
