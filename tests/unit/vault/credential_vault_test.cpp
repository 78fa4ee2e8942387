// SPDX-License-Identifier: GPL-3.0-or-later
// The credential vault on the simulated keychain and identity authority.

#include "unit/vault/failing_random.h"  // before any other libcrypto header

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "unit/vault/hex.h"
#include "unit/vault/sim_platform.h"
#include "vault/base64.h"
#include "vault/envelope.h"

namespace brackwell {
namespace {

using testing::spanOf;

// Exercises the credential vault from random key to stored secret and back, with the keychain, the
// accounts and the host simulated. Tests call the vault through utils() and then often look into
// the keychain directly, so that a value the vault hides can be told from one that was not stored.
// The older local copy of a password takes two items that belong together, a key and an envelope
// sealed with it, and several tests break one half at a time. Others switch the keychain to
// locked, unavailable or refusing writes and check both the reported result and what survives.
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The helpers work from opposite sides: storeLocalCopy() writes through the vault, while stored()
// reads the keychain directly and so shows even values that the vault reports as missing.
class CredentialVaultTest : public testing::VaultTest {
 protected:
  // The local copy of the password as earlier versions stored it at the end of a
  // pairing: a fresh key under "defaultKey", the envelope's base64 under "defaultPass".
  void storeLocalCopy(std::string_view password) {
    const SecretString key = utils().generateRandomKey(15);
    const std::optional<Bytes> sealed = utils().encryptString(password, key.view());
    // A failed ASSERT returns from this helper only; the calling test goes on and fails at its own
    // later checks.
    ASSERT_TRUE(sealed.has_value());
    ASSERT_TRUE(utils().storeInKeychain(key.view(), "defaultKey").ok());
    ASSERT_TRUE(utils().storeInKeychain(base64Encode(*sealed), "defaultPass").ok());
  }
  std::string stored(std::string_view account) {
    const auto value = keychain.value(kKeychainService, account);
    // The marker keeps a missing item distinct from one stored with an empty value.
    return value ? std::string(value->begin(), value->end()) : "<missing>";
  }
};

TEST_F(CredentialVaultTest, RandomKeysHaveTheLengthAskedForOverTheAlphabet) {
  // Zero and negative lengths give an empty key; a negative one must not be converted to a huge
  // unsigned size.
  for (const long length : {0L, -3L, -1L}) EXPECT_TRUE(utils().generateRandomKey(length).empty()) << length;
  for (const long length : {1L, 10L, 15L, 200L}) {
    const SecretString key = utils().generateRandomKey(length);
    ASSERT_EQ(key.size(), static_cast<std::size_t>(length));
    for (const char c : key.view()) EXPECT_NE(kAlphabet.find(c), std::string_view::npos) << c;
  }
  // Two honest draws of 15 characters from 62 agree with a chance of about 1 in 10^27, so equal
  // keys mean a repeating source.
  EXPECT_NE(utils().generateRandomKey(15), utils().generateRandomKey(15));
}

TEST_F(CredentialVaultTest, RandomKeysReachEveryCharacter) {
  // 6200 draws leave a given character out with probability (61/62)^6200, about e^-100.
  const SecretString key = utils().generateRandomKey(6200);
  const std::set<char> seen(key.view().begin(), key.view().end());
  EXPECT_EQ(seen.size(), kAlphabet.size());
}

TEST_F(CredentialVaultTest, DecryptDataOpensWhatEncryptStringMade) {
  // The empty text must come back as a present, empty value, not as a failure; the last text has
  // two-byte and four-byte UTF-8 characters.
  for (const std::string_view text : {std::string_view(""), std::string_view("hunter2"),
                                      std::string_view("p\xC3\xA4ssw\xC3\xB6rd \xF0\x9F\x94\x91")}) {
    const Bytes envelope = utils().encryptString(text, "K3yK3yK3yK3yK3y").value();
    EXPECT_EQ(envelope[0], kEnvelopeVersion);
    const auto back = utils().decryptData(envelope, "K3yK3yK3yK3yK3y");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->view(), text);
    // This key differs only in the case of its last letter. Opening must fail outright instead of
    // returning garbled text.
    EXPECT_FALSE(utils().decryptData(envelope, "K3yK3yK3yK3yK3Y").has_value());
  }
}

TEST_F(CredentialVaultTest, EncryptStringGivesNothingWithoutTheRandomSource) {
  // Must stay in scope during the call below. Without random bytes there must be no envelope at
  // all, not one made from predictable values.
  const testing::FailingRandomSource failing;
  EXPECT_FALSE(utils().encryptString("hunter2", "K3yK3yK3yK3yK3y").has_value());
}

TEST_F(CredentialVaultTest, DecryptDataRefusesAPlaintextThatIsNotUtf8) {
  // Sealed with the envelope class directly, which takes raw bytes; 0xFF cannot occur in UTF-8.
  const Bytes envelope = EnvelopeEncryptor::encryptData(spanOf("\xFF\xFE"), "key").value();
  // Shows that key and envelope are good, so the refusal below comes from the vault's own UTF-8
  // check.
  ASSERT_TRUE(EnvelopeDecryptor::decryptData(envelope, "key").has_value());
  EXPECT_FALSE(utils().decryptData(envelope, "key").has_value());
  EXPECT_FALSE(utils().decryptData(Bytes{}, "key").has_value());
}

TEST_F(CredentialVaultTest, StoringTwiceLeavesOneItemWithTheSecondValue) {
  EXPECT_TRUE(utils().storeInKeychain("first", "account").ok());
  EXPECT_TRUE(utils().storeInKeychain("second", "account").ok());
  EXPECT_EQ(keychain.itemCount(), 1u);
  EXPECT_EQ(stored("account"), "second");
  EXPECT_EQ(utils().retrieveFromKeyChain("account"), std::optional<SecretString>("second"));
  // The service name is part of an item's identity, so the same account under another service is a
  // different item.
  EXPECT_FALSE(keychain.contains("OtherService", "account"));
}

TEST_F(CredentialVaultTest, ARefusedStoreReportsFalseAndKeepsTheOldValue) {
  ASSERT_TRUE(utils().storeInKeychain("old", "account").ok());
  keychain.setRefusingWrites(true);
  EXPECT_FALSE(utils().storeInKeychain("new", "account").ok());
  // The refusal covers both paths: replacing an existing item and creating a new one.
  EXPECT_FALSE(utils().storeInKeychain("other", "fresh").ok());
  keychain.setRefusingWrites(false);
  EXPECT_EQ(stored("account"), "old");
  EXPECT_FALSE(keychain.contains(kKeychainService, "fresh"));
}

TEST_F(CredentialVaultTest, MissingEmptyUnreadableAndLockedItemsAllReadAsMissing) {
  EXPECT_FALSE(utils().retrieveFromKeyChain("never stored").has_value());

  ASSERT_TRUE(utils().storeInKeychain("", "empty").ok());
  EXPECT_TRUE(keychain.contains(kKeychainService, "empty"));
  // The item exists, yet an empty value reads as missing, so callers cannot tell the two apart by
  // the returned value.
  EXPECT_FALSE(utils().retrieveFromKeyChain("empty").has_value());

  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The bytes go straight
  // into the keychain, past the vault.
  ASSERT_TRUE(keychain.store(kKeychainService, "binary", Bytes{0xC3, 0x28}).ok());
  EXPECT_FALSE(utils().retrieveFromKeyChain("binary").has_value());

  ASSERT_TRUE(utils().storeInKeychain("value", "locked").ok());
  keychain.setLocked(true);
  EXPECT_FALSE(utils().retrieveFromKeyChain("locked").has_value());
  keychain.setLocked(false);
  EXPECT_EQ(utils().retrieveFromKeyChain("locked"), std::optional<SecretString>("value"));
}

TEST_F(CredentialVaultTest, TheLocalCopyGivesThePasswordOfTheLatestPairing) {
  EXPECT_FALSE(utils().retrieveDefaultPassFromKeyChain().has_value());
  storeLocalCopy("first password");
  // Replaces both items. The second envelope opens only with the second key, so a stale half of
  // either kind would make the read below fail.
  storeLocalCopy("second p\xC3\xA4ssword");
  EXPECT_EQ(utils().retrieveDefaultPassFromKeyChain(), std::optional<SecretString>("second p\xC3\xA4ssword"));
  // Nothing in the keychain holds the password in the clear.
  EXPECT_EQ(stored("defaultPass").find("second"), std::string::npos);
  // The key is stored as it is, not as base64, which would turn 15 bytes into 20 characters.
  EXPECT_EQ(stored("defaultKey").size(), 15u);
}

TEST_F(CredentialVaultTest, TheLocalCopyIsAbsentWhenAnyPartIsMissingOrSpoilt) {
  // "defaultKey" without "defaultPass".
  ASSERT_TRUE(utils().storeInKeychain("AbCdEfGhIjKlMnO", "defaultKey").ok());
  EXPECT_FALSE(utils().retrieveDefaultPassFromKeyChain().has_value());

  storeLocalCopy("password");
  ASSERT_TRUE(utils().retrieveDefaultPassFromKeyChain().has_value());
  const std::string goodText = stored("defaultPass");
  const std::string goodKey = stored("defaultKey");

  // A lenient decoder would skip the newline and still find the password.
  ASSERT_TRUE(utils().storeInKeychain(goodText + "\n", "defaultPass").ok());  // not strict base64
  EXPECT_FALSE(utils().retrieveDefaultPassFromKeyChain().has_value());

  ASSERT_TRUE(utils().storeInKeychain(goodText, "defaultPass").ok());
  // The good envelope is back and this key has the usual 15 characters, so only the mismatch
  // between the two can cause the failure.
  ASSERT_TRUE(utils().storeInKeychain("AbCdEfGhIjKlMnO", "defaultKey").ok());  // another key
  EXPECT_FALSE(utils().retrieveDefaultPassFromKeyChain().has_value());

  utils().deleteFromKeychain("defaultKey");
  EXPECT_FALSE(utils().retrieveDefaultPassFromKeyChain().has_value());

  // With the original pair restored the password opens again, so the failed reads did not alter or
  // delete anything.
  ASSERT_TRUE(utils().storeInKeychain(goodKey, "defaultKey").ok());
  EXPECT_EQ(utils().retrieveDefaultPassFromKeyChain(), std::optional<SecretString>("password"));
  keychain.setLocked(true);
  EXPECT_FALSE(utils().retrieveDefaultPassFromKeyChain().has_value());
}

TEST_F(CredentialVaultTest, ValidatePasswordAsksTheAccountOfTheRealUserId) {
  identities.addUser(501, "right password");
  identities.addUser(502, "other user's password");
  EXPECT_TRUE(valid("right password"));
  // One character short, then one trailing space: the password is neither matched by prefix nor
  // trimmed.
  EXPECT_FALSE(valid("right passwor"));
  EXPECT_FALSE(valid("right password "));
  EXPECT_FALSE(valid(""));
  EXPECT_FALSE(valid("other user's password"));

  identities.setPassword(501, "changed");
  // The old password stops working at once, so an earlier successful check must not be remembered.
  EXPECT_FALSE(valid("right password"));
  EXPECT_TRUE(valid("changed"));

  host.uid = 502;
  EXPECT_TRUE(valid("other user's password"));
  host.uid = 999;  // no account with that id
  EXPECT_FALSE(valid("changed"));
  // An unknown user must not count as an account with an empty password.
  EXPECT_FALSE(valid(""));
}

TEST_F(CredentialVaultTest, ValidatePasswordIsFalseWithoutAnIdentityService) {
  identities.addUser(501, "pw");
  platform.identityAuthority = nullptr;
  EXPECT_FALSE(valid("pw"));
  // Put back so that the next check fails for one reason alone: without host information there is
  // no user id to look up.
  platform.identityAuthority = &identities;
  platform.hostInfo = nullptr;
  EXPECT_FALSE(valid("pw"));
}

TEST_F(CredentialVaultTest, DeletingRemovesOnlyThatItemAndIgnoresFailures) {
  ASSERT_TRUE(utils().storeInKeychain("k1", "phone-1").ok());
  ASSERT_TRUE(utils().storeInKeychain("k2", "phone-2").ok());
  utils().deleteFromKeychain("phone-1");
  utils().deleteFromKeychain("never stored");
  EXPECT_FALSE(keychain.contains(kKeychainService, "phone-1"));
  EXPECT_EQ(stored("phone-2"), "k2");
  keychain.setRefusingWrites(true);
  // Deleting returns nothing, so a refused delete shows only in the item still being there.
  utils().deleteFromKeychain("phone-2");
  EXPECT_EQ(stored("phone-2"), "k2");
}

// The copy an earlier version left goes, both items of it, and nothing else; it stays
// (and says so) only while the keyring cannot be written.
TEST_F(CredentialVaultTest, RemovingTheLocalCopyTakesBothItemsAndNothingElse) {
  EXPECT_TRUE(utils().removeLocalCopy());  // none there
  storeLocalCopy("password");
  ASSERT_TRUE(utils().storeInKeychain("k1", "phone-1").ok());

  keychain.setLocked(true);
  EXPECT_FALSE(utils().removeLocalCopy());
  keychain.setLocked(false);
  keychain.setRefusingWrites(true);
  EXPECT_FALSE(utils().removeLocalCopy());
  keychain.setRefusingWrites(false);
  // The password still opens, so neither refused removal took one item and left the other behind.
  EXPECT_EQ(utils().retrieveDefaultPassFromKeyChain(), std::optional<SecretString>("password"));

  EXPECT_TRUE(utils().removeLocalCopy());
  EXPECT_FALSE(keychain.contains(kKeychainService, "defaultKey"));
  EXPECT_FALSE(keychain.contains(kKeychainService, "defaultPass"));
  EXPECT_FALSE(utils().retrieveDefaultPassFromKeyChain().has_value());
  EXPECT_EQ(stored("phone-1"), "k1");
}

TEST_F(CredentialVaultTest, KeyringStatusesReachTheCaller) {
  ASSERT_TRUE(utils().storeInKeychain("k", "phone").ok());
  keychain.setLocked(true);
  KeychainResult result;
  // The empty optional alone could also mean a missing item; the result parameter tells the caller
  // that the keychain was locked.
  EXPECT_FALSE(utils().retrieveFromKeyChain("phone", &result).has_value());
  EXPECT_EQ(result.status, KeychainStatus::Locked);
  EXPECT_EQ(utils().storeInKeychain("k2", "phone").status, KeychainStatus::Locked);
  EXPECT_EQ(utils().keychainAvailability().status, KeychainStatus::Locked);
  keychain.setLocked(false);
  keychain.setUnavailable(true);
  EXPECT_EQ(utils().keychainAvailability().status, KeychainStatus::Unavailable);
  EXPECT_FALSE(utils().keychainAvailability().text.empty());
  keychain.setUnavailable(false);
  EXPECT_EQ(stored("phone"), "k");
}

TEST_F(CredentialVaultTest, WithoutAKeychainNothingIsStoredOrFound) {
  platform.keychain = nullptr;
  EXPECT_FALSE(utils().storeInKeychain("v", "a").ok());
  EXPECT_FALSE(utils().retrieveFromKeyChain("a").has_value());
  EXPECT_FALSE(utils().retrieveDefaultPassFromKeyChain().has_value());
  // No expectation follows: the call passes by returning normally without a keychain.
  utils().deleteFromKeychain("a");
}

}  // namespace
}  // namespace brackwell
