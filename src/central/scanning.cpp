// SPDX-License-Identifier: GPL-3.0-or-later
// Central manager lifecycle and scanning: the manager is replaced at every screen lock
// and wake, re-created after a reset, and every scan goes through scanForServices.

#include <string>

#include "app/app_delegate.h"
#include "vault/brackwell_utils.h"

namespace brackwell {

namespace {

// Drops the current manager (after stopping its scan) and makes a new one.
void replaceManager(AppDelegate& app) {
  if (app.centralManager) app.centralManager->stopScan();
  app.centralManager.reset();
  app.centralManager = app.platform().bluetooth->makeCentralManager(&app);
}

std::vector<bt::UUID> serviceListForMode(AppDelegate& app) {
  if (app.isSettingUp) return {bt::UUID::fromConstant(LinkState::SETUP_SERVICE_UUID)};
  return BrackwellUtils(app.platform()).getPairedDevicesUUIDArray();
}

// The phone looked for while the screen is locked: named when only one is paired.
std::optional<std::string> lookedForName(const std::vector<Device>& paired) {
  if (paired.size() == 1) return paired.front().name();
  return std::nullopt;
}

}  // namespace

void AppDelegate::lookForPhones(const std::vector<Device>& paired) {
  if (!sessionLocked_) return;
  status_.phoneName = lookedForName(paired);
  setPhase(Status::Phase::LookingForPhone);
}

void AppDelegate::startLockScreenScanWithWindow() {
  replaceManager(*this);
  BrackwellUtils utils(platform_);
  if (utils.amountOfPairedDevices() == 0) return;
  // A new lock is a new attempt: how the last one ended no longer matters.
  status_.outcome = Status::Outcome::None;
  status_.settingsMovedTo.reset();
  lookForPhones(utils.getPairedDevicesArray());
  lockScreenUIController->showWindow();
  if (keyringKeepsPhonesAway()) return;
  scanForServices(utils.getPairedDevicesUUIDArray());
}

void AppDelegate::startLockScreenScan() {
  replaceManager(*this);
  BrackwellUtils utils(platform_);
  if (utils.amountOfPairedDevices() == 0) return;
  lookForPhones(utils.getPairedDevicesArray());
  if (keyringKeepsPhonesAway()) return;
  scanForServices(utils.getPairedDevicesUUIDArray());
}

bool AppDelegate::keyringKeepsPhonesAway() {
  if (platform_.keychain == nullptr) return false;
  const KeychainResult keyring = BrackwellUtils(platform_).keychainAvailability();
  if (keyring.status != KeychainStatus::Locked && keyring.status != KeychainStatus::Unavailable) {
    keptAwayByKeyring_ = false;
    return false;
  }
  // Without the keys, a phone would run its whole exchange for a refusal: it is not
  // asked until the keyring can give them. Said once; the retries only look at the
  // keyring, and its unlocking starts the search at once.
  const Status::Outcome why =
      keyring.status == KeychainStatus::Locked ? Status::Outcome::KeyringLocked : Status::Outcome::KeyringUnavailable;
  if (!keptAwayByKeyring_) log("No phone is asked while the keyring cannot give their keys: " + keyring.text);
  keptAwayByKeyring_ = true;
  if (status_.outcome != why || status_.activity != Status::Activity::Unlocking) {
    setOutcome(why, Status::Activity::Unlocking);
  } else {
    scheduleLockScreenRetry();
  }
  return true;
}

void AppDelegate::keychainAvailabilityChanged() {
  updateReadiness();
  if (!keptAwayByKeyring_ || !sessionLocked_ || isSettingUp) return;
  const KeychainResult keyring = BrackwellUtils(platform_).keychainAvailability();
  if (keyring.status == KeychainStatus::Locked || keyring.status == KeychainStatus::Unavailable) return;
  log("The keyring can give the phones' keys again");
  cancelLockScreenRetries();
  lockScreenRetry();
}

Status::Outcome AppDelegate::bluetoothOutcome(const bt::CentralManager& central) {
  switch (central.unavailability()) {
    case bt::Unavailability::AdapterOff: return Status::Outcome::BluetoothOff;
    case bt::Unavailability::NoAdapter: return Status::Outcome::NoBluetoothAdapter;
    case bt::Unavailability::ServiceNotRunning: return Status::Outcome::BluetoothServiceNotRunning;
    case bt::Unavailability::NoSystemBus: return Status::Outcome::NoSystemBus;
    case bt::Unavailability::NotAuthorized: return Status::Outcome::BluetoothNotAllowed;
    case bt::Unavailability::SoftBlocked: return Status::Outcome::BluetoothBlocked;
    case bt::Unavailability::HardBlocked: return Status::Outcome::BluetoothHardBlocked;
    case bt::Unavailability::NotReady:
    case bt::Unavailability::None: break;
  }
  return Status::Outcome::BluetoothNotReady;
}

void AppDelegate::stopLockScreenScan() {
  if (BrackwellUtils(platform_).amountOfPairedDevices() == 0) return;
  lockScreenUIController->closeWindow();
  if (centralManager) centralManager->stopScan();
}

void AppDelegate::centralManagerDidUpdateState(bt::CentralManager& central) {
  const bt::ManagerState state = central.state();
  const bool radioUnusable = state == bt::ManagerState::PoweredOff || state == bt::ManagerState::Unsupported ||
                             state == bt::ManagerState::Unauthorized;
  if (radioUnusable && sessionLocked_ && !isSettingUp && status_.phase == Status::Phase::LookingForPhone) {
    setOutcome(bluetoothOutcome(central), Status::Activity::Unlocking);
  }
  if (&central == centralManager.get()) updateReadiness();
  if (state == bt::ManagerState::PoweredOn && &central == centralManager.get()) bluetoothCameOn();
  if (central.state() == bt::ManagerState::PoweredOn && shouldRestartScan) {
    scanForServices(serviceListForMode(*this));
    shouldRestartScan = false;
  }
  if (central.state() == bt::ManagerState::Resetting) {
    centralManager.reset();
    centralManager = platform_.bluetooth->makeCentralManager(this);
    // The radio came back while the screen is locked: look again on the new manager.
    if (sessionLocked_ && !isSettingUp && BrackwellUtils(platform_).hasPairedDevices()) scheduleLockScreenRetry();
  }
}

void AppDelegate::scheduleLockScreenRetry() {
  if (!sessionLocked_ || platform_.runLoop == nullptr || (retryTimer_ && retryTimer_->isValid())) return;
  static constexpr double kPauses[] = {2.0, 4.0, 8.0};
  const double pause = retryCount_ < 3 ? kPauses[retryCount_] : 30.0;
  retryTimer_ = platform_.runLoop->scheduledTimer(pause, [this] { lockScreenRetry(); });
}

void AppDelegate::lockScreenRetry() {
  retryTimer_.reset();
  BrackwellUtils utils(platform_);
  if (!sessionLocked_ || isSettingUp || !utils.hasPairedDevices()) return;
  ++retryCount_;
  // A link still up is given its chance; the next pause follows.
  const bool linkUp = discoveredPeripheral && discoveredPeripheral->state() != bt::PeripheralState::Disconnected;
  if (!linkUp && keyringKeepsPhonesAway()) return;
  if (!linkUp && centralManager) {
    log("Looking again for the paired phones");
    // A stop, then a scan: every phone in range is reported afresh.
    centralManager->stopScan();
    lookForPhones(utils.getPairedDevicesArray());
    scanForServices(utils.getPairedDevicesUUIDArray());
  }
  scheduleLockScreenRetry();
}

void AppDelegate::restartSilenceTimer() {
  cancelSilenceTimer();
  if (isSettingUp || platform_.runLoop == nullptr || !discoveredPeripheral || !centralManager) return;
  // The timer belongs to the link it times: it closes that link, on the manager that
  // holds it, and says nothing when the link is no longer the one being talked to.
  silenceTimer_ = platform_.runLoop->scheduledTimer(
      kLoginSilenceSeconds, [this, link = std::weak_ptr<bt::Peripheral>(discoveredPeripheral),
                             manager = std::weak_ptr<bt::CentralManager>(centralManager)] {
        silenceTimer_.reset();
        const auto timed = link.lock();
        const auto holder = manager.lock();
        if (!timed || !holder) return;
        const bool current = timed == discoveredPeripheral && holder == centralManager;
        if (current && (isSettingUp || !mayUnlockNow())) return;
        log("The phone did not answer for 15 seconds; connection closed");
        if (current) {
          wipeAndClear(data);
          setOutcome(Status::Outcome::LinkLost, Status::Activity::Unlocking);
        }
        holder->cancelPeripheralConnection(timed);
      });
}

void AppDelegate::cancelSilenceTimer() {
  if (silenceTimer_) silenceTimer_->invalidate();
  silenceTimer_.reset();
}

void AppDelegate::cancelLockScreenRetries() {
  if (retryTimer_) retryTimer_->invalidate();
  retryTimer_.reset();
  retryCount_ = 0;
}

void AppDelegate::scanForServices(const std::vector<bt::UUID>& services) {
  // The list is also the scan's filter, so that only phones are reported. An empty list
  // would report every advertiser in range: there is nothing to look for then.
  if (centralManager && !services.empty()) {
    centralManager->scanForPeripherals(services, bt::ScanOptions{.allowDuplicates = false});
  }
  if (isSettingUp) {
    log("Scanning for service " + std::string(SETUP_SERVICE_UUID) + "...");
  } else {
    log("Scanning for " + std::to_string(services.size()) + " login services...");
  }
}

}  // namespace brackwell
