// SPDX-License-Identifier: GPL-3.0-or-later
#include "vault/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace brackwell {

namespace {

// Wraps libcrypto's AES-256-CBC, HMAC-SHA256 and random source behind spans and owning types.
// Encryption and decryption both get their context from newCipher, and this deleter frees it on
// every return path. Errors come back as false or an absent value, except in secureRandomBytes,
// which ends the process; secureRandomBelow draws through it and so has no error to report.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

[[noreturn]] void fatal(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// libcrypto takes lengths as int; every input here is far below that, but a caller
// that passes more gets a clear refusal instead of a silently shortened input.
bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX - static_cast<int>(kAesBlockSize)); }

// The fixed-size spans make the compiler check the key and IV lengths, which libcrypto cannot do
// with the bare pointers it receives.
CipherCtx newCipher(std::span<const std::uint8_t, kAes256KeySize> key, std::span<const std::uint8_t, kAesBlockSize> iv,
                    bool encrypt, CipherPadding padding) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    return nullptr;
  // libcrypto pads by default, so None has to switch it off, and the setting is applied once the
  // context has been initialised.
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), padding == CipherPadding::Pkcs7 ? 1 : 0) != 1) return nullptr;
  return ctx;
}

}  // namespace

bool fillRandomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so large buffers are filled in pieces of 1 MiB. For
    // 3,000,000 bytes the pieces are 1,048,576, 1,048,576 and 902,848.
    const std::size_t chunk = std::min<std::size_t>(out.size(), 1u << 20);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) return false;
    out = out.subspan(chunk);
  }
  return true;
}

void secureRandomBytes(std::span<std::uint8_t> out) {
  if (!fillRandomBytes(out)) fatal("brackwell: the secure random source failed");
}

std::uint32_t secureRandomBelow(std::uint32_t bound) {
  // This also keeps a bound of 0 away from the remainder operations below.
  if (bound <= 1) return 0;
  // Accept only draws below the largest multiple of `bound`, so every residue is
  // equally likely.
  const std::uint64_t range = std::uint64_t{1} << 32;
  // For bound 10, 2^32 % 10 is 6, so the limit is 4294967289 and the top six draws are rejected.
  // Storing the last accepted value rather than the count keeps it within 32 bits when the bound
  // is a power of two.
  const auto limit = static_cast<std::uint32_t>(range - range % bound - 1);  // last accepted value
  for (;;) {
    std::uint8_t raw[4];
    secureRandomBytes(raw);
    const std::uint32_t draw = (std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) |
                               (std::uint32_t{raw[2]} << 8) | std::uint32_t{raw[3]};
    if (draw <= limit) return draw % bound;
  }
}

// The input must not point into `out`, because the resize can move that buffer.
bool aes256CbcEncrypt(std::span<const std::uint8_t, kAes256KeySize> key, std::span<const std::uint8_t, kAesBlockSize> iv,
                      std::span<const std::uint8_t> input, CipherPadding padding, Bytes& out) {
  if (!fitsInt(input.size())) return false;
  if (padding == CipherPadding::None && input.size() % kAesBlockSize != 0) return false;
  CipherCtx ctx = newCipher(key, iv, true, padding);
  if (!ctx) return false;
  const std::size_t start = out.size();
  // PKCS#7 adds 1 to 16 bytes, so one spare block is enough: 20 input bytes become 32, and 16 also
  // become 32.
  out.resize(start + input.size() + kAesBlockSize);
  int written = 0;
  int finalWritten = 0;
  const bool ok =
      EVP_EncryptUpdate(ctx.get(), out.data() + start, &written, input.data(), static_cast<int>(input.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + start + written, &finalWritten) == 1;
  // Success trims the unused spare room; failure cuts back to the bytes the caller already had.
  out.resize(ok ? start + static_cast<std::size_t>(written + finalWritten) : start);
  return ok;
}

std::optional<SecretBytes> aes256CbcDecrypt(std::span<const std::uint8_t, kAes256KeySize> key,
                                            std::span<const std::uint8_t, kAesBlockSize> iv,
                                            std::span<const std::uint8_t> input, CipherPadding padding) {
  if (input.empty() || input.size() % kAesBlockSize != 0 || !fitsInt(input.size())) return std::nullopt;
  CipherCtx ctx = newCipher(key, iv, false, padding);
  if (!ctx) return std::nullopt;
  // libcrypto asks for a block of room beyond the input length when decrypting with padding.
  SecretBytes plain(input.size() + kAesBlockSize);
  int written = 0;
  int finalWritten = 0;
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &finalWritten) != 1) {
    return std::nullopt;  // `plain` wipes itself
  }
  plain.resize(static_cast<std::size_t>(written + finalWritten));
  return plain;
}

std::optional<std::array<std::uint8_t, kHmacSha256Size>> hmacSha256(std::span<const std::uint8_t> key,
                                                                    std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, kHmacSha256Size> tag{};
  unsigned int length = 0;
  // An empty span may hold a null pointer, so the address of a real byte is passed with length 0
  // instead.
  static const std::uint8_t kEmpty = 0;
  if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
           data.empty() ? &kEmpty : data.data(), data.size(), tag.data(), &length) == nullptr ||
      length != tag.size()) {
    secureWipe(tag.data(), tag.size());
    return std::nullopt;
  }
  return tag;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Empty spans may hold null pointers, so they are answered without calling CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace brackwell
