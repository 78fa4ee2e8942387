// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The libcrypto primitives the envelope is made of: AES-256-CBC, HMAC-SHA256 and the
// system's secure random source.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/bytes.h"
#include "platform/secret.h"

namespace brackwell {

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kHmacSha256Size = 32;

enum class CipherPadding { Pkcs7, None };

// Fills the buffer from the cryptographically secure random source; false when the source
// fails, and then the buffer's bytes must not be used.
[[nodiscard]] bool fillRandomBytes(std::span<std::uint8_t> out);

// The same for callers that cannot report a failure: the process ends when the source
// fails, so no key is ever made from anything weaker.
void secureRandomBytes(std::span<std::uint8_t> out);

// A uniformly distributed integer in [0, bound), bound >= 1, without modulo bias.
std::uint32_t secureRandomBelow(std::uint32_t bound);

// AES-256-CBC encryption of the input, appended to `out`. With CipherPadding::None the
// input must be a whole number of blocks; false (and `out` unchanged) otherwise.
bool aes256CbcEncrypt(std::span<const std::uint8_t, kAes256KeySize> key,
                      std::span<const std::uint8_t, kAesBlockSize> iv, std::span<const std::uint8_t> input,
                      CipherPadding padding, Bytes& out);

// AES-256-CBC decryption. Absent when the input is empty or not a whole number of blocks,
// or (with PKCS#7) when the padding of the last block is invalid; never a partial result.
std::optional<SecretBytes> aes256CbcDecrypt(std::span<const std::uint8_t, kAes256KeySize> key,
                                            std::span<const std::uint8_t, kAesBlockSize> iv,
                                            std::span<const std::uint8_t> input, CipherPadding padding);

// HMAC-SHA256 of the data under the key (any key length); absent when libcrypto fails.
std::optional<std::array<std::uint8_t, kHmacSha256Size>> hmacSha256(std::span<const std::uint8_t> key,
                                                                    std::span<const std::uint8_t> data);

// Equality of two byte strings in time that depends only on their lengths.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace brackwell
