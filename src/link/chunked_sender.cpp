// SPDX-License-Identifier: GPL-3.0-or-later
// Chunked sender: every message to the phone is its payload cut into values of at most
// NOTIFY_MTU bytes, written without response, then the tag, written with response.

#include <algorithm>
#include <span>
#include <string>

#include "app/app_delegate.h"
#include "wire/framing.h"

namespace brackwell {

void AppDelegate::peripheralDidWriteValueForCharacteristic(bt::Peripheral&,
                                                           const std::shared_ptr<bt::Characteristic>&,
                                                           const std::optional<bt::Error>&) {
  // Confirmations of the tag writes are not needed: nothing waits for them.
}

void AppDelegate::startSendindData(const Bytes& payload, std::string_view endingMessage) {
  // The previous message may have been a login key: do not leave it behind.
  wipeAndClear(dataToSend);
  dataToSend = payload;
  sendDataIndex = 0;
  sendData(endingMessage);
}

void AppDelegate::sendData(std::string_view endingMessage) {
  if (!sendDataIndex) sendDataIndex = 0;
  const auto length = static_cast<std::int64_t>(dataToSend.size());
  const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(*sendDataIndex, 0, length));
  const auto rest = std::span<const std::uint8_t>(dataToSend).subspan(from);
  const std::size_t count = wire::sendInValues(rest, static_cast<std::size_t>(NOTIFY_MTU), [&](const Bytes& chunk) {
    if (discoveredPeripheral && peripheralCharacteristic) {
      discoveredPeripheral->writeValue(chunk, peripheralCharacteristic, bt::WriteType::WithoutResponse);
    }
  });
  sendDataIndex = length;
  if (platform_.standardOutput != nullptr) {
    platform_.standardOutput->write("Sent packages:" + std::to_string(count) + " for " +
                                    std::string(endingMessage) + "\n");
  }
  if (discoveredPeripheral && peripheralCharacteristic) {
    discoveredPeripheral->writeValue(bytesOf(endingMessage), peripheralCharacteristic, bt::WriteType::WithResponse);
  }
}

void AppDelegate::sendEOM() {
  if (discoveredPeripheral && peripheralCharacteristic) {
    discoveredPeripheral->writeValue(bytesOf(tag::EOM), peripheralCharacteristic, bt::WriteType::WithResponse);
  }
  log("Send EOM");
}

}  // namespace brackwell
