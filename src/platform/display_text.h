// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text that comes from outside (a peripheral's advertised name, a phone's display name,
// an error text from a service) made safe to show or to write into a log line. Such
// text may hold anything: line breaks that would forge a second log line, terminal
// escapes, bidirectional overrides that make "Alice" read as another name, and any
// length. What is stored keeps the text whole; only what is shown or logged is cleaned.

#include <cstddef>
#include <string>
#include <string_view>

namespace brackwell {

// The longest name shown or logged, in characters (code points).
inline constexpr std::size_t kDisplayNameLength = 64;

// The text without control characters (C0, DEL, C1, the line and paragraph
// separators) and without the bidirectional controls (marks, embeddings, overrides,
// isolates); bytes that are not UTF-8 become U+FFFD. No line break is left.
std::string loggableText(std::string_view text);

// loggableText, cut to kDisplayNameLength characters: a longer name keeps its first
// 63 characters and ends with "…".
std::string displayName(std::string_view text);

}  // namespace brackwell
