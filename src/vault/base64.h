// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Standard base64 (RFC 4648, section 4): the alphabet with "+" and "/", "=" padding, no
// line breaks. Decoding is strict: any character outside the alphabet (a line break or a
// space included), a length that is not a multiple of four, padding anywhere but at the
// end, or non-zero bits under the padding make the whole text invalid.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/secret.h"

namespace brackwell {

std::string base64Encode(std::span<const std::uint8_t> data);

std::optional<Bytes> base64Decode(std::string_view text);
// The same for a text whose bytes are secret: the result wipes itself.
std::optional<SecretBytes> base64DecodeSecret(std::string_view text);

}  // namespace brackwell
