// SPDX-License-Identifier: GPL-3.0-or-later
// The envelope codec on arbitrary bytes. The first byte of the input is the length of the
// password that follows; the rest is the body. Each input is used three ways:
//   - the body opened as an envelope: refused or opened, never a crash;
//   - the body given its right tag, so that the ciphertext and its padding reach the
//     cipher: an envelope that opens must be exactly what sealing its plaintext again with
//     its own salts and IV makes;
//   - the body sealed as a plaintext, then opened: the same bytes come back.
// Fuzz builds derive keys with few rounds (BRACKWELL_FUZZ_FEW_ROUNDS), so every input
// runs all three at speed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "vault/crypto.h"
#include "vault/envelope.h"
#include "vault/pbkdf2.h"

using namespace brackwell;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz-envelope: %s\n", what);
  std::abort();
}

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The body with the tag that the password gives it (version 3 reading of the password).
Bytes retagged(std::span<const std::uint8_t> body, std::string_view password) {
  Bytes envelope(body.begin(), body.end());
  std::uint8_t hmacKey[kEnvelopeKeySize];
  pbkdf2HmacSha1({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                 body.subspan(2 + kEnvelopeSaltSize, kEnvelopeSaltSize), kEnvelopeRounds, hmacKey);
  const auto tag = hmacSha256(hmacKey, envelope);
  if (!tag) fail("HMAC-SHA256 failed");
  envelope.insert(envelope.end(), tag->begin(), tag->end());
  return envelope;
}

void checkRetagged(std::span<const std::uint8_t> body, std::string_view password) {
  if (body.size() < kEnvelopeHeaderSize) return;
  const Bytes envelope = retagged(body, password);
  const auto opened = EnvelopeDecryptor::decryptData(envelope, password);
  if (!opened || body[0] != kEnvelopeVersion || body[1] != kEnvelopeOptionPassword) return;
  EnvelopeNonces nonces;
  std::copy_n(body.begin() + 2, kEnvelopeSaltSize, nonces.encryptionSalt.begin());
  std::copy_n(body.begin() + 2 + kEnvelopeSaltSize, kEnvelopeSaltSize, nonces.hmacSalt.begin());
  std::copy_n(body.begin() + 2 + 2 * kEnvelopeSaltSize, kEnvelopeIvSize, nonces.iv.begin());
  const auto again = EnvelopeEncryptor::encryptDataWithNonces(*opened, password, nonces);
  if (!again) fail("an opened plaintext could not be sealed again");
  if (!same(*again, envelope)) fail("an envelope that opens is not what sealing its plaintext makes");
}

void checkRoundTrip(std::span<const std::uint8_t> plaintext, std::string_view password) {
  const auto sealed = EnvelopeEncryptor::encryptData(plaintext, password);
  if (!sealed) fail("sealing failed");
  const auto opened = EnvelopeDecryptor::decryptData(*sealed, password);
  if (!opened) fail("a sealed envelope does not open");
  if (!same(*opened, plaintext)) fail("a sealed envelope opens to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data, size);
  const std::size_t passwordLength = std::min<std::size_t>(input[0], size - 1);
  const auto passwordBytes = input.subspan(1, passwordLength);
  const std::string_view password(reinterpret_cast<const char*>(passwordBytes.data()), passwordBytes.size());
  const auto body = input.subspan(1 + passwordLength);

  (void)EnvelopeDecryptor::decryptData(body, password);
  checkRetagged(body, password);
  checkRoundTrip(body, password);
  return 0;
}
