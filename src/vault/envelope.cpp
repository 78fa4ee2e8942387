// SPDX-License-Identifier: GPL-3.0-or-later
#include "vault/envelope.h"

#include "vault/crypto.h"
#include "vault/pbkdf2.h"

namespace brackwell {

namespace {

struct EnvelopeKeys {
  std::array<std::uint8_t, kEnvelopeKeySize> encryption{};
  std::array<std::uint8_t, kEnvelopeKeySize> hmac{};
  EnvelopeKeys() = default;
  EnvelopeKeys(const EnvelopeKeys&) = delete;
  EnvelopeKeys& operator=(const EnvelopeKeys&) = delete;
  ~EnvelopeKeys() {
    secureWipe(encryption.data(), encryption.size());
    secureWipe(hmac.data(), hmac.size());
  }
};

// Both keys in one call, so that their four PBKDF2 chains run side by side.
void deriveKeys(std::span<const std::uint8_t> password, std::span<const std::uint8_t> encryptionSalt,
                std::span<const std::uint8_t> hmacSalt, EnvelopeKeys& keys) {
  const Pbkdf2Request requests[2] = {
      {password, encryptionSalt, kEnvelopeRounds, keys.encryption},
      {password, hmacSalt, kEnvelopeRounds, keys.hmac},
  };
  pbkdf2HmacSha1(requests);
}

std::span<const std::uint8_t> bytesOfText(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The password bytes of a version-2 envelope: the first k bytes of the UTF-8, where k
// is the number of UTF-16 code units of the text. Absent for text that is not UTF-8.
std::optional<std::span<const std::uint8_t>> version2PasswordBytes(std::string_view password) {
  if (!isValidUtf8(password)) return std::nullopt;
  std::size_t units = 0;
  for (const char ch : password) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte forms need a surrogate pair
  }
  return bytesOfText(password).first(units);
}

}  // namespace

std::optional<Bytes> EnvelopeEncryptor::encryptData(std::span<const std::uint8_t> plaintext,
                                                    std::string_view password) {
  EnvelopeNonces nonces;
  // Salts and IV from anything weaker than the secure source would make a weak envelope.
  if (!fillRandomBytes(nonces.iv) || !fillRandomBytes(nonces.encryptionSalt) || !fillRandomBytes(nonces.hmacSalt)) {
    return std::nullopt;
  }
  return encryptDataWithNonces(plaintext, password, nonces);
}

std::optional<Bytes> EnvelopeEncryptor::encryptDataWithNonces(std::span<const std::uint8_t> plaintext,
                                                              std::string_view password, const EnvelopeNonces& nonces) {
  EnvelopeKeys keys;
  deriveKeys(bytesOfText(password), nonces.encryptionSalt, nonces.hmacSalt, keys);

  Bytes envelope;
  envelope.reserve(kEnvelopeHeaderSize + plaintext.size() + kAesBlockSize + kEnvelopeTagSize);
  envelope.push_back(kEnvelopeVersion);
  envelope.push_back(kEnvelopeOptionPassword);
  envelope.insert(envelope.end(), nonces.encryptionSalt.begin(), nonces.encryptionSalt.end());
  envelope.insert(envelope.end(), nonces.hmacSalt.begin(), nonces.hmacSalt.end());
  envelope.insert(envelope.end(), nonces.iv.begin(), nonces.iv.end());
  if (!aes256CbcEncrypt(keys.encryption, nonces.iv, plaintext, CipherPadding::Pkcs7, envelope)) {
    // Only a libcrypto without AES-256-CBC or an input of gigabytes gets here; an
    // envelope without its ciphertext would be worse than none.
    return std::nullopt;
  }
  const auto tag = hmacSha256(keys.hmac, envelope);
  if (!tag) return std::nullopt;
  envelope.insert(envelope.end(), tag->begin(), tag->end());
  return envelope;
}

std::optional<SecretString> EnvelopeEncryptor::stringFromData(std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (!isValidUtf8(text)) return std::nullopt;
  return SecretString(text);
}

std::optional<SecretBytes> EnvelopeDecryptor::decryptData(std::span<const std::uint8_t> envelope,
                                                          std::string_view password) {
  if (envelope.size() < 2) return std::nullopt;
  const std::uint8_t version = envelope[0];
  const std::uint8_t options = envelope[1];
  if (version != kEnvelopeVersion && version != kEnvelopeVersion2) return std::nullopt;
  // Without bit 0 the keys would not come from a password; this decryptor has none.
  if ((options & kEnvelopeOptionPassword) == 0) return std::nullopt;

  // Whole header, at least one cipher block, whole blocks, and the tag.
  if (envelope.size() < kEnvelopeHeaderSize + kAesBlockSize + kEnvelopeTagSize) return std::nullopt;
  const std::size_t cipherLength = envelope.size() - kEnvelopeHeaderSize - kEnvelopeTagSize;
  if (cipherLength % kAesBlockSize != 0) return std::nullopt;

  std::span<const std::uint8_t> passwordBytes = bytesOfText(password);
  if (version == kEnvelopeVersion2) {
    const auto truncated = version2PasswordBytes(password);
    if (!truncated) return std::nullopt;
    passwordBytes = *truncated;
  }

  const auto encryptionSalt = envelope.subspan<2, kEnvelopeSaltSize>();
  const auto hmacSalt = envelope.subspan<2 + kEnvelopeSaltSize, kEnvelopeSaltSize>();
  const auto iv = envelope.subspan<2 + 2 * kEnvelopeSaltSize, kEnvelopeIvSize>();
  const auto authenticated = envelope.first(kEnvelopeHeaderSize + cipherLength);
  const auto ciphertext = envelope.subspan(kEnvelopeHeaderSize, cipherLength);
  const auto receivedTag = envelope.last(kEnvelopeTagSize);

  EnvelopeKeys keys;
  deriveKeys(passwordBytes, encryptionSalt, hmacSalt, keys);

  // The tag is checked before anything is decrypted, so a forged envelope never reaches
  // the padding check and no answer depends on its plaintext.
  auto computedTag = hmacSha256(keys.hmac, authenticated);
  if (!computedTag) return std::nullopt;
  const bool authentic = constantTimeEqual(*computedTag, receivedTag);
  secureWipe(computedTag->data(), computedTag->size());
  if (!authentic) return std::nullopt;
  return aes256CbcDecrypt(keys.encryption, iv, ciphertext, CipherPadding::Pkcs7);
}

}  // namespace brackwell
