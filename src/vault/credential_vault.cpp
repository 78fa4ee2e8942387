// Credential vault: random keys, envelopes of texts, keychain items under "Quenvault" and
// the password check. Nothing here logs: every value it handles is a secret.

#include <array>

#include "vault/base64.h"
#include "vault/brackwell_utils.h"
#include "vault/crypto.h"
#include "vault/envelope.h"

namespace brackwell {

namespace {

constexpr std::string_view kKeyAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kDefaultKeyAccount = "defaultKey";
constexpr std::string_view kDefaultPassAccount = "defaultPass";

std::span<const std::uint8_t> bytesOfText(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A draw of 62 values from one random byte, rejecting 248..255 so that each value is
// equally likely.
class KeyCharacterSource {
 public:
  ~KeyCharacterSource() { secureWipe(pool_.data(), pool_.size()); }
  char next() {
    for (;;) {
      if (used_ == pool_.size()) {
        secureRandomBytes(pool_);
        used_ = 0;
      }
      const std::uint8_t byte = pool_[used_];
      pool_[used_++] = 0;
      if (byte < kLimit) return kKeyAlphabet[byte % kKeyAlphabet.size()];
    }
  }

 private:
  static constexpr std::uint8_t kLimit = 256 / kKeyAlphabet.size() * kKeyAlphabet.size();  // 248
  std::array<std::uint8_t, 64> pool_{};
  std::size_t used_ = pool_.size();
};

}  // namespace

SecretString BrackwellUtils::generateRandomKey(long length) {
  SecretString key;
  if (length < 1) return key;
  key.reserve(static_cast<std::size_t>(length));
  KeyCharacterSource source;
  for (long i = 0; i < length; ++i) key.push_back(source.next());
  return key;
}

std::optional<Bytes> BrackwellUtils::encryptString(std::string_view plaintext, std::string_view key) {
  return EnvelopeEncryptor::encryptData(bytesOfText(plaintext), key);
}

std::optional<SecretString> BrackwellUtils::decryptData(const Bytes& data, std::string_view key) {
  const std::optional<SecretBytes> plaintext = EnvelopeDecryptor::decryptData(data, key);
  if (!plaintext) return std::nullopt;
  return EnvelopeEncryptor::stringFromData(*plaintext);
}

bool BrackwellUtils::storeInKeychain(std::string_view value, std::string_view account) {
  if (platform_.keychain == nullptr) return false;
  // The keychain replaces an existing item in one step, so a refused write leaves the
  // earlier value in place instead of deleting it first and losing it.
  Bytes data = bytesOf(value);
  const KeychainStatus status = platform_.keychain->store(kKeychainService, account, data);
  wipeAndClear(data);
  return status == KeychainStatus::Success;
}

std::optional<SecretString> BrackwellUtils::retrieveFromKeyChain(std::string_view account) {
  if (platform_.keychain == nullptr) return std::nullopt;
  KeychainLookup lookup = platform_.keychain->copy(kKeychainService, account);
  std::optional<SecretString> text;
  if (lookup.status == KeychainStatus::Success && !lookup.value.empty())
    text = EnvelopeEncryptor::stringFromData(lookup.value);
  wipeAndClear(lookup.value);
  return text;
}

std::optional<SecretString> BrackwellUtils::retrieveDefaultPassFromKeyChain() {
  const std::optional<SecretString> envelopeText = retrieveFromKeyChain(kDefaultPassAccount);
  if (!envelopeText) return std::nullopt;
  std::optional<Bytes> envelope = base64Decode(envelopeText->view());
  if (!envelope) return std::nullopt;
  const std::optional<SecretString> key = retrieveFromKeyChain(kDefaultKeyAccount);
  if (!key) return std::nullopt;
  return decryptData(*envelope, key->view());
}

bool BrackwellUtils::validatePassword(std::string_view password) {
  if (platform_.identityAuthority == nullptr || platform_.hostInfo == nullptr) return false;
  const std::shared_ptr<UserIdentity> identity =
      platform_.identityAuthority->userIdentityWithPosixUID(platform_.hostInfo->realUserId());
  if (!identity) return false;
  return identity->authenticateWithPassword(password);
}

void BrackwellUtils::deleteFromKeychain(std::string_view account) {
  if (platform_.keychain == nullptr) return;
  platform_.keychain->remove(kKeychainService, account);
}

}  // namespace brackwell
