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
    // The cause as the platform knows it now (a block can come while the adapter is off,
    // which no state report tells): the tray and the message say the same.
    const Status::Outcome cause = centralManager ? bluetoothOutcome(*centralManager) : Status::Outcome::BluetoothNotReady;
    updateReadiness();
    switchToMessageView(bluetoothMessage(cause));
    bluetoothMessageShown_ = true;
    if (buttonTurnBluetoothOnOutlet && centralManager && centralManager->mayTurnOn()) {
      buttonTurnBluetoothOnOutlet->setHidden(false);
    }
    setOutcome(cause, Status::Activity::Pairing);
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

void AppDelegate::buttonTurnBluetoothOn(View*) {
  if (!centralManager || !bluetoothMessageShown_) return;
  // Pressed once: the answer, or the state report, says how it went.
  if (buttonTurnBluetoothOnOutlet) buttonTurnBluetoothOnOutlet->setEnabled(false);
  log("Turning Bluetooth on, as asked");
  centralManager->turnOn([this, alive = std::weak_ptr<int>(alive_)](const std::optional<bt::Error>& error) {
    if (alive.expired() || !error) return;  // switched on: the state report follows
    log("Bluetooth could not be turned on: " + error->localizedDescription);
    if (!bluetoothMessageShown_) return;
    switchToMessageView("Bluetooth could not be turned on: " + error->localizedDescription);
    bluetoothMessageShown_ = true;
  });
}

void AppDelegate::bluetoothCameOn() {
  if (!bluetoothMessageShown_) return;
  // The pairing never started: nothing of it is to be cancelled, and the refusal that
  // Bluetooth caused no longer holds.
  resetViews();
  if (viewPairNewDevice) viewPairNewDevice->setHidden(false);
  if (status_.activity == Status::Activity::Pairing && isBluetoothCause(status_.outcome)) {
    status_.outcome = Status::Outcome::None;
    publishStatus();
  }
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
