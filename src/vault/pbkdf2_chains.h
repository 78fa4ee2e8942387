// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the PBKDF2 dispatcher (pbkdf2.cpp) shares with its engines (pbkdf2_portable.cpp,
// pbkdf2_sha_ni.cpp): the state of one chain and the layout of the blocks its rounds
// compress. Nothing outside src/vault includes this.

#include <cstddef>
#include <cstdint>

namespace brackwell::pbkdf2 {

inline constexpr std::size_t kSha1BlockSize = 64;
inline constexpr std::size_t kSha1DigestSize = 20;
// Every block compressed in the rounds holds one 20-byte digest after the 64-byte HMAC
// key block: the digest, the 0x80 end marker, zeros and the message length in bits.
inline constexpr std::uint32_t kEndMarker = 0x80000000u;
inline constexpr std::uint32_t kDigestMessageBits = (kSha1BlockSize + kSha1DigestSize) * 8;
// Chains that run side by side.
inline constexpr std::size_t kMaxLanes = 4;

// One chain of PBKDF2: F(P, S, c, i) for one output block i.
struct Chain {
  std::uint32_t inner[5];  // SHA-1 state after the block key XOR ipad
  std::uint32_t outer[5];  // SHA-1 state after the block key XOR opad
  std::uint32_t u[5];      // the latest U_j
  std::uint32_t sum[5];    // U_1 XOR ... XOR U_j
  std::uint32_t rounds;    // rounds still to run
  std::uint8_t* out;       // where the block goes
  std::size_t outLength;   // at most 20
};

// Each engine runs `lanes` chains (1 to kMaxLanes) that have the same number of rounds
// left to their end: afterwards `u` and `sum` hold the last U and the XOR of all of
// them, and `rounds` is 0.
void runPortable(Chain* chains, std::size_t lanes);

// True when this CPU (and this build) can run the SHA-extensions engine; checked once.
bool shaExtensionsAvailable();
// Only after shaExtensionsAvailable() said yes.
void runShaExtensions(Chain* chains, std::size_t lanes);

}  // namespace brackwell::pbkdf2
