// SPDX-License-Identifier: GPL-3.0-or-later
// PBKDF2-HMAC-SHA1: the HMAC key states, the first round of every chain, the choice of
// engine for the remaining rounds (pbkdf2_portable.cpp, pbkdf2_sha_ni.cpp), and the
// output blocks.

#include "vault/pbkdf2.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vault/pbkdf2_chains.h"
#include "vault/pbkdf2_engine.h"
#include "platform/secret.h"

namespace brackwell {

using pbkdf2::Chain;
using pbkdf2::kDigestMessageBits;
using pbkdf2::kEndMarker;
using pbkdf2::kMaxLanes;
using pbkdf2::kSha1BlockSize;
using pbkdf2::kSha1DigestSize;

namespace {

// Derives keys for a batch of requests by cutting each output into 20-byte blocks and giving each
// block its own chain. The password is first reduced to two SHA-1 states, startChain computes the
// first round from them, an engine runs the remaining rounds on groups of chains, and finishChain
// writes the results into the callers' buffers. The output spans must therefore stay valid for the
// whole call. The reference engine skips all this and hands each request to libcrypto. The engine
// choice is shared by the whole process.
constexpr std::uint32_t kSha1Init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// Read once at the start of each pbkdf2HmacSha1 call, so a change does not affect a derivation
// already running.
std::atomic<Pbkdf2Engine> selectedEngine{Pbkdf2Engine::Automatic};

// n must lie in 1..31, because shifting a 32-bit value by 32 is undefined; the callers here use 1,
// 5 and 30.
inline std::uint32_t rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Works byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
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
    // The unsigned additions wrap modulo 2^32, as SHA-1 requires.
    const std::uint32_t next = rol(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = next;
  }
  // The result is added to the incoming state, which is what links one block to the next.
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
  // bytesSoFar must be a whole number of 64-byte blocks, because the buffer starts empty and a
  // partial block could not be carried over.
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
      // A full block is compressed at once, so used_ is below 64 between calls and finish() has
      // room for its marker byte.
      if (used_ == kSha1BlockSize) {
        sha1Compress(h_, buffer_);
        used_ = 0;
      }
    }
  }

  // The digest as five words.
  void finish(std::uint32_t out[5]) {
    // The length includes the bytes hashed before this object was made. An HMAC continuing after
    // its 64-byte key block with an 8-byte salt and a 4-byte index has 76 bytes, or 608 bits.
    const std::uint64_t bits = total_ * 8;
    buffer_[used_++] = 0x80;
    // The last 8 bytes of the final block hold the length. With 55 bytes buffered the marker makes
    // 56 and everything fits; with 56 it makes 57, so a further block is needed.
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

// --- HMAC and the chains ---------------------------------------------------------------

struct HmacKeyStates {
  // Both states depend only on the password, so all blocks of a request share them and no round
  // has to hash the key block again.
  std::uint32_t inner[5];
  std::uint32_t outer[5];
};

// The SHA-1 states after the key block XOR ipad and XOR opad (RFC 2104); a key longer
// than a block is hashed first.
void hmacKeyStates(std::span<const std::uint8_t> password, HmacKeyStates& states) {
  // The zero fill is the padding HMAC needs for a short key; a password of exactly 64 bytes is
  // used as it is.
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

// digest = compress(state, digest || padding): the outer hash of an HMAC whose inner
// digest is `digest`.
void compressDigest(const std::uint32_t state[5], std::uint32_t digest[5]) {
  // The digest, end marker and length fit in one block: bytes 0..19, 20..23 and 60..63, with zeros
  // between.
  std::uint8_t block[kSha1BlockSize] = {};
  for (int i = 0; i < 5; ++i) storeBigEndian(block + 4 * i, digest[i]);
  storeBigEndian(block + kSha1DigestSize, kEndMarker);
  storeBigEndian(block + kSha1BlockSize - 4, kDigestMessageBits);
  // The digest is overwritten with the starting state only now, after its old value has been
  // copied into the block.
  std::copy(state, state + 5, digest);
  sha1Compress(digest, block);
  secureWipe(block, sizeof block);
}

// U_1 = HMAC(P, S || INT(i)); the remaining rounds run later, side by side.
void startChain(Chain& chain, const HmacKeyStates& key, std::span<const std::uint8_t> salt, std::uint32_t blockIndex,
                std::uint32_t rounds) {
  // The chain takes its own copies because the caller wipes the key states before the engines run.
  std::copy(key.inner, key.inner + 5, chain.inner);
  std::copy(key.outer, key.outer + 5, chain.outer);
  std::uint32_t digest[5];
  {
    Sha1Stream hash(key.inner, kSha1BlockSize);
    hash.update(salt);
    std::uint8_t index[4];
    storeBigEndian(index, blockIndex);
    hash.update(index);
    hash.finish(digest);
  }
  compressDigest(key.outer, digest);
  // U_1 is both the input to the next round and the first term of the XOR sum.
  std::copy(digest, digest + 5, chain.u);
  std::copy(digest, digest + 5, chain.sum);
  // The first round is done here. The subtraction needs rounds to be at least 1, or it would wrap;
  // pbkdf2HmacSha1 raises 0 to 1.
  chain.rounds = rounds - 1;
  secureWipe(digest, sizeof digest);
}

void finishChain(Chain& chain) {
  std::uint8_t block[kSha1DigestSize];
  for (int i = 0; i < 5; ++i) storeBigEndian(block + 4 * i, chain.sum[i]);
  // The last block of an output may be cut short, so only outLength bytes are written.
  std::memcpy(chain.out, block, chain.outLength);
  secureWipe(block, sizeof block);
}

void deriveWithReference(std::span<const Pbkdf2Request> requests) {
  static const char kNoPassword = 0;
  static const unsigned char kNoSalt = 0;
  for (const Pbkdf2Request& request : requests) {
    if (request.output.empty()) continue;
    // The size tests come first and && stops at a failure, so the casts to int cannot lose bits.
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

bool pbkdf2HasShaExtensions() { return pbkdf2::shaExtensionsAvailable(); }

// Returns the previous engine, so a caller can put it back afterwards.
Pbkdf2Engine setPbkdf2Engine(Pbkdf2Engine engine) { return selectedEngine.exchange(engine); }

void pbkdf2HmacSha1(std::span<const Pbkdf2Request> requests) {
  const Pbkdf2Engine engine = selectedEngine.load();
  if (engine == Pbkdf2Engine::Reference) {
    deriveWithReference(requests);
    return;
  }
  // Asking for the SHA extensions on a processor without them falls back to the portable engine.
  const bool useShaExtensions =
      (engine == Pbkdf2Engine::Automatic || engine == Pbkdf2Engine::ShaExtensions) && pbkdf2HasShaExtensions();

  std::vector<Chain, WipingAllocator<Chain>> chains;
  std::size_t total = 0;
  // Rounds up: a 32-byte output needs (32 + 19) / 20 = 2 chains, and an empty one needs none,
  // matching the skip below.
  for (const Pbkdf2Request& request : requests) total += (request.output.size() + kSha1DigestSize - 1) / kSha1DigestSize;
  // With the exact total reserved, adding chains does not reallocate and copy key states around.
  chains.reserve(total);
  for (const Pbkdf2Request& request : requests) {
    if (request.output.empty()) continue;
    HmacKeyStates key;
    hmacKeyStates(request.password, key);
    const std::uint32_t rounds = std::max<std::uint32_t>(request.rounds, 1);
    std::size_t offset = 0;
    // Block numbers start at 1, as PBKDF2 defines. For a 32-byte output, block 1 covers offset 0
    // with 20 bytes and block 2 covers offset 20 with the remaining 12.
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
    // A chain with no rounds left already holds its final sum from startChain, so it skips the
    // engines.
    if (done[first] || chains[first].rounds == 0) continue;
    std::size_t lanes = 0;
    // The search can start at `first`, since every earlier chain is either done or has no rounds
    // left.
    for (std::size_t i = first; i < chains.size() && lanes < kMaxLanes; ++i) {
      if (done[i] || chains[i].rounds != chains[first].rounds) continue;
      batch[lanes] = chains[i];
      batchIndex[lanes++] = i;
      done[i] = true;
    }
    if (useShaExtensions) {
      pbkdf2::runShaExtensions(batch, lanes);
    } else {
      pbkdf2::runPortable(batch, lanes);
    }
    // The engine worked on copies, so the results go back to their own chains before the next
    // group overwrites the batch.
    for (std::size_t l = 0; l < lanes; ++l) chains[batchIndex[l]] = batch[l];
  }
  secureWipe(batch, sizeof batch);
  for (Chain& chain : chains) finishChain(chain);
}

}  // namespace brackwell
