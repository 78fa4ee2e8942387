// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/display_text.h"

#include <cstdint>
#include <optional>

namespace brackwell {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The next code point of well-formed UTF-8 at `at`, moving `at` past it; absent (and
// one byte consumed) for a byte that does not start one.
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07u, least = 0x10000;
  } else {
    ++at;
    return std::nullopt;
  }
  if (at + length > s.size()) {
    ++at;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[at + k]);
    if ((c & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    cp = (cp << 6) | (c & 0x3Fu);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return std::nullopt;
  }
  at += length;
  return cp;
}

// Characters that change how the text around them is laid out or where a line ends.
bool isUnsafe(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;     // C0, DEL, C1 (NEL among them)
  if (cp == 0x2028 || cp == 0x2029) return true;                  // line and paragraph separators
  if (cp == 0x061C || cp == 0x200E || cp == 0x200F) return true;  // ALM, LRM, RLM
  if (cp >= 0x202A && cp <= 0x202E) return true;                  // LRE, RLE, PDF, LRO, RLO
  if (cp >= 0x2066 && cp <= 0x2069) return true;                  // LRI, RLI, FSI, PDI
  return false;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The cleaned text, stopping after `limit` characters; `cut` tells whether more followed.
std::string clean(std::string_view text, std::size_t limit, bool& cut) {
  std::string out;
  std::size_t characters = 0;
  std::size_t at = 0;
  cut = false;
  while (at < text.size()) {
    const char32_t cp = nextCodePoint(text, at).value_or(kReplacement);
    if (isUnsafe(cp)) continue;
    if (characters == limit) {
      cut = true;
      break;
    }
    appendUtf8(out, cp);
    ++characters;
  }
  return out;
}

}  // namespace

std::string loggableText(std::string_view text) {
  bool cut = false;
  return clean(text, std::string_view::npos, cut);
}

std::string displayName(std::string_view text) {
  bool cut = false;
  std::string name = clean(text, kDisplayNameLength, cut);
  if (!cut) return name;
  // Keep 63 characters and mark the cut: the name still counts 64.
  std::size_t at = 0;
  for (std::size_t kept = 0; kept + 1 < kDisplayNameLength; ++kept) nextCodePoint(name, at);
  name.resize(at);
  name += "\xE2\x80\xA6";
  return name;
}

}  // namespace brackwell
