// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, session events, the status, the status-bar menu and termination.

#include "app/app_delegate.h"

#include "host/brackwell_system_utils.h"
#include "vault/brackwell_utils.h"

namespace brackwell {

AppDelegate::AppDelegate(Platform& platform)
    : lockScreenUIController(std::make_unique<LockScreenUIController>(platform)), platform_(platform) {
  if (platform_.application != nullptr) menu = platform_.application->makeMenu();
}

AppDelegate::~AppDelegate() {
  if (retryTimer_) retryTimer_->invalidate();
  if (silenceTimer_) silenceTimer_->invalidate();
  if (timer) timer->invalidate();
  if (secondPhoneWindow_) secondPhoneWindow_->invalidate();
}

void AppDelegate::log(std::string_view entry) {
  if (platform_.systemLog != nullptr) platform_.systemLog->log(entry);
}

void AppDelegate::connectInterface(const PreferencesInterface& interface) {
  static_cast<PreferencesInterface&>(*this) = interface;

  if (buttonPairNewDeviceOutlet) buttonPairNewDeviceOutlet->setAction([this](View* s) { buttonPairNewDevice(s); });
  if (buttonSendPasswordOutlet) buttonSendPasswordOutlet->setAction([this](View* s) { buttonSendPassword(s); });
  if (buttonMessageOkOutlet) buttonMessageOkOutlet->setAction([this](View* s) { buttonMessageOk(s); });
  if (buttonTurnBluetoothOnOutlet) {
    buttonTurnBluetoothOnOutlet->setAction([this](View* s) { buttonTurnBluetoothOn(s); });
  }
  if (tableViewPairedDevices) {
    tableViewPairedDevices->setDataSource(this);
    tableViewPairedDevices->setDelegate(this);
  }
}

void AppDelegate::applicationDidFinishLaunching() {
  setupInterface();
  setupStatusBar();
  centralManager = platform_.bluetooth->makeCentralManager(this);
  // Settings that could not be read were not used: the user is told where they went
  // before anything else, since the phones they listed are no longer paired.
  if (platform_.userDefaults != nullptr) {
    if (const std::optional<UnreadableDefaults> unreadable = platform_.userDefaults->unreadableAtLoad()) {
      status_.outcome = Status::Outcome::SettingsUnreadable;
      status_.settingsMovedTo = unreadable->movedTo;
    }
  }
  // Earlier versions kept a copy of the account password in the keyring, beside the
  // key that opens it: any program of the user could read both. Nothing reads it.
  if (!BrackwellUtils(platform_).removeLocalCopy()) {
    log("Could not remove the old copy of the account password from the keyring; it is removed after the next pairing");
  }
  loadPairedDevices();
  if (platform_.sessionEvents != nullptr) {
    platform_.sessionEvents->observe([this, alive = std::weak_ptr<int>(alive_)](SessionEvent event) {
      if (!alive.expired()) sessionDidChange(event);
    });
    platform_.sessionEvents->observeReachability([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.expired()) return;
      if (const auto why = platform_.sessionEvents->unreachable()) log("The session cannot be followed or unlocked: " + *why);
      updateReadiness();
    });
  }
  if (platform_.keychain != nullptr) {
    platform_.keychain->observeAvailability([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) keychainAvailabilityChanged();
    });
  }
  updateReadiness();
}

bool AppDelegate::mayUnlockNow() const {
  // Until the platform has said that the session is locked, nothing is: a session whose
  // lock state is not known yet gives no phone a key and asks the account nothing.
  return sessionLocked_;
}

void AppDelegate::updateReadiness() {
  using Outcome = Status::Outcome;
  Outcome blocker = Outcome::None;
  if (centralManager) {
    const bt::ManagerState state = centralManager->state();
    // Not reported yet, or resetting: that passes by itself.
    if (state != bt::ManagerState::PoweredOn && state != bt::ManagerState::Unknown &&
        state != bt::ManagerState::Resetting) {
      blocker = bluetoothOutcome(*centralManager);
    }
  }
  if (blocker == Outcome::None && platform_.sessionEvents != nullptr && platform_.sessionEvents->unreachable()) {
    blocker = Outcome::LogindUnreachable;
  }
  if (blocker == Outcome::None && platform_.keychain != nullptr) {
    const KeychainResult keyring = BrackwellUtils(platform_).keychainAvailability();
    if (keyring.status == KeychainStatus::Unavailable) blocker = Outcome::KeyringUnavailable;
    if (keyring.status == KeychainStatus::Locked) blocker = Outcome::KeyringLocked;
  }
  status_.blocker = blocker;
  publishStatus();
}

void AppDelegate::endLoginLink() {
  cancelSilenceTimer();
  // A password check under way answers nobody.
  ++loginExchange_;
  loginRandomEncryptionKey.reset();
  keyLink_.reset();
  if (isSettingUp) return;
  wipeAndClear(data);
  if (centralManager && discoveredPeripheral &&
      (discoveredPeripheral->state() == bt::PeripheralState::Connected ||
       discoveredPeripheral->state() == bt::PeripheralState::Connecting)) {
    centralManager->cancelPeripheralConnection(discoveredPeripheral);
  }
}

