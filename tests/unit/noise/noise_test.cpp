// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol-2 handshakes: both patterns against themselves, what must be refused, the
// fresh ephemerals that make a replayed IK first message useless, and the cipher's nonce.
// Known answers come from outside this code: AES-GCM from Python's cryptography package,
// the digits from Python's hmac and hashlib (the commands are in the comments).

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "noise/noise.h"
#include "noise/pairing.h"
#include "unit/vault/hex.h"
#include "wire/vocabulary.h"

namespace brackwell::noise {
namespace {

using testing::fromHex;
using testing::toHex;

KeyPair pairOf(std::uint8_t fill) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(fill);
  return *KeyPair::fromPrivate(raw);
}

Bytes setupPrologue() { return *prologue(wire::SETUP_SERVICE_UUID); }

// Two sides of one handshake, each with its own fresh ephemeral keys.
struct Pair {
  Pair(Pattern pattern, KeySource& keys = systemKeySource())
      : computer(pattern, Role::Initiator, setupPrologue(), pairOf(1),
                 pattern == Pattern::IK ? std::optional<PublicKey>(pairOf(2).publicKey) : std::nullopt, keys),
        phone(pattern, Role::Responder, setupPrologue(), pairOf(2), std::nullopt, keys) {}
  HandshakeState computer;
  HandshakeState phone;
};

// Runs the handshake to its end, each message carrying `payload`; the messages in order.
std::vector<Bytes> complete(Pair& pair, const Bytes& payload = bytesOf("payload")) {
  std::vector<Bytes> messages;
  HandshakeState* writer = &pair.computer;
  HandshakeState* reader = &pair.phone;
  while (!pair.computer.finished() || !pair.phone.finished()) {
    auto message = writer->writeMessage(payload);
    EXPECT_TRUE(message.has_value()) << describe(writer->error());
    if (!message) break;
    auto read = reader->readMessage(*message);
    EXPECT_TRUE(read.has_value()) << describe(reader->error());
    if (!read) break;
    EXPECT_EQ(Bytes(read->begin(), read->end()), payload);
    messages.push_back(*message);
    std::swap(writer, reader);
  }
  return messages;
}

TEST(NoiseHandshake, BothPatternsAgreeOnKeysHashAndStaticKeys) {
  for (const Pattern pattern : {Pattern::XX, Pattern::IK}) {
    SCOPED_TRACE(pattern == Pattern::XX ? "XX" : "IK");
    Pair pair(pattern);
    const auto messages = complete(pair);
    ASSERT_EQ(messages.size(), pattern == Pattern::XX ? 3u : 2u);
    // Message sizes as the patterns make them: e is 32 bytes, s 32 (+16 once encrypted),
    // the payload +16 once encrypted.
    const std::vector<std::size_t> sizes = pattern == Pattern::XX ? std::vector<std::size_t>{32 + 7, 32 + 48 + 7 + 16, 48 + 7 + 16}
                                                                  : std::vector<std::size_t>{32 + 48 + 7 + 16, 32 + 7 + 16};
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].size(), sizes[i]) << "message " << i + 1;

    ASSERT_TRUE(pair.computer.remoteStatic().has_value());
    ASSERT_TRUE(pair.phone.remoteStatic().has_value());
    EXPECT_EQ(*pair.computer.remoteStatic(), pairOf(2).publicKey);
    EXPECT_EQ(*pair.phone.remoteStatic(), pairOf(1).publicKey);

    auto computer = pair.computer.takeTransport();
    auto phone = pair.phone.takeTransport();
    ASSERT_TRUE(computer && phone);
    EXPECT_EQ(computer->handshakeHash, phone->handshakeHash);
    EXPECT_FALSE(pair.computer.takeTransport().has_value()) << "the keys are handed out once";

