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
};

constexpr TrayReaction kNothing{};
constexpr TrayReaction kHintOnly{.showHint = true};
constexpr TrayReaction kOpenWithHint{.showHint = true, .openPreferences = true};

class TrayPresenceTest : public ::testing::TestWithParam<Case> {};

TEST_P(TrayPresenceTest, ReactsToEachAnswer) {
  const Case& c = GetParam();
  TrayPresence presence(c.background);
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
        Case{"InTheBackgroundATrayThatGoesOpensNothing", true, {true, false}, {kNothing, kHintOnly}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brackwell::program
