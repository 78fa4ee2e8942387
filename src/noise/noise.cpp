// SPDX-License-Identifier: GPL-3.0-or-later
#include "noise/noise.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "vault/crypto.h"

namespace brackwell::noise {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The largest value of n that may be used: 2^64-1 is reserved.
constexpr std::uint64_t kMaxNonce = ~std::uint64_t{0};

// DH(key_pair, public_key): X25519; absent when libcrypto refuses (an all-zero result
// from a low-order point among them).
std::optional<SecretKey> dh(const KeyPair& local, const PublicKey& remote) {
  Pkey priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, local.privateKey.bytes().data(), kDhLen));
  Pkey pub(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, remote.data(), remote.size()));
  if (!priv || !pub) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), pub.get()) != 1)
    return std::nullopt;
  SecretKey out;
  std::size_t size = kDhLen;
  if (EVP_PKEY_derive(ctx.get(), out.mutableBytes().data(), &size) != 1 || size != kDhLen) return std::nullopt;
  return out;
}

// HMAC-HASH(key, data), wiped from the stack once copied.
std::optional<SecretKey> hmacHash(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  auto mac = hmacSha256(key, data);
  if (!mac) return std::nullopt;
  SecretKey out(*mac);
  secureWipe(mac->data(), mac->size());
  return out;
}

// HKDF(chaining_key, input_key_material, 2).
std::optional<std::pair<SecretKey, SecretKey>> hkdf2(const SecretKey& chainingKey, std::span<const std::uint8_t> ikm) {
  const auto tempKey = hmacHash(chainingKey.bytes(), ikm);
  if (!tempKey) return std::nullopt;
  const std::uint8_t one = 0x01;
  const auto output1 = hmacHash(tempKey->bytes(), {&one, 1});
  if (!output1) return std::nullopt;
  std::array<std::uint8_t, kHashLen + 1> input2{};
  std::copy(output1->bytes().begin(), output1->bytes().end(), input2.begin());
  input2[kHashLen] = 0x02;
  const auto output2 = hmacHash(tempKey->bytes(), input2);
  secureWipe(input2.data(), input2.size());
  if (!output2) return std::nullopt;
  return std::pair<SecretKey, SecretKey>(*output1, *output2);
}

std::array<std::uint8_t, 12> nonceBytes(std::uint64_t n) {
  std::array<std::uint8_t, 12> iv{};
  for (int i = 0; i < 8; ++i) iv[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  return iv;
}

bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

std::optional<Bytes> aesGcmEncrypt(const SecretKey& key, std::uint64_t n, std::span<const std::uint8_t> ad,
                                   std::span<const std::uint8_t> plaintext) {
  if (!fitsInt(ad.size()) || !fitsInt(plaintext.size() + kTagLen)) return std::nullopt;
  const auto iv = nonceBytes(n);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), iv.data()) != 1)
    return std::nullopt;
  int len = 0;
  if (!ad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1)
    return std::nullopt;
  Bytes out(plaintext.size() + kTagLen);
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return std::nullopt;
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &tail) != 1 || tail != 0) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), out.data() + plaintext.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<SecretBytes> aesGcmDecrypt(const SecretKey& key, std::uint64_t n, std::span<const std::uint8_t> ad,
                                         std::span<const std::uint8_t> ciphertext) {
  if (ciphertext.size() < kTagLen || !fitsInt(ad.size()) || !fitsInt(ciphertext.size())) return std::nullopt;
  const auto iv = nonceBytes(n);
  const std::size_t size = ciphertext.size() - kTagLen;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), iv.data()) != 1)
    return std::nullopt;
  int len = 0;
  if (!ad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1)
    return std::nullopt;
  SecretBytes out(size);
  if (size > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(), static_cast<int>(size)) != 1)
    return std::nullopt;
  std::array<std::uint8_t, kTagLen> tag{};
  std::copy(ciphertext.end() - kTagLen, ciphertext.end(), tag.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) != 1)
    return std::nullopt;
  int tail = 0;
  // A tag that does not match: nothing of the plaintext leaves (SecretBytes wipes it).
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + size, &tail) != 1) return std::nullopt;
  return out;
}

}  // namespace

