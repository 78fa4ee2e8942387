// SPDX-License-Identifier: GPL-3.0-or-later
// PBKDF2-HMAC-SHA1 on every engine: the RFC 6070 vectors, agreement with libcrypto's
// PKCS5_PBKDF2_HMAC on random inputs and on batches that fill every number of lanes, and
// the SHA-extensions engine against the portable one.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "unit/vault/engines.h"
#include "unit/vault/hex.h"
#include "vault/pbkdf2.h"
#include "vault/pbkdf2_engine.h"

namespace brackwell {
namespace {

using testing::spanOf;
using testing::toHex;

Bytes opensslPbkdf2(const Bytes& password, const Bytes& salt, std::uint32_t rounds, std::size_t length) {
  Bytes out(length);
  const int ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                                   salt.data(), static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha1(),
                                   static_cast<int>(length), out.data());
  EXPECT_EQ(ok, 1);
  return out;
}

Bytes randomBytes(std::mt19937& rng, std::size_t length) {
  Bytes out(length);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

class Pbkdf2EngineTest : public testing::EngineTest {};

// RFC 6070, section 2 (PBKDF2 HMAC-SHA1 test vectors); the 16777216-round vector is in
// Pbkdf2.Rfc6070LongVector.
TEST_P(Pbkdf2EngineTest, MatchesRfc6070) {
  const struct {
    std::string_view password, salt;
    std::uint32_t rounds;
    std::size_t length;
    const char* key;
  } kVectors[] = {
      {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string_view("pass\0word", 9), std::string_view("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& v : kVectors) {
    SCOPED_TRACE(std::to_string(v.rounds) + " rounds, " + std::to_string(v.length) + " bytes");
    Bytes out(v.length);
    pbkdf2HmacSha1(spanOf(v.password), spanOf(v.salt), v.rounds, out);
    EXPECT_EQ(toHex(out), v.key);
  }
}

TEST_P(Pbkdf2EngineTest, AgreesWithOpensslOnRandomInputs) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 60; ++i) {
    // Passwords up to 150 bytes (longer than a SHA-1 block are hashed first), salts up
    // to 100 bytes (salt and block index may spill into a second block), keys up to
    // five SHA-1 blocks, with a partial last block.
    const Bytes password = randomBytes(rng, rng() % 151);
    const Bytes salt = randomBytes(rng, rng() % 101);
    const auto rounds = static_cast<std::uint32_t>(1 + rng() % 1500);
    const std::size_t length = 1 + rng() % 100;
    SCOPED_TRACE("case " + std::to_string(i) + ": password " + std::to_string(password.size()) + " bytes, salt " +
                 std::to_string(salt.size()) + " bytes, " + std::to_string(rounds) + " rounds, key " +
                 std::to_string(length) + " bytes");
    Bytes out(length);
    pbkdf2HmacSha1(password, salt, rounds, out);
    EXPECT_EQ(toHex(out), toHex(opensslPbkdf2(password, salt, rounds, length)));
  }
}

// One call with requests of different round counts and lengths: the chains are grouped
// by round count and run one to four at a time, so every group size and every lane
// position is exercised.
TEST_P(Pbkdf2EngineTest, BatchesGiveTheSameKeysAsSingleDerivations) {
  std::mt19937 rng(7);
  for (std::size_t requestsInCall = 1; requestsInCall <= 6; ++requestsInCall) {
    std::vector<Bytes> passwords, salts, outputs;
    std::vector<std::uint32_t> rounds;
    for (std::size_t r = 0; r < requestsInCall; ++r) {
      passwords.push_back(randomBytes(rng, 1 + rng() % 80));
      salts.push_back(randomBytes(rng, rng() % 20));
      rounds.push_back(r % 3 == 2 ? 37 : 100);  // two round counts in one call
      outputs.emplace_back(1 + rng() % 64, 0xEE);
    }
    std::vector<Pbkdf2Request> requests;
    for (std::size_t r = 0; r < requestsInCall; ++r) requests.push_back({passwords[r], salts[r], rounds[r], outputs[r]});
    pbkdf2HmacSha1(requests);
    for (std::size_t r = 0; r < requestsInCall; ++r) {
      SCOPED_TRACE("request " + std::to_string(r) + " of " + std::to_string(requestsInCall));
      EXPECT_EQ(toHex(outputs[r]), toHex(opensslPbkdf2(passwords[r], salts[r], rounds[r], outputs[r].size())));
    }
  }
}

// One request of k output blocks runs k chains: one to four at once, and a remainder.
TEST_P(Pbkdf2EngineTest, EveryNumberOfChainsGivesOpensslsKey) {
  const Bytes password = bytesOf("Kq7vTz2mWp9xRb4");
  const Bytes salt = bytesOf("8bytes!!");
  for (std::size_t blocks = 1; blocks <= 9; ++blocks) {
    Bytes out(20 * blocks - 1);
    pbkdf2HmacSha1(password, salt, 257, out);
    EXPECT_EQ(toHex(out), toHex(opensslPbkdf2(password, salt, 257, out.size()))) << blocks << " chains";
  }
}

TEST_P(Pbkdf2EngineTest, ZeroRoundsCountAsOneAndAnEmptyOutputIsLeftAlone) {
  Bytes zero(20), one(20);
  pbkdf2HmacSha1(spanOf("password"), spanOf("salt"), 0, zero);
  pbkdf2HmacSha1(spanOf("password"), spanOf("salt"), 1, one);
  EXPECT_EQ(toHex(zero), "0c60c80f961f0e71f3a9b524af6012062fe037a6");
  EXPECT_EQ(zero, one);

  Bytes keep = {1, 2, 3};
  const Pbkdf2Request requests[] = {
      {spanOf("password"), spanOf("salt"), 2, std::span<std::uint8_t>(keep.data(), 0)},
      {spanOf("password"), spanOf("salt"), 2, std::span<std::uint8_t>(keep.data() + 1, 2)},
  };
  pbkdf2HmacSha1(requests);
  EXPECT_EQ(keep[0], 1);
  EXPECT_EQ(toHex(std::span<const std::uint8_t>(keep.data() + 1, 2)), "ea6c");
}

INSTANTIATE_TEST_SUITE_P(Engines, Pbkdf2EngineTest, testing::allEngines(), testing::engineName);

// The two fast engines compute the rounds in unrelated ways (vector words in standard
// C++, the SHA instructions); a batch of every lane count must come out the same on both.
// Sanitizer builds compile the SHA-extensions engine with fewer checks, so this is what
// holds it to the fully checked portable code there.
TEST(Pbkdf2, ShaExtensionsEngineAgreesWithThePortableEngine) {
  if (!pbkdf2HasShaExtensions()) GTEST_SKIP() << "this CPU has no SHA extensions";
  std::mt19937 rng(4242);
  for (std::size_t lanes = 1; lanes <= 5; ++lanes) {
    std::vector<Bytes> passwords, salts, portable, shaExtensions;
    for (std::size_t r = 0; r < lanes; ++r) {
      passwords.push_back(randomBytes(rng, rng() % 100));
      salts.push_back(randomBytes(rng, rng() % 70));
      portable.emplace_back(20 + rng() % 4);
      shaExtensions.emplace_back(portable.back().size());
    }
    const auto derive = [&](Pbkdf2Engine engine, std::vector<Bytes>& outputs) {
      const ScopedPbkdf2Engine pinned(engine);
      std::vector<Pbkdf2Request> requests;
      for (std::size_t r = 0; r < lanes; ++r) requests.push_back({passwords[r], salts[r], 999, outputs[r]});
      pbkdf2HmacSha1(requests);
    };
    derive(Pbkdf2Engine::Portable, portable);
    derive(Pbkdf2Engine::ShaExtensions, shaExtensions);
    for (std::size_t r = 0; r < lanes; ++r) {
      EXPECT_EQ(toHex(shaExtensions[r]), toHex(portable[r])) << "request " << r << " of " << lanes;
    }
  }
}

TEST(Pbkdf2, APinnedEngineLastsForItsScopeOnly) {
  const ScopedPbkdf2Engine outer(Pbkdf2Engine::Portable);
  {
    const ScopedPbkdf2Engine inner(Pbkdf2Engine::Reference);
    EXPECT_EQ(setPbkdf2Engine(Pbkdf2Engine::Reference), Pbkdf2Engine::Reference);
  }
  EXPECT_EQ(setPbkdf2Engine(Pbkdf2Engine::Portable), Pbkdf2Engine::Portable);
}

// RFC 6070, section 2, the vector with 16777216 rounds, on the fastest engine. The
// benchmark program checks it on the portable engine too, which takes seconds.
TEST(Pbkdf2, Rfc6070LongVector) {
  RecordProperty("sha_extensions", pbkdf2HasShaExtensions() ? "yes" : "no");
  Bytes out(20);
  pbkdf2HmacSha1(spanOf("password"), spanOf("salt"), 16777216, out);
  EXPECT_EQ(toHex(out), "eefe3d61cd4da4e4e9945b3d6ba2158c2634e984");
}

}  // namespace
}  // namespace brackwell
