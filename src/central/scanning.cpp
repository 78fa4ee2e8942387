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

}  // namespace

void AppDelegate::startLockScreenScanWithWindow() {
  replaceManager(*this);
  BrackwellUtils utils(platform_);
  if (utils.amountOfPairedDevices() == 0) return;
  lockScreenUIController->showWindow();
  scanForServices(utils.getPairedDevicesUUIDArray());
}

void AppDelegate::startLockScreenScan() {
  replaceManager(*this);
  BrackwellUtils utils(platform_);
  if (utils.amountOfPairedDevices() == 0) return;
  scanForServices(utils.getPairedDevicesUUIDArray());
}

void AppDelegate::stopLockScreenScan() {
  if (BrackwellUtils(platform_).amountOfPairedDevices() == 0) return;
  if (Window* overlay = lockScreenUIController->window()) overlay->close();
  if (centralManager) centralManager->stopScan();
}

void AppDelegate::centralManagerDidUpdateState(bt::CentralManager& central) {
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