SecretKey::SecretKey(std::span<const std::uint8_t, 32> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

SecretKey& SecretKey::operator=(const SecretKey& other) {
  if (this != &other) bytes_ = other.bytes_;
  return *this;
}

std::optional<KeyPair> KeyPair::fromPrivate(std::span<const std::uint8_t, 32> privateKey) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  if (!key) return std::nullopt;
  KeyPair pair;
  pair.privateKey = SecretKey(privateKey);
  std::size_t size = kDhLen;
  if (EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &size) != 1 || size != kDhLen) return std::nullopt;
  return pair;
}

std::optional<KeyPair> SystemKeySource::generateKeyPair() {
  SecretKey raw;
  if (!fillRandomBytes(raw.mutableBytes())) return std::nullopt;
  return KeyPair::fromPrivate(raw.bytes());
}

std::optional<KeyPair> FixedKeySource::generateKeyPair() {
  if (keys_.empty()) return std::nullopt;
  const SecretKey key = keys_.front();
  keys_.pop_front();
  return KeyPair::fromPrivate(key.bytes());
}

KeySource& systemKeySource() {
  static SystemKeySource source;
  return source;
}

std::string_view describe(Error error) {
  switch (error) {
    case Error::None: return "no error";
    case Error::Decrypt: return "the message does not decrypt";
    case Error::BadLength: return "the message has the wrong length";
    case Error::BadPublicKey: return "the message carries an unusable public key";
    case Error::NonceExhausted: return "the cipher's nonces are used up";
    case Error::OutOfTurn: return "the message comes out of turn";
    case Error::NoKey: return "no key pair could be made";
    case Error::Crypto: return "the cryptographic library failed";
    case Error::Unusable: return "the state failed earlier";
  }
  return "unknown error";
}

Hash sha256(std::span<const std::uint8_t> data) {
  Hash out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != kHashLen) {
    // SHA-256 does not fail short of memory exhaustion; a zero hash then would match
    // nothing real, but stopping is plainer.
    std::abort();
  }
  return out;
}

// --- CipherState -----------------------------------------------------------------

void CipherState::initializeKey(const std::optional<SecretKey>& key) {
  key_ = key;
  nonce_ = 0;
}

std::optional<Bytes> CipherState::encryptWithAd(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext) {
  if (error_ != Error::None) {
    error_ = Error::Unusable;
    return std::nullopt;
  }
  if (!key_) return Bytes(plaintext.begin(), plaintext.end());
  if (nonce_ == kMaxNonce) {
    error_ = Error::NonceExhausted;
    return std::nullopt;
  }
  if (plaintext.size() + kTagLen > kMaxMessage) {
    // Refused before any nonce is used; the state stays as it was.
    return std::nullopt;
  }
  auto out = aesGcmEncrypt(*key_, nonce_, ad, plaintext);
  if (!out) {
    error_ = Error::Crypto;
    return std::nullopt;
  }
  ++nonce_;
  return out;
}

std::optional<SecretBytes> CipherState::decryptWithAd(std::span<const std::uint8_t> ad,
                                                      std::span<const std::uint8_t> ciphertext) {
  if (error_ != Error::None) {
    error_ = Error::Unusable;
    return std::nullopt;
  }
  if (!key_) return SecretBytes(ciphertext.begin(), ciphertext.end());
  if (nonce_ == kMaxNonce) {
    error_ = Error::NonceExhausted;
    return std::nullopt;
  }
  if (ciphertext.size() > kMaxMessage) {
    error_ = Error::BadLength;
    return std::nullopt;
  }
  auto out = aesGcmDecrypt(*key_, nonce_, ad, ciphertext);
  if (!out) {
    error_ = Error::Decrypt;
    return std::nullopt;
  }
  ++nonce_;
  return out;
}

// --- SymmetricState --------------------------------------------------------------

void SymmetricState::initializeSymmetric(std::string_view protocolName) {
  h_.fill(0);
  if (protocolName.size() <= kHashLen) {
    std::copy(protocolName.begin(), protocolName.end(), h_.begin());
  } else {
    h_ = sha256({reinterpret_cast<const std::uint8_t*>(protocolName.data()), protocolName.size()});
  }
  ck_ = SecretKey(h_);
  cipher_.initializeKey(std::nullopt);
}

bool SymmetricState::mixKey(std::span<const std::uint8_t> inputKeyMaterial) {
  auto keys = hkdf2(ck_, inputKeyMaterial);
  if (!keys) return false;
  ck_ = keys->first;
  cipher_.initializeKey(keys->second);
  return true;
}

