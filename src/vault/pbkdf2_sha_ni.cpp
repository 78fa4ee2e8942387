// SPDX-License-Identifier: GPL-3.0-or-later
// The PBKDF2 engine on the x86 SHA extensions: the SHA-1 rounds of up to four chains,
// their instructions interleaved. Elsewhere (another CPU family, another compiler) this
// file holds only the answer that the engine is not there.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "vault/pbkdf2_chains.h"
#include "platform/secret.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define BRACKWELL_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
// Functions that use the SHA instructions are compiled for them one by one and run only
// after the CPU has been checked; the rest of the program keeps the baseline instruction set.
// It goes after any [[...]] attribute of a declaration: clang refuses it before one.
#define BRACKWELL_SHA_TARGET __attribute__((target("sha,sse4.1")))
#endif

namespace brackwell::pbkdf2 {

#ifdef BRACKWELL_SHA_NI

namespace {

bool detectShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

// Register layout of the SHA instructions: ABCD holds A in the highest lane, E sits in the
// highest lane of its own register, and a message register holds W[t] in the highest lane.
// A digest in this layout is therefore already the first message register of the next
// block (W0..W3 = H0..H3), and the E register gives W4 once the end marker is added.
BRACKWELL_SHA_TARGET inline __m128i abcdOf(const std::uint32_t h[5]) {
  return _mm_set_epi32(static_cast<int>(h[0]), static_cast<int>(h[1]), static_cast<int>(h[2]), static_cast<int>(h[3]));
}
BRACKWELL_SHA_TARGET inline __m128i eOf(const std::uint32_t h[5]) {
  return _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
}
BRACKWELL_SHA_TARGET inline void wordsOf(__m128i abcd, __m128i e, std::uint32_t h[5]) {
  h[0] = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 3));
  h[1] = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 2));
  h[2] = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 1));
  h[3] = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 0));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

// One lane's registers during a compression.
struct ShaLane {
  __m128i abcd;      // the working state A..D
  __m128i previous;  // A..D before the last four rounds
  __m128i m[4];      // the message words of the last four groups
};

// Four rounds (group G of 20) of one lane, computing the group's message words first.
template <int G>
[[gnu::always_inline]] BRACKWELL_SHA_TARGET inline void shaGroup(ShaLane& s, __m128i initE) {
  if constexpr (G >= 4) {
    s.m[G % 4] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(s.m[G % 4], s.m[(G + 1) % 4]), s.m[(G + 2) % 4]),
                                    s.m[(G + 3) % 4]);
  }
  __m128i e;
  if constexpr (G == 0) {
    e = _mm_add_epi32(initE, s.m[0]);
  } else {
    e = _mm_sha1nexte_epu32(s.previous, s.m[G % 4]);
  }
  s.previous = s.abcd;
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, e, G / 5);
}

// Group G on every lane, one lane after the other, so the lanes' instructions interleave.
template <int G, std::size_t... L>
[[gnu::always_inline]] BRACKWELL_SHA_TARGET inline void shaGroupAllLanes(ShaLane (&s)[sizeof...(L)],
                                                                         const __m128i (&initE)[sizeof...(L)],
                                                                         std::index_sequence<L...>) {
  (shaGroup<G>(s[L], initE[L]), ...);
}

template <std::size_t N, int... G>
[[gnu::always_inline]] BRACKWELL_SHA_TARGET inline void shaAllGroups(ShaLane (&s)[N], const __m128i (&initE)[N],
                                                                     std::integer_sequence<int, G...>) {
  (shaGroupAllLanes<G>(s, initE, std::make_index_sequence<N>{}), ...);
}

