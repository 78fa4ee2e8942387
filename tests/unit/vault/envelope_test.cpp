// SPDX-License-Identifier: GPL-3.0-or-later
// The envelope codec: envelopes made independently with the openssl command-line tool,
// the layout and sizes, every bit of an envelope, and the version-2 password rule.

#include "unit/vault/failing_random.h"  // before any other libcrypto header

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "unit/vault/engines.h"
#include "unit/vault/hex.h"
#include "vault/base64.h"
#include "vault/crypto.h"
#include "vault/envelope.h"

namespace brackwell {
namespace {

using testing::fromHex;
using testing::spanOf;
using testing::toHex;

// Envelopes made with the openssl command-line tool (OpenSSL 3.0), from these salts and IV:
//   ES=0102030405060708  HS=1112131415161718  IV=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf
// and, for a password given as hex HP, a plaintext given as hex PT and a version byte V:
//   EK=$(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexpass:$HP -kdfopt hexsalt:$ES -kdfopt iter:10000 PBKDF2 | tr -d ':\n')
//   HK=$(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexpass:$HP -kdfopt hexsalt:$HS -kdfopt iter:10000 PBKDF2 | tr -d ':\n')
//   CT=$(printf '%s' "$PT" | xxd -r -p | openssl enc -aes-256-cbc -K $EK -iv $IV | xxd -p | tr -d '\n')
//   HDR=${V}01$ES$HS$IV
//   TAG=$(printf '%s' "$HDR$CT" | xxd -r -p | openssl dgst -sha256 -mac HMAC -macopt hexkey:$HK -r | cut -d' ' -f1)
//   echo $HDR$CT$TAG
struct KnownEnvelope {
  const char* name;
  std::string_view password;   // as the caller gives it
  std::string_view plaintext;
  const char* envelope;        // hex
};

const KnownEnvelope kVersion3Ascii = {
    // V=03, HP = hex of "Kq7vTz2mWp9xRb4", PT = hex of "correct horse battery staple"
    "version 3, ASCII password", "Kq7vTz2mWp9xRb4", "correct horse battery staple",
    "030101020304050607081112131415161718a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
    "64762d3c99e08745bef3c09fb55059248832d872127ee241e5e7441b9f9e7412"
    "3152b59f46ee0e606b806e6563945619b0e5fae9acc67688720b595d8a605061"};

const KnownEnvelope kVersion3Unicode = {
    // V=03, HP = hex of the UTF-8 of "pässwörd-🔑", PT empty
    "version 3, non-ASCII password", "p\xC3\xA4ssw\xC3\xB6rd-\xF0\x9F\x94\x91", "",
    "030101020304050607081112131415161718a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
    "f888b36ba0eb928e699a91141f3a8983"
    "f289ff0be212654d0dbf66badddbb40b047cdaf3840b95b560936c6e1989190e"};

const KnownEnvelope kVersion2Ascii = {
    // V=02, HP = hex of "Kq7vTz2mWp9xRb4", PT = hex of "version two"
    "version 2, ASCII password", "Kq7vTz2mWp9xRb4", "version two",
    "020101020304050607081112131415161718a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
    "82fab4b1bcd6be84e267ab0367ec961a"
    "9f035573e70244b7eb2b85aee08bed6d842f3e0ef04642b199012b202c628632"};

const KnownEnvelope kVersion2Unicode = {
    // V=02, HP=c3a92d6b65: the first 5 bytes of the UTF-8 of "é-key" (c3a92d6b6579),
    // 5 being its length in UTF-16 code units; PT = hex of "v2 rule"
    "version 2, non-ASCII password", "\xC3\xA9-key", "v2 rule",
    "020101020304050607081112131415161718a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
    "f3fd193bf4d0581ca0e1bbb77b990b40"
    "d00793f707d8f91402b4d48b9a5f9ee44669cfe7487e5ac8b07fe8dfcc2694df"};

EnvelopeNonces knownNonces() {
  EnvelopeNonces nonces;
  const Bytes es = fromHex("0102030405060708");
  const Bytes hs = fromHex("1112131415161718");
  const Bytes iv = fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  std::copy(es.begin(), es.end(), nonces.encryptionSalt.begin());
  std::copy(hs.begin(), hs.end(), nonces.hmacSalt.begin());
  std::copy(iv.begin(), iv.end(), nonces.iv.begin());
  return nonces;
}

std::string plainText(const std::optional<SecretBytes>& plain) {
  return plain ? std::string(plain->begin(), plain->end()) : std::string("<does not open>");
}

class EnvelopeEngineTest : public testing::EngineTest {};

TEST_P(EnvelopeEngineTest, WritesTheIndependentlyMadeVersion3Envelopes) {
  for (const KnownEnvelope* known : {&kVersion3Ascii, &kVersion3Unicode}) {
    SCOPED_TRACE(known->name);
    const std::optional<Bytes> made =
        EnvelopeEncryptor::encryptDataWithNonces(spanOf(known->plaintext), known->password, knownNonces());
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(toHex(*made), known->envelope);
  }
}

TEST_P(EnvelopeEngineTest, OpensEveryIndependentlyMadeEnvelope) {
  for (const KnownEnvelope* known : {&kVersion3Ascii, &kVersion3Unicode, &kVersion2Ascii, &kVersion2Unicode}) {
    SCOPED_TRACE(known->name);
    const auto plain = EnvelopeDecryptor::decryptData(fromHex(known->envelope), known->password);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plainText(plain), known->plaintext);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, EnvelopeEngineTest, testing::allEngines(), testing::engineName);

// An envelope made with libcrypto alone (PBKDF2, AES-256-CBC, HMAC-SHA256), keyed with
// exactly the given password bytes.
Bytes independentEnvelope(std::uint8_t version, const Bytes& passwordBytes, std::string_view plaintext) {
  const Bytes header = fromHex(version == 2 ? "0201" "0102030405060708" "1112131415161718" "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
                                            : "0301" "0102030405060708" "1112131415161718" "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  std::uint8_t encryptionKey[32], hmacKey[32];
  const auto derive = [&](const std::uint8_t* salt, std::uint8_t* out) {
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(passwordBytes.data()),
                                static_cast<int>(passwordBytes.size()), salt, 8, 10000, EVP_sha1(), 32, out),
              1);
  };
  derive(header.data() + 2, encryptionKey);
  derive(header.data() + 10, hmacKey);
  Bytes envelope = header;
  envelope.resize(header.size() + plaintext.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, encryptionKey, header.data() + 18), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, envelope.data() + header.size(), &n1,
                              reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, envelope.data() + header.size() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  envelope.resize(header.size() + static_cast<std::size_t>(n1 + n2));
  unsigned char tag[32];
  unsigned int tagLength = 0;
  HMAC(EVP_sha256(), hmacKey, 32, envelope.data(), envelope.size(), tag, &tagLength);
  envelope.insert(envelope.end(), tag, tag + tagLength);
  return envelope;
}

TEST(Envelope, Version2CountsCharactersOutsideTheBmpAsTwoCodeUnits) {
  // "a🔑b" is 61 f09f9491 62 in UTF-8 and 4 UTF-16 code units (the key is a surrogate
  // pair), so a version-2 envelope is keyed with 61 f09f94.
  const std::string_view password = "a\xF0\x9F\x94\x91" "b";
  const Bytes version2 = independentEnvelope(2, fromHex("61f09f94"), "bmp rule");
  EXPECT_EQ(plainText(EnvelopeDecryptor::decryptData(version2, password)), "bmp rule");
  // Counting code points (3) instead would give 61 f09f; counting bytes, all six.
  EXPECT_FALSE(EnvelopeDecryptor::decryptData(independentEnvelope(2, fromHex("61f09f"), "x"), password).has_value());
  EXPECT_FALSE(
      EnvelopeDecryptor::decryptData(independentEnvelope(2, fromHex("61f09f949162"), "x"), password).has_value());
  // Version 3 takes all six bytes.
  EXPECT_EQ(plainText(EnvelopeDecryptor::decryptData(independentEnvelope(3, fromHex("61f09f949162"), "v3"), password)),
            "v3");
}

TEST(Envelope, Version2KeysComeFromTheFirstUtf16LengthBytesOfThePassword) {
  // The known version-2 envelope was keyed with c3a92d6b65 ("é-ke" in UTF-8). Read as
  // version 2, "é-key" (5 UTF-16 code units) gives exactly those bytes; "é-ke" (4 code
  // units) gives c3a92d6b and fails.
  EXPECT_FALSE(EnvelopeDecryptor::decryptData(fromHex(kVersion2Unicode.envelope), "\xC3\xA9-ke").has_value());
  // A password that is not UTF-8 has no UTF-16 length.
  EXPECT_FALSE(EnvelopeDecryptor::decryptData(fromHex(kVersion2Unicode.envelope), "\xC3\xA9-key\xFF").has_value());
  // Version 3 uses the whole UTF-8.
  EXPECT_FALSE(EnvelopeDecryptor::decryptData(fromHex(kVersion3Unicode.envelope), "p\xC3\xA4ssw\xC3\xB6rd-").has_value());
}

TEST(Envelope, SizesFollowTheBlockCount) {
  const struct {
    std::size_t plaintext, ciphertext;
  } kSizes[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
  for (const auto& size : kSizes) {
    SCOPED_TRACE(size.plaintext);
    const Bytes plain(size.plaintext, 0x5A);
    const Bytes envelope = EnvelopeEncryptor::encryptData(plain, "key").value();
    ASSERT_EQ(envelope.size(), kEnvelopeHeaderSize + size.ciphertext + kEnvelopeTagSize);
    EXPECT_EQ(envelope[0], 0x03);
    EXPECT_EQ(envelope[1], 0x01);
    const auto opened = EnvelopeDecryptor::decryptData(envelope, "key");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), plain);

    // The text form: 4 * ceil(length / 3) characters, and a line break spoils it.
    const std::string text = base64Encode(envelope);
    EXPECT_EQ(text.size(), 4 * ((envelope.size() + 2) / 3));
    EXPECT_EQ(base64Decode(text), envelope);
    std::string broken = text;
    broken.insert(broken.size() / 2, "\n");
    EXPECT_FALSE(base64Decode(broken).has_value());
  }
}

