// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a protocol-2 message (a handshake or a transport message) travels as values: a
// 2-byte big-endian length, then the message, the whole cut into values of the link's
// value size. One message fills its own values: the next message starts a new value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/secret.h"
#include "wire/vocabulary.h"

namespace brackwell::wire {

// The most a length prefix can announce, and the most a Noise message may be.
inline constexpr std::size_t kMaxFramedMessage = 65535;
inline constexpr std::size_t kLengthPrefixSize = 2;

// The values that carry `message`, each at most `valueSize` bytes (at least 1); absent
// when the message is longer than kMaxFramedMessage.
std::optional<std::vector<Bytes>> frameMessage(std::span<const std::uint8_t> message,
                                               std::size_t valueSize = kValueSize);

// Takes values one at a time and yields each whole message. After an error it stays
// failed: the link that sent it is ended, not read further.
class MessageReassembler {
 public:
  enum class Status { NeedMore, Complete, Failed };
  enum class Error { None, EmptyValue, OverLimit, TooManyBytes };

  // `limit`: the longest message this side takes (at most kMaxFramedMessage).
  explicit MessageReassembler(std::size_t limit = kMaxFramedMessage);

  // Adds one value. Complete: message() holds the whole message until the next take().
  Status take(std::span<const std::uint8_t> value);

  // The message just completed (wiped when the next one begins or the object dies).
  const SecretBytes& message() const { return message_; }
  Error error() const { return error_; }
  // Bytes of the current message received so far, its prefix included.
  std::size_t pending() const { return buffer_.size(); }

 private:
  Status failWith(Error error);

  std::size_t limit_;
  SecretBytes buffer_;
  SecretBytes message_;
  Error error_ = Error::None;
};

// A short English text for the error.
std::string_view describe(MessageReassembler::Error error);

}  // namespace brackwell::wire
