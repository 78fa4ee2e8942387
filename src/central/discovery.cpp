// SPDX-License-Identifier: GPL-3.0-or-later
// Connection and GATT discovery: every reported peripheral is connected; the setup
// service (setup mode) or the paired phones' services (login mode) are discovered, and
// every characteristic found is subscribed and recorded.

#include <string>

#include "app/app_delegate.h"
#include "platform/display_text.h"
#include "vault/brackwell_utils.h"

namespace brackwell {

namespace {

// Whoever advertises chooses the name: it is logged cleaned and cut short.
std::string nameOf(const bt::Peripheral& peripheral) {
  const std::optional<std::string> name = peripheral.name();
  return name ? displayName(*name) : std::string("nil");
}

// The same device: the same object, or the same identifier from the platform.
bool samePeripheral(const bt::Peripheral& a, const bt::Peripheral& b) {
  if (&a == &b) return true;
  const std::optional<std::string> ida = a.identifier();
  return ida && ida == b.identifier();
}

// The name under which the phone of a login service was paired.
std::optional<std::string> pairedNameOf(AppDelegate& app, const bt::UUID& service) {
  for (const Device& device : BrackwellUtils(app.platform()).getPairedDevicesArray()) {
    if (bt::UUID::fromString(device.deviceUUID()) == service) return device.name();
  }
  return std::nullopt;
}

std::string describe(const std::optional<bt::Error>& error) {
  return error ? loggableText(error->localizedDescription) : std::string("unknown error");
}

}  // namespace

void AppDelegate::centralManagerDidDiscoverPeripheral(bt::CentralManager&,
                                                      const std::shared_ptr<bt::Peripheral>& peripheral,
                                                      const bt::AdvertisementData&, int rssi) {
  if (!peripheral) return;
  const std::string name = nameOf(*peripheral);
  log("Dicovered " + name + " at " + std::to_string(rssi));
  if (isSettingUp) {
    if (firstSetupPeripheral_ && !samePeripheral(*firstSetupPeripheral_, *peripheral)) {
      // Two phones offer to pair at once: whichever is chosen, the user could not tell
      // that it is theirs, and the other may be someone's who waits for the password.
      if (secondPhoneWindow_ && secondPhoneWindow_->isValid()) {
        log("More than one phone is waiting to pair; pairing stopped");
        setOutcome(Status::Outcome::SeveralPhonesWaiting, Status::Activity::Pairing);
        endPairingWithMessage("More than one phone is waiting to pair");
      }
      return;
    }
    if (!firstSetupPeripheral_ && platform_.runLoop != nullptr) {
      firstSetupPeripheral_ = peripheral;
      secondPhoneWindow_ =
          platform_.runLoop->scheduledTimer(kSecondPhoneWindowSeconds, [this] { secondPhoneWindowEnded(); });
    }
  }
  // In login mode a second phone replaces the first: the link being replaced is closed,
  // not left open for nobody to use.
  if (!isSettingUp && discoveredPeripheral && discoveredPeripheral != peripheral && centralManager &&
      (discoveredPeripheral->state() == bt::PeripheralState::Connected ||
       discoveredPeripheral->state() == bt::PeripheralState::Connecting)) {
    log("Closing the link to " + nameOf(*discoveredPeripheral) + ", replaced by " + name);
    if (keyLink_.lock() == discoveredPeripheral) {
      loginRandomEncryptionKey.reset();
      keyLink_.reset();
    }
    ++loginExchange_;
    cancelSilenceTimer();
    centralManager->cancelPeripheralConnection(discoveredPeripheral);
  }
  discoveredPeripheral = peripheral;
  if (centralManager) centralManager->connectPeripheral(peripheral);
  log("Connecting to " + name);
}

void AppDelegate::centralManagerDidConnectPeripheral(bt::CentralManager&,
                                                     const std::shared_ptr<bt::Peripheral>& peripheral) {
  if (!peripheral) return;
  log("Connected to " + nameOf(*peripheral) + " (" + loggableText(peripheral->identifier().value_or("nil")) + ")");
  peripheral->setDelegate(this);
  if (peripheral == discoveredPeripheral) {
    // A new conversation begins here, not when a subscription is answered: the phone may
    // answer its subscription at once, and bluetoothd may pass that on before its reply.
    // Bytes that an earlier link left in the buffer (a phone that dropped mid-message)
    // must not prefix the first message, nor may a login key issued on an earlier link
    // serve this one.
    ignoreValuesUntilNextLink_ = false;
    wipeAndClear(data);
    loginRandomEncryptionKey.reset();
    keyLink_.reset();
  }
  if (isSettingUp) {
    // The scan goes on until no second phone can stop the pairing any more.
    if (!(secondPhoneWindow_ && secondPhoneWindow_->isValid())) {
      if (centralManager) centralManager->stopScan();
      log("Stopped scanning");
    }
    peripheral->discoverServices({bt::UUID::fromConstant(SETUP_SERVICE_UUID)});
    log("Discovering setup service...");
  } else {
    setPhase(Status::Phase::Exchanging, peripheral->name());
    // No step of a login link may hold it for ever: each answer restarts the clock.
    restartSilenceTimer();
    peripheral->discoverServices(BrackwellUtils(platform_).getPairedDevicesUUIDArray());
    log("Discovering login services...");
  }
}

void AppDelegate::centralManagerDidFailToConnectPeripheral(bt::CentralManager&,
                                                           const std::shared_ptr<bt::Peripheral>& peripheral,
                                                           const std::optional<bt::Error>& error) {
  log("Problem connecting to " + (peripheral ? nameOf(*peripheral) : std::string("nil")) + ": " + describe(error));
  if (!isSettingUp && sessionLocked_ && peripheral == discoveredPeripheral) {
    setOutcome(Status::Outcome::LinkLost, Status::Activity::Unlocking);
  }
}

void AppDelegate::centralManagerDidDisconnectPeripheral(bt::CentralManager&,
                                                        const std::shared_ptr<bt::Peripheral>& peripheral,
                                                        const std::optional<bt::Error>& error) {
  log("Disconnected from peripheral");
  // A login key opens a payload only on the link that received it.
  const bool keyOnThisLink = loginRandomEncryptionKey && peripheral && keyLink_.lock() == peripheral;
  const bool current = !discoveredPeripheral || peripheral == discoveredPeripheral;
  if (current) cancelSilenceTimer();
  // A phone that answered on its classic link has no GATT services there: that is said as
  // such, not as a lost connection.
  const bool classicOnly = error && error->kind == bt::ErrorKind::NotLowEnergy;
  if (isSettingUp) {
    setOutcome(classicOnly ? Status::Outcome::ClassicLinkOnly : Status::Outcome::LinkLost, Status::Activity::Pairing);
    switchToSetupView();
  } else if (current && status_.phase == Status::Phase::Exchanging && classicOnly) {
    setOutcome(Status::Outcome::ClassicLinkOnly, Status::Activity::Unlocking);
  } else if (current && status_.phase == Status::Phase::Exchanging) {
    // Declined: the phone itself closed the link that received the key, before it sent
    // anything more. A link that timed out, went with the radio, or ended in the middle
    // of the payload was lost; so was one whose key came on an earlier link.
    const bool closedByPhone = error && error->kind == bt::ErrorKind::NotConnected;
    setOutcome(keyOnThisLink && data.empty() && closedByPhone ? Status::Outcome::RefusedByPhone
                                                              : Status::Outcome::LinkLost,
               Status::Activity::Unlocking);
  }
  if (keyOnThisLink) {
    loginRandomEncryptionKey.reset();
    keyLink_.reset();
  }
}

void AppDelegate::peripheralDidDiscoverServices(bt::Peripheral& peripheral, const std::optional<bt::Error>& error) {
  if (error) {
    log("Error discovering services: " + loggableText(error->localizedDescription));
    return;
  }
  if (!isSettingUp && silenceTimer_ && silenceTimer_->isValid()) restartSilenceTimer();
  // A platform that reports no list is taken to have found nothing.
  const auto services = peripheral.services().value_or(std::vector<std::shared_ptr<bt::Service>>{});
  log("Discovered " + std::to_string(services.size()) + " services");
  if (services.empty()) {
    shouldRestartScan = true;
    return;
  }
  const bt::UUID setupService = bt::UUID::fromConstant(SETUP_SERVICE_UUID);
  for (const auto& service : services) {
    if (!service) continue;
    if (service->uuid() == setupService) {
      if (isSettingUp) {
        peripheral.discoverCharacteristics({bt::UUID::fromConstant(SETUP_CHARACTERISTIC_UUID)}, service);
        log("Discovering setup characteristic...");
      }
    } else {
      peripheral.discoverCharacteristics({bt::UUID::fromConstant(LOGIN_CHARACTERISTIC_UUID)}, service);
      log("Discovering login characteristic...");
    }
  }
}

void AppDelegate::peripheralDidDiscoverCharacteristicsForService(bt::Peripheral& peripheral,
                                                                 const std::shared_ptr<bt::Service>& service,
                                                                 const std::optional<bt::Error>& error) {
  if (error) {
    log("Error discovering characteristics: " + loggableText(error->localizedDescription));
    return;
  }
  if (!service) return;
  if (!isSettingUp && silenceTimer_ && silenceTimer_->isValid()) restartSilenceTimer();
  const auto characteristics =
      service->characteristics().value_or(std::vector<std::shared_ptr<bt::Characteristic>>{});
  log("Discovered " + std::to_string(characteristics.size()) + " characteristics");
  const bt::UUID setupCharacteristic = bt::UUID::fromConstant(SETUP_CHARACTERISTIC_UUID);
  const bt::UUID loginCharacteristic = bt::UUID::fromConstant(LOGIN_CHARACTERISTIC_UUID);
  for (const auto& characteristic : characteristics) {
    if (!characteristic) continue;
    peripheral.setNotifyValue(true, characteristic);
    peripheralCharacteristic = characteristic;
    if (characteristic->uuid() == setupCharacteristic) {
      log("Subscribing to setup characteristic...");
    } else if (characteristic->uuid() == loginCharacteristic) {
      log("Subscribing to login characteristic");
      LOGIN_SERVICE_UUID = service->uuid();
      if (!isSettingUp) setPhase(Status::Phase::Exchanging, pairedNameOf(*this, service->uuid()));
    }
  }
}

void AppDelegate::peripheralDidUpdateNotificationStateForCharacteristic(
    bt::Peripheral& peripheral, const std::shared_ptr<bt::Characteristic>& characteristic,
    const std::optional<bt::Error>& error) {
  if (error) {
    log("Error changing notification state: " + loggableText(error->localizedDescription));
    return;
  }
  if (!characteristic) return;
  if (characteristic->isNotifying()) {
    if (timer) timer->invalidate();
    if (!isSettingUp && discoveredPeripheral.get() == &peripheral) restartSilenceTimer();
    log("Notification began on " + loggableText(characteristic->description()));
  } else {
    log("Notifiction stopped on " + loggableText(characteristic->description()));
  }
}

}  // namespace brackwell
