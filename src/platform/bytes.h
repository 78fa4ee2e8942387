// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Byte strings and the few text helpers every layer shares.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brackwell {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace brackwell
