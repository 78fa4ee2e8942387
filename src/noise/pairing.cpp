// SPDX-License-Identifier: GPL-3.0-or-later
#include "noise/pairing.h"

#include "platform/bt.h"
#include "platform/secret.h"
#include "vault/crypto.h"

namespace brackwell::noise {

std::optional<Bytes> prologue(std::string_view serviceUuid) {
  const auto uuid = bt::UUID::fromString(serviceUuid);
  if (!uuid) return std::nullopt;
  Bytes out(kPrologueName.begin(), kPrologueName.end());
  out.push_back(kProtocolVersion);
  out.insert(out.end(), uuid->bytes().begin(), uuid->bytes().end());
  return out;
}

std::optional<std::string> comparisonDigits(std::span<const std::uint8_t> handshakeHash,
                                            std::span<const std::uint8_t> computerNonce,
                                            std::span<const std::uint8_t> phoneNonce) {
  if (handshakeHash.size() != kHashLen || computerNonce.size() != kNonceSize || phoneNonce.size() != kNonceSize)
    return std::nullopt;
  SecretBytes data(computerNonce.begin(), computerNonce.end());
  data.insert(data.end(), phoneNonce.begin(), phoneNonce.end());
  auto mac = hmacSha256(handshakeHash, data);
  if (!mac) return std::nullopt;
  const std::uint32_t value = (std::uint32_t{(*mac)[0]} << 24) | (std::uint32_t{(*mac)[1]} << 16) |
                              (std::uint32_t{(*mac)[2]} << 8) | std::uint32_t{(*mac)[3]};
  secureWipe(mac->data(), mac->size());
  std::string digits(6, '0');
  std::uint32_t rest = value % 1000000;
  for (std::size_t i = 6; i-- > 0; rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
  return digits;
}

Commitment commitment(std::span<const std::uint8_t> phoneNonce) { return sha256(phoneNonce); }

bool fitsCommitment(std::span<const std::uint8_t> expected, std::span<const std::uint8_t> revealedNonce) {
  if (expected.size() != kHashLen || revealedNonce.size() != kNonceSize) return false;
  const Commitment actual = sha256(revealedNonce);
  return constantTimeEqual(actual, expected);
}

}  // namespace brackwell::noise
