// SPDX-License-Identifier: GPL-3.0-or-later
// Known answers for the building blocks of the envelope: base64, AES-256-CBC and
// HMAC-SHA256.

#include <gtest/gtest.h>

#include <string>

#include "unit/vault/hex.h"
#include "vault/base64.h"
#include "vault/crypto.h"

namespace brackwell {
namespace {

using testing::fromHex;
using testing::spanOf;
using testing::toHex;

// RFC 4648, section 10 (test vectors).
TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  const struct {
    std::string_view data, text;
  } kVectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& v : kVectors) {
    SCOPED_TRACE(std::string(v.data));
    EXPECT_EQ(base64Encode(spanOf(v.data)), v.text);
    const auto decoded = base64Decode(v.text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(textOf(*decoded), v.data);
    const auto secret = base64DecodeSecret(v.text);
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(std::string(secret->begin(), secret->end()), v.data);
  }
}

TEST(Base64, UsesTheStandardAlphabetForEverySextet) {
  const Bytes all = fromHex("00108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29aabb2dbafc31cb3d35db7e39ebbf3dfbf");
  EXPECT_EQ(base64Encode(all), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  EXPECT_EQ(base64Decode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), all);
}

TEST(Base64, RefusesEverythingOutsideTheStrictForm) {
  const std::string_view kInvalid[] = {
      "Zm9v\nYmFy",  // line break inside
      "Zm9vYmFy\n",  // trailing line break
      " Zm9v",       // space
      "Zm9",         // length not a multiple of 4
      "Zm9vY",       //
      "Zm-v",        // URL-safe alphabet
      "Zm_v",        //
      "Zm9v====",    // a quantum of padding only
      "Zg=",         // short padding
      "Z===",        // three padding characters
      "Zg==Zm9v",    // padding before the end
      "Zm=v",        // padding in the middle of a quantum
      "Zh==",        // non-zero bits under the padding
      "Zm9=",        //
      std::string_view("Zm\0v", 4),
      "Zm9v\xC3\xA9",
  };
  for (const std::string_view text : kInvalid) {
    SCOPED_TRACE(toHex(spanOf(text)));
    EXPECT_FALSE(base64Decode(text).has_value());
    EXPECT_FALSE(base64DecodeSecret(text).has_value());
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  Bytes data;
  for (int length = 0; length < 300; ++length) {
    const std::string text = base64Encode(data);
    EXPECT_EQ(text.size(), (data.size() + 2) / 3 * 4);
    EXPECT_EQ(base64Decode(text), data);
    data.push_back(static_cast<std::uint8_t>(length * 37 + 11));
  }
}

// NIST SP 800-38A, appendix F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt).
TEST(Aes256Cbc, MatchesNistSp80038aF25AndF26) {
  const Bytes key = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plaintext = fromHex(
      "6bc1bee22e409f96e93d7e117393172a"
      "ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef"
      "f69f2445df4f9b17ad2b417be66c3710");
  const Bytes ciphertext = fromHex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
      "9cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461"
      "b2eb05e2c39be9fcda6c19078c6a9d1b");
  const std::span<const std::uint8_t, kAes256KeySize> keySpan(key.data(), kAes256KeySize);
  const std::span<const std::uint8_t, kAesBlockSize> ivSpan(iv.data(), kAesBlockSize);

  Bytes encrypted = {0xEE};  // output is appended
  ASSERT_TRUE(aes256CbcEncrypt(keySpan, ivSpan, plaintext, CipherPadding::None, encrypted));
  EXPECT_EQ(toHex(encrypted), "ee" + toHex(ciphertext));

  const auto decrypted = aes256CbcDecrypt(keySpan, ivSpan, ciphertext, CipherPadding::None);
  ASSERT_TRUE(decrypted.has_value());
  EXPECT_EQ(toHex(*decrypted), toHex(plaintext));
}

TEST(Aes256Cbc, PadsWithPkcs7AndRefusesBrokenInput) {
  const Bytes key(32, 0x42);
  const Bytes iv(16, 0x24);
  const std::span<const std::uint8_t, kAes256KeySize> keySpan(key.data(), kAes256KeySize);
  const std::span<const std::uint8_t, kAesBlockSize> ivSpan(iv.data(), kAesBlockSize);
  for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 32u}) {
    SCOPED_TRACE(length);
    const Bytes plain(length, 0x61);
    Bytes cipher;
    ASSERT_TRUE(aes256CbcEncrypt(keySpan, ivSpan, plain, CipherPadding::Pkcs7, cipher));
    EXPECT_EQ(cipher.size(), 16 * (length / 16 + 1));
    const auto back = aes256CbcDecrypt(keySpan, ivSpan, cipher, CipherPadding::Pkcs7);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(Bytes(back->begin(), back->end()), plain);

    // Without PKCS#7 the last block shows the padding bytes, all equal to their count.
    const auto raw = aes256CbcDecrypt(keySpan, ivSpan, cipher, CipherPadding::None);
    ASSERT_TRUE(raw.has_value());
    const std::uint8_t pad = static_cast<std::uint8_t>(16 - length % 16);
    for (std::size_t i = length; i < raw->size(); ++i) EXPECT_EQ((*raw)[i], pad);
  }
  Bytes out;
  EXPECT_FALSE(aes256CbcEncrypt(keySpan, ivSpan, Bytes(15, 1), CipherPadding::None, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(aes256CbcDecrypt(keySpan, ivSpan, Bytes{}, CipherPadding::Pkcs7).has_value());
  EXPECT_FALSE(aes256CbcDecrypt(keySpan, ivSpan, Bytes(17, 1), CipherPadding::Pkcs7).has_value());

  // A block whose plaintext ends in 0x00 has no valid padding.
  Bytes zeroEnded;
  ASSERT_TRUE(aes256CbcEncrypt(keySpan, ivSpan, Bytes(16, 0), CipherPadding::None, zeroEnded));
  EXPECT_FALSE(aes256CbcDecrypt(keySpan, ivSpan, zeroEnded, CipherPadding::Pkcs7).has_value());
}

// RFC 4231, section 4 (test cases 1 to 4, 6 and 7; case 5 checks truncated output).
TEST(HmacSha256, MatchesRfc4231) {
  const std::string kLargeKey = std::string(131, '\xaa');
  const struct {
    const char* name;
    Bytes key;
    Bytes data;
    const char* tag;
  } kCases[] = {
      {"1", Bytes(20, 0x0b), bytesOf("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6", bytesOf(kLargeKey), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", bytesOf(kLargeKey),
       bytesOf("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
               "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(hmacSha256(c.key, c.data).value()), c.tag);
  }
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const Bytes a = fromHex("00112233");
  EXPECT_TRUE(constantTimeEqual(a, fromHex("00112233")));
  EXPECT_FALSE(constantTimeEqual(a, fromHex("00112234")));
  EXPECT_FALSE(constantTimeEqual(a, fromHex("80112233")));
  EXPECT_FALSE(constantTimeEqual(a, fromHex("001122")));
  EXPECT_FALSE(constantTimeEqual(a, fromHex("0011223300")));
  EXPECT_TRUE(constantTimeEqual(Bytes{}, Bytes{}));
}

TEST(SecureRandomBelow, StaysInRangeAndReachesEveryValue) {
  EXPECT_EQ(secureRandomBelow(0), 0u);
  EXPECT_EQ(secureRandomBelow(1), 0u);
  int seen[7] = {};
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t v = secureRandomBelow(7);
    ASSERT_LT(v, 7u);
    ++seen[v];
  }
  for (const int count : seen) EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace brackwell
