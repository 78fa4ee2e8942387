// SPDX-License-Identifier: GPL-3.0-or-later
#include "wire/message_framing.h"

#include <algorithm>

namespace brackwell::wire {

namespace {
void wipeAll(SecretBytes& bytes) {
  secureWipe(bytes.data(), bytes.size());
  bytes.clear();
}
}  // namespace

std::optional<std::vector<Bytes>> frameMessage(std::span<const std::uint8_t> message, std::size_t valueSize) {
  if (message.size() > kMaxFramedMessage) return std::nullopt;
  const std::size_t size = std::max<std::size_t>(valueSize, 1);
  Bytes framed;
  framed.reserve(kLengthPrefixSize + message.size());
  framed.push_back(static_cast<std::uint8_t>(message.size() >> 8));
  framed.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
  framed.insert(framed.end(), message.begin(), message.end());
  std::vector<Bytes> values;
  for (std::size_t offset = 0; offset < framed.size(); offset += size) {
    const std::size_t count = std::min(size, framed.size() - offset);
    values.emplace_back(framed.begin() + static_cast<std::ptrdiff_t>(offset),
                        framed.begin() + static_cast<std::ptrdiff_t>(offset + count));
  }
  wipeAndClear(framed);
  return values;
}

MessageReassembler::MessageReassembler(std::size_t limit) : limit_(std::min(limit, kMaxFramedMessage)) {}

MessageReassembler::Status MessageReassembler::failWith(Error error) {
  error_ = error;
  wipeAll(buffer_);
  wipeAll(message_);
  return Status::Failed;
}

MessageReassembler::Status MessageReassembler::take(std::span<const std::uint8_t> value) {
  if (error_ != Error::None) return Status::Failed;
  if (value.empty()) return failWith(Error::EmptyValue);
  if (buffer_.empty()) wipeAll(message_);
  // Check the prefix as soon as it is whole, before taking in more than it allows.
  std::size_t used = 0;
  while (buffer_.size() < kLengthPrefixSize && used < value.size()) buffer_.push_back(value[used++]);
  if (buffer_.size() < kLengthPrefixSize) return Status::NeedMore;
  const std::size_t announced = (std::size_t{buffer_[0]} << 8) | buffer_[1];
  if (announced > limit_) return failWith(Error::OverLimit);
  const std::size_t wanted = kLengthPrefixSize + announced;
  const std::size_t rest = value.size() - used;
  if (buffer_.size() + rest > wanted) return failWith(Error::TooManyBytes);
  buffer_.insert(buffer_.end(), value.begin() + static_cast<std::ptrdiff_t>(used), value.end());
  if (buffer_.size() < wanted) return Status::NeedMore;
  message_.assign(buffer_.begin() + kLengthPrefixSize, buffer_.end());
  wipeAll(buffer_);
  return Status::Complete;
}

std::string_view describe(MessageReassembler::Error error) {
  switch (error) {
    case MessageReassembler::Error::None: return "no error";
    case MessageReassembler::Error::EmptyValue: return "an empty value";
    case MessageReassembler::Error::OverLimit: return "the length prefix announces more than the limit";
    case MessageReassembler::Error::TooManyBytes: return "more bytes than the length prefix announced";
  }
  return "unknown error";
}

}  // namespace brackwell::wire
