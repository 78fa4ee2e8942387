// SPDX-License-Identifier: GPL-3.0-or-later
// A message as values: the payload cut at the value size, in order and nothing lost, and
// a value read as a tag only when it is exactly one of the tags its receiver expects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/framing.h"
#include "wire/vocabulary.h"

namespace brackwell::wire {
namespace {

Bytes numbered(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

struct Cut {
  std::size_t payload, valueSize;
  std::vector<std::size_t> sizes;
};

TEST(SendInValues, CutsAtTheValueSizeInOrderAndLosesNothing) {
  const Cut cuts[] = {
      {0, 20, {}},
      {1, 20, {1}},
      {20, 20, {20}},
      {21, 20, {20, 1}},
      {41, 20, {20, 20, 1}},
      {3, 0, {1, 1, 1}},  // a size of 0 would never end: one byte per value
  };
  for (const auto& cut : cuts) {
    const Bytes payload = numbered(cut.payload);
    Bytes joined;
    std::vector<std::size_t> sizes;
    const std::size_t count = sendInValues(payload, cut.valueSize, [&](const Bytes& value) {
      sizes.push_back(value.size());
      joined.insert(joined.end(), value.begin(), value.end());
    });
    SCOPED_TRACE(std::to_string(cut.payload) + " bytes in values of " + std::to_string(cut.valueSize));
    EXPECT_EQ(sizes, cut.sizes);
    EXPECT_EQ(count, cut.sizes.size());
    EXPECT_EQ(joined, payload);
  }
}

TEST(TagOf, IsATagOnlyWhenTheWholeValueIsOneTheReceiverExpects) {
  struct Case {
    std::string value;
    std::optional<std::string_view> tag;
  };
  const Case cases[] = {
      {"EOD", tag::EOD}, {"EOCS", tag::EOCS}, {"EOS", tag::EOS},
      {"EOD ", std::nullopt},   // a payload that starts with a tag
      {"xEOS", std::nullopt},   // or ends with one
      {"EOUR", std::nullopt},   // the login characteristic's tag, on the setup one
      {"eod", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.value + "\"");
    EXPECT_EQ(tagOf(bytesOf(c.value), kPhoneSetupTags), c.tag);
  }
  EXPECT_EQ(tagOf(bytesOf("EOUR"), kPhoneLoginTags), tag::EOUR);
  EXPECT_EQ(tagOf(bytesOf("EOLW"), kComputerTags), tag::EOLW);
}

}  // namespace
}  // namespace brackwell::wire
