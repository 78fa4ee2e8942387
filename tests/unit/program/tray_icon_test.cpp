// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon of each status: the padlock while an unlock can work, the struck-through
// one, calling for attention, while something it needs is missing; and the icons named
// that way ship, in a colour that shows on light and dark panels where nobody recolours
// them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "program/tray_status.h"
#include "support/contrast.h"
#include "support/status_builder.h"

namespace brackwell::program {
namespace {

using brackwell::testing::makeStatus;
using P = Status::Phase;
using O = Status::Outcome;
using A = Status::Activity;

Status blockedBy(Status status, O blocker) {
  status.blocker = blocker;
  return status;
}

struct Case {
  const char* name;
  Status status;
  bool notReady;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"Ready", makeStatus(P::Idle, O::None, A::Unlocking, nullptr, 1), false},
    {"NoPhonePaired", makeStatus(P::Idle, O::None, A::Unlocking, nullptr, 0), false},
    // A failed attempt says so in the status line; the next one may work.
    {"AnAttemptFoundTheKeyringLocked", makeStatus(P::Idle, O::KeyringLocked, A::Unlocking, "Pixel", 1), false},
    {"BluetoothOff", blockedBy(makeStatus(P::Idle), O::BluetoothOff), true},
    {"NoBluetoothService", blockedBy(makeStatus(P::Idle), O::BluetoothServiceNotRunning), true},
    {"LogindUnreachable", blockedBy(makeStatus(P::Idle), O::LogindUnreachable), true},
    {"KeyringLocked", blockedBy(makeStatus(P::Idle), O::KeyringLocked), true},
    // Whatever the status line shows meanwhile: a phase, or how the last attempt ended.
    {"LookingWhileTheKeyringIsLocked", blockedBy(makeStatus(P::LookingForPhone, O::None, A::Unlocking, "Pixel"), O::KeyringLocked), true},
    {"UnlockedThenBluetoothWentOff", blockedBy(makeStatus(P::Idle, O::Unlocked, A::Unlocking, "Pixel"), O::BluetoothOff), true},
};

class TrayIconTest : public ::testing::TestWithParam<Case> {};

TEST_P(TrayIconTest, IsNotReadyExactlyWhileSomethingAnUnlockNeedsIsMissing) {
  const Case& c = GetParam();
  const TrayIcon icon = trayIconFor(c.status);
  if (c.notReady) {
    EXPECT_EQ(icon, (TrayIcon{"org.brackwell.Brackwell-not-ready-symbolic", "tray-not-ready", true}));
  } else {
    EXPECT_EQ(icon, (TrayIcon{"org.brackwell.Brackwell-symbolic", "tray", false}));
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, TrayIconTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each icon the tray names is one that is installed (resources/desktop/NAME.svg, see
// CMakeLists.txt) with its picture beside the others, and every colour it is drawn in keeps
// 3:1 with a light and a dark panel: a desktop that does not recolour it shows it as it is.
TEST(TrayIconFiles, EachIconNamedShipsInAColourThatShowsOnLightAndDarkPanels) {
  const std::filesystem::path resources = std::filesystem::path(BRACKWELL_SOURCE_DIR) / "resources";
  for (const O blocker : {O::None, O::BluetoothOff}) {
    const TrayIcon icon = trayIconFor(blockedBy(makeStatus(P::Idle), blocker));
    SCOPED_TRACE(icon.themeName);
    EXPECT_TRUE(std::filesystem::is_regular_file(resources / (icon.picture + ".png"))) << icon.picture;
    const std::filesystem::path svg = resources / "desktop" / (icon.themeName + ".svg");
    ASSERT_TRUE(std::filesystem::is_regular_file(svg)) << svg;
    // What is drawn: the document without its comments.
    const std::string text = std::regex_replace(readFile(svg), std::regex("<!--[^]*?-->"), "");
    const std::regex colour("#([0-9a-fA-F]{6})\\b");
    int colours = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), colour); it != std::sregex_iterator(); ++it) {
      const unsigned long value = std::stoul((*it)[1].str(), nullptr, 16);
      const brackwell::testing::Rgb rgb{double((value >> 16) & 0xff), double((value >> 8) & 0xff), double(value & 0xff)};
      ++colours;
      EXPECT_GE(contrastRatio(rgb, brackwell::testing::kLightPanel), 3.0) << (*it)[0] << " on a light panel";
      EXPECT_GE(contrastRatio(rgb, brackwell::testing::kDarkPanel), 3.0) << (*it)[0] << " on a dark panel";
    }
    EXPECT_GT(colours, 0) << "no colour in " << svg;
    // Drawn in paths only: a desktop recolours a symbolic icon path by path.
    EXPECT_EQ(text.find("<mask"), std::string::npos);
    EXPECT_EQ(text.find("clip-path"), std::string::npos);
  }
}

}  // namespace
}  // namespace brackwell::program