void SymmetricState::mixHash(std::span<const std::uint8_t> data) {
  Bytes joined;
  joined.reserve(h_.size() + data.size());
  joined.insert(joined.end(), h_.begin(), h_.end());
  joined.insert(joined.end(), data.begin(), data.end());
  h_ = sha256(joined);
}

std::optional<Bytes> SymmetricState::encryptAndHash(std::span<const std::uint8_t> plaintext) {
  auto ciphertext = cipher_.encryptWithAd(h_, plaintext);
  if (!ciphertext) return std::nullopt;
  mixHash(*ciphertext);
  return ciphertext;
}

std::optional<SecretBytes> SymmetricState::decryptAndHash(std::span<const std::uint8_t> ciphertext) {
  auto plaintext = cipher_.decryptWithAd(h_, ciphertext);
  if (!plaintext) return std::nullopt;
  mixHash(ciphertext);
  return plaintext;
}

std::optional<std::pair<CipherState, CipherState>> SymmetricState::split() const {
  auto keys = hkdf2(ck_, {});
  if (!keys) return std::nullopt;
  std::pair<CipherState, CipherState> pair;
  pair.first.initializeKey(keys->first);
  pair.second.initializeKey(keys->second);
  return pair;
}

// --- HandshakeState --------------------------------------------------------------

HandshakeState::HandshakeState(Pattern pattern, Role role, std::span<const std::uint8_t> prologue, const KeyPair& s,
                               std::optional<PublicKey> remoteStatic, KeySource& keys)
    : pattern_(pattern), role_(role), keys_(keys), s_(s) {
  symmetric_.initializeSymmetric(pattern == Pattern::XX ? kXXProtocolName : kIKProtocolName);
  symmetric_.mixHash(prologue);
  if (pattern == Pattern::IK) {
    // <- s: the responder's static key, known to the initiator beforehand.
    if (role == Role::Initiator) {
      rs_ = remoteStatic;
      if (!rs_) {
        error_ = Error::NoKey;
        return;
      }
      symmetric_.mixHash(*rs_);
    } else {
      symmetric_.mixHash(s_.publicKey);
    }
  }
}

std::size_t HandshakeState::messageCount() const { return pattern_ == Pattern::XX ? 3 : 2; }

const std::vector<HandshakeState::Token>& HandshakeState::pattern(std::size_t index) const {
  static const std::vector<std::vector<Token>> kXX = {
      {Token::E},
      {Token::E, Token::EE, Token::S, Token::ES},
      {Token::S, Token::SE},
  };
  static const std::vector<std::vector<Token>> kIK = {
      {Token::E, Token::ES, Token::S, Token::SS},
      {Token::E, Token::EE, Token::SE},
  };
  return (pattern_ == Pattern::XX ? kXX : kIK)[index];
}

bool HandshakeState::writesNext() const {
  if (failed() || next_ >= messageCount()) return false;
  // The initiator writes the messages of even index (from 0).
  return (next_ % 2 == 0) == (role_ == Role::Initiator);
}

bool HandshakeState::fail(Error error) {
  error_ = error;
  e_.reset();
  return false;
}

bool HandshakeState::mixDh(Token token) {
  const bool initiator = role_ == Role::Initiator;
  const KeyPair* local = nullptr;
  const std::optional<PublicKey>* remote = nullptr;
  switch (token) {
    case Token::EE: local = e_ ? &*e_ : nullptr; remote = &re_; break;
    case Token::ES:
      if (initiator) { local = e_ ? &*e_ : nullptr; remote = &rs_; }
      else { local = &s_; remote = &re_; }
      break;
    case Token::SE:
      if (initiator) { local = &s_; remote = &re_; }
      else { local = e_ ? &*e_ : nullptr; remote = &rs_; }
      break;
    case Token::SS: local = &s_; remote = &rs_; break;
    default: return fail(Error::Crypto);
  }
  if (local == nullptr || !remote->has_value()) return fail(Error::NoKey);
  const auto shared = dh(*local, **remote);
  if (!shared) return fail(Error::BadPublicKey);
  if (!symmetric_.mixKey(shared->bytes())) return fail(Error::Crypto);
  return true;
}

