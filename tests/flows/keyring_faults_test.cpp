// SPDX-License-Identifier: GPL-3.0-or-later
// What the user sees when the keyring, the settings store or the cipher fails during a
// pairing or an unlock: a message or a status that says why, nothing half stored, and
// nothing that was stored before lost.

#include <gtest/gtest.h>

#include <functional>

#include "flows/flow.h"
#include "vault/seal_faults.h"

namespace brackwell::flows {
namespace {

using sim::Direction;

void expectNothingOfThePairingStored(Flow& f) {
  EXPECT_EQ(f.utils().amountOfPairedDevices(), 0);
  EXPECT_FALSE(keychainHas(f, kRandomA));
  EXPECT_FALSE(keychainHas(f, "defaultKey"));
  EXPECT_FALSE(keychainHas(f, "defaultPass"));
  EXPECT_FALSE(f.app().isSettingUp);
  EXPECT_FALSE(f.app().userPassword);
  EXPECT_FALSE(f.app().randomKey);
}

// --- at pairing ----------------------------------------------------------------------

struct PairingFault {
  const char* name;
  // Breaks something just before "Send" is pressed (before) or just after the reply
  // series has gone out, before the phone confirms (after).
  std::function<void(Flow&)> before;
  std::function<void(Flow&)> after;
  bool phoneHearsNothing;
  const char* message;
  const char* status;  // empty: the status is not about the fault
};

void PrintTo(const PairingFault& row, std::ostream* out) { *out << row.name; }

const PairingFault kPairingFaults[] = {
    {"KeyringLocked", [](Flow& f) { f.system.keychain.setLocked(true); }, {}, true,
     "message: The keyring is locked: unlock it, then pair again.", "Could not pair: the keyring is locked"},
    {"KeyringUnavailable", [](Flow& f) { f.system.keychain.setUnavailable(true); }, {}, true,
     "message: No keyring service is running: start one (for example GNOME Keyring), then pair again.",
     "Could not pair: no keyring service is running"},
    {"SealFails", [](Flow&) { setSealsFailForTesting(true); }, {}, true,
     "message: The password could not be sealed for the phone: nothing was sent or paired.",
     "Could not pair: the password could not be sealed for the phone"},
    {"KeyringLocksBeforeTheConfirmation", {}, [](Flow& f) { f.system.keychain.setLocked(true); }, false,
     "message: The keyring is locked: unlock it, then pair again.", "Could not pair: the keyring is locked"},
    {"KeyringRefusesTheKey", {}, [](Flow& f) { f.system.keychain.setRefusingWrites(true); }, false,
     "message: The phone could not be paired: the keyring refused to store its key.",
     "Could not pair: the keyring refused to store the phone's key"},
    {"SettingsRefuseTheRecord", {}, [](Flow& f) { f.system.defaults.setRefusingWrites(true); }, false,
     "message: The phone could not be paired: its record could not be saved.",
     "Could not pair: the phone's record could not be saved"},
};

class PairingFaultTest : public ::testing::TestWithParam<PairingFault> {
 protected:
  void TearDown() override { setSealsFailForTesting(false); }
};

TEST_P(PairingFaultTest, SaysWhyAndStoresNothing) {
  const PairingFault& row = GetParam();
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.phoneIdentifies(phone));
  ASSERT_EQ(f.view(), "password");
  if (row.before) row.before(f);
  f.typeAndSend(kPassword);
  if (row.after) row.after(f);
  f.system.loop.runFor(2.0);

