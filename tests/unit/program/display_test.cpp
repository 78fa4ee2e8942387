// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a display is there for the windows, from the environment and Qt's -platform.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "program/display.h"

namespace brackwell::program {
namespace {

struct DisplayRow {
  const char* name;
  std::map<std::string, std::string> environment;
  std::string platformOption;
  bool displayThere;
  std::string says;  // part of the sentence when there is none
};

class DisplayTable : public ::testing::TestWithParam<DisplayRow> {};

TEST_P(DisplayTable, NamesWhatIsMissing) {
  const DisplayRow& row = GetParam();
  const auto environment = [&](const char* name) {
    const auto found = row.environment.find(name);
    return found != row.environment.end() ? found->second : std::string();
  };
  const std::optional<std::string> missing = missingDisplay(environment, row.platformOption);
  ASSERT_EQ(!missing.has_value(), row.displayThere) << missing.value_or("");
  if (missing) {
    EXPECT_TRUE(missing->starts_with("brackwell: no display to show its windows on (")) << *missing;
    EXPECT_NE(missing->find(row.says), std::string::npos) << *missing;
    EXPECT_TRUE(missing->ends_with(": run it in a desktop session, or pair from a terminal with --pair.")) << *missing;
    EXPECT_EQ(missing->find('\n'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Display, DisplayTable,
    ::testing::Values(
        DisplayRow{"Nothing", {}, "", false, "neither WAYLAND_DISPLAY nor DISPLAY is set"},
        DisplayRow{"EmptyValuesAreUnset", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "", false, "neither"},
        DisplayRow{"X11", {{"DISPLAY", ":0"}}, "", true, ""},
        DisplayRow{"Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, "", true, ""},
        DisplayRow{"XcbWithX11", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, "", true, ""},
        DisplayRow{"XcbWithWaylandOnly", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "", false,
                   "the Qt platform \"xcb\" needs DISPLAY, which is not set"},
        DisplayRow{"WaylandEglWithX11Only", {{"QT_QPA_PLATFORM", "wayland-egl"}, {"DISPLAY", ":0"}}, "", false,
                   "\"wayland-egl\" needs WAYLAND_DISPLAY, which is not set"},
        DisplayRow{"ListTriedInTurn", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, "", true, ""},
        DisplayRow{"ListWithNeither", {{"QT_QPA_PLATFORM", "wayland;xcb"}}, "", false,
                   "needs DISPLAY or WAYLAND_DISPLAY, neither of which is set"},
        DisplayRow{"PlatformWithOptions", {{"QT_QPA_PLATFORM", "xcb:nograb"}}, "", false, "needs DISPLAY"},
        DisplayRow{"Offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, "", true, ""},
        DisplayRow{"Framebuffer", {{"QT_QPA_PLATFORM", "linuxfb:fb=/dev/fb0"}}, "", true, ""},
        DisplayRow{"EmptyNamesAreNoPlatform", {{"QT_QPA_PLATFORM", ";"}}, "", false, "neither"},
        DisplayRow{"OptionOverridesVariable", {{"QT_QPA_PLATFORM", "offscreen"}}, "xcb", false, "\"xcb\" needs DISPLAY"},
        DisplayRow{"OptionOffscreen", {}, "offscreen", true, ""}),
    [](const ::testing::TestParamInfo<DisplayRow>& row) { return std::string(row.param.name); });

TEST(PlatformOption, IsQtsOwnOptionWithOneOrTwoDashes) {
  const auto option = [](std::vector<const char*> argv) {
    argv.insert(argv.begin(), "brackwell");
    return platformOption(static_cast<int>(argv.size()), argv.data());
  };
  EXPECT_EQ(option({}), "");
  EXPECT_EQ(option({"--background", "-platform", "offscreen"}), "offscreen");
  EXPECT_EQ(option({"--platform", "xcb", "--preferences"}), "xcb");
  EXPECT_EQ(option({"-platform"}), "");  // no value: Qt ignores it
  EXPECT_EQ(option({"--preferences", "platform"}), "");
}

}  // namespace
}  // namespace brackwell::program
