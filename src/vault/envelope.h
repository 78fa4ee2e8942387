// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The encrypted envelope: password-based, authenticated encryption of a byte string.
//
//   offset  length  field
//   0       1       version, 0x03
//   1       1       options, 0x01 (bit 0: keys derived from a password, salts follow)
//   2       8       encryption salt
//   10      8       HMAC salt
//   18      16      IV
//   34      n       AES-256-CBC ciphertext of the plaintext, PKCS#7 padding
//   34 + n  32      HMAC-SHA256 over bytes 0 .. 33 + n, keyed with the HMAC key
//
// Both keys are PBKDF2-HMAC-SHA1(password, salt, 10000 rounds, 32 bytes). Version 2
// envelopes (same layout) are read too; their keys come from the first k bytes of the
// password's UTF-8, k being its length in UTF-16 code units.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/bytes.h"
#include "platform/secret.h"

namespace brackwell {

inline constexpr std::uint8_t kEnvelopeVersion = 0x03;
inline constexpr std::uint8_t kEnvelopeVersion2 = 0x02;
inline constexpr std::uint8_t kEnvelopeOptionPassword = 0x01;
inline constexpr std::size_t kEnvelopeSaltSize = 8;
inline constexpr std::size_t kEnvelopeIvSize = 16;
inline constexpr std::size_t kEnvelopeKeySize = 32;
inline constexpr std::size_t kEnvelopeTagSize = 32;
inline constexpr std::size_t kEnvelopeHeaderSize = 2 + 2 * kEnvelopeSaltSize + kEnvelopeIvSize;  // 34
#ifdef BRACKWELL_FUZZ_FEW_ROUNDS
// Fuzz builds only (fuzz/): keys that cost next to nothing, so that the fuzzer spends its
// time in the header, tag, cipher and padding code instead of in PBKDF2. Such a build
// reads and writes no real envelope.
inline constexpr std::uint32_t kEnvelopeRounds = 2;
#else
inline constexpr std::uint32_t kEnvelopeRounds = 10000;
#endif

// The values an envelope draws at random.
struct EnvelopeNonces {
  std::array<std::uint8_t, kEnvelopeSaltSize> encryptionSalt{};
  std::array<std::uint8_t, kEnvelopeSaltSize> hmacSalt{};
  std::array<std::uint8_t, kEnvelopeIvSize> iv{};
};

class EnvelopeEncryptor {
 public:
  // The complete envelope (header, ciphertext, tag) of the plaintext under the password,
  // with fresh random salts and IV. Absent when the random source, the cipher or the HMAC
  // fails: never a partial envelope.
  static std::optional<Bytes> encryptData(std::span<const std::uint8_t> plaintext, std::string_view password);
  // The same with given salts and IV: only for reproducing an envelope made elsewhere.
  static std::optional<Bytes> encryptDataWithNonces(std::span<const std::uint8_t> plaintext, std::string_view password,
                                                    const EnvelopeNonces& nonces);
  // The bytes as text; absent when they are not well-formed UTF-8.
  static std::optional<SecretString> stringFromData(std::span<const std::uint8_t> data);
};

class EnvelopeDecryptor {
 public:
  // The plaintext, only when the envelope is whole, its version and options are known and
  // its tag matches; absent on every failure, never a partial plaintext.
  static std::optional<SecretBytes> decryptData(std::span<const std::uint8_t> envelope, std::string_view password);
};

}  // namespace brackwell
