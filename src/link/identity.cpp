// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/identity.h"

#include "platform/bt.h"
#include "platform/bytes.h"

namespace brackwell {
namespace {

constexpr std::size_t kUUIDLength = 36;

// The byte offset after `count` characters (code points) of valid UTF-8, or npos when
// the text is shorter.
std::size_t byteOffsetOfCharacter(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (offset >= text.size()) return std::string_view::npos;
    const auto lead = static_cast<unsigned char>(text[offset]);
    offset += lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  }
  return offset <= text.size() ? offset : std::string_view::npos;
}

}  // namespace

std::optional<PhoneIdentity> parsePhoneIdentity(std::string_view text) {
  if (!isValidUtf8(text)) return std::nullopt;
  const std::size_t vendorEnd = byteOffsetOfCharacter(text, kUUIDLength);
  if (vendorEnd == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(vendorEnd);
  const std::size_t uuidEnd = byteOffsetOfCharacter(rest, kUUIDLength);
  if (uuidEnd == std::string_view::npos || !bt::UUID::fromString(rest.substr(0, uuidEnd))) return std::nullopt;
  return PhoneIdentity{std::string(text.substr(0, vendorEnd)), std::string(rest.substr(0, uuidEnd)),
                       std::string(rest.substr(uuidEnd))};
}

}  // namespace brackwell
