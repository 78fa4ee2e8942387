#include "vault/pbkdf2.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "vault/secret.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define BRACKWELL_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
// Functions that use the SHA instructions are compiled for them one by one and run only
// after the CPU has been checked; the rest of the program keeps the baseline instruction set.
#define BRACKWELL_SHA_TARGET __attribute__((target("sha,sse4.1")))
#endif

namespace brackwell {

namespace {

constexpr std::uint32_t kSha1Init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
constexpr std::size_t kSha1BlockSize = 64;
constexpr std::size_t kSha1DigestSize = 20;
// Every block compressed in the rounds holds one 20-byte digest after the 64-byte HMAC
// key block: the digest, the 0x80 end marker, zeros and the message length in bits.
constexpr std::uint32_t kEndMarker = 0x80000000u;
constexpr std::uint32_t kDigestMessageBits = (kSha1BlockSize + kSha1DigestSize) * 8;
// Chains that run side by side.
constexpr std::size_t kMaxLanes = 4;

inline std::uint32_t rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t loadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline void storeBigEndian(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// --- SHA-1, plain ---------------------------------------------------------------------

// The compression function on one 64-byte block (FIPS 180-4, section 6.1.2).
void sha1Compress(std::uint32_t h[5], const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = loadBigEndian(block + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    std::uint32_t f = 0;
    std::uint32_t k = 0;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const std::uint32_t next = rol(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = next;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  // The block may be a key block.
  secureWipe(w, sizeof w);
}

// SHA-1 of a message that may continue a hash already under way (an HMAC key state).
class Sha1Stream {
 public:
  Sha1Stream(const std::uint32_t state[5], std::uint64_t bytesSoFar) : total_(bytesSoFar) {
    std::copy(state, state + 5, h_);
  }
  Sha1Stream(const Sha1Stream&) = delete;
  Sha1Stream& operator=(const Sha1Stream&) = delete;
  ~Sha1Stream() {
    secureWipe(h_, sizeof h_);
    secureWipe(buffer_, sizeof buffer_);
  }

  void update(std::span<const std::uint8_t> data) {
    total_ += data.size();
    for (const std::uint8_t byte : data) {
      buffer_[used_++] = byte;
      if (used_ == kSha1BlockSize) {
        sha1Compress(h_, buffer_);
        used_ = 0;
      }
    }
  }

  // The digest as five words.
  void finish(std::uint32_t out[5]) {
    const std::uint64_t bits = total_ * 8;
    buffer_[used_++] = 0x80;
    if (used_ > kSha1BlockSize - 8) {
      std::fill(buffer_ + used_, buffer_ + kSha1BlockSize, std::uint8_t{0});
      sha1Compress(h_, buffer_);
      used_ = 0;
    }
    std::fill(buffer_ + used_, buffer_ + kSha1BlockSize - 8, std::uint8_t{0});
    for (int i = 0; i < 8; ++i) buffer_[kSha1BlockSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    sha1Compress(h_, buffer_);
    used_ = 0;
    std::copy(h_, h_ + 5, out);
  }

 private:
  std::uint32_t h_[5];
  std::uint8_t buffer_[kSha1BlockSize] = {};
  std::size_t used_ = 0;
  std::uint64_t total_;
};

// --- The rounds, portable -------------------------------------------------------------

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

template <std::size_t N>
void runPortable(Chain* chains) {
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

// --- The rounds, SHA extensions ---------------------------------------------------------

#ifdef BRACKWELL_SHA_NI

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
BRACKWELL_SHA_TARGET [[gnu::always_inline]] inline void shaGroup(ShaLane& s, __m128i initE) {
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
BRACKWELL_SHA_TARGET [[gnu::always_inline]] inline void shaGroupAllLanes(ShaLane (&s)[sizeof...(L)],
                                                                         const __m128i (&initE)[sizeof...(L)],
                                                                         std::index_sequence<L...>) {
  (shaGroup<G>(s[L], initE[L]), ...);
}

template <std::size_t N, int... G>
BRACKWELL_SHA_TARGET [[gnu::always_inline]] inline void shaAllGroups(ShaLane (&s)[N], const __m128i (&initE)[N],
                                                                     std::integer_sequence<int, G...>) {
  (shaGroupAllLanes<G>(s, initE, std::make_index_sequence<N>{}), ...);
}

// (abcd, e) = init + compress(init, (abcd, e) || padding) on every lane. The E registers
// of `initE` carry zeros below their highest lane, and so does the result.
template <std::size_t N>
BRACKWELL_SHA_TARGET [[gnu::always_inline]] inline void shaCompressDigest(__m128i (&abcd)[N], __m128i (&e)[N],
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

template <std::size_t N>
BRACKWELL_SHA_TARGET void runShaExtensions(Chain* chains) {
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

#endif  // BRACKWELL_SHA_NI

// --- Derivation -------------------------------------------------------------------------

struct HmacKeyStates {
  std::uint32_t inner[5];
  std::uint32_t outer[5];
};

// The SHA-1 states after the key block XOR ipad and XOR opad (RFC 2104); a key longer
// than a block is hashed first.
void hmacKeyStates(std::span<const std::uint8_t> password, HmacKeyStates& states) {
  std::uint8_t key[kSha1BlockSize] = {};
  if (password.size() > kSha1BlockSize) {
    std::uint32_t digest[5];
    {
      Sha1Stream hash(kSha1Init, 0);
      hash.update(password);
      hash.finish(digest);
    }
    for (int i = 0; i < 5; ++i) storeBigEndian(key + 4 * i, digest[i]);
    secureWipe(digest, sizeof digest);
  } else if (!password.empty()) {
    std::memcpy(key, password.data(), password.size());
  }
  std::uint8_t pad[kSha1BlockSize];
  for (std::size_t i = 0; i < kSha1BlockSize; ++i) pad[i] = static_cast<std::uint8_t>(key[i] ^ 0x36);
  std::copy(kSha1Init, kSha1Init + 5, states.inner);
  sha1Compress(states.inner, pad);
  for (std::size_t i = 0; i < kSha1BlockSize; ++i) pad[i] = static_cast<std::uint8_t>(key[i] ^ 0x5C);
  std::copy(kSha1Init, kSha1Init + 5, states.outer);
  sha1Compress(states.outer, pad);
  secureWipe(key, sizeof key);
  secureWipe(pad, sizeof pad);
}

// U_1 = HMAC(P, S || INT(i)); the remaining rounds run later, side by side.
void startChain(Chain& chain, const HmacKeyStates& key, std::span<const std::uint8_t> salt, std::uint32_t blockIndex,
                std::uint32_t rounds) {
  std::copy(key.inner, key.inner + 5, chain.inner);
  std::copy(key.outer, key.outer + 5, chain.outer);
  Word<1> digest[5];
  {
    std::uint32_t innerDigest[5];
    Sha1Stream hash(key.inner, kSha1BlockSize);
    hash.update(salt);
    std::uint8_t index[4];
    storeBigEndian(index, blockIndex);
    hash.update(index);
    hash.finish(innerDigest);
    for (int i = 0; i < 5; ++i) digest[i].v[0] = innerDigest[i];
    secureWipe(innerDigest, sizeof innerDigest);
  }
  Word<1> outer[5];
  for (int i = 0; i < 5; ++i) outer[i].v[0] = key.outer[i];
  compressDigestLanes<1>(digest, outer);
  for (int i = 0; i < 5; ++i) chain.u[i] = chain.sum[i] = digest[i].v[0];
  chain.rounds = rounds - 1;
  secureWipe(digest, sizeof digest);
}

void finishChain(Chain& chain) {
  std::uint8_t block[kSha1DigestSize];
  for (int i = 0; i < 5; ++i) storeBigEndian(block + 4 * i, chain.sum[i]);
  std::memcpy(chain.out, block, chain.outLength);
  secureWipe(block, sizeof block);
}

// The portable rounds run four chains as one vector where the compiler has vectors of
// four words; two or three chains in one register half or three quarters run slower than
// one chain alone. So three chains run with a fourth, thrown-away copy, and one or two
// run one at a time.
void runPortableLanes(Chain* chains, std::size_t lanes) {
  if (lanes == kMaxLanes) {
    runPortable<kMaxLanes>(chains);
  } else if (lanes == kMaxLanes - 1) {
    Chain padded[kMaxLanes];
    std::copy(chains, chains + lanes, padded);
    padded[lanes] = chains[0];
    runPortable<kMaxLanes>(padded);
    std::copy(padded, padded + lanes, chains);
    secureWipe(padded, sizeof padded);
  } else {
    for (std::size_t l = 0; l < lanes; ++l) runPortable<1>(chains + l);
  }
}

template <std::size_t... N>
void runLanes(Chain* chains, std::size_t lanes, bool useShaExtensions, std::index_sequence<N...>) {
  const auto runIf = [&](auto n) {
    constexpr std::size_t count = decltype(n)::value;
    if (lanes != count) return;
#ifdef BRACKWELL_SHA_NI
    if (useShaExtensions) {
      runShaExtensions<count>(chains);
      return;
    }
#else
    (void)useShaExtensions;
#endif
    runPortableLanes(chains, count);
  };
  (runIf(std::integral_constant<std::size_t, N + 1>{}), ...);
}

void deriveWithReference(std::span<const Pbkdf2Request> requests) {
  static const char kNoPassword = 0;
  static const unsigned char kNoSalt = 0;
  for (const Pbkdf2Request& request : requests) {
    if (request.output.empty()) continue;
    const bool ok =
        request.password.size() <= INT_MAX && request.salt.size() <= INT_MAX && request.output.size() <= INT_MAX &&
        PKCS5_PBKDF2_HMAC(request.password.empty() ? &kNoPassword : reinterpret_cast<const char*>(request.password.data()),
                          static_cast<int>(request.password.size()),
                          request.salt.empty() ? &kNoSalt : request.salt.data(), static_cast<int>(request.salt.size()),
                          static_cast<int>(std::min<std::uint32_t>(std::max<std::uint32_t>(request.rounds, 1), INT_MAX)),
                          EVP_sha1(), static_cast<int>(request.output.size()), request.output.data()) == 1;
    if (!ok) {
      std::fputs("brackwell: PKCS5_PBKDF2_HMAC failed\n", stderr);
      std::abort();
    }
  }
}

}  // namespace

bool pbkdf2HasShaExtensions() {
#ifdef BRACKWELL_SHA_NI
  static const bool available = detectShaExtensions();
  return available;
#else
  return false;
#endif
}

void pbkdf2HmacSha1(std::span<const Pbkdf2Request> requests, Pbkdf2Engine engine) {
  if (engine == Pbkdf2Engine::Reference) {
    deriveWithReference(requests);
    return;
  }
  const bool useShaExtensions =
      (engine == Pbkdf2Engine::Automatic || engine == Pbkdf2Engine::ShaExtensions) && pbkdf2HasShaExtensions();

  std::vector<Chain, WipingAllocator<Chain>> chains;
  std::size_t total = 0;
  for (const Pbkdf2Request& request : requests) total += (request.output.size() + kSha1DigestSize - 1) / kSha1DigestSize;
  chains.reserve(total);
  for (const Pbkdf2Request& request : requests) {
    if (request.output.empty()) continue;
    HmacKeyStates key;
    hmacKeyStates(request.password, key);
    const std::uint32_t rounds = std::max<std::uint32_t>(request.rounds, 1);
    std::size_t offset = 0;
    for (std::uint32_t block = 1; offset < request.output.size(); ++block, offset += kSha1DigestSize) {
      Chain& chain = chains.emplace_back();
      startChain(chain, key, request.salt, block, rounds);
      chain.out = request.output.data() + offset;
      chain.outLength = std::min(kSha1DigestSize, request.output.size() - offset);
    }
    secureWipe(&key, sizeof key);
  }

  // Chains with the same number of rounds run together, up to kMaxLanes at a time. They
  // are gathered into a local batch (never into a sort's scratch buffer, which nothing
  // would wipe): the states are as good as the password.
  std::vector<bool> done(chains.size(), false);
  Chain batch[kMaxLanes];
  std::size_t batchIndex[kMaxLanes];
  for (std::size_t first = 0; first < chains.size(); ++first) {
    if (done[first] || chains[first].rounds == 0) continue;
    std::size_t lanes = 0;
    for (std::size_t i = first; i < chains.size() && lanes < kMaxLanes; ++i) {
      if (done[i] || chains[i].rounds != chains[first].rounds) continue;
      batch[lanes] = chains[i];
      batchIndex[lanes++] = i;
      done[i] = true;
    }
    runLanes(batch, lanes, useShaExtensions, std::make_index_sequence<kMaxLanes>{});
    for (std::size_t l = 0; l < lanes; ++l) chains[batchIndex[l]] = batch[l];
  }
  secureWipe(batch, sizeof batch);
  for (Chain& chain : chains) finishChain(chain);
}

}  // namespace brackwell