    // Both ways, several messages each, and the directions use different keys.
    for (int i = 0; i < 3; ++i) {
      const Bytes up = bytesOf("computer to phone " + std::to_string(i));
      const auto sealedUp = computer->send.encryptWithAd({}, up);
      ASSERT_TRUE(sealedUp);
      const auto openedUp = phone->receive.decryptWithAd({}, *sealedUp);
      ASSERT_TRUE(openedUp);
      EXPECT_EQ(Bytes(openedUp->begin(), openedUp->end()), up);
      const auto sealedDown = phone->send.encryptWithAd({}, up);
      ASSERT_TRUE(sealedDown);
      EXPECT_NE(*sealedDown, *sealedUp);
      const auto openedDown = computer->receive.decryptWithAd({}, *sealedDown);
      ASSERT_TRUE(openedDown);
      EXPECT_EQ(Bytes(openedDown->begin(), openedDown->end()), up);
    }
  }
}

TEST(NoiseHandshake, TheProloguesMustMatch) {
  const Bytes other = *prologue("5D2B7A04-3C1E-4F6A-9B8D-0E1F2A3B4C5D");
  for (const Pattern pattern : {Pattern::XX, Pattern::IK}) {
    SCOPED_TRACE(pattern == Pattern::XX ? "XX" : "IK");
    HandshakeState computer(pattern, Role::Initiator, setupPrologue(), pairOf(1),
                            pattern == Pattern::IK ? std::optional<PublicKey>(pairOf(2).publicKey) : std::nullopt,
                            systemKeySource());
    HandshakeState phone(pattern, Role::Responder, other, pairOf(2), std::nullopt, systemKeySource());
    // The first message that carries a ciphertext fails: XX's second, IK's first.
    const auto first = computer.writeMessage({});
    ASSERT_TRUE(first);
    if (pattern == Pattern::XX) {
      ASSERT_TRUE(phone.readMessage(*first));
      const auto second = phone.writeMessage({});
      ASSERT_TRUE(second);
      EXPECT_FALSE(computer.readMessage(*second));
      EXPECT_EQ(computer.error(), Error::Decrypt);
    } else {
      EXPECT_FALSE(phone.readMessage(*first));
      EXPECT_EQ(phone.error(), Error::Decrypt);
    }
  }
}

