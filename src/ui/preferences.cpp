// SPDX-License-Identifier: GPL-3.0-or-later
// The Preferences window: styling, the three views (pair new device, password,
// message, the last with "Turn Bluetooth on" where Bluetooth is off) and the pairing
// cancel that ends every pairing attempt.

#include <string>

#include "app/app_delegate.h"
#include "host/brackwell_system_utils.h"
#include "platform/display_text.h"

namespace brackwell {

void AppDelegate::setupInterface() {
  if (window) BrackwellSystemUtils(platform_).enableBlurForWindow(*window);
  if (scrollViewPairedDevices) scrollViewPairedDevices->setDrawsBackground(false);
  if (tableViewPairedDevices) tableViewPairedDevices->setBackgroundColor(Color{1.0, 0.6});
  if (window) window->setDelegate(this);
}

void AppDelegate::resetViews() {
  if (viewTypePassword) viewTypePassword->setHidden(true);
  if (spinnerResquestDeviceInfo) {
    spinnerResquestDeviceInfo->stopAnimation();
    spinnerResquestDeviceInfo->setHidden(true);
  }
  if (tableViewPairedDevices) tableViewPairedDevices->setEnabled(true);
  if (buttonPairNewDeviceOutlet) buttonPairNewDeviceOutlet->setEnabled(true);
  if (viewPairNewDevice) viewPairNewDevice->setHidden(true);
  if (spinnerSendPassword) {
    spinnerSendPassword->stopAnimation();
    spinnerSendPassword->setHidden(true);
  }
  if (labelInvalidPassword) labelInvalidPassword->setHidden(true);
  if (labelPairingPhone) labelPairingPhone->setStringValue("");
  if (textFieldPassword) {
    textFieldPassword->clear();
    textFieldPassword->setEnabled(true);
  }
  if (buttonSendPasswordOutlet) buttonSendPasswordOutlet->setEnabled(true);
  if (viewMessage) viewMessage->setHidden(true);
  if (buttonTurnBluetoothOnOutlet) {
    buttonTurnBluetoothOnOutlet->setHidden(true);
    buttonTurnBluetoothOnOutlet->setEnabled(true);
  }
  bluetoothMessageShown_ = false;
  if (labelMessage) {
    labelMessage->setHidden(true);
    labelMessage->setStringValue("");
  }
}

void AppDelegate::switchToSetupView() {
  resetViews();
  if (isSettingUp) {
    if (centralManager) centralManager->stopScan();
    isSettingUp = false;
  }
  if (discoveredPeripheral && centralManager) centralManager->cancelPeripheralConnection(discoveredPeripheral);
  // The attempt is over: nothing it accepted may serve a later confirmation, and its
  // timer must not cut a later attempt short.
  userPassword.reset();
  randomKey.reset();
  passwordAcceptedForCurrentIdentity_ = false;
  ++pairingAttempt_;
  if (timer) timer->invalidate();
  if (secondPhoneWindow_) secondPhoneWindow_->invalidate();
  secondPhoneWindow_.reset();
  firstSetupPeripheral_.reset();
  identityAwaitsSecondPhoneWindow_ = false;
  if (viewPairNewDevice) viewPairNewDevice->setHidden(false);
  if (status_.phase == Status::Phase::Pairing) setPhase(restingPhase());
}

void AppDelegate::endPairingWithMessage(std::string_view message) {
  switchToSetupView();
  switchToMessageView(message);
}

void AppDelegate::buttonMessageOk(View*) { switchToSetupView(); }

void AppDelegate::switchToPasswordView() {
  resetViews();
  std::shared_ptr<const Image> picture;
  if (platform_.identityAuthority != nullptr && platform_.hostInfo != nullptr) {
    if (auto identity = platform_.identityAuthority->userIdentityWithPosixUID(platform_.hostInfo->realUserId())) {
      picture = identity->image();
    }
  }
  if (!picture && platform_.bundle != nullptr) picture = platform_.bundle->imageNamed("avatar");
  if (userImage) {
    userImage->setImage(picture);
    userImage->setLayerStyle(LayerStyle{.borderWidth = 1.0, .cornerRadius = 42.0, .masksToBounds = true});
  }
  // Which phone will receive the password: its name and the start of its random UUID,
  // which the phone shows too. A name alone proves nothing: anyone can take it.
  if (labelPairingPhone) labelPairingPhone->setStringValue(pairingPhoneText());
  if (viewTypePassword) viewTypePassword->setHidden(false);
  if (window) window->makeFirstResponder(textFieldPassword.get());
}

std::string AppDelegate::pairingPhoneText() const {
  const std::string name = pairedDeviceName ? displayName(*pairedDeviceName) : std::string();
  const std::string code = pairedDeviceUUID ? pairedDeviceUUID->substr(0, 8) : std::string();
  return "Pairing with " + (name.empty() ? std::string("a phone without a name") : "\"" + name + "\"") +
         ", code " + code + ". Check that your phone shows the same code.";
}

void AppDelegate::switchToMessageView(std::string_view message) {
  resetViews();
  if (labelMessage) {
    labelMessage->setStringValue(message);
    labelMessage->setHidden(false);
  }
  if (viewMessage) viewMessage->setHidden(false);
}

}  // namespace brackwell
