// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PBKDF2 with HMAC-SHA1 (RFC 8018, section 5.2), built for speed: the HMAC key states are
// computed once per derivation, each round runs only the SHA-1 compression function on a
// pre-padded block, and the independent chains of one call (one per 20-byte output block
// of every request) run side by side on one core. Where the CPU has the x86 SHA
// extensions they do the compression; elsewhere standard C++ does. The choice is made
// here, once per process; benchmarks and tests can pin an engine (vault/pbkdf2_engine.h).

#include <cstddef>
#include <cstdint>
#include <span>

namespace brackwell {

struct Pbkdf2Request {
  std::span<const std::uint8_t> password;
  std::span<const std::uint8_t> salt;
  std::uint32_t rounds = 1;         // the iteration count; 0 counts as 1
  std::span<std::uint8_t> output;   // filled with the derived key; any length
};

// Derives every request. Requests are independent; all of them are computed together.
void pbkdf2HmacSha1(std::span<const Pbkdf2Request> requests);

inline void pbkdf2HmacSha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                           std::uint32_t rounds, std::span<std::uint8_t> output) {
  const Pbkdf2Request request{password, salt, rounds, output};
  pbkdf2HmacSha1(std::span<const Pbkdf2Request>(&request, 1));
}

}  // namespace brackwell