// A message changed, cut short or lengthened on the way is refused, and the refusing side
// is done: the genuine message afterwards is refused too.
TEST(NoiseHandshake, ChangedMessagesAreRefusedAndTheStateStaysFailed) {
  enum class Change { FlipLastBit, FlipFirstByte, FlipKeyBit, DropLastByte, AddByte, Empty };
  struct Row {
    const char* name;
    Pattern pattern;
    std::size_t message;  // from 1
    Change change;
    Error error;
  };
  const Row rows[] = {
      {"XX 2 tag", Pattern::XX, 2, Change::FlipLastBit, Error::Decrypt},
      {"XX 2 encrypted static", Pattern::XX, 2, Change::FlipKeyBit, Error::Decrypt},
      {"XX 2 truncated", Pattern::XX, 2, Change::DropLastByte, Error::Decrypt},
      {"XX 3 tag", Pattern::XX, 3, Change::FlipLastBit, Error::Decrypt},
      {"XX 3 longer", Pattern::XX, 3, Change::AddByte, Error::Decrypt},
      {"XX 1 empty", Pattern::XX, 1, Change::Empty, Error::BadLength},
      {"IK 1 tag", Pattern::IK, 1, Change::FlipLastBit, Error::Decrypt},
      {"IK 1 ephemeral", Pattern::IK, 1, Change::FlipFirstByte, Error::Decrypt},
      {"IK 1 encrypted static", Pattern::IK, 1, Change::FlipKeyBit, Error::Decrypt},
      {"IK 1 truncated to its keys", Pattern::IK, 1, Change::Empty, Error::BadLength},
      {"IK 2 tag", Pattern::IK, 2, Change::FlipLastBit, Error::Decrypt},
      {"IK 2 truncated", Pattern::IK, 2, Change::DropLastByte, Error::Decrypt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pair pair(row.pattern);
    HandshakeState* writer = &pair.computer;
    HandshakeState* reader = &pair.phone;
    for (std::size_t n = 1; n < row.message; ++n) {
      const auto message = writer->writeMessage({});
      ASSERT_TRUE(message && reader->readMessage(*message));
      std::swap(writer, reader);
    }
    const auto genuine = writer->writeMessage(bytesOf("payload"));
    ASSERT_TRUE(genuine);
    Bytes changed = *genuine;
    switch (row.change) {
      case Change::FlipLastBit: changed.back() ^= 0x01; break;
      case Change::FlipFirstByte: changed[0] ^= 0x01; break;
      case Change::FlipKeyBit: changed[40] ^= 0x80; break;
      case Change::DropLastByte: changed.pop_back(); break;
      case Change::AddByte: changed.push_back(0); break;
      case Change::Empty: changed.resize(row.pattern == Pattern::IK ? 80 : 0); break;
    }
    EXPECT_FALSE(reader->readMessage(changed));
    EXPECT_EQ(reader->error(), row.error) << describe(reader->error());
    EXPECT_FALSE(reader->readMessage(*genuine)) << "a failed state takes nothing more";
    EXPECT_FALSE(reader->writeMessage({}));
    EXPECT_FALSE(reader->finished());
    EXPECT_FALSE(reader->takeTransport());
  }
}

TEST(NoiseHandshake, MessagesOutOfTurnAreRefused) {
  Pair pair(Pattern::XX);
  // The responder writes nothing first; the initiator reads nothing first.
  EXPECT_FALSE(pair.phone.writeMessage({}));
  EXPECT_EQ(pair.phone.error(), Error::OutOfTurn);
  Pair second(Pattern::XX);
  const auto first = second.computer.writeMessage({});
  ASSERT_TRUE(first);
  Pair third(Pattern::XX);
  EXPECT_FALSE(third.computer.readMessage(*first));
  EXPECT_EQ(third.computer.error(), Error::OutOfTurn);
  // After the last message nothing more is written or read.
  Pair done(Pattern::IK);
  complete(done);
  EXPECT_FALSE(done.phone.writeMessage({}));
  EXPECT_FALSE(done.computer.readMessage(*first));
  // An IK initiator without the responder's key makes nothing.
  HandshakeState blind(Pattern::IK, Role::Initiator, setupPrologue(), pairOf(1), std::nullopt, systemKeySource());
  EXPECT_FALSE(blind.writeMessage({}));
}

TEST(NoiseTransport, ReorderedAndChangedTransportMessagesAreRefusedForGood) {
  Pair pair(Pattern::IK);
  complete(pair);
  auto computer = pair.computer.takeTransport();
  auto phone = pair.phone.takeTransport();
  ASSERT_TRUE(computer && phone);
  const auto first = phone->send.encryptWithAd({}, bytesOf("first"));
  const auto second = phone->send.encryptWithAd({}, bytesOf("second"));
  ASSERT_TRUE(first && second);
  // The second before the first: its nonce is not the one expected.
  EXPECT_FALSE(computer->receive.decryptWithAd({}, *second));
  EXPECT_EQ(computer->receive.error(), Error::Decrypt);
  EXPECT_EQ(computer->receive.nonce(), 0u) << "a failed decryption uses no nonce";
  // And the state takes nothing more, not even the genuine first message.
  EXPECT_FALSE(computer->receive.decryptWithAd({}, *first));
  EXPECT_EQ(computer->receive.error(), Error::Unusable);
}

// The computer's IK first message can be recorded and replayed to the phone, which
// answers it; but the phone's fresh ephemeral key gives that answer new transport keys,
// so the computer's recorded transport message does not open under them.
TEST(NoiseHandshake, AReplayedIKFirstMessageOpensNothingOfTheRecordedSession) {
  const auto replay = [](KeySource& phoneKeys) -> bool {
    HandshakeState computer(Pattern::IK, Role::Initiator, setupPrologue(), pairOf(1), pairOf(2).publicKey,
                            systemKeySource());
    HandshakeState phone(Pattern::IK, Role::Responder, setupPrologue(), pairOf(2), std::nullopt, phoneKeys);
    const auto first = computer.writeMessage({});
    EXPECT_TRUE(first && phone.readMessage(*first));
    const auto answer = phone.writeMessage({});
    EXPECT_TRUE(answer && computer.readMessage(*answer));
    auto session = computer.takeTransport();
    const auto recorded = session->send.encryptWithAd({}, bytesOf("the computer's request"));

    // The recording played back to the phone: it accepts the first message (IK's first
    // message is not protected against replay) and answers.
    HandshakeState fooled(Pattern::IK, Role::Responder, setupPrologue(), pairOf(2), std::nullopt, phoneKeys);
    EXPECT_TRUE(fooled.readMessage(*first));
    const auto secondAnswer = fooled.writeMessage({});
    EXPECT_TRUE(secondAnswer);
    auto replayed = fooled.takeTransport();
    return replayed->receive.decryptWithAd({}, *recorded).has_value();
  };
  // Fresh ephemerals: nothing opens.
  EXPECT_FALSE(replay(systemKeySource()));
  // The check has teeth: a phone that reused its ephemeral key would open the recording.
  std::array<std::uint8_t, 32> same{};
  same.fill(7);
  FixedKeySource reused({SecretKey(same), SecretKey(same)});
  EXPECT_TRUE(replay(reused));
}

TEST(NoiseHandshake, MessagesOverTheNoiseLimitAreRefused) {
  Pair pair(Pattern::XX);
  // XX's first message: 32 bytes of key and the payload in clear.
  EXPECT_FALSE(pair.computer.writeMessage(Bytes(kMaxMessage - 32 + 1, 0)));
  EXPECT_EQ(pair.computer.error(), Error::BadLength);
  Pair exact(Pattern::XX);
  const auto largest = exact.computer.writeMessage(Bytes(kMaxMessage - 32, 0));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), kMaxMessage);
  EXPECT_TRUE(exact.phone.readMessage(*largest));
  Pair reader(Pattern::XX);
  EXPECT_FALSE(reader.phone.readMessage(Bytes(kMaxMessage + 1, 0)));
  EXPECT_EQ(reader.phone.error(), Error::BadLength);
}

