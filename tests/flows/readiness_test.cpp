// SPDX-License-Identifier: GPL-3.0-or-later
// "Ready" only when everything an unlock needs is there, and each cause of Bluetooth
// being unusable told as itself, at rest and when a pairing is asked for: Preferences
// names the cause and what to do about it, and keeps the original sentence for the
// adapter that is there and switched off.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "flows/flow.h"
#include "platform/sim/interface_loader.h"

namespace brackwell::flows {
namespace {

constexpr const char* kSwitchedOff = "Sorry, Bluetooth 4.0 is either unavailble or switched off.";

struct Cause {
  const char* name;
  std::function<void(Flow&, bool broken)> set;
  const char* atRest;
  const char* atPairing;  // nullptr: a pairing can still start
  const char* alert;      // what Preferences says when the pair button is pressed
  bool turnsOn = false;   // beside it, "Turn Bluetooth on" switches Bluetooth on
};

void PrintTo(const Cause& row, std::ostream* out) { *out << row.name; }

std::function<void(Flow&, bool)> bluetooth(std::optional<bt::Unavailability> why, bool userMayUnblock = true) {
  return [why, userMayUnblock](Flow& f, bool broken) {
    f.system.radio.setUserMayUnblock(userMayUnblock);
    if (!broken) return f.system.radio.powerOn();
    if (why) return f.system.radio.makeUnavailable(*why);
    f.system.radio.powerOff();
  };
}

constexpr const char* kSoftBlock = "Bluetooth is blocked by rfkill; unblock it: `rfkill unblock bluetooth`";

const Cause kCauses[] = {
    {"AdapterOff", bluetooth(std::nullopt), "Not ready: Bluetooth is off", "Could not pair: Bluetooth is off",
     kSwitchedOff, true},
    {"SoftBlocked", bluetooth(bt::Unavailability::SoftBlocked), "Not ready: Bluetooth is blocked by rfkill",
     "Could not pair: Bluetooth is blocked by rfkill", kSoftBlock, true},
    // The block is said as such, and lifted only where this user may.
    {"SoftBlockedNotForThisUser", bluetooth(bt::Unavailability::SoftBlocked, false),
     "Not ready: Bluetooth is blocked by rfkill", "Could not pair: Bluetooth is blocked by rfkill", kSoftBlock},
    {"HardBlocked", bluetooth(bt::Unavailability::HardBlocked),
     "Not ready: Bluetooth is switched off with a hardware switch",
     "Could not pair: Bluetooth is switched off with a hardware switch",
     "Bluetooth is switched off with a hardware switch; turn it on with the computer's wireless switch or key"},
    {"NoAdapter", bluetooth(bt::Unavailability::NoAdapter), "Not ready: there is no Bluetooth adapter",
     "Could not pair: there is no Bluetooth adapter",
     "There is no Bluetooth adapter; connect one that has Bluetooth LE (Bluetooth 4.0 or later)"},
    {"BluetoothdNotRunning", bluetooth(bt::Unavailability::ServiceNotRunning),
     "Not ready: the Bluetooth service (bluetoothd) is not running",
     "Could not pair: the Bluetooth service (bluetoothd) is not running",
     "The Bluetooth service (bluetoothd) is not running; start it: `systemctl start bluetooth`"},
    {"NoSystemBus", bluetooth(bt::Unavailability::NoSystemBus), "Not ready: the system bus cannot be reached",
     "Could not pair: the system bus cannot be reached",
     "The system bus cannot be reached; check that it runs: `systemctl status dbus`"},
    {"NotAllowed", bluetooth(bt::Unavailability::NotAuthorized), "Not ready: this user may not use Bluetooth",
     "Could not pair: this user may not use Bluetooth",
     "This user may not use Bluetooth; ask an administrator to allow it"},
    {"LogindUnreachable",
     [](Flow& f, bool broken) {
       f.system.session.setUnreachable(broken ? std::optional<std::string>("logind does not answer") : std::nullopt);
     },
     "Not ready: logind cannot be reached, so the session cannot be unlocked", nullptr, nullptr},
    {"NoKeyringService", [](Flow& f, bool broken) { f.system.keychain.setUnavailable(broken); },
     "Not ready: no keyring service is running", nullptr, nullptr},
    {"KeyringLocked", [](Flow& f, bool broken) { f.system.keychain.setLocked(broken); },
     "Not ready: the keyring is locked", nullptr, nullptr},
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
    EXPECT_EQ(f.view(), std::string("message: ") + row.alert);
    EXPECT_EQ(f.status(), row.atPairing);
    EXPECT_FALSE(f.app().isSettingUp);
    const auto& preferences = f.system.preferences();
    EXPECT_EQ(sim::preferencesState(preferences).buttonTurnBluetoothOnShown, row.turnsOn);
    if (row.turnsOn) {
      // The button switches Bluetooth on; the message no longer holds, and the pairing can start.
      preferences.buttonTurnBluetoothOnOutlet->performClick();
      ASSERT_TRUE(f.runUntil([&] { return f.view() == "pair-new-device"; })) << f.view();
      EXPECT_EQ(f.system.radio.turnOnRequests(), 1u);
      EXPECT_EQ(f.system.radio.adapterState(), bt::ManagerState::PoweredOn);
      EXPECT_EQ(f.status(), "Ready: 1 phone paired");
      f.pressPair();
      EXPECT_TRUE(f.app().isSettingUp);
      f.app().switchToSetupView();
    } else {
      preferences.buttonMessageOkOutlet->performClick();
      EXPECT_EQ(f.system.radio.turnOnRequests(), 0u);
    }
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

// Bluetooth that could not be switched on says so in the message, and the button goes.
TEST(TurnBluetoothOn, ARefusalIsSaidInTheMessage) {
  Flow f;
  f.system.radio.powerOff();
  f.system.radio.refuseTurningOn("Operation not permitted");
  f.system.loop.runFor(0.5);
  f.pressPair();
  ASSERT_EQ(f.view(), std::string("message: ") + kSwitchedOff);
  f.system.preferences().buttonTurnBluetoothOnOutlet->performClick();
  // Pressed once: it waits for the answer.
  EXPECT_FALSE(sim::preferencesState(f.system.preferences()).buttonTurnBluetoothOnEnabled);
  ASSERT_TRUE(f.runUntil([&] { return f.view() != std::string("message: ") + kSwitchedOff; }));
  EXPECT_EQ(f.view(), "message: Bluetooth could not be turned on: Operation not permitted");
  EXPECT_FALSE(sim::preferencesState(f.system.preferences()).buttonTurnBluetoothOnShown);
  EXPECT_EQ(f.system.radio.adapterState(), bt::ManagerState::PoweredOff);
  EXPECT_EQ(f.status(), "Could not pair: Bluetooth is off");
  f.system.preferences().buttonMessageOkOutlet->performClick();
  EXPECT_EQ(f.view(), "pair-new-device");
}

}  // namespace
}  // namespace brackwell::flows
