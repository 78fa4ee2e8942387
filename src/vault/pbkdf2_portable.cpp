// SPDX-License-Identifier: GPL-3.0-or-later
// The portable PBKDF2 engine: the SHA-1 rounds of up to four chains at once in standard
// C++, written so that the compiler keeps every lane in vector registers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "vault/pbkdf2_chains.h"
#include "platform/secret.h"

namespace brackwell::pbkdf2 {

namespace {

// One 32-bit word of N chains. The rounds below are written out in full (template
// recursion over the round number), so every index is a constant, the words live in
// registers, the padding words fold into constants, and the per-lane loops become vector
// instructions wherever the compiler has them.
template <std::size_t N>
struct Word {
  std::uint32_t v[N];
};

template <std::size_t N>
[[gnu::always_inline]] inline Word<N> operator^(Word<N> a, const Word<N>& b) {
  for (std::size_t l = 0; l < N; ++l) a.v[l] ^= b.v[l];
  return a;
}
template <std::size_t N>
[[gnu::always_inline]] inline Word<N> operator&(Word<N> a, const Word<N>& b) {
  for (std::size_t l = 0; l < N; ++l) a.v[l] &= b.v[l];
  return a;
}
template <std::size_t N>
[[gnu::always_inline]] inline Word<N> operator|(Word<N> a, const Word<N>& b) {
  for (std::size_t l = 0; l < N; ++l) a.v[l] |= b.v[l];
  return a;
}
template <std::size_t N>
[[gnu::always_inline]] inline Word<N> operator+(Word<N> a, const Word<N>& b) {
  for (std::size_t l = 0; l < N; ++l) a.v[l] += b.v[l];
  return a;
}
template <int S, std::size_t N>
[[gnu::always_inline]] inline Word<N> rotl(Word<N> a) {
  for (std::size_t l = 0; l < N; ++l) a.v[l] = (a.v[l] << S) | (a.v[l] >> (32 - S));
  return a;
}
template <std::size_t N>
[[gnu::always_inline]] inline Word<N> splat(std::uint32_t x) {
  Word<N> w;
  for (std::size_t l = 0; l < N; ++l) w.v[l] = x;
  return w;
}

template <std::size_t N>
struct Sha1Lanes {
  Word<N> a, b, c, d, e;
  Word<N> w[16];
};

template <unsigned T, std::size_t N>
[[gnu::always_inline]] inline void sha1Round(Sha1Lanes<N>& s) {
  if constexpr (T >= 16) s.w[T & 15] = rotl<1>(s.w[(T + 13) & 15] ^ s.w[(T + 8) & 15] ^ s.w[(T + 2) & 15] ^ s.w[T & 15]);
  Word<N> f;
  std::uint32_t k;
  if constexpr (T < 20) {
    f = s.d ^ (s.b & (s.c ^ s.d));
    k = 0x5A827999u;
  } else if constexpr (T < 40) {
    f = s.b ^ s.c ^ s.d;
    k = 0x6ED9EBA1u;
  } else if constexpr (T < 60) {
    f = (s.b & s.c) | (s.d & (s.b | s.c));
    k = 0x8F1BBCDCu;
  } else {
    f = s.b ^ s.c ^ s.d;
    k = 0xCA62C1D6u;
  }
  // Everything but A is known a round early: adding it first leaves one rotation and one
  // addition on the path from one round's A to the next.
  const Word<N> rest = (s.e + (splat<N>(k) + s.w[T & 15])) + f;
  const Word<N> next = rotl<5>(s.a) + rest;
  s.e = s.d;
  s.d = s.c;
  s.c = rotl<30>(s.b);
  s.b = s.a;
  s.a = next;
}

template <std::size_t N, unsigned... T>
[[gnu::always_inline]] inline void sha1AllRounds(Sha1Lanes<N>& s, std::integer_sequence<unsigned, T...>) {
  (sha1Round<T, N>(s), ...);
}

// For N chains at once: digest = init + compress(init, digest || padding). `digest` is
// the message on entry and the result on return.
template <std::size_t N>
[[gnu::always_inline]] inline void compressDigestLanes(Word<N> (&digest)[5], const Word<N> (&init)[5]) {
  Sha1Lanes<N> s;
  for (std::size_t i = 0; i < 5; ++i) s.w[i] = digest[i];
  s.w[5] = splat<N>(kEndMarker);
  for (std::size_t i = 6; i < 15; ++i) s.w[i] = splat<N>(0);
  s.w[15] = splat<N>(kDigestMessageBits);
  s.a = init[0];
  s.b = init[1];
  s.c = init[2];
  s.d = init[3];
  s.e = init[4];
  sha1AllRounds<N>(s, std::make_integer_sequence<unsigned, 80>{});
  digest[0] = init[0] + s.a;
  digest[1] = init[1] + s.b;
  digest[2] = init[2] + s.c;
  digest[3] = init[3] + s.d;
  digest[4] = init[4] + s.e;
}

// N chains as one: the state words of lane l are word l of every Word<N>.
template <std::size_t N>
void runLanes(Chain* chains) {
  Word<N> inner[5], outer[5], u[5], sum[5];
  for (std::size_t l = 0; l < N; ++l) {
    for (std::size_t i = 0; i < 5; ++i) {
      inner[i].v[l] = chains[l].inner[i];
      outer[i].v[l] = chains[l].outer[i];
      u[i].v[l] = chains[l].u[i];
      sum[i].v[l] = chains[l].sum[i];
    }
  }
  const std::uint32_t rounds = chains[0].rounds;
  for (std::uint32_t r = 0; r < rounds; ++r) {
    compressDigestLanes<N>(u, inner);
    compressDigestLanes<N>(u, outer);
    for (std::size_t i = 0; i < 5; ++i) sum[i] = sum[i] ^ u[i];
  }
  for (std::size_t l = 0; l < N; ++l) {
    for (std::size_t i = 0; i < 5; ++i) {
      chains[l].u[i] = u[i].v[l];
      chains[l].sum[i] = sum[i].v[l];
    }
    chains[l].rounds = 0;
  }
  secureWipe(inner, sizeof inner);
  secureWipe(outer, sizeof outer);
  secureWipe(u, sizeof u);
  secureWipe(sum, sizeof sum);
}

}  // namespace

// Four chains run as one vector where the compiler has vectors of four words; two or
// three chains in one register half or three quarters run slower than one chain alone.
// So three chains run with a fourth, thrown-away copy, and one or two run one at a time.
void runPortable(Chain* chains, std::size_t lanes) {
  if (lanes == kMaxLanes) {
    runLanes<kMaxLanes>(chains);
  } else if (lanes == kMaxLanes - 1) {
    Chain padded[kMaxLanes];
    std::copy(chains, chains + lanes, padded);
    padded[lanes] = chains[0];
    runLanes<kMaxLanes>(padded);
    std::copy(padded, padded + lanes, chains);
    secureWipe(padded, sizeof padded);
  } else {
    for (std::size_t l = 0; l < lanes; ++l) runLanes<1>(chains + l);
  }
}

}  // namespace brackwell::pbkdf2