void AppDelegate::sessionDidChange(SessionEvent event) {
  switch (event) {
    case SessionEvent::Locked:
      sessionLocked_ = true;
      cancelLockScreenRetries();
      // The manager is replaced: whatever link and key came before are gone with it.
      cancelSilenceTimer();
      loginRandomEncryptionKey.reset();
      keyLink_.reset();
      startLockScreenScanWithWindow();
      break;
    case SessionEvent::Unlocked:
      // Unlocked, or locked but no longer in front (another user's session came to the
      // foreground): the phone gets no answer and its link ends.
      sessionLocked_ = false;
      cancelLockScreenRetries();
      endLoginLink();
      stopLockScreenScan();
      if (status_.phase == Status::Phase::LookingForPhone || status_.phase == Status::Phase::Exchanging) {
        setPhase(Status::Phase::Idle);
      }
      break;
    case SessionEvent::Woke:
      cancelSilenceTimer();
      loginRandomEncryptionKey.reset();
      keyLink_.reset();
      // A session known to be unlocked has nothing to be unlocked.
      if (!mayUnlockNow()) {
        const bool known = platform_.sessionEvents == nullptr || platform_.sessionEvents->knowsLockState();
        log(known ? "Woke with the session unlocked: no phone is looked for"
                  : "Woke before the session said whether it is locked: no phone is looked for");
        break;
      }
      startLockScreenScan();
      break;
  }
}

bool AppDelegate::phoneLinkOpen() const {
  return discoveredPeripheral && discoveredPeripheral->state() != bt::PeripheralState::Disconnected;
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
  menu->addItem(kPairNewDeviceItemTitle, [this] { pairNewDeviceFromMenu(); });
  menu->addSeparator();
  autoLaunchItem_ = &menu->addItem("Auto Launch", [this] { autoLaunchToggle(); });
  menu->addSeparator();
  menu->addItem("Close", [this] { platform_.application->terminate(); });
  autoLaunchItem_->setState(BrackwellSystemUtils(platform_).launchOnLogin());
}

void AppDelegate::windowPreferences() {
  if (platform_.application != nullptr) {
    platform_.application->setActivationPolicy(ActivationPolicy::Regular);
    platform_.application->activateIgnoringOtherApps();
  }
  if (window) window->makeKeyAndOrderFront();
}

void AppDelegate::pairNewDeviceFromMenu() {
  windowPreferences();
  // A pairing under way goes on: the window shows where it stands.
  if (isSettingUp) return;
  // A message left on the window gives way, as its "OK" would, to a new attempt.
  resetViews();
  if (viewPairNewDevice) viewPairNewDevice->setHidden(false);
  buttonPairNewDevice(buttonPairNewDeviceOutlet.get());
}

void AppDelegate::autoLaunchToggle() {
  if (autoLaunchItem_ == nullptr) return;
  const bool enable = !autoLaunchItem_->state();
  BrackwellSystemUtils(platform_).setLaunchOnLogin(enable);
  autoLaunchItem_->setState(enable);
}

// --- Status ------------------------------------------------------------------------

void AppDelegate::addStatusObserver(std::function<void(const Status&)> observer) {
  statusObservers_.push_back(std::move(observer));
}

void AppDelegate::publishStatus() {
  status_.pairedPhones = static_cast<long>(pairedDevices.size());
  if (status_ == published_) return;
  published_ = status_;
  for (const auto& observer : statusObservers_) observer(status_);
}

void AppDelegate::setPhase(Status::Phase phase, std::optional<std::string> phoneName) {
  // Back at rest after an attempt that recorded no outcome, no phone is in question.
  if (phase == Status::Phase::Idle && status_.phase != Status::Phase::Idle && status_.outcome == Status::Outcome::None) {
    status_.phoneName.reset();
  }
  status_.phase = phase;
  if (phoneName) status_.phoneName = std::move(phoneName);
  publishStatus();
}

void AppDelegate::setOutcome(Status::Outcome outcome, Status::Activity activity,
                             std::optional<std::string> phoneName) {
  status_.outcome = outcome;
  status_.activity = activity;
  status_.settingsMovedTo.reset();
  if (phoneName) status_.phoneName = std::move(phoneName);
  status_.phase = restingPhase();
  publishStatus();
  if (activity != Status::Activity::Unlocking) return;
  switch (outcome) {
    // Trying again may work: the phone comes back in range, the keyring is unlocked.
    case Status::Outcome::LinkLost:
    case Status::Outcome::ClassicLinkOnly:  // its classic link may be gone next time
    case Status::Outcome::KeyringLocked:
    case Status::Outcome::KeyringUnavailable:
    case Status::Outcome::BluetoothOff:
    case Status::Outcome::NoBluetoothAdapter:
    case Status::Outcome::BluetoothServiceNotRunning:
    case Status::Outcome::NoSystemBus:
    case Status::Outcome::BluetoothNotReady:
    case Status::Outcome::BluetoothBlocked:
    case Status::Outcome::BluetoothHardBlocked:
      scheduleLockScreenRetry();
      break;
    // Trying again cannot help, or the user said no on the phone.
    default:
      cancelLockScreenRetries();
      break;
  }
}

Status::Phase AppDelegate::restingPhase() {
  if (sessionLocked_ && BrackwellUtils(platform_).hasPairedDevices()) return Status::Phase::LookingForPhone;
  return Status::Phase::Idle;
}

}  // namespace brackwell
