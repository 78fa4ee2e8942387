// SPDX-License-Identifier: GPL-3.0-or-later
// The value handler: sorts every value the phone notifies into a tag or payload. A
// value is a tag only when its whole text is exactly one of the tags of the
// characteristic it arrived on; everything else is appended to the receive buffer.

#include <string>

#include "app/app_delegate.h"
#include "platform/display_text.h"
#include "wire/framing.h"

namespace brackwell {

namespace {
const bt::UUID& setupCharacteristic() {
  static const bt::UUID uuid = bt::UUID::fromConstant(LinkState::SETUP_CHARACTERISTIC_UUID);
  return uuid;
}
const bt::UUID& loginCharacteristic() {
  static const bt::UUID uuid = bt::UUID::fromConstant(LinkState::LOGIN_CHARACTERISTIC_UUID);
  return uuid;
}
}  // namespace

void AppDelegate::peripheralDidUpdateValueForCharacteristic(bt::Peripheral& peripheral,
                                                            const std::shared_ptr<bt::Characteristic>& characteristic,
                                                            const std::optional<bt::Error>& error) {
  if (error) {
    log("Error discovering characteristics: " + loggableText(error->localizedDescription));
    return;
  }
  if (!characteristic) return;
  const bt::UUID uuid = characteristic->uuid();
  const bool isSetup = uuid == setupCharacteristic();
  const bool isLogin = !isSetup && uuid == loginCharacteristic();
  if (!isSetup && !isLogin) return;
  // Only the phone of the current link takes part in the exchange. Another peripheral
  // that is still connected (a second phone in range, a link that was replaced) must
  // not mix its values into this phone's messages.
  if (discoveredPeripheral && discoveredPeripheral.get() != &peripheral) return;
  // What a link that was cut for sending too much still had on its way.
  if (ignoreValuesUntilNextLink_) return;
  if (isLogin && silenceTimer_ && silenceTimer_->isValid()) restartSilenceTimer();

  Bytes value = characteristic->value();
  const std::optional<std::string_view> received =
      isSetup ? wire::tagOf(value, wire::kPhoneSetupTags) : wire::tagOf(value, wire::kPhoneLoginTags);
  if (received) {
    // The answer goes back on the characteristic the message came on, and a login
    // payload is opened with the key of the phone whose service carried it.
    peripheralCharacteristic = characteristic;
    if (isLogin) LOGIN_SERVICE_UUID = characteristic->serviceUUID();
    if (*received == tag::EOD) return receivedIdentity();
    if (*received == tag::EOS) return receivedSetupConfirmation();
    if (*received == tag::EOCS) return receivedSetupCancel();
    if (*received == tag::EOUR) return receivedUnlockRequest();
    return receivedLoginPayload();
  }

  data.insert(data.end(), value.begin(), value.end());
  wipeAndClear(value);
  if (data.size() > kMaxReceiveBuffer) {
    log("Receive buffer overflow: more than " + std::to_string(kMaxReceiveBuffer) +
        " bytes without a tag; message dropped and connection closed");
    wipeAndClear(data);
    ignoreValuesUntilNextLink_ = true;
    if (centralManager && discoveredPeripheral) centralManager->cancelPeripheralConnection(discoveredPeripheral);
  }
}

}  // namespace brackwell
