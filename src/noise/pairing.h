// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What protocol 2 adds around the handshakes: the prologue that binds a handshake to the
// protocol, its version and the link's service, and the six-digit comparison of a pairing.
//
// The comparison rests on a commitment, so that a man in the middle cannot grind his keys
// until the digits match: the phone commits to a fresh 32-byte nonce Np in XX's second
// message (SHA-256(Np)), the computer sends its fresh nonce Nc in the third, and the phone
// reveals Np in its first transport message. Both sides then show
//   digits = (first 4 bytes of HMAC-SHA256(key = h, data = Nc || Np), big-endian) mod 10^6
// with leading zeros, h being the handshake hash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "noise/noise.h"
#include "platform/bytes.h"

namespace brackwell::noise {

inline constexpr std::string_view kPrologueName = "Brackwell";
inline constexpr std::uint8_t kProtocolVersion = 0x02;
inline constexpr std::size_t kPrologueSize = 9 + 1 + 16;
inline constexpr std::size_t kNonceSize = 32;  // Nc and Np

using Commitment = std::array<std::uint8_t, kHashLen>;

// "Brackwell", the version byte 0x02, then the 16 bytes of the service UUID in the order
// its text writes them; absent when the text is not a UUID.
std::optional<Bytes> prologue(std::string_view serviceUuid);

// The six digits both sides show; absent when a nonce is not 32 bytes or HMAC fails.
std::optional<std::string> comparisonDigits(std::span<const std::uint8_t> handshakeHash,
                                            std::span<const std::uint8_t> computerNonce,
                                            std::span<const std::uint8_t> phoneNonce);

// SHA-256(Np).
Commitment commitment(std::span<const std::uint8_t> phoneNonce);

// True when the revealed nonce is 32 bytes and its hash is the commitment, compared in
// constant time.
bool fitsCommitment(std::span<const std::uint8_t> commitment, std::span<const std::uint8_t> revealedNonce);

}  // namespace brackwell::noise
