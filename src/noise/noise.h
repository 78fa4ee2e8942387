// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Noise handshakes of protocol 2, as revision 34 of the Noise Protocol Framework
// defines them: Noise_XX_25519_AESGCM_SHA256 for pairing and Noise_IK_25519_AESGCM_SHA256
// for each unlock. CipherState, SymmetricState and HandshakeState are the framework's
// three objects, with its names for their functions; libcrypto does X25519, AES-256-GCM,
// SHA-256 and HMAC-SHA256.
//
// Any failure (a message that does not decrypt, a DH on a bad public key, a message of
// the wrong length, a nonce used up) leaves the object unusable: every later call fails
// too, so nothing is ever retried with a state that has seen a forgery.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "platform/secret.h"

namespace brackwell::noise {

inline constexpr std::size_t kDhLen = 32;       // X25519 public keys and DH outputs
inline constexpr std::size_t kHashLen = 32;     // SHA-256
inline constexpr std::size_t kKeyLen = 32;      // AES-256 keys
inline constexpr std::size_t kTagLen = 16;      // AES-GCM's tag on every ciphertext
inline constexpr std::size_t kMaxMessage = 65535;  // any Noise message, handshake or transport

inline constexpr std::string_view kXXProtocolName = "Noise_XX_25519_AESGCM_SHA256";
inline constexpr std::string_view kIKProtocolName = "Noise_IK_25519_AESGCM_SHA256";

using PublicKey = std::array<std::uint8_t, kDhLen>;
using Hash = std::array<std::uint8_t, kHashLen>;

// 32 secret bytes (a private key, a chaining key, a cipher key) that are wiped when the
// holder dies or is overwritten.
class SecretKey {
 public:
  SecretKey() = default;
  explicit SecretKey(std::span<const std::uint8_t, 32> bytes);
  SecretKey(const SecretKey& other) = default;
  SecretKey& operator=(const SecretKey& other);
  ~SecretKey() { secureWipe(bytes_.data(), bytes_.size()); }

  std::span<const std::uint8_t, 32> bytes() const { return bytes_; }
  std::span<std::uint8_t, 32> mutableBytes() { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

// An X25519 key pair.
struct KeyPair {
  SecretKey privateKey;
  PublicKey publicKey{};

  // The pair of a private key (any 32 bytes; X25519 clamps them); absent when libcrypto fails.
  static std::optional<KeyPair> fromPrivate(std::span<const std::uint8_t, 32> privateKey);
};

// Where a handshake's new key pairs come from. The system's source draws from the
// operating system's random source through libcrypto; tests and test vectors give fixed ones.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // A new key pair; absent when none can be made (then no handshake goes on).
  virtual std::optional<KeyPair> generateKeyPair() = 0;
};

class SystemKeySource final : public KeySource {
 public:
  std::optional<KeyPair> generateKeyPair() override;
};

// Hands out the private keys it was given, in order, then fails.
class FixedKeySource final : public KeySource {
 public:
  FixedKeySource() = default;
  explicit FixedKeySource(std::vector<SecretKey> keys) : keys_(keys.begin(), keys.end()) {}
  void add(const SecretKey& key) { keys_.push_back(key); }
  std::optional<KeyPair> generateKeyPair() override;

 private:
  std::deque<SecretKey> keys_;
};

// The one source of the system: the OS random source.
KeySource& systemKeySource();

// Why a call failed.
enum class Error {
  None,
  Decrypt,       // the ciphertext does not authenticate under the key, nonce and data
  BadLength,     // the message is shorter than its pattern needs, or longer than 65535 bytes
  BadPublicKey,  // the DH on the received public key failed (a low-order point)
  NonceExhausted,
  OutOfTurn,     // written when it was the other side's turn, or after the end
  NoKey,         // a key pair could not be made, or a needed key is missing
  Crypto,        // libcrypto failed
  Unusable,      // an earlier call failed
};

// A short English text for the error, for logs and the tool.
std::string_view describe(Error error);

// k and n, and the AEAD of AESGCM: a 96-bit nonce of 32 zero bits and n big-endian.
class CipherState {
 public:
  void initializeKey(const std::optional<SecretKey>& key);
  bool hasKey() const { return key_.has_value(); }
  void setNonce(std::uint64_t nonce) { nonce_ = nonce; }
  std::uint64_t nonce() const { return nonce_; }

