// SPDX-License-Identifier: GPL-3.0-or-later
// What protects the account: a phone whose password has gone out of date is refused
// without asking the account again (every refusal counts towards locking the account),
// a check that ends without a yes or no never marks anything, the password view is busy
// while the account checks, and no copy of the account password stays in the keyring.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flows/flow.h"

namespace brackwell::flows {
namespace {

constexpr const char* kNewPassword = "the password after the change";

// Unlocks the session if it is locked, then locks it with the phone near; true when the
// phone got an answer.
bool lockAgain(Flow& f, sim::PhonePeer& phone) {
  if (f.app().isSessionLocked()) f.system.unlockScreen();
  f.system.loop.runFor(0.5);
  return f.lockWithPhoneNear(phone);
}

// --- An out-of-date phone -----------------------------------------------------------------

// With pam_faillock's deny=3, three refused checks lock the account. The phone that
// still holds the old password costs one refused check, however often the screen locks
// and however often Brackwell starts again; the right password typed afterwards passes.
TEST(OutOfDatePhone, CostsOneRefusedCheckPerPasswordChangeAndNeverLocksTheAccount) {
  Flow f;
  auto& phone = f.addPhone("Pixel");
  ASSERT_TRUE(f.pair(phone));
  const auto checksAfterPairing = f.system.identity.checkCount();
  f.system.identity.setPassword(sim::SimulatedProduct::kUserId, kNewPassword);
  f.system.identity.setLockAfterRefusals(3);

  ASSERT_TRUE(lockAgain(f, phone));
  EXPECT_EQ(f.status(), "Could not unlock: the account password has changed; pair Pixel again");
  for (int lock = 0; lock < 4; ++lock) ASSERT_TRUE(lockAgain(f, phone)) << lock;
  EXPECT_EQ(phone.answers(), std::vector<std::string>(5, "EOPC"));
  EXPECT_EQ(f.system.identity.refusedCount(), 1u);
  EXPECT_EQ(f.system.identity.checkCount(), checksAfterPairing + 1);
  EXPECT_EQ(f.status(), "Could not unlock: the account password has changed; pair Pixel again");
  EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
  // Preferences says which phone must be paired again.
  EXPECT_EQ(f.system.preferences().tableViewPairedDevices->rowTexts(),
            (std::vector<std::string>{"Pixel (pair again: the account password has changed)"}));

  // The mark outlives the program; the registry's entry keeps the shape every version reads.
  f.system.unlockScreen();
  f.system.app = std::make_unique<AppDelegate>(f.system.platform);
  f.system.launch();
  ASSERT_TRUE(lockAgain(f, phone));
  EXPECT_EQ(phone.answers().back(), "EOPC");
  EXPECT_EQ(f.system.identity.refusedCount(), 1u);
  const auto table = f.system.defaults.objectForKey(kRegistryKey);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(*table, plist::Value(plist::Dictionary{
                        {kVendorA, plist::Value(plist::Array{plist::Value(kRandomA), plist::Value("Pixel")})}}));

  // The account is not locked: the new password, typed for a pairing, passes.
  f.system.unlockScreen();
  phone.stopAdvertising();
  auto& other = f.addPhone("Tablet", kVendorB, kRandomB);
  ASSERT_TRUE(f.pair(other, kNewPassword));
  EXPECT_EQ(f.utils().amountOfPairedDevices(), 2);

  // Removing the out-of-date phone and pairing it again with the new password clears
  // the mark: it unlocks.
  other.stopAdvertising();
  ASSERT_TRUE(f.system.preferences().tableViewPairedDevices->pressRemoveButton(
      f.system.preferences().tableViewPairedDevices->rowTexts()[0].starts_with("Pixel") ? 0 : 1));
  f.system.application.showingAlert()->pressButton(0);
  EXPECT_FALSE(f.utils().needsPairingAgain(kRandomA));
  phone.forgetPairing();
  ASSERT_TRUE(f.pair(phone, kNewPassword));
  ASSERT_TRUE(lockAgain(f, phone));
  EXPECT_EQ(phone.answers().back(), "EOLW");
  EXPECT_TRUE(f.system.typedPasswordIntoLoginWindow());
}

// The account's verdict is kept even when nobody waits for it any more: a newer exchange
// began during the check (another device advertised the phone's login service), or the
// user unlocked by hand. Over three locks the stale phone costs one refused check, and a
// login that asks for more is asked once.
struct LateVerdictRow {
  const char* name;
  PasswordCheck answer;  // Refused: the phone's password is out of date
  // What happens once the phone has sent its payload, while the account checks it.
  enum class During { SecondAdvertiser, UnlockedByHand } during;
};

void PrintTo(const LateVerdictRow& row, std::ostream* out) { *out << row.name; }

class VerdictAfterTheExchangeEnded : public ::testing::TestWithParam<LateVerdictRow> {};

TEST_P(VerdictAfterTheExchangeEnded, IsKeptSoTheAccountIsAskedOnce) {
  const LateVerdictRow& row = GetParam();
  Flow f;
  auto& phone = f.addPhone("Pixel");
  ASSERT_TRUE(f.pair(phone));
  const auto checksAfterPairing = f.system.identity.checkCount();
  if (row.answer == PasswordCheck::Refused) {
    f.system.identity.setPassword(sim::SimulatedProduct::kUserId, kNewPassword);
  } else {
    f.system.identity.setForcedAnswer(row.answer);
  }
  f.system.identity.setLockAfterRefusals(3);
  f.system.identity.setCheckDelay(2.0);
  // A device that advertises the phone's login service, heard only when told.
  const bt::UUID login = *bt::UUID::fromString(kRandomA);
  auto other = f.system.radio.addPeripheral(sim::PeripheralSpec{
      .name = "Other",
      .identifier = *bt::UUID::fromString("5E5E5E5E-0000-4000-8000-000000000001"),
      .advertisedServices = {},
      .advertising = false,
      .services = {sim::ServiceSpec{login, {*bt::UUID::fromString(LinkState::LOGIN_CHARACTERISTIC_UUID)}}}});
  phone.setMessageListener([&](const sim::LinkMessage& m) {
    if (m.tag != "EOL" || m.direction != sim::Direction::PhoneToComputer) return;
    if (row.during == LateVerdictRow::During::SecondAdvertiser) {
      other->startAdvertising({login});
    } else {
      f.system.loop.scheduledTimer(1.0, [&f] { f.system.unlockScreen(); });
    }
  });
  phone.waitForUnlock();
  for (int lock = 0; lock < 3; ++lock) {
    f.system.lockScreen();
    f.system.loop.runFor(20.0);
    other->stopAdvertising();
    if (f.app().isSessionLocked()) f.system.unlockScreen();
    f.system.loop.runFor(0.5);
  }
  phone.setMessageListener(nullptr);

  EXPECT_EQ(f.system.identity.checkCount() - checksAfterPairing, 1u);
  EXPECT_LE(f.system.identity.refusedCount(), 1u);
  EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
  EXPECT_EQ(f.utils().needsPairingAgain(kRandomA), row.answer == PasswordCheck::Refused);
  EXPECT_EQ(f.utils().loginAsksForMore(), row.answer == PasswordCheck::AsksForMore);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VerdictAfterTheExchangeEnded,
    ::testing::Values(
        LateVerdictRow{"RefusedWhileAnotherDeviceAdvertises", PasswordCheck::Refused,
                       LateVerdictRow::During::SecondAdvertiser},
        LateVerdictRow{"RefusedWhileTheUserUnlocksByHand", PasswordCheck::Refused,
                       LateVerdictRow::During::UnlockedByHand},
        LateVerdictRow{"AsksForMoreWhileAnotherDeviceAdvertises", PasswordCheck::AsksForMore,
                       LateVerdictRow::During::SecondAdvertiser},
        LateVerdictRow{"AsksForMoreWhileTheUserUnlocksByHand", PasswordCheck::AsksForMore,
                       LateVerdictRow::During::UnlockedByHand}),
    [](const auto& row) { return std::string(row.param.name); });

// A login that asks for more than a password is not asked again after a restart either;
// a pairing whose password passes says the password alone does after all.
TEST(LoginThatAsksForMore, IsNotAskedAgainAfterARestartUntilAPairingPasses) {
  Flow f;
  auto& phone = f.addPhone("Pixel");
  ASSERT_TRUE(f.pair(phone));
  const auto checksAfterPairing = f.system.identity.checkCount();
  f.system.identity.setForcedAnswer(PasswordCheck::AsksForMore);
  ASSERT_TRUE(lockAgain(f, phone));
  f.system.unlockScreen();
  f.system.app = std::make_unique<AppDelegate>(f.system.platform);
  f.system.launch();
  ASSERT_TRUE(lockAgain(f, phone));
  EXPECT_EQ(phone.answers(), (std::vector<std::string>{"EOPC", "EOPC"}));
  EXPECT_EQ(f.system.identity.checkCount() - checksAfterPairing, 1u);
  EXPECT_EQ(f.status(), "Could not unlock: this account's login asks for more than a password");

  // The account takes the password alone again: a pairing proves it, and unlocks follow.
  f.system.unlockScreen();
  f.system.identity.setForcedAnswer(std::nullopt);
  phone.stopAdvertising();
  auto& other = f.addPhone("Tablet", kVendorB, kRandomB);
  ASSERT_TRUE(f.pair(other));
  EXPECT_FALSE(f.utils().loginAsksForMore());
  other.stopAdvertising();
  ASSERT_TRUE(lockAgain(f, phone));
  EXPECT_EQ(phone.answers().back(), "EOLW");
}

// A check that ends without a yes or no to the password marks nothing. A locked
// account or a check that could not be made is asked again at the next lock; a login
// that asks for more than a password is not, since the password alone can never pass.
struct NoVerdictRow {
  const char* name;
  PasswordCheck answer;
  const char* status;
  std::size_t checksAfterTwoLocks;
  const char* message;  // what Preferences shows; "" for nothing
};

void PrintTo(const NoVerdictRow& row, std::ostream* out) { *out << row.name; }

class CheckWithoutVerdict : public ::testing::TestWithParam<NoVerdictRow> {};

TEST_P(CheckWithoutVerdict, AnswersThePhoneMarksNothingAndTellsWhy) {
  const NoVerdictRow& row = GetParam();
  Flow f;
  auto& phone = f.addPhone("Pixel");
  ASSERT_TRUE(f.pair(phone));
  const auto checksAfterPairing = f.system.identity.checkCount();
  f.system.identity.setForcedAnswer(row.answer);

  ASSERT_TRUE(lockAgain(f, phone));
  EXPECT_EQ(f.status(), row.status);
  ASSERT_TRUE(lockAgain(f, phone));
  EXPECT_EQ(phone.answers(), (std::vector<std::string>{"EOPC", "EOPC"}));
  EXPECT_EQ(f.system.identity.checkCount() - checksAfterPairing, row.checksAfterTwoLocks);
  EXPECT_FALSE(f.utils().needsPairingAgain(kRandomA));
  EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
  EXPECT_EQ(f.view(), std::string(row.message).empty() ? "pair-new-device" : "message: " + std::string(row.message));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckWithoutVerdict,
    ::testing::Values(
        NoVerdictRow{"AccountLocked", PasswordCheck::AccountLocked, "Could not unlock: the account is locked", 2, ""},
        NoVerdictRow{"LoginAsksForMore", PasswordCheck::AsksForMore,
                     "Could not unlock: this account's login asks for more than a password", 1,
                     "This account's login asks for more than a password: Brackwell cannot unlock it, and will not "
                     "try again."},
        NoVerdictRow{"CheckFailed", PasswordCheck::Failed, "Could not unlock: the password could not be checked", 2,
                     ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The same answers to the password typed in Preferences end the pairing with their
// reason; nothing reaches the phone.
struct PairingCheckRow {
  const char* name;
  PasswordCheck answer;
  const char* message;
  const char* status;
};

void PrintTo(const PairingCheckRow& row, std::ostream* out) { *out << row.name; }

class PairingCheckWithoutVerdict : public ::testing::TestWithParam<PairingCheckRow> {};

TEST_P(PairingCheckWithoutVerdict, EndsThePairingWithItsReasonAndSendsNothing) {
  const PairingCheckRow& row = GetParam();
  Flow f;
  auto& phone = f.addPhone("Pixel");
  ASSERT_TRUE(f.phoneIdentifies(phone));
  f.system.identity.setForcedAnswer(row.answer);
  f.typeAndSend(kPassword);
  f.system.loop.runFor(0.5);
  EXPECT_EQ(f.view(), "message: " + std::string(row.message));
  EXPECT_EQ(f.status(), row.status);
  EXPECT_EQ(sentToPhone(phone), 0u);
  EXPECT_EQ(f.utils().amountOfPairedDevices(), 0);
  EXPECT_FALSE(f.app().isSettingUp);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PairingCheckWithoutVerdict,
    ::testing::Values(
        PairingCheckRow{"AccountLocked", PasswordCheck::AccountLocked,
                        "This account is locked (too many failed logins, or closed by an administrator): nothing was "
                        "sent. Pair again once it is unlocked.",
                        "Could not pair: the account is locked"},
        PairingCheckRow{"LoginAsksForMore", PasswordCheck::AsksForMore,
                        "This account's login asks for more than a password: Brackwell cannot check it, and nothing "
                        "was sent.",
                        "Could not pair: this account's login asks for more than a password"},
        PairingCheckRow{"CheckFailed", PasswordCheck::Failed, "The password could not be checked: nothing was sent.",
                        "Could not pair: the password could not be checked"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- The password view while the account thinks ------------------------------------------

struct BusyRow {
  const char* name;
  const char* typed;
  bool labelAfter;  // the wrong-password label once the account answered
};

void PrintTo(const BusyRow& row, std::ostream* out) { *out << row.name; }

class PasswordViewWhileChecking : public ::testing::TestWithParam<BusyRow> {};

TEST_P(PasswordViewWhileChecking, SpinsWithSendAndTheFieldDisabledUntilTheAnswer) {
  const BusyRow& row = GetParam();
  Flow f;
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.phoneIdentifies(phone));
  f.system.identity.setCheckDelay(2.0);
  const auto& p = f.system.preferences();
  f.typeAndSend(row.typed);
  f.system.loop.runFor(1.0);

  EXPECT_TRUE(sim::isShown(*p.spinnerSendPassword));
  EXPECT_TRUE(p.spinnerSendPassword->isAnimating());
  EXPECT_FALSE(p.buttonSendPasswordOutlet->isEnabled());
  EXPECT_FALSE(p.textFieldPassword->isEnabled());
  EXPECT_TRUE(p.labelInvalidPassword->isHidden());
  // A second press does nothing: the button does not take it.
  const auto clicks = p.buttonSendPasswordOutlet->clickCount();
  p.buttonSendPasswordOutlet->performClick();
  EXPECT_EQ(p.buttonSendPasswordOutlet->clickCount(), clicks);
  EXPECT_EQ(f.system.identity.checkCount(), 1u);

  f.system.loop.runFor(1.5);
  EXPECT_EQ(!p.labelInvalidPassword->isHidden(), row.labelAfter);
  if (row.labelAfter) {
    // Refused: the user may correct the password and send again.
    EXPECT_FALSE(sim::isShown(*p.spinnerSendPassword));
    EXPECT_FALSE(p.spinnerSendPassword->isAnimating());
    EXPECT_TRUE(p.buttonSendPasswordOutlet->isEnabled());
    EXPECT_TRUE(p.textFieldPassword->isEnabled());
    EXPECT_FALSE(p.textFieldPassword->isEmpty());
  } else {
    // Accepted: the reply series went out and the view stays busy until the phone confirms.
    EXPECT_EQ(sentToPhone(phone), 6u);
    EXPECT_TRUE(f.runUntil([&] { return f.utils().amountOfPairedDevices() == 1; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PasswordViewWhileChecking,
                         ::testing::Values(BusyRow{"WrongPassword", "not the password", true},
                                           BusyRow{"RightPassword", kPassword, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- No copy of the account password -------------------------------------------------------

// Earlier versions kept the password sealed under a key stored beside it. Nothing is
// written any more, and what an earlier version left goes at start-up (or, while the
// keyring is locked then, at the next pairing); the phones' keys stay.
TEST(LocalCopy, NeverWrittenAndAnEarlierOneRemovedAtStartUp) {
  const auto leaveEarlierCopy = [](sim::SimulatedProduct& s) {
    BrackwellUtils utils(s.platform);
    const SecretString key = utils.generateRandomKey(15);
    ASSERT_TRUE(utils.storeInKeychain(key.view(), "defaultKey").ok());
    ASSERT_TRUE(utils.storeInKeychain("c2VhbGVk", "defaultPass").ok());
    ASSERT_TRUE(utils.storeInKeychain("AbCdEfGhIjKlMnO", kRandomB).ok());
  };
  {
    Flow f(kPassword, leaveEarlierCopy);
    EXPECT_FALSE(keychainHas(f, "defaultKey"));
    EXPECT_FALSE(keychainHas(f, "defaultPass"));
    EXPECT_TRUE(keychainHas(f, kRandomB));
    auto& phone = f.addPhone();
    ASSERT_TRUE(f.pair(phone));
    EXPECT_FALSE(keychainHas(f, "defaultKey"));
    EXPECT_FALSE(keychainHas(f, "defaultPass"));
    EXPECT_TRUE(keychainHas(f, kRandomA));
  }
  {
    Flow f(kPassword, [&](sim::SimulatedProduct& s) {
      leaveEarlierCopy(s);
      s.keychain.setLocked(true);
    });
    EXPECT_TRUE(keychainHas(f, "defaultPass"));
    f.system.keychain.setLocked(false);
    auto& phone = f.addPhone();
    ASSERT_TRUE(f.pair(phone));
    EXPECT_FALSE(keychainHas(f, "defaultKey"));
    EXPECT_FALSE(keychainHas(f, "defaultPass"));
  }
}

}  // namespace
}  // namespace brackwell::flows
