// SPDX-License-Identifier: GPL-3.0-or-later
// Settings that could not be read at start-up: the status says so from the start, where
// they went, and keeps saying it until the user's next pairing or unlock ends.

#include <gtest/gtest.h>

#include <algorithm>

#include "flows/flow.h"

namespace brackwell::flows {
namespace {

struct UnreadableCase {
  const char* name;
  UnreadableDefaults unreadable;
  const char* status;
};

void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.name; }

const UnreadableCase kCases[] = {
    {"MovedAside", {"/home/ada/.config/brackwell/defaults.json.corrupt-1"},
     "Settings could not be read; they were moved to /home/ada/.config/brackwell/defaults.json.corrupt-1"},
    {"LeftInPlace", {std::nullopt},
     "Settings could not be read and could not be moved aside; nothing is saved until they can be"},
};

class UnreadableSettingsNotice : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableSettingsNotice, IsTheStatusFromStartUpUntilTheNextAttemptEnds) {
  const UnreadableCase& row = GetParam();
  Flow f(kPassword, [&](sim::SimulatedProduct& system) { system.defaults.setUnreadableAtLoad(row.unreadable); });
  EXPECT_EQ(f.status(), row.status);
  // Observers hear it as the first status of all.
  ASSERT_FALSE(f.statusLines.empty());
  EXPECT_EQ(f.statusLines.front(), row.status);

  // With no phone paired, a lock and an unlock of the screen start no attempt.
  f.system.lockScreen();
  f.system.loop.runFor(3.0);
  f.system.unlockScreen();
  f.system.loop.runFor(0.5);
  EXPECT_EQ(f.status(), row.status);

  // A pairing is news the user reads instead, and the notice does not come back after it.
  auto& phone = f.addPhone();
  ASSERT_TRUE(f.pair(phone));
  EXPECT_EQ(f.status(), "Paired with Test Phone");
  ASSERT_TRUE(f.lockWithPhoneNear(phone));
  ASSERT_TRUE(f.runUntil([&] { return f.system.typedPasswordIntoLoginWindow(); }, 10.0));
  f.system.unlockScreen();
  f.system.loop.runFor(1.0);
  const auto notice = std::find(f.statusLines.begin(), f.statusLines.end(), row.status);
  EXPECT_EQ(std::count(f.statusLines.begin(), f.statusLines.end(), row.status), 1);
  EXPECT_EQ(notice, f.statusLines.begin());
  EXPECT_EQ(f.status(), "Unlocked by Test Phone");
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableSettingsNotice, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnreadableCase>& row) { return std::string(row.param.name); });

// Settings that were read (or never written) are not reported: the status starts ready.
TEST(UnreadableSettingsNotice, IsNotToldWhenTheSettingsWereRead) {
  Flow f;
  EXPECT_EQ(f.status(), "Ready: no phone paired");
}

}  // namespace
}  // namespace brackwell::flows
