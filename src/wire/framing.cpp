// SPDX-License-Identifier: GPL-3.0-or-later
#include "wire/framing.h"

#include <algorithm>

#include "platform/secret.h"

namespace brackwell::wire {

std::optional<std::string_view> tagOf(std::span<const std::uint8_t> value, std::span<const std::string_view> tags) {
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  for (std::string_view tag : tags)
    if (text == tag) return tag;
  return std::nullopt;
}

std::size_t sendInValues(std::span<const std::uint8_t> payload, std::size_t valueSize,
                         const std::function<void(const Bytes&)>& send) {
  const std::size_t size = std::max<std::size_t>(valueSize, 1);
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < payload.size(); offset += size, ++count) {
    const auto value = payload.subspan(offset, std::min(size, payload.size() - offset));
    Bytes chunk(value.begin(), value.end());
    send(chunk);
    wipeAndClear(chunk);
  }
  return count;
}

}  // namespace brackwell::wire