TEST(Envelope, EveryEncryptionDrawsFreshSaltsAndIv) {
  const Bytes first = EnvelopeEncryptor::encryptData(spanOf("same text"), "same key").value();
  const Bytes second = EnvelopeEncryptor::encryptData(spanOf("same text"), "same key").value();
  ASSERT_EQ(first.size(), second.size());
  const auto region = [](const Bytes& e, std::size_t from, std::size_t length) {
    return Bytes(e.begin() + static_cast<long>(from), e.begin() + static_cast<long>(from + length));
  };
  EXPECT_NE(region(first, 2, 8), region(second, 2, 8));     // encryption salt
  EXPECT_NE(region(first, 10, 8), region(second, 10, 8));   // HMAC salt
  EXPECT_NE(region(first, 18, 16), region(second, 18, 16));  // IV
  EXPECT_NE(region(first, 34, 16), region(second, 34, 16));  // ciphertext
  EXPECT_NE(region(first, 50, 32), region(second, 50, 32));  // tag
  EXPECT_EQ(plainText(EnvelopeDecryptor::decryptData(first, "same key")), "same text");
  EXPECT_EQ(plainText(EnvelopeDecryptor::decryptData(second, "same key")), "same text");
}

// Replaces the tag with the right one for the (changed) header and ciphertext, so that
// only the check under test can refuse the envelope. The HMAC key comes from libcrypto's
// own PBKDF2, independently of the codec.
Bytes retagged(Bytes envelope, std::string_view password) {
  Bytes hmacKey(32);
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), envelope.data() + 10, 8, 10000,
                              EVP_sha1(), 32, hmacKey.data()),
            1);
  envelope.resize(envelope.size() - kEnvelopeTagSize);
  const auto tag = hmacSha256(hmacKey, envelope).value();
  envelope.insert(envelope.end(), tag.begin(), tag.end());
  return envelope;
}

