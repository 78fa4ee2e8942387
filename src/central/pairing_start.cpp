// SPDX-License-Identifier: GPL-3.0-or-later
// Pairing start: the pair-new-device button enters setup mode, scans for the setup
// service and gives the phone 10 seconds to start notifying.

#include "app/app_delegate.h"

namespace brackwell {

namespace {
constexpr double kPairingTimeoutSeconds = 10.0;
}

void AppDelegate::buttonPairNewDevice(View*) {
  if (!centralManager || centralManager->state() != bt::ManagerState::PoweredOn) {
    switchToMessageView("Sorry, Bluetooth 4.0 is either unavailble or switched off.");
    setOutcome(centralManager ? bluetoothOutcome(*centralManager) : Status::Outcome::BluetoothNotReady,
               Status::Activity::Pairing);
    return;
  }
  isSettingUp = true;
  status_.phoneName.reset();
  // A new attempt: how the last one ended says nothing about this one's phone.
  status_.outcome = Status::Outcome::None;
  status_.settingsMovedTo.reset();
  setPhase(Status::Phase::Pairing);
  if (spinnerResquestDeviceInfo) {
    spinnerResquestDeviceInfo->setHidden(false);
    spinnerResquestDeviceInfo->startAnimation();
  }
  if (tableViewPairedDevices) tableViewPairedDevices->setEnabled(false);
  if (buttonPairNewDeviceOutlet) buttonPairNewDeviceOutlet->setEnabled(false);
  scanForServices({bt::UUID::fromConstant(SETUP_SERVICE_UUID)});
  // A timer left from an earlier attempt must not cut this one short.
  if (timer) timer->invalidate();
  timer = platform_.runLoop->scheduledTimer(
      kPairingTimeoutSeconds,
      [this] {
        setOutcome(Status::Outcome::PhoneNotFound, Status::Activity::Pairing);
        switchToSetupView();
      },
      false);
}

void AppDelegate::secondPhoneWindowEnded() {
  secondPhoneWindow_.reset();
  if (!isSettingUp) return;
  // Only the first phone offered to pair: the scan may stop, and its identity show.
  if (centralManager) centralManager->stopScan();
  log("Stopped scanning");
  if (identityAwaitsSecondPhoneWindow_) {
    identityAwaitsSecondPhoneWindow_ = false;
    switchToPasswordView();
  }
}

}  // namespace brackwell
