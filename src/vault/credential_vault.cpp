// SPDX-License-Identifier: GPL-3.0-or-later
// Credential vault: random keys, envelopes of texts, keychain items under "Quenvault" and
// the password check. Nothing here logs: every value it handles is a secret.

#include <array>

#include "vault/base64.h"
#include "vault/brackwell_utils.h"
#include "vault/crypto.h"
#include "vault/envelope.h"
#include "vault/seal_faults.h"

namespace brackwell {

namespace {

// Draws random keys, seals texts into password-based envelopes and opens them again, and moves
// items in and out of the platform's keychain. Reading the default pass joins these: one item
// gives the envelope as base64 text, a second gives the key, and the decrypted bytes come back
// only if they are valid UTF-8. The keychain, identity and run loop objects are reached through
// pointers in platform_ that may be null, so they are tested before use. Failures come back as an
// absent value or a KeychainResult.
constexpr std::string_view kKeyAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kDefaultKeyAccount = "defaultKey";
constexpr std::string_view kDefaultPassAccount = "defaultPass";
const KeychainResult kNoKeychain{KeychainStatus::Unavailable, "no keychain on this platform"};

std::span<const std::uint8_t> bytesOfText(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A draw of 62 values from one random byte, rejecting 248..255 so that each value is
// equally likely.
class KeyCharacterSource {
 public:
  ~KeyCharacterSource() { secureWipe(pool_.data(), pool_.size()); }
  // A rejected byte is used up and the loop moves to the next one. For example, byte 70 gives 70 %
  // 62 = 8, the letter 'i', while byte 250 is skipped.
  char next() {
    for (;;) {
      if (used_ == pool_.size()) {
        secureRandomBytes(pool_);
        used_ = 0;
      }
      const std::uint8_t byte = pool_[used_];
      // Clearing each byte as it is read keeps the pool from holding characters already handed
      // out.
      pool_[used_++] = 0;
      if (byte < kLimit) return kKeyAlphabet[byte % kKeyAlphabet.size()];
    }
  }

 private:
  // The division comes first and drops the remainder: 256 / 62 = 4 and 4 * 62 = 248, so each
  // character has exactly four byte values.
  static constexpr std::uint8_t kLimit = 256 / kKeyAlphabet.size() * kKeyAlphabet.size();  // 248
  std::array<std::uint8_t, 64> pool_{};
  // The pool starts out as used up, so the first next() fills it instead of reading its initial
  // zeros.
  std::size_t used_ = pool_.size();
};

}  // namespace

SecretString BrackwellUtils::generateRandomKey(long length) {
  SecretString key;
  if (length < 1) return key;
  // The length is at least 1 here, so the cast cannot turn a negative number into a huge size.
  key.reserve(static_cast<std::size_t>(length));
  KeyCharacterSource source;
  for (long i = 0; i < length; ++i) key.push_back(source.next());
  return key;
}

std::optional<Bytes> BrackwellUtils::encryptString(std::string_view plaintext, std::string_view key) {
  if (sealsFailForTesting()) return std::nullopt;
  return EnvelopeEncryptor::encryptData(bytesOfText(plaintext), key);
}

std::optional<SecretString> BrackwellUtils::decryptData(const Bytes& data, std::string_view key) {
  const std::optional<SecretBytes> plaintext = EnvelopeDecryptor::decryptData(data, key);
  if (!plaintext) return std::nullopt;
  return EnvelopeEncryptor::stringFromData(*plaintext);
}

KeychainResult BrackwellUtils::storeInKeychain(std::string_view value, std::string_view account) {
  if (platform_.keychain == nullptr) return kNoKeychain;
  // The keychain replaces an existing item in one step, so a refused write leaves the
  // earlier value in place instead of deleting it first and losing it.
  return platform_.keychain->store(kKeychainService, account, bytesOfText(value));
}

std::optional<SecretString> BrackwellUtils::retrieveFromKeyChain(std::string_view account, KeychainResult* result) {
  if (platform_.keychain == nullptr) {
    if (result != nullptr) *result = kNoKeychain;
    return std::nullopt;
  }
  const KeychainLookup lookup = platform_.keychain->copy(kKeychainService, account);
  if (result != nullptr) *result = lookup.result;
  // An empty item counts as absent even though *result then reports success.
  if (!lookup.result.ok() || lookup.value.empty()) return std::nullopt;
  return EnvelopeEncryptor::stringFromData(lookup.value);
}

std::optional<SecretString> BrackwellUtils::retrieveDefaultPassFromKeyChain() {
  const std::optional<SecretString> envelopeText = retrieveFromKeyChain(kDefaultPassAccount);
  if (!envelopeText) return std::nullopt;
  // Decoding comes before the second lookup, so the key is not fetched unless there is an envelope
  // to open.
  std::optional<Bytes> envelope = base64Decode(envelopeText->view());
  if (!envelope) return std::nullopt;
  const std::optional<SecretString> key = retrieveFromKeyChain(kDefaultKeyAccount);
  if (!key) return std::nullopt;
  return decryptData(*envelope, key->view());
}

void BrackwellUtils::validatePassword(std::string_view password, std::function<void(PasswordCheck)> done) {
  std::shared_ptr<UserIdentity> identity;
  if (platform_.identityAuthority != nullptr && platform_.hostInfo != nullptr) {
    identity = platform_.identityAuthority->userIdentityWithPosixUID(platform_.hostInfo->realUserId());
  }
  if (identity) {
    identity->checkPassword(password, std::move(done));
  } else if (platform_.runLoop != nullptr && done) {
    // No account to check against: no answer about the password, from the run loop like
    // every answer.
    platform_.runLoop->scheduledTimer(0, [done = std::move(done)] { done(PasswordCheck::Failed); });
  }
}

void BrackwellUtils::deleteFromKeychain(std::string_view account) {
  if (platform_.keychain == nullptr) return;
  platform_.keychain->remove(kKeychainService, account);
}

KeychainResult BrackwellUtils::keychainAvailability() {
  if (platform_.keychain == nullptr) return kNoKeychain;
  return platform_.keychain->availability();
}

bool BrackwellUtils::removeLocalCopy() {
  if (platform_.keychain == nullptr) return true;
  bool gone = true;
  for (std::string_view account : {kDefaultPassAccount, kDefaultKeyAccount}) {
    const KeychainResult removed = platform_.keychain->remove(kKeychainService, account);
    // An item that was not there counts as gone. Any other failure is remembered, but the loop
    // goes on, so the second item is still tried.
    if (!removed.ok() && removed.status != KeychainStatus::NotFound) gone = false;
  }
  return gone;
}

namespace {
// While this is true, encryptString returns absent before it encrypts anything; decryption does
// not look at it.
bool sealsFail = false;
}

void setSealsFailForTesting(bool fail) { sealsFail = fail; }
bool sealsFailForTesting() { return sealsFail; }

}  // namespace brackwell
