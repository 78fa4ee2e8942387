// SPDX-License-Identifier: GPL-3.0-or-later
#include "vault/base64.h"

#include <array>

namespace brackwell {

namespace {

// Converts between bytes and base64 text, three bytes to four characters at a time, through a
// 24-bit group. The alphabet serves the encoder directly and is inverted at compile time into the
// decoder's lookup table. One template does the decoding for both plain and self-wiping results,
// so the two accept exactly the same texts.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  // Zero is the valid value of "A", so unused entries need a marker outside 0 to 63.
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

template <class Out>
std::optional<Out> decode(std::string_view text) {
  // Empty text passes and decodes to an empty result, not to an absent one.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  Out out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // For "TWE=" this is 3, so the "=" is never looked up and adds six zero bits.
    const std::size_t present = last ? 4 - padding : 4;  // alphabet characters in this quantum
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint32_t value = 0;
      if (k < present) {
        // The cast keeps characters above 127 from becoming negative indexes.
        value = kDecode[static_cast<unsigned char>(text[i + k])];
        if (value == kInvalid) return std::nullopt;  // includes a stray "="
      }
      bits = (bits << 6) | value;
    }
    // The bits under the padding must be zero, so every byte string has one text.
    if ((padding == 1 && last && (bits & 0xFF) != 0) || (padding == 2 && last && (bits & 0xFFFF) != 0))
      return std::nullopt;
    // "TWE=" gives bits 0x4D6100 and yields 0x4D and 0x61. "TWF=" gives 0x4D6140, whose low byte
    // isn't zero, so it was refused above.
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (present > 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (present > 3) out.push_back(static_cast<std::uint8_t>(bits));
    secureWipe(&bits, sizeof bits);
  }
  return out;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t bits = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(bits >> 18) & 63]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    out.push_back(kAlphabet[(bits >> 6) & 63]);
    out.push_back(kAlphabet[bits & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero: a lone 0x4D gives indexes 19 and 16, hence "TQ==".
    std::uint32_t bits = std::uint32_t{data[i]} << 16;
    if (rest == 2) bits |= std::uint32_t{data[i + 1]} << 8;
    out.push_back(kAlphabet[(bits >> 18) & 63]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) { return decode<Bytes>(text); }

std::optional<SecretBytes> base64DecodeSecret(std::string_view text) { return decode<SecretBytes>(text); }

}  // namespace brackwell
