// SPDX-License-Identifier: GPL-3.0-or-later
// "Ready" only when everything an unlock needs is there, and each cause of Bluetooth
// being unusable told as itself, at rest and when a pairing is asked for; the
// Preferences message keeps its one sentence.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "flows/flow.h"

namespace brackwell::flows {
namespace {

constexpr const char* kBluetoothMessage = "message: Sorry, Bluetooth 4.0 is either unavailble or switched off.";

struct Cause {
  const char* name;
  std::function<void(Flow&, bool broken)> set;
  const char* atRest;
  const char* atPairing;  // nullptr: a pairing can still start
};

void PrintTo(const Cause& row, std::ostream* out) { *out << row.name; }

std::function<void(Flow&, bool)> bluetooth(std::optional<bt::Unavailability> why) {
  return [why](Flow& f, bool broken) {
    if (!broken) return f.system.radio.powerOn();
    if (why) return f.system.radio.makeUnavailable(*why);
    f.system.radio.powerOff();
  };
}

const Cause kCauses[] = {
    {"AdapterOff", bluetooth(std::nullopt), "Not ready: Bluetooth is off", "Could not pair: Bluetooth is off"},
    {"NoAdapter", bluetooth(bt::Unavailability::NoAdapter), "Not ready: there is no Bluetooth adapter",
     "Could not pair: there is no Bluetooth adapter"},
    {"BluetoothdNotRunning", bluetooth(bt::Unavailability::ServiceNotRunning),
     "Not ready: the Bluetooth service (bluetoothd) is not running",
     "Could not pair: the Bluetooth service (bluetoothd) is not running"},
    {"NoSystemBus", bluetooth(bt::Unavailability::NoSystemBus), "Not ready: the system bus cannot be reached",
     "Could not pair: the system bus cannot be reached"},
    {"LogindUnreachable",
     [](Flow& f, bool broken) {
       f.system.session.setUnreachable(broken ? std::optional<std::string>("logind does not answer") : std::nullopt);
     },
     "Not ready: logind cannot be reached, so the session cannot be unlocked", nullptr},
    {"NoKeyringService", [](Flow& f, bool broken) { f.system.keychain.setUnavailable(broken); },
     "Not ready: no keyring service is running", nullptr},
    {"KeyringLocked", [](Flow& f, bool broken) { f.system.keychain.setLocked(broken); },
     "Not ready: the keyring is locked", nullptr},
};

class Readiness : public ::testing::TestWithParam<Cause> {};

TEST_P(Readiness, SaysWhatIsMissingInsteadOfReady) {
  const Cause& row = GetParam();
  // A phone paired in an earlier run: the status starts at rest.
  Flow f(kPassword, [](sim::SimulatedProduct& s) {
    BrackwellUtils utils(s.platform);
    ASSERT_TRUE(utils.storePairedDevice(kVendorA, kRandomA, "Test Phone"));
    ASSERT_TRUE(utils.storeInKeychain("K3yK3yK3yK3yK3y", kRandomA).ok());
  });
  f.system.loop.runFor(0.5);
  ASSERT_EQ(f.status(), "Ready: 1 phone paired");

  row.set(f, true);
  f.system.loop.runFor(0.5);
  EXPECT_EQ(f.status(), row.atRest);
  if (row.atPairing != nullptr) {
    f.pressPair();
    EXPECT_EQ(f.view(), kBluetoothMessage);
    EXPECT_EQ(f.status(), row.atPairing);
    f.system.preferences().buttonMessageOkOutlet->performClick();
  }

  row.set(f, false);
  f.system.loop.runFor(0.5);
  if (row.atPairing == nullptr) {
    EXPECT_EQ(f.status(), "Ready: 1 phone paired");
  }
  EXPECT_EQ(statusText([&] {
              Status s = f.app().status();
              s.outcome = Status::Outcome::None;
              return s;
            }()),
            "Ready: 1 phone paired");
}

INSTANTIATE_TEST_SUITE_P(Rows, Readiness, ::testing::ValuesIn(kCauses),
                         [](const ::testing::TestParamInfo<Cause>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brackwell::flows