TEST(NoiseCipherState, AesGcmNonceIsFourZeroBytesAndTheCounterBigEndian) {
  // From Python's cryptography package, with n = 0x0102030405060708:
  //   AESGCM(bytes(range(32))).encrypt(b"\0" * 4 + n.to_bytes(8, "big"), b"brackwell", b"ad").hex()
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  CipherState cipher;
  cipher.initializeKey(SecretKey(key));
  cipher.setNonce(0x0102030405060708);
  const auto sealed = cipher.encryptWithAd(bytesOf("ad"), bytesOf("brackwell"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(toHex(*sealed), "6623046db6966cf26f61551f509b6b7a0b544b29d6a3d0d3c6");
  EXPECT_EQ(cipher.nonce(), 0x0102030405060709u);

  CipherState reader;
  reader.initializeKey(SecretKey(key));
  reader.setNonce(0x0102030405060708);
  const auto opened = reader.decryptWithAd(bytesOf("ad"), *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(textOf(Bytes(opened->begin(), opened->end())), "brackwell");
}

TEST(NoiseCipherState, TheLastNonceIsReserved) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  CipherState cipher;
  cipher.initializeKey(SecretKey(key));
  cipher.setNonce(kMax - 1);
  // python3: AESGCM(bytes(range(32))).encrypt(b"\0"*4 + (2**64-2).to_bytes(8,"big"), b"", b"").hex()
  const auto last = cipher.encryptWithAd({}, {});
  ASSERT_TRUE(last);
  EXPECT_EQ(toHex(*last), "e8b920e7a8d42c788b03b7b780e514fd");
  EXPECT_FALSE(cipher.encryptWithAd({}, {}));
  EXPECT_EQ(cipher.error(), Error::NonceExhausted);

  CipherState reader;
  reader.initializeKey(SecretKey(key));
  reader.setNonce(kMax);
  EXPECT_FALSE(reader.decryptWithAd({}, *last));
  EXPECT_EQ(reader.error(), Error::NonceExhausted);
}

TEST(NoisePairing, PrologueIsTheNameTheVersionAndTheUuidBytesInTextOrder) {
  const auto setup = prologue("AA507C51-F0E2-4C2F-911A-5CAA36525718");
  ASSERT_TRUE(setup);
  EXPECT_EQ(toHex(*setup), "427261636b77656c6c" "02" "aa507c51f0e24c2f911a5caa36525718");
  EXPECT_EQ(prologue("aa507c51-f0e2-4c2f-911a-5caa36525718"), setup) << "either letter case";
  for (const char* bad : {"", "AA507C51F0E24C2F911A5CAA36525718", "AA507C51-F0E2-4C2F-911A-5CAA3652571G",
                          "AA507C51-F0E2-4C2F-911A-5CAA365257180"})
    EXPECT_FALSE(prologue(bad)) << bad;
}

TEST(NoisePairing, DigitsAreTheHmacsFirstFourBytesBigEndianModAMillion) {
  // Each expected value from Python:
  //   m = hmac.new(h, nc + np, hashlib.sha256).digest(); "%06d" % (int.from_bytes(m[:4], "big") % 10**6)
  // with nc = 32 bytes of 0x11 and np = 32 bytes of 0x22.
  const Bytes nc(32, 0x11), np(32, 0x22);
  const struct {
    const char* why;
    const char* hash;
    const char* digits;
  } rows[] = {
      {"an all-zero hash (HMAC starts f86c2c18)", "0000000000000000000000000000000000000000000000000000000000000000",
       "838744"},
      {"leading zeros kept (sha256(b'h369'))", "e965c26cfbd3f60122bb4880484034f45664e62820e3d2a7cad9aa34f710f497",
       "000932"},
      {"top bit set: read unsigned (sha256(b'h1168'), HMAC starts fff246a8)",
       "cb6d01bd910e6e8cd02e767d87e3f9f0dc0320f2957e2a639afc0e7dde6359d8", "067880"},
  };
  for (const auto& row : rows) {
    const auto digits = comparisonDigits(fromHex(row.hash), nc, np);
    ASSERT_TRUE(digits) << row.why;
    EXPECT_EQ(*digits, row.digits) << row.why;
  }
  // Nc and Np in that order: swapped, the digits differ.
  EXPECT_NE(comparisonDigits(fromHex(rows[0].hash), np, nc), std::optional<std::string>("838744"));
  EXPECT_FALSE(comparisonDigits(Bytes(31, 0), nc, np));
  EXPECT_FALSE(comparisonDigits(Bytes(32, 0), Bytes(31, 0x11), np));
  EXPECT_FALSE(comparisonDigits(Bytes(32, 0), nc, Bytes(33, 0x22)));
}

TEST(NoisePairing, OnlyTheCommittedNonceFitsTheCommitment) {
  const Bytes np(32, 0x22);
  const Commitment made = commitment(np);
  // python3 -c 'import hashlib; print(hashlib.sha256(bytes([0x22]*32)).hexdigest())'
  EXPECT_EQ(toHex(made), "9f72ea0cf49536e3c66c787f705186df9a4378083753ae9536d65b3ad7fcddc4");
  EXPECT_TRUE(fitsCommitment(made, np));
  for (std::size_t bit = 0; bit < 256; bit += 37) {
    Bytes other = np;
    other[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(fitsCommitment(made, other)) << "bit " << bit;
  }
  EXPECT_FALSE(fitsCommitment(made, Bytes(np.begin(), np.end() - 1)));
  EXPECT_FALSE(fitsCommitment(Bytes(made.begin(), made.end() - 1), np));
}

}  // namespace
}  // namespace brackwell::noise
