// Setup exchange: the phone identifies itself ("EOD"), the user types the account
// password, the computer sends the password envelope and a description of itself, and
// the phone confirms ("EOS") or abandons ("EOCS") the pairing.

#include <string>

#include "app/app_delegate.h"
#include "vault/base64.h"
#include "vault/brackwell_utils.h"

namespace brackwell {

namespace {

constexpr std::size_t kUUIDLength = 36;

// Splits the identity text after `count` characters (code points); the text is valid
// UTF-8. Returns the byte offset, or npos when the text is shorter.
std::size_t byteOffsetOfCharacter(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (offset >= text.size()) return std::string_view::npos;
    const auto lead = static_cast<unsigned char>(text[offset]);
    offset += lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  }
  return offset <= text.size() ? offset : std::string_view::npos;
}

}  // namespace

void AppDelegate::receivedIdentity() {
  const std::string text = textOf(data);
  wipeAndClear(data);
  // Whatever an earlier attempt accepted does not belong to this phone.
  userPassword.reset();
  randomKey.reset();
  passwordAcceptedForCurrentIdentity_ = false;

  const std::size_t vendorEnd = isValidUtf8(text) ? byteOffsetOfCharacter(text, kUUIDLength) : std::string::npos;
  std::size_t uuidEnd =
      vendorEnd == std::string::npos ? std::string::npos
                                     : byteOffsetOfCharacter(std::string_view(text).substr(vendorEnd), kUUIDLength);
  // The random UUID names the phone's login service: a phone whose random UUID is not
  // a UUID could never unlock, so it is not paired.
  if (uuidEnd != std::string::npos && !bt::UUID::fromString(std::string_view(text).substr(vendorEnd, uuidEnd))) {
    uuidEnd = std::string::npos;
  }
  if (uuidEnd == std::string::npos) {
    log("Received an identity that is not understood; pairing cancelled");
    pairedDeviceVendorUUID.reset();
    pairedDeviceUUID.reset();
    pairedDeviceName.reset();
    switchToSetupView();
    return;
  }
  pairedDeviceVendorUUID = text.substr(0, vendorEnd);
  pairedDeviceUUID = text.substr(vendorEnd, uuidEnd);
  pairedDeviceName = text.substr(vendorEnd + uuidEnd);

  log("vendorUUID: " + *pairedDeviceVendorUUID + "\nrandomUUID: " + *pairedDeviceUUID + "\nName: " +
      *pairedDeviceName);

  if (BrackwellUtils(platform_).isPairedDeviceStored(*pairedDeviceVendorUUID)) {
    switchToMessageView("This device has already been paired.");
    if (centralManager) centralManager->stopScan();
    isSettingUp = false;
    if (centralManager && discoveredPeripheral) centralManager->cancelPeripheralConnection(discoveredPeripheral);
    return;
  }
  switchToPasswordView();
}

void AppDelegate::buttonSendPassword(View*) {
  BrackwellUtils utils(platform_);
  SecretString password(textFieldPassword ? textFieldPassword->stringValue() : std::string());
  if (!utils.validatePassword(password.view())) {
    if (labelInvalidPassword) labelInvalidPassword->setHidden(false);
    return;
  }
  userPassword = password;
  randomKey = utils.generateRandomKey(15);
  passwordAcceptedForCurrentIdentity_ = pairedDeviceUUID.has_value();

  const std::optional<Bytes> passwordEnvelope = utils.encryptString(password.view(), randomKey->view());
  if (!passwordEnvelope) return;  // nothing is sent without the envelope
  startSendindData(*passwordEnvelope, tag::EOP);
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
  if (centralManager && discoveredPeripheral) centralManager->cancelPeripheralConnection(discoveredPeripheral);
  wipeAndClear(data);

  // Only what this attempt accepted may be recorded: the identity that arrived last and
  // the password typed for it.
  if (!passwordAcceptedForCurrentIdentity_ || !userPassword || !randomKey || !pairedDeviceVendorUUID ||
      !pairedDeviceUUID || !pairedDeviceName) {
    log("Pairing confirmed before a password was accepted; nothing stored");
    switchToSetupView();
    return;
  }

  BrackwellUtils utils(platform_);
  // The phone's key first: a phone recorded without its key could never unlock.
  if (!utils.storeInKeychain(randomKey->view(), *pairedDeviceUUID)) {
    log("Could not store the key of the paired phone; nothing stored");
    switchToSetupView();
    switchToMessageView("The phone could not be paired: the keyring refused to store its key.");
    return;
  }
  utils.storePairedDevice(*pairedDeviceVendorUUID, *pairedDeviceUUID, *pairedDeviceName);
  const SecretString localKey = utils.generateRandomKey(15);
  if (utils.storeInKeychain(localKey.view(), "defaultKey")) {
    if (const std::optional<Bytes> localCopy = utils.encryptString(userPassword->view(), localKey.view()))
      utils.storeInKeychain(base64Encode(*localCopy), "defaultPass");
  }
  loadPairedDevices();
  switchToSetupView();
}

void AppDelegate::receivedSetupCancel() {
  if (centralManager && discoveredPeripheral) centralManager->cancelPeripheralConnection(discoveredPeripheral);
  switchToSetupView();
}

}  // namespace brackwell
