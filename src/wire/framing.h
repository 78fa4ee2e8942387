// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a message travels as values: its payload cut into values of at most one value's
// size, in order, then its tag as a value of its own. A value is a tag only when its whole
// text is exactly one of the tags the receiver expects; anything else is payload.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/bytes.h"

namespace brackwell::wire {

// The tag that `value` is, if its whole text is one of `tags`.
std::optional<std::string_view> tagOf(std::span<const std::uint8_t> value, std::span<const std::string_view> tags);

// Hands `payload` to `send` in values of at most `valueSize` bytes (at least 1), in order;
// each value is wiped once `send` returns. Returns how many values were sent.
std::size_t sendInValues(std::span<const std::uint8_t> payload, std::size_t valueSize,
                         const std::function<void(const Bytes&)>& send);

}  // namespace brackwell::wire