TEST(Envelope, RefusesEverySingleFlippedBit) {
  const std::string_view password = kVersion3Ascii.password;
  const Bytes envelope = fromHex(kVersion3Ascii.envelope);  // 34 + 32 + 32 bytes
  ASSERT_TRUE(EnvelopeDecryptor::decryptData(envelope, password).has_value());
  const auto regionOf = [&](std::size_t offset) -> std::string {
    if (offset == 0) return "version";
    if (offset == 1) return "options";
    if (offset < 10) return "encryption salt";
    if (offset < 18) return "HMAC salt";
    if (offset < 34) return "IV";
    if (offset < envelope.size() - kEnvelopeTagSize) return "ciphertext";
    return "tag";
  };
  for (std::size_t offset = 0; offset < envelope.size(); ++offset) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes tampered = envelope;
      tampered[offset] = static_cast<std::uint8_t>(tampered[offset] ^ (1u << bit));
      EXPECT_FALSE(EnvelopeDecryptor::decryptData(tampered, password).has_value())
          << regionOf(offset) << ", byte " << offset << ", bit " << bit;
    }
  }
}

TEST(Envelope, RefusesMalformedAndForeignEnvelopes) {
  const std::string_view password = kVersion3Ascii.password;
  const Bytes good = fromHex(kVersion3Ascii.envelope);
  const auto with = [&](auto change) {
    Bytes e = good;
    change(e);
    return e;
  };
  const struct {
    const char* name;
    Bytes envelope;
    std::string_view password;
  } kRows[] = {
      {"empty input", {}, password},
      {"version byte only", {0x03}, password},
      {"header only", Bytes(good.begin(), good.begin() + 34), password},
      {"header and tag, no ciphertext", retagged(with([](Bytes& e) { e.erase(e.begin() + 34, e.begin() + 66); }), password),
       password},
      {"truncated by one byte", with([](Bytes& e) { e.pop_back(); }), password},
      {"truncated by the tag", with([](Bytes& e) { e.resize(e.size() - 32); }), password},
      {"extended by one byte", with([](Bytes& e) { e.push_back(0); }), password},
      {"extended by one block", with([](Bytes& e) { e.insert(e.end(), 16, 0); }), password},
      {"ciphertext not whole blocks, tag right", retagged(with([](Bytes& e) { e.insert(e.begin() + 40, 0x00); }), password),
       password},
      {"last ciphertext block dropped, tag right",
       retagged(with([](Bytes& e) { e.erase(e.begin() + 50, e.begin() + 66); }), password), password},
      {"version 1, tag right", retagged(with([](Bytes& e) { e[0] = 0x01; }), password), password},
      {"version 4, tag right", retagged(with([](Bytes& e) { e[0] = 0x04; }), password), password},
      {"version 0, tag right", retagged(with([](Bytes& e) { e[0] = 0x00; }), password), password},
      {"options bit 0 clear, tag right", retagged(with([](Bytes& e) { e[1] = 0x00; }), password), password},
      {"options bit 0 clear, other bits set, tag right", retagged(with([](Bytes& e) { e[1] = 0xFE; }), password),
       password},
      {"password differs in the last character", good, "Kq7vTz2mWp9xRb5"},
      {"password one character short", good, "Kq7vTz2mWp9xRb"},
      {"password one character long", good, "Kq7vTz2mWp9xRb44"},
      {"empty password", good, ""},
  };
  for (const auto& row : kRows) {
    EXPECT_FALSE(EnvelopeDecryptor::decryptData(row.envelope, row.password).has_value()) << row.name;
  }
}

