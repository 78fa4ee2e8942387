// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <stdexcept>

#include "platform/bt.h"

namespace brackwell::bt {

namespace {
// Converts UUIDs between 36-character text and 16 bytes kept in text order; parsing accepts either
// letter case through hexValue, whose -1 marks a non-digit, and printing gives upper case.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<UUID> UUID::fromString(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UUID uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    // Each group between dashes has an even number of digits, so a pair never straddles a dash and
    // text[i + 1] stays inside the 36 characters.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    uuid.bytes_[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return uuid;
}

UUID UUID::fromConstant(std::string_view text) {
  auto uuid = fromString(text);
  if (!uuid) throw std::invalid_argument("malformed UUID constant");
  return *uuid;
}

std::string UUID::UUIDString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // At two digits a byte, these dashes land at text positions 8, 13, 18 and 23, where fromString
    // demands them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0xF]);
  }
  return out;
}

}  // namespace brackwell::bt