// (abcd, e) = init + compress(init, (abcd, e) || padding) on every lane. The E registers
// of `initE` carry zeros below their highest lane, and so does the result.
template <std::size_t N>
[[gnu::always_inline]] BRACKWELL_SHA_TARGET inline void shaCompressDigest(__m128i (&abcd)[N], __m128i (&e)[N],
                                                                          const __m128i (&initAbcd)[N],
                                                                          const __m128i (&initE)[N]) {
  const __m128i endMarker = _mm_set_epi32(0, static_cast<int>(kEndMarker), 0, 0);
  const __m128i lengthWord = _mm_set_epi32(0, 0, 0, static_cast<int>(kDigestMessageBits));
  ShaLane s[N];
  for (std::size_t l = 0; l < N; ++l) {
    s[l].m[0] = abcd[l];
    s[l].m[1] = _mm_or_si128(e[l], endMarker);
    s[l].m[2] = _mm_setzero_si128();
    s[l].m[3] = lengthWord;
    s[l].abcd = initAbcd[l];
  }
  shaAllGroups<N>(s, initE, std::make_integer_sequence<int, 20>{});
  for (std::size_t l = 0; l < N; ++l) {
    e[l] = _mm_sha1nexte_epu32(s[l].previous, initE[l]);
    abcd[l] = _mm_add_epi32(s[l].abcd, initAbcd[l]);
  }
}

// N chains, each in its own registers.
template <std::size_t N>
BRACKWELL_SHA_TARGET void runLanes(Chain* chains) {
  __m128i innerAbcd[N], innerE[N], outerAbcd[N], outerE[N], abcd[N], e[N], sumAbcd[N], sumE[N];
  for (std::size_t l = 0; l < N; ++l) {
    innerAbcd[l] = abcdOf(chains[l].inner);
    innerE[l] = eOf(chains[l].inner);
    outerAbcd[l] = abcdOf(chains[l].outer);
    outerE[l] = eOf(chains[l].outer);
    abcd[l] = abcdOf(chains[l].u);
    e[l] = eOf(chains[l].u);
    sumAbcd[l] = abcdOf(chains[l].sum);
    sumE[l] = eOf(chains[l].sum);
  }
  const std::uint32_t rounds = chains[0].rounds;
  for (std::uint32_t r = 0; r < rounds; ++r) {
    shaCompressDigest<N>(abcd, e, innerAbcd, innerE);
    shaCompressDigest<N>(abcd, e, outerAbcd, outerE);
    for (std::size_t l = 0; l < N; ++l) {
      sumAbcd[l] = _mm_xor_si128(sumAbcd[l], abcd[l]);
      sumE[l] = _mm_xor_si128(sumE[l], e[l]);
    }
  }
  for (std::size_t l = 0; l < N; ++l) {
    wordsOf(abcd[l], e[l], chains[l].u);
    wordsOf(sumAbcd[l], sumE[l], chains[l].sum);
    chains[l].rounds = 0;
  }
  secureWipe(innerAbcd, sizeof innerAbcd);
  secureWipe(innerE, sizeof innerE);
  secureWipe(outerAbcd, sizeof outerAbcd);
  secureWipe(outerE, sizeof outerE);
  secureWipe(abcd, sizeof abcd);
  secureWipe(e, sizeof e);
  secureWipe(sumAbcd, sizeof sumAbcd);
  secureWipe(sumE, sizeof sumE);
}

}  // namespace

bool shaExtensionsAvailable() {
  static const bool available = detectShaExtensions();
  return available;
}

void runShaExtensions(Chain* chains, std::size_t lanes) {
  const auto runIf = [&](auto n) {
    constexpr std::size_t count = decltype(n)::value + 1;
    if (lanes == count) runLanes<count>(chains);
  };
  [&]<std::size_t... N>(std::index_sequence<N...>) {
    (runIf(std::integral_constant<std::size_t, N>{}), ...);
  }(std::make_index_sequence<kMaxLanes>{});
}

#else  // BRACKWELL_SHA_NI

bool shaExtensionsAvailable() { return false; }

void runShaExtensions(Chain* chains, std::size_t lanes) { runPortable(chains, lanes); }

#endif  // BRACKWELL_SHA_NI

}  // namespace brackwell::pbkdf2