TEST(Envelope, AVersion2HeaderWithTheRightTagOpensWithAnAsciiPassword) {
  const std::string_view password = kVersion3Ascii.password;
  Bytes envelope = fromHex(kVersion3Ascii.envelope);
  // The re-tagging itself does not spoil an envelope.
  EXPECT_EQ(plainText(EnvelopeDecryptor::decryptData(retagged(envelope, password), password)),
            kVersion3Ascii.plaintext);
  envelope[0] = 0x02;
  EXPECT_EQ(plainText(EnvelopeDecryptor::decryptData(retagged(envelope, password), password)),
            kVersion3Ascii.plaintext);
}

TEST(Envelope, RoundTripsTextsOfEveryKind) {
  const std::string kTexts[] = {"", "a", "correct horse battery staple", std::string(1000, 'x'),
                                "\xF0\x9F\x94\x91 \xC3\xA9", std::string("nul\0inside", 10)};
  for (const std::string& text : kTexts) {
    const Bytes envelope = EnvelopeEncryptor::encryptData(spanOf(text), "Ab3dE6gH9jK2mN5").value();
    EXPECT_EQ(plainText(EnvelopeDecryptor::decryptData(envelope, "Ab3dE6gH9jK2mN5")), text);
  }
  // The system's own keys are ASCII, but any text can key an envelope.
  const Bytes envelope = EnvelopeEncryptor::encryptData(spanOf("secret"), "\xC3\xA9\xF0\x9F\x94\x91").value();
  EXPECT_EQ(plainText(EnvelopeDecryptor::decryptData(envelope, "\xC3\xA9\xF0\x9F\x94\x91")), "secret");
}

TEST(Envelope, NoEnvelopeIsMadeWithoutTheRandomSource) {
  const testing::FailingRandomSource failing;
  EXPECT_FALSE(EnvelopeEncryptor::encryptData(spanOf("secret"), "Ab3dE6gH9jK2mN5").has_value());
}

TEST(Envelope, StringFromDataAcceptsOnlyUtf8) {
  EXPECT_EQ(EnvelopeEncryptor::stringFromData(spanOf("")), std::optional<SecretString>(""));
  EXPECT_EQ(EnvelopeEncryptor::stringFromData(spanOf("p\xC3\xA4ss")), std::optional<SecretString>("p\xC3\xA4ss"));
  EXPECT_FALSE(EnvelopeEncryptor::stringFromData(spanOf("\xC3")).has_value());         // cut short
  EXPECT_FALSE(EnvelopeEncryptor::stringFromData(spanOf("\xC0\xAF")).has_value());     // overlong
  EXPECT_FALSE(EnvelopeEncryptor::stringFromData(spanOf("\xED\xA0\x80")).has_value()); // surrogate
  EXPECT_FALSE(EnvelopeEncryptor::stringFromData(spanOf("ok\xFF")).has_value());
}

}  // namespace
}  // namespace brackwell
