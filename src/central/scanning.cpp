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
  lookForPhones(utils.getPairedDevicesArray());
  lockScreenUIController->showWindow();
  scanForServices(utils.getPairedDevicesUUIDArray());
}

void AppDelegate::startLockScreenScan() {
  replaceManager(*this);
  BrackwellUtils utils(platform_);
  if (utils.amountOfPairedDevices() == 0) return;
  lookForPhones(utils.getPairedDevicesArray());
  scanForServices(utils.getPairedDevicesUUIDArray());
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
    setOutcome(Status::Outcome::BluetoothOff, Status::Activity::Unlocking);
  }
  if (central.state() == bt::ManagerState::PoweredOn && shouldRestartScan) {
    scanForServices(serviceListForMode(*this));
    shouldRestartScan = false;
  }
  if (central.state() == bt::ManagerState::Resetting) {
    centralManager.reset();
    centralManager = platform_.bluetooth->makeCentralManager(this);
  }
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
