// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The link state: what the central, the sender and the two exchanges share about the
// link to the phone. A plain record; the controller derives from it so that its code
// reads these fields by name.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bt.h"
#include "platform/bytes.h"
#include "platform/run_loop.h"
#include "platform/secret.h"
#include "wire/vocabulary.h"

namespace brackwell {

struct LinkState {
  // The link's vocabulary (wire/vocabulary.h), by the names the controller reads.
  static constexpr std::string_view SETUP_SERVICE_UUID = wire::SETUP_SERVICE_UUID;
  static constexpr std::string_view SETUP_CHARACTERISTIC_UUID = wire::SETUP_CHARACTERISTIC_UUID;
  // Service in which the login characteristic was found on the connected phone: the
  // random UUID that the phone sent when it was paired.
  std::optional<bt::UUID> LOGIN_SERVICE_UUID;
  static constexpr std::string_view LOGIN_CHARACTERISTIC_UUID = wire::LOGIN_CHARACTERISTIC_UUID;

  std::shared_ptr<bt::CentralManager> centralManager;
  // The phone being connected or connected; every write goes to it.
  std::shared_ptr<bt::Peripheral> discoveredPeripheral;
  // The subscribed characteristic on that phone; every write targets it.
  std::shared_ptr<bt::Characteristic> peripheralCharacteristic;
  // True while a pairing started from Preferences is running (setup mode).
  bool isSettingUp = false;
  // A connected phone offered no services: scan again at the next powered-on report.
  bool shouldRestartScan = false;
  // The account password accepted during the current pairing.
  std::optional<SecretString> userPassword;
  // Receive buffer: every value of the message being received that was not a tag.
  Bytes data;
  // Identity of the phone being paired.
  std::optional<std::string> pairedDeviceVendorUUID;
  std::optional<std::string> pairedDeviceUUID;
  std::optional<std::string> pairedDeviceName;
  // Per-device key of the phone being paired.
  std::optional<SecretString> randomKey;
  // Largest payload chunk the sender writes.
  static constexpr std::int64_t NOTIFY_MTU = static_cast<std::int64_t>(wire::kValueSize);
  // Send buffer and cursor of the latest outgoing message.
  Bytes dataToSend;
  std::optional<std::int64_t> sendDataIndex;
  // The login key issued for the latest unlock request.
  std::optional<SecretString> loginRandomEncryptionKey;
  // The pairing timer.
  std::shared_ptr<Timer> timer;
};

}  // namespace brackwell
