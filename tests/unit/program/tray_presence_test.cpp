// SPDX-License-Identifier: GPL-3.0-or-later
// What the program does as the tray comes and goes, for a start from the applications
// menu and for one to the background (autostart).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/tray_presence.h"

namespace brackwell::program {
namespace {

struct Case {
  const char* name;
  bool background;
  std::vector<bool> answers;           // the first answer, then the changes
  std::vector<TrayReaction> reactions;  // one per answer
  bool phonePaired = true;              // as the program starts
};

constexpr TrayReaction kNothing{};
constexpr TrayReaction kHintOnly{.showHint = true};
constexpr TrayReaction kOpen{.openPreferences = true};
constexpr TrayReaction kOpenWithHint{.showHint = true, .openPreferences = true};

class TrayPresenceTest : public ::testing::TestWithParam<Case> {};

TEST_P(TrayPresenceTest, ReactsToEachAnswer) {
  const Case& c = GetParam();
  TrayPresence presence(c.background, c.phonePaired);
  std::vector<TrayReaction> reactions;
  for (const bool available : c.answers) reactions.push_back(presence.trayChanged(available));
  EXPECT_EQ(reactions, c.reactions);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, TrayPresenceTest,
    ::testing::Values(
        Case{"TrayAtStart", false, {true}, {kNothing}},
        Case{"NoTrayOpensPreferencesWithTheHint", false, {false}, {kOpenWithHint}},
        Case{"NoTrayInTheBackgroundShowsNothing", true, {false}, {kHintOnly}},
        Case{"ALateTrayTakesTheHintAway", false, {false, true}, {kOpenWithHint, kNothing}},
        Case{"ATrayThatGoesShowsTheHintButOpensNothing", false, {true, false, true}, {kNothing, kHintOnly, kNothing}},
        Case{"InTheBackgroundATrayThatGoesOpensNothing", true, {true, false}, {kNothing, kHintOnly}},
        // A first run: no phone paired yet. Preferences says what to do, tray or not.
        Case{"FirstRunWithATrayOpensPreferences", false, {true}, {kOpen}, false},
        Case{"FirstRunWithoutATrayOpensPreferencesWithTheHint", false, {false}, {kOpenWithHint}, false},
        Case{"FirstRunInTheBackgroundOpensNothing", true, {true}, {kNothing}, false},
        Case{"FirstRunOpensOnlyOnTheFirstAnswer", false, {true, false, true}, {kOpen, kHintOnly, kNothing}, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Closing Preferences leaves Brackwell running: without a tray, where nothing else shows
// that it runs, the first close is told; with a tray, the icon shows it.
TEST(TrayPresenceClose, TellsTheFirstCloseWithoutATray) {
  const struct {
    const char* name;
    std::vector<bool> answers;  // before the closes
    std::vector<bool> told;     // one per close
  } rows[] = {
      {"no tray", {false}, {true, false, false}},
      {"a tray", {true}, {false, false}},
      {"not known yet", {}, {false}},
      {"a tray that went", {true, false}, {true, false}},
      {"a tray that came", {false, true}, {false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TrayPresence presence(false);
    for (const bool available : row.answers) presence.trayChanged(available);
    std::vector<bool> told;
    for (std::size_t i = 0; i < row.told.size(); ++i) told.push_back(presence.windowClosed());
    EXPECT_EQ(told, row.told);
  }
}

}  // namespace
}  // namespace brackwell::program
