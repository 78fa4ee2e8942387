// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform/bt.h"
#include "platform/bytes.h"

namespace brackwell {
namespace {

TEST(UUIDTest, ParsesEitherCaseAndPrintsUpperCase) {
  const auto lower = bt::UUID::fromString("c123dd67-9ba0-429b-9dec-83b18fb24cef");
  const auto upper = bt::UUID::fromString("C123DD67-9BA0-429B-9DEC-83B18FB24CEF");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(lower->UUIDString(), "C123DD67-9BA0-429B-9DEC-83B18FB24CEF");
  EXPECT_EQ(lower->bytes()[0], 0xC1);
  EXPECT_EQ(lower->bytes()[15], 0xEF);
  EXPECT_NE(*lower, *bt::UUID::fromString("C123DD67-9BA0-429B-9DEC-83B18FB24CEE"));
}

TEST(UUIDTest, RefusesMalformedText) {
  for (const char* text : {"", "C123DD67-9BA0-429B-9DEC-83B18FB24CE", "C123DD67-9BA0-429B-9DEC-83B18FB24CEFF",
                           "C123DD67X9BA0-429B-9DEC-83B18FB24CEF", "G123DD67-9BA0-429B-9DEC-83B18FB24CEF",
                           "C123DD679BA0-429B-9DEC-83B18FB24CEF0", " 123DD67-9BA0-429B-9DEC-83B18FB24CEF",
                           "C123DD67-9BA0-429B-9DEC-83B18FB24CE\xc3"}) {
    EXPECT_FALSE(bt::UUID::fromString(text)) << text;
  }
}

TEST(Utf8Test, AcceptsWellFormedAndRefusesMalformedText) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"Gr\xc3\xbc\xc3\x9f" "e", true},            // two-byte letters
      {"\xe2\x82\xac", true},                      // euro sign
      {"\xf0\x9f\x93\xb1", true},                  // four bytes
      {"\xff", false},                             // never valid
      {"\xc3", false},                             // cut short
      {"\xc0\xaf", false},                         // overlong slash
      {"\xed\xa0\x80", false},                     // surrogate
      {"\xf4\x90\x80\x80", false},                 // above U+10FFFF
      {"\xe2\x28\xa1", false},                     // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace brackwell
