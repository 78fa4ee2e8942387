// SPDX-License-Identifier: GPL-3.0-or-later
// Protocol 2's messages as values: a 2-byte big-endian length, the message, cut into the
// link's 20-byte values; and the reassembler that takes values one at a time, yields each
// whole message and stops for good at a prefix over its limit or bytes past the prefix.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/message_framing.h"
#include "wire/vocabulary.h"

namespace brackwell::wire {
namespace {

Bytes numbered(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(FrameMessage, PrefixesTheLengthBigEndianAndCutsAtTwentyBytes) {
  const struct {
    std::size_t size;
    std::vector<std::size_t> values;
  } rows[] = {
      {0, {2}},            // the prefix alone
      {18, {20}},          // exactly one value with its prefix
      {19, {20, 1}},       // one byte over
      {20, {20, 2}},       // a 20-byte message takes two values
      {21, {20, 3}},
      {58, {20, 20, 20}},  // whole values only
      {318, {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("message of " + std::to_string(row.size));
    const Bytes message = numbered(row.size);
    const auto values = frameMessage(message);
    ASSERT_TRUE(values);
    std::vector<std::size_t> sizes;
    Bytes joined;
    for (const Bytes& value : *values) {
      sizes.push_back(value.size());
      joined.insert(joined.end(), value.begin(), value.end());
    }
    EXPECT_EQ(sizes, row.values);
    ASSERT_GE(joined.size(), 2u);
    EXPECT_EQ(joined[0], row.size >> 8);
    EXPECT_EQ(joined[1], row.size & 0xFF);
    EXPECT_EQ(Bytes(joined.begin() + 2, joined.end()), message);
  }
  // 0x0100 = 256: the high byte comes first.
  const auto big = frameMessage(numbered(256));
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)[0][0], 0x01);
  EXPECT_EQ((*big)[0][1], 0x00);
  EXPECT_TRUE(frameMessage(Bytes(kMaxFramedMessage, 0)));
  EXPECT_FALSE(frameMessage(Bytes(kMaxFramedMessage + 1, 0)));
}

TEST(MessageReassembler, YieldsEachWholeMessageFromItsValues) {
  MessageReassembler reassembler;
  for (const std::size_t size : {0u, 18u, 19u, 20u, 21u, 57u, 1000u, 0u, 65535u}) {
    SCOPED_TRACE("message of " + std::to_string(size));
    const Bytes message = numbered(size);
    const auto values = frameMessage(message);
    ASSERT_TRUE(values);
    for (std::size_t i = 0; i < values->size(); ++i) {
      const auto status = reassembler.take((*values)[i]);
      if (i + 1 < values->size()) {
        ASSERT_EQ(status, MessageReassembler::Status::NeedMore) << "value " << i;
      } else {
        ASSERT_EQ(status, MessageReassembler::Status::Complete);
      }
    }
    EXPECT_EQ(Bytes(reassembler.message().begin(), reassembler.message().end()), message);
    EXPECT_EQ(reassembler.pending(), 0u);
  }
}

TEST(MessageReassembler, APrefixSplitAcrossValuesIsJoined) {
  MessageReassembler reassembler;
  const Bytes first = {0x00};
  const Bytes second = {0x03, 'a', 'b'};
  const Bytes third = {'c'};
  EXPECT_EQ(reassembler.take(first), MessageReassembler::Status::NeedMore);
  EXPECT_EQ(reassembler.take(second), MessageReassembler::Status::NeedMore);
  EXPECT_EQ(reassembler.take(third), MessageReassembler::Status::Complete);
  EXPECT_EQ(textOf(Bytes(reassembler.message().begin(), reassembler.message().end())), "abc");
}

TEST(MessageReassembler, RefusesForGoodWhatNoSenderMakes) {
  const struct {
    const char* name;
    std::size_t limit;
    std::vector<Bytes> values;
    MessageReassembler::Error error;
  } rows[] = {
      {"a prefix over the limit", 100, {{0x00, 101}}, MessageReassembler::Error::OverLimit},
      {"a prefix over the limit, its high byte", 255, {{0x01, 0x00}}, MessageReassembler::Error::OverLimit},
      {"more bytes than announced in one value", kMaxFramedMessage, {{0x00, 0x01, 'a', 'b'}},
       MessageReassembler::Error::TooManyBytes},
      {"more bytes than announced in a later value", kMaxFramedMessage,
       {{0x00, 0x15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {19, 20, 21, 22}},
       MessageReassembler::Error::TooManyBytes},
      {"an empty value", kMaxFramedMessage, {{}}, MessageReassembler::Error::EmptyValue},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MessageReassembler reassembler(row.limit);
    MessageReassembler::Status status = MessageReassembler::Status::NeedMore;
    for (const Bytes& value : row.values) status = reassembler.take(value);
    EXPECT_EQ(status, MessageReassembler::Status::Failed);
    EXPECT_EQ(reassembler.error(), row.error);
    EXPECT_TRUE(reassembler.message().empty());
    // Stopped: a well-formed message afterwards is not taken either.
    const Bytes fine = {0x00, 0x01, 'x'};
    EXPECT_EQ(reassembler.take(fine), MessageReassembler::Status::Failed);
  }
  // At the limit exactly, the message is taken.
  MessageReassembler atLimit(3);
  const Bytes three = {0x00, 0x03, 'a', 'b', 'c'};
  EXPECT_EQ(atLimit.take(three), MessageReassembler::Status::Complete);
}

}  // namespace
}  // namespace brackwell::wire