  EXPECT_EQ(f.view(), row.message);
  if (row.phoneHearsNothing) {
    EXPECT_EQ(sentToPhone(phone), 0u);
  }
  if (*row.status != '\0') {
    EXPECT_EQ(f.status(), row.status);
  }
  EXPECT_FALSE(phone.peripheral().isConnected());
  f.system.keychain.setLocked(false);
  f.system.keychain.setUnavailable(false);
  expectNothingOfThePairingStored(f);
  f.expectNoSecretInAnyLine();
}

INSTANTIATE_TEST_SUITE_P(Faults, PairingFaultTest, ::testing::ValuesIn(kPairingFaults),
                         [](const ::testing::TestParamInfo<PairingFault>& row) { return std::string(row.param.name); });

// --- at unlock -----------------------------------------------------------------------

struct UnlockFault {
  const char* name;
  std::function<void(Flow&)> breakIt;
  const char* logLine;
  const char* status;
};

void PrintTo(const UnlockFault& row, std::ostream* out) { *out << row.name; }

const UnlockFault kUnlockFaults[] = {
    {"KeyringLocked", [](Flow& f) { f.system.keychain.setLocked(true); },
     "Could not read the phone's key from the keyring: the keyring is locked",
     "Could not unlock: the keyring is locked"},
    {"KeyringUnavailable", [](Flow& f) { f.system.keychain.setUnavailable(true); },
     "Could not read the phone's key from the keyring: no keyring service answers",
     "Could not unlock: no keyring service is running"},
};

class UnlockFaultTest : public ::testing::TestWithParam<UnlockFault> {};

TEST_P(UnlockFaultTest, RefusesNamesTheKeyringAndLosesNothing) {
  const UnlockFault& row = GetParam();
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  // The keyring fails once the phone holds its login key: a keyring that cannot give the
  // keys before the scan keeps the phones away altogether (LockedKeyring below).
  phone.setMessageListener([&](const sim::LinkMessage& m) {
    if (m.tag == "EOUR" && m.direction == Direction::ComputerToPhone) row.breakIt(f);
  });
  ASSERT_TRUE(f.lockWithPhoneNear(phone));
  phone.setMessageListener(nullptr);

  EXPECT_EQ(phone.answers().back(), "EOPC");
  EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
  EXPECT_TRUE(f.system.log.contains(row.logLine));
  EXPECT_EQ(f.status(), row.status);
  f.expectNoSecretInAnyLine();

  // Once the keyring is back, the same phone unlocks: nothing was lost.
  f.system.keychain.setLocked(false);
  f.system.keychain.setUnavailable(false);
  f.system.unlockScreen();
  ASSERT_TRUE(f.lockWithPhoneNear(phone));
  EXPECT_EQ(phone.answers().back(), "EOLW");
  EXPECT_TRUE(f.system.typedPasswordIntoLoginWindow());
}

INSTANTIATE_TEST_SUITE_P(Faults, UnlockFaultTest, ::testing::ValuesIn(kUnlockFaults),
                         [](const ::testing::TestParamInfo<UnlockFault>& row) { return std::string(row.param.name); });

TEST(UnlockFault, ALockScreenThatIgnoresTheUnlockIsReported) {
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  f.system.session.setIgnoringUnlocks(true);
  ASSERT_TRUE(f.lockWithPhoneNear(phone));
  EXPECT_EQ(phone.answers().back(), "EOLW");
  EXPECT_EQ(f.status(), "Could not unlock: this desktop's lock screen ignored the request");
  EXPECT_TRUE(f.system.log.contains("The session did not unlock: the lock screen stayed up"));
}

// --- removal -------------------------------------------------------------------------

TEST(RemovalFault, ARemovalWhoseRecordCannotBeSavedKeepsTheRowAndTheKey) {
  Flow f;
  auto& phone = f.addPhone("Work phone");
  ASSERT_TRUE(f.pair(phone));
  f.system.defaults.setRefusingWrites(true);
  ASSERT_TRUE(f.system.preferences().tableViewPairedDevices->pressRemoveButton(0));
  f.system.application.showingAlert()->pressButton(0);  // "Yes"

  EXPECT_EQ(f.system.preferences().tableViewPairedDevices->rowTexts(), (std::vector<std::string>{"Work phone"}));
  EXPECT_EQ(f.utils().amountOfPairedDevices(), 1);
  EXPECT_TRUE(keychainHas(f, kRandomA));
  EXPECT_TRUE(f.system.log.contains("Could not remove the paired phone: its record could not be saved"));
}

// --- the status ----------------------------------------------------------------------

TEST(Status, FollowsAPairingAndAnUnlock) {
  Flow f;
  auto& phone = f.addPhone("Pixel");
  ASSERT_TRUE(f.pair(phone));
  ASSERT_TRUE(f.lockWithPhoneNear(phone));
  f.system.unlockScreen();
  EXPECT_EQ(f.statusLines, (std::vector<std::string>{"Pairing: waiting for a phone…", "Pairing with Pixel…",
                                                     "Paired with Pixel", "Looking for Pixel…", "Talking to Pixel…",
                                                     "Unlocked by Pixel"}));
}

}  // namespace
}  // namespace brackwell::flows

namespace brackwell::flows {
namespace {

// A backend that reports the disconnection inside the cancel (the contract forbids it,
// but a real stack might) runs the pairing cancel in the middle of "EOS": the
// confirmed pairing must survive it.
TEST(ContractBreak, ADisconnectionReportedInsideTheCancelAtConfirmationKeepsThePairing) {
  Flow f;
  f.system.radio.setReportsDisconnectInsideCancel(true);
  auto& phone = f.addPhone("Pixel");
  ASSERT_TRUE(f.pair(phone));
  EXPECT_EQ(f.utils().getPairedDevicesArray(), (std::vector<Device>{Device(kRandomA, "Pixel")}));
  EXPECT_EQ(f.utils().retrieveFromKeyChain(kRandomA)->size(), 15u);
  EXPECT_EQ(f.status(), "Paired with Pixel");
  EXPECT_FALSE(f.app().userPassword);

  ASSERT_TRUE(f.lockWithPhoneNear(phone));
  EXPECT_EQ(phone.answers().back(), "EOLW");
}

}  // namespace
}  // namespace brackwell::flows
