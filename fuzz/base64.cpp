// SPDX-License-Identifier: GPL-3.0-or-later
// Base64 on arbitrary bytes: decoding never crashes, both decoders agree, a text that
// decodes is the one encoding of its bytes (decoding is strict), and any bytes come back
// from their encoding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "vault/base64.h"

using namespace brackwell;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz-base64: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto decoded = base64Decode(text);
  const auto secret = base64DecodeSecret(text);
  if (decoded.has_value() != secret.has_value()) fail("the two decoders disagree on validity");
  if (decoded) {
    if (!std::equal(decoded->begin(), decoded->end(), secret->begin(), secret->end()))
      fail("the two decoders give different bytes");
    if (base64Encode(*decoded) != text) fail("a valid text is not the encoding of its bytes");
  }

  const std::string encoded = base64Encode(bytes);
  if (encoded.size() != (size + 2) / 3 * 4) fail("the encoding has the wrong length");
  const auto back = base64Decode(encoded);
  if (!back) fail("an encoding does not decode");
  if (!std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) fail("decode(encode(x)) is not x");
  return 0;
}
