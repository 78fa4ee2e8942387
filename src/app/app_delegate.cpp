// Start-up, system notifications, the status-bar menu and termination.

#include "app/app_delegate.h"

#include "host/brackwell_system_utils.h"

namespace brackwell {

AppDelegate::AppDelegate(Platform& platform)
    : lockScreenUIController(std::make_unique<LockScreenUIController>(platform)), platform_(platform) {
  if (platform_.application != nullptr) menu = platform_.application->makeMenu();
  center = platform_.distributedCenter;
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::log(std::string_view entry) {
  if (platform_.systemLog != nullptr) platform_.systemLog->log(entry);
}

void AppDelegate::connectInterface(const PreferencesInterface& interface) {
  window = interface.window;
  scrollViewPairedDevices = interface.scrollViewPairedDevices;
  tableViewPairedDevices = interface.tableViewPairedDevices;
  viewPairNewDevice = interface.viewPairNewDevice;
  spinnerResquestDeviceInfo = interface.spinnerResquestDeviceInfo;
  buttonPairNewDeviceOutlet = interface.buttonPairNewDeviceOutlet;
  viewTypePassword = interface.viewTypePassword;
  textFieldPassword = interface.textFieldPassword;
  spinnerSendPassword = interface.spinnerSendPassword;
  buttonSendPasswordOutlet = interface.buttonSendPasswordOutlet;
  userImage = interface.userImage;
  labelInvalidPassword = interface.labelInvalidPassword;
  viewMessage = interface.viewMessage;
  labelMessage = interface.labelMessage;
  buttonMessageOkOutlet = interface.buttonMessageOkOutlet;

  if (buttonPairNewDeviceOutlet) buttonPairNewDeviceOutlet->setAction([this](View* s) { buttonPairNewDevice(s); });
  if (buttonSendPasswordOutlet) buttonSendPasswordOutlet->setAction([this](View* s) { buttonSendPassword(s); });
  if (buttonMessageOkOutlet) buttonMessageOkOutlet->setAction([this](View* s) { buttonMessageOk(s); });
  if (tableViewPairedDevices) {
    tableViewPairedDevices->setDataSource(this);
    tableViewPairedDevices->setDelegate(this);
  }
}

void AppDelegate::applicationDidFinishLaunching() {
  setupInterface();
  setupStatusBar();
  centralManager = platform_.bluetooth->makeCentralManager(this);
  loadPairedDevices();
  if (center != nullptr) {
    center->addObserver(kScreenIsLockedNotification, [this] { startLockScreenScanWithWindow(); });
    center->addObserver(kScreenIsUnlockedNotification, [this] { stopLockScreenScan(); });
  }
  if (platform_.workspaceCenter != nullptr) {
    platform_.workspaceCenter->addObserver(kWorkspaceDidWakeNotification, [this] { startLockScreenScan(); });
  }
}

void AppDelegate::applicationWillTerminate() {
  if (discoveredPeripheral && discoveredPeripheral->state() == bt::PeripheralState::Connected && centralManager) {
    centralManager->cancelPeripheralConnection(discoveredPeripheral);
  }
}

void AppDelegate::windowWillClose(Window&) {
  if (platform_.application != nullptr) platform_.application->setActivationPolicy(ActivationPolicy::Accessory);
}

void AppDelegate::setupStatusBar() {
  if (platform_.application == nullptr || !menu) return;
  statusItem = platform_.application->statusItemWithVariableLength();
  if (statusItem) {
    statusItem->setImage(platform_.bundle != nullptr ? platform_.bundle->imageNamed("tray") : nullptr);
    statusItem->setMenu(menu);
  }
  menu->addItem("Preferences", [this] { windowPreferences(); });
  menu->addSeparator();
  menu->addItem("Auto Launch", [this] { autoLaunchToggle(); });
  menu->addSeparator();
  menu->addItem("Close", [this] { platform_.application->terminate(); });
  if (MenuItem* item = menu->itemWithTitle("Auto Launch")) {
    item->setState(BrackwellSystemUtils(platform_).launchOnLogin());
  }
}

void AppDelegate::windowPreferences() {
  if (platform_.application != nullptr) {
    platform_.application->setActivationPolicy(ActivationPolicy::Regular);
    platform_.application->activateIgnoringOtherApps();
  }
  if (window) window->makeKeyAndOrderFront();
}

void AppDelegate::autoLaunchToggle() {
  MenuItem* item = menu ? menu->itemWithTitle("Auto Launch") : nullptr;
  if (item == nullptr) return;
  const bool enable = !item->state();
  BrackwellSystemUtils(platform_).setLaunchOnLogin(enable);
  item->setState(enable);
}

}  // namespace brackwell