void HandshakeState::finish() {
  auto pair = symmetric_.split();
  if (!pair) {
    fail(Error::Crypto);
    return;
  }
  Transport transport;
  if (role_ == Role::Initiator) {
    transport.send = pair->first;
    transport.receive = pair->second;
  } else {
    transport.send = pair->second;
    transport.receive = pair->first;
  }
  transport.handshakeHash = symmetric_.handshakeHash();
  transport_ = std::move(transport);
  // The ephemeral private key is of no further use.
  e_.reset();
}

std::optional<Bytes> HandshakeState::writeMessage(std::span<const std::uint8_t> payload) {
  if (failed()) {
    error_ = Error::Unusable;
    return std::nullopt;
  }
  if (!writesNext()) {
    fail(Error::OutOfTurn);
    return std::nullopt;
  }
  Bytes message;
  for (const Token token : pattern(next_)) {
    if (token == Token::E) {
      e_ = keys_.generateKeyPair();
      if (!e_) {
        fail(Error::NoKey);
        return std::nullopt;
      }
      message.insert(message.end(), e_->publicKey.begin(), e_->publicKey.end());
      symmetric_.mixHash(e_->publicKey);
    } else if (token == Token::S) {
      auto sealed = symmetric_.encryptAndHash(s_.publicKey);
      if (!sealed) {
        fail(symmetric_.cipherError());
        return std::nullopt;
      }
      message.insert(message.end(), sealed->begin(), sealed->end());
    } else if (!mixDh(token)) {
      return std::nullopt;
    }
  }
  const std::size_t overhead = symmetric_.hasKey() ? kTagLen : 0;
  if (message.size() + payload.size() + overhead > kMaxMessage) {
    fail(Error::BadLength);
    return std::nullopt;
  }
  auto sealed = symmetric_.encryptAndHash(payload);
  if (!sealed) {
    fail(symmetric_.cipherError() == Error::None ? Error::Crypto : symmetric_.cipherError());
    return std::nullopt;
  }
  message.insert(message.end(), sealed->begin(), sealed->end());
  ++next_;
  if (next_ == messageCount()) finish();
  if (failed()) return std::nullopt;
  return message;
}

std::optional<SecretBytes> HandshakeState::readMessage(std::span<const std::uint8_t> message) {
  if (failed()) {
    error_ = Error::Unusable;
    return std::nullopt;
  }
  if (next_ >= messageCount() || writesNext()) {
    fail(Error::OutOfTurn);
    return std::nullopt;
  }
  if (message.size() > kMaxMessage) {
    fail(Error::BadLength);
    return std::nullopt;
  }
  std::span<const std::uint8_t> rest = message;
  for (const Token token : pattern(next_)) {
    if (token == Token::E) {
      if (rest.size() < kDhLen) {
        fail(Error::BadLength);
        return std::nullopt;
      }
      PublicKey key{};
      std::copy(rest.begin(), rest.begin() + kDhLen, key.begin());
      rest = rest.subspan(kDhLen);
      re_ = key;
      symmetric_.mixHash(key);
    } else if (token == Token::S) {
      const std::size_t size = kDhLen + (symmetric_.hasKey() ? kTagLen : 0);
      if (rest.size() < size) {
        fail(Error::BadLength);
        return std::nullopt;
      }
      auto opened = symmetric_.decryptAndHash(rest.first(size));
      rest = rest.subspan(size);
      if (!opened || opened->size() != kDhLen) {
        fail(opened ? Error::Crypto : symmetric_.cipherError());
        return std::nullopt;
      }
      PublicKey key{};
      std::copy(opened->begin(), opened->end(), key.begin());
      rs_ = key;
    } else if (!mixDh(token)) {
      return std::nullopt;
    }
  }
  if (symmetric_.hasKey() && rest.size() < kTagLen) {
    fail(Error::BadLength);
    return std::nullopt;
  }
  auto payload = symmetric_.decryptAndHash(rest);
  if (!payload) {
    fail(symmetric_.cipherError());
    return std::nullopt;
  }
  ++next_;
  if (next_ == messageCount()) finish();
  if (failed()) return std::nullopt;
  return payload;
}

std::optional<Transport> HandshakeState::takeTransport() {
  if (!transport_ || transportTaken_) return std::nullopt;
  transportTaken_ = true;
  std::optional<Transport> out = std::move(transport_);
  transport_.reset();
  // finished() stays true: the handshake is over whether or not its keys were taken.
  return out;
}

}  // namespace brackwell::noise
