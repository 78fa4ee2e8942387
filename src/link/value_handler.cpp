// The value handler: sorts every value the phone notifies into a tag or payload. A
// value is a tag only when its whole text is exactly one of the tags of the
// characteristic it arrived on; everything else is appended to the receive buffer.

#include <string>

#include "app/app_delegate.h"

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
    log("Error discovering characteristics: " + error->localizedDescription);
    return;
  }
  if (!characteristic) return;
  const bt::UUID uuid = characteristic->uuid();
  const bool isSetup = uuid == setupCharacteristic();
  const bool isLogin = !isSetup && uuid == loginCharacteristic();
  if (!isSetup && !isLogin) return;

  Bytes value = characteristic->value();
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  if (isValidUtf8(text)) {
    if (isSetup) {
      if (text == tag::EOD) return receivedIdentity();
      if (text == tag::EOS) return receivedSetupConfirmation();
      if (text == tag::EOCS) return receivedSetupCancel();
    } else {
      if (text == tag::EOUR) return receivedUnlockRequest();
      if (text == tag::EOL) return receivedLoginPayload();
    }
  }

  data.insert(data.end(), value.begin(), value.end());
  wipeAndClear(value);
  if (data.size() > kMaxReceiveBuffer) {
    log("Receive buffer overflow: more than " + std::to_string(kMaxReceiveBuffer) +
        " bytes without a tag; message dropped and connection closed");
    wipeAndClear(data);
    if (centralManager && discoveredPeripheral && discoveredPeripheral.get() == &peripheral) {
      centralManager->cancelPeripheralConnection(discoveredPeripheral);
    }
  }
}

}  // namespace brackwell
