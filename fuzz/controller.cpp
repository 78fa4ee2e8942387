// SPDX-License-Identifier: GPL-3.0-or-later
// fuzz-links: brackwell_demo
// The value handler and both exchanges, driven through the real AppDelegate on the
// simulated platform by a sequence of values, tags and link events. The first byte
// chooses setup mode or login mode (a phone is paired beforehand); then each operation
// is an opcode and its operands:
//   0 n bytes   a value of n bytes on the setup characteristic
//   1 n bytes   a value of n bytes on the login characteristic
//   2 k         a tag (k picks one of "EOD", "EOS", "EOCS", "EOUR", "EOL")
//   3           the phone's genuine login payload, sealed with the login key issued last
//   4           notification begins on the current link
//   5           the link is lost
//   6           a second passes (password checks answer)
// Every run checks that:
//   - the screen unlocks only after a genuine payload sealed with an issued login key;
//   - the receive buffer stays bounded;
//   - the stored pairings and keys never change (no pairing can complete here: nobody
//     types a password).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "simulated/simulated_product.h"
#include "support/fake_bt.h"
#include "vault/base64.h"
#include "vault/brackwell_utils.h"

using namespace brackwell;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz-controller: %s\n", what);
  std::abort();
}

constexpr const char* kPassword = "fuzz password";
constexpr const char* kVendor = "6F1C3B2A-0D4E-4F5A-8B6C-7D8E9F0A1B2C";
constexpr const char* kRandom = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
constexpr std::string_view kTags[] = {"EOD", "EOS", "EOCS", "EOUR", "EOL"};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  Bytes bytes(std::size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    Bytes out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  sim::SimulatedProduct system(kPassword);
  AppDelegate& app = *system.app;
  BrackwellUtils utils(system.platform);

  // A phone paired beforehand: its registry entry, its key, and the envelope it keeps.
  const SecretString deviceKey = utils.generateRandomKey(15);
  if (!utils.storePairedDevice(kVendor, kRandom, "Pixel") || !utils.storeInKeychain(deviceKey.view(), kRandom).ok())
    fail("the fixture could not be stored");
  const std::optional<Bytes> phoneEnvelope = utils.encryptString(kPassword, deviceKey.view());
  if (!phoneEnvelope) fail("the fixture envelope could not be made");
  const auto registryBefore = system.defaults.objectForKey(kRegistryKey);
  const std::size_t itemsBefore = system.keychain.itemCount();

  auto manager = std::make_shared<testing::FakeCentralManager>();
  auto peripheral = std::make_shared<testing::FakePeripheral>();
  app.centralManager = manager;
  app.discoveredPeripheral = peripheral;
  app.isSettingUp = (input.byte() & 1) != 0;
  const bt::UUID setup = bt::UUID::fromConstant(LinkState::SETUP_CHARACTERISTIC_UUID);
  const bt::UUID login = bt::UUID::fromConstant(LinkState::LOGIN_CHARACTERISTIC_UUID);

  const auto deliver = [&](const bt::UUID& characteristic, Bytes value) {
    auto c = std::make_shared<testing::FakeCharacteristic>(characteristic);
    c->service = *bt::UUID::fromString(kRandom);
    c->setValue(std::move(value));
    app.peripheralDidUpdateValueForCharacteristic(*peripheral, c, std::nullopt);
    if (app.data.size() > kMaxReceiveBuffer) fail("the receive buffer outgrew its bound");
  };

  bool genuinePayloadSent = false;
  for (int steps = 0; !input.empty() && steps < 64; ++steps) {
    switch (input.byte() % 7) {
      case 0:
        deliver(setup, input.bytes(input.byte()));
        break;
      case 1:
        deliver(login, input.bytes(input.byte()));
        break;
      case 2: {
        const std::string_view tag = kTags[input.byte() % 5];
        deliver(tag == "EOUR" || tag == "EOL" ? login : setup, bytesOf(tag));
        break;
      }
      case 3:
        if (app.loginRandomEncryptionKey) {
          const auto outer = utils.encryptString(base64Encode(*phoneEnvelope), app.loginRandomEncryptionKey->view());
          if (!outer) fail("the login payload could not be made");
          for (std::size_t at = 0; at < outer->size(); at += 20) {
            deliver(login, Bytes(outer->begin() + static_cast<std::ptrdiff_t>(at),
                                 outer->begin() + static_cast<std::ptrdiff_t>(std::min(at + 20, outer->size()))));
          }
          genuinePayloadSent = true;
        }
        break;
      case 4: {
        auto c = std::make_shared<testing::FakeCharacteristic>(app.isSettingUp ? setup : login);
        app.peripheralDidUpdateNotificationStateForCharacteristic(*peripheral, c, std::nullopt);
        break;
      }
      case 5:
        app.centralManagerDidDisconnectPeripheral(*manager, peripheral, bt::Error{"lost"});
        break;
      default:
        system.loop.runFor(1.0);
        break;
    }
  }
  system.loop.runFor(20.0);

  if (system.typedPasswordIntoLoginWindow() && !genuinePayloadSent) fail("unlocked without a genuine payload");
  if (system.defaults.objectForKey(kRegistryKey) != registryBefore) fail("the stored pairings changed");
  if (system.keychain.itemCount() != itemsBefore) fail("the stored keys changed");
  return 0;
}
