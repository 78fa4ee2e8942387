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

namespace brackwell {

struct LinkState {
  // Service that a phone advertises while it waits to be paired.
  static constexpr std::string_view SETUP_SERVICE_UUID = "AA507C51-F0E2-4C2F-911A-5CAA36525718";
  // Characteristic of the setup service that carries the pairing conversation.
  static constexpr std::string_view SETUP_CHARACTERISTIC_UUID = "BB54FA4E-DAFC-4230-ADE1-3F0D8DCA327F";
  // Service in which the login characteristic was found on the connected phone: the
  // random UUID that the phone sent when it was paired.
  std::optional<bt::UUID> LOGIN_SERVICE_UUID;
  // Characteristic that carries the login conversation, inside the phone's own service.
  static constexpr std::string_view LOGIN_CHARACTERISTIC_UUID = "C123DD67-9BA0-429B-9DEC-83B18FB24CEF";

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
  static constexpr std::int64_t NOTIFY_MTU = 20;
  // Send buffer and cursor of the latest outgoing message.
  Bytes dataToSend;
  std::optional<std::int64_t> sendDataIndex;
  // The login key issued for the latest unlock request.
  std::optional<SecretString> loginRandomEncryptionKey;
  // The pairing timer.
  std::shared_ptr<Timer> timer;
};

// The texts that close every message on the link.
namespace tag {
inline constexpr std::string_view EOD = "EOD";    // phone: identity
inline constexpr std::string_view EOP = "EOP";    // computer: password envelope
inline constexpr std::string_view EON = "EON";    // computer: host name
inline constexpr std::string_view EOT = "EOT";    // computer: model
inline constexpr std::string_view EOI = "EOI";    // computer: account picture
inline constexpr std::string_view EOV = "EOV";    // computer: version
inline constexpr std::string_view EOM = "EOM";    // computer: end of the reply series
inline constexpr std::string_view EOS = "EOS";    // phone: pairing confirmed
inline constexpr std::string_view EOCS = "EOCS";  // phone: pairing abandoned
inline constexpr std::string_view EOUR = "EOUR";  // both: unlock request / login key
inline constexpr std::string_view EOL = "EOL";    // phone: login payload
inline constexpr std::string_view EOLW = "EOLW";  // computer: accepted, unlocking
inline constexpr std::string_view EOPC = "EOPC";  // computer: refused
}  // namespace tag

// No real message comes near this; a peer that sends more is cut off.
inline constexpr std::size_t kMaxReceiveBuffer = 64 * 1024;

}  // namespace brackwell