  // ENCRYPT(k, n++, ad, plaintext) with a key, the plaintext itself without one.
  std::optional<Bytes> encryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext);
  // DECRYPT(k, n++, ad, ciphertext) with a key. A failure leaves n as it was and the
  // state unusable.
  std::optional<SecretBytes> decryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext);

  bool usable() const { return error_ == Error::None; }
  Error error() const { return error_; }

 private:
  std::optional<SecretKey> key_;
  std::uint64_t nonce_ = 0;
  Error error_ = Error::None;
};

// The pair of CipherStates after the handshake, seen from one side, and the handshake hash.
struct Transport {
  CipherState send;
  CipherState receive;
  Hash handshakeHash{};
};

// ck, h and the handshake's CipherState.
class SymmetricState {
 public:
  void initializeSymmetric(std::string_view protocolName);
  bool mixKey(std::span<const std::uint8_t> inputKeyMaterial);
  void mixHash(std::span<const std::uint8_t> data);
  std::optional<Bytes> encryptAndHash(std::span<const std::uint8_t> plaintext);
  std::optional<SecretBytes> decryptAndHash(std::span<const std::uint8_t> ciphertext);
  // (c1, c2): c1 encrypts from the initiator to the responder.
  std::optional<std::pair<CipherState, CipherState>> split() const;

  bool hasKey() const { return cipher_.hasKey(); }
  const Hash& handshakeHash() const { return h_; }
  Error cipherError() const { return cipher_.error(); }

 private:
  CipherState cipher_;
  SecretKey ck_;
  Hash h_{};
};

enum class Pattern { XX, IK };
enum class Role { Initiator, Responder };

// One side of one handshake.
class HandshakeState {
 public:
  // The static key pair `s` is this side's; `remoteStatic` is the responder's static key
  // that an IK initiator knows beforehand (<- s), and nothing otherwise. Fresh ephemeral
  // key pairs come from `keys`, which must outlive the handshake.
  HandshakeState(Pattern pattern, Role role, std::span<const std::uint8_t> prologue, const KeyPair& s,
                 std::optional<PublicKey> remoteStatic, KeySource& keys);

  // True when the next message is this side's to write.
  bool writesNext() const;
  // True once the last message has been written or read: transport() holds the keys.
  bool finished() const { return !failed() && next_ == messageCount(); }
  bool failed() const { return error_ != Error::None; }
  Error error() const { return error_; }
  // Which message comes next, from 1.
  std::size_t nextMessage() const { return next_ + 1; }

  // WriteMessage: the next message, carrying the payload.
  std::optional<Bytes> writeMessage(std::span<const std::uint8_t> payload);
  // ReadMessage: the payload of the other side's next message.
  std::optional<SecretBytes> readMessage(std::span<const std::uint8_t> message);

  // The other side's static public key, once known.
  const std::optional<PublicKey>& remoteStatic() const { return rs_; }
  // The transport keys and the handshake hash, once finished; taken once.
  std::optional<Transport> takeTransport();
  // The handshake hash so far (h); after the last message, the one both sides share.
  const Hash& handshakeHash() const { return symmetric_.handshakeHash(); }

 private:
  enum class Token { E, S, EE, ES, SE, SS };
  bool mixDh(Token token);
  bool fail(Error error);
  void finish();
  const std::vector<Token>& pattern(std::size_t index) const;
  std::size_t messageCount() const;

  Pattern pattern_;
  Role role_;
  KeySource& keys_;
  SymmetricState symmetric_;
  KeyPair s_;
  std::optional<KeyPair> e_;
  std::optional<PublicKey> rs_;
  std::optional<PublicKey> re_;
  std::size_t next_ = 0;
  Error error_ = Error::None;
  std::optional<Transport> transport_;
  bool transportTaken_ = false;
};

// SHA-256 of the data.
Hash sha256(std::span<const std::uint8_t> data);

}  // namespace brackwell::noise
