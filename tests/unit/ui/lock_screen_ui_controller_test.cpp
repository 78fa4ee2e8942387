// SPDX-License-Identifier: GPL-3.0-or-later
// The lock-screen overlay on virtual time: the window it shows, the 10.10 adjustment of
// its image view, and the radar frames that loop every 0.05 s while it shows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/application.h"
#include "platform/sim/host.h"
#include "platform/sim/interface_loader.h"
#include "platform/sim/output.h"
#include "platform/sim/run_loop.h"
#include "platform/sim/widgets.h"
#include "ui/lock_screen_ui_controller.h"

namespace brackwell {
namespace {

// Runs the lock-screen controller on simulated services, with time that moves when a test runs the
// loop. The fixture points a Platform at its own loop, bundle, loader and application and builds
// the controller on it. Tests then show or close the window, advance the loop and read the outcome
// from the image view that the loader made. Frame sequences are sampled half a period, 0.025 s,
// away from the ticks, so rounding cannot carry a tick across a sample. The controller is declared
// last and so destroyed first, while its services still exist.
class LockScreenOverlay : public testing::Test {
 protected:
  LockScreenOverlay() {
    platform.runLoop = &loop;
    platform.systemLog = &log;
    platform.hostInfo = &host;
    platform.bundle = &bundle;
    platform.interfaceLoader = &loader;
    platform.application = &application;
    controller = std::make_unique<LockScreenUIController>(platform);
  }

  // Both accessors dereference the loaded interface, so call them after showWindow() has loaded
  // it; before that, ask controller->window(), which can be null.
  sim::Window& window() const { return *loader.lockScreen()->window; }
  sim::ImageView& view() const { return *loader.lockScreen()->userImage; }

  // The frame number (1..36) of the image the view shows, or 0 for none or another.
  int shownFrame() const {
    const auto image = view().image();
    for (int n = 1; n <= 36; ++n) {
      // The null check keeps an empty view from matching a name for which the bundle has no image.
      if (image && image == bundle.imageNamed("radar" + std::to_string(n))) return n;
    }
    return 0;
  }

  // The frames shown at each of the next `count` ticks, sampled between ticks.
  std::vector<int> nextFrames(int count) {
    std::vector<int> frames;
    for (int i = 0; i < count; ++i) {
      // One step is one frame period, so the caller must first move off the tick: from 0.025 s the
      // samples fall at 0.075, 0.125 and so on, with one tick between them.
      loop.runFor(0.05);
      frames.push_back(shownFrame());
    }
    return frames;
  }

  sim::RunLoop loop;
  sim::SystemLog log;
  sim::HostInfo host;
  sim::Bundle bundle;
  sim::InterfaceLoader loader;
  sim::Application application;
  Platform platform;
  std::unique_ptr<LockScreenUIController> controller;
};

TEST_F(LockScreenOverlay, FirstShowLoadsASeeThroughShieldingWindowAndShowsRadar1) {
  EXPECT_EQ(controller->window(), nullptr);
  controller->showWindow();

  ASSERT_EQ(loader.lockScreenInterfaceLoads(), 1u);
  EXPECT_EQ(controller->window(), &window());
  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(window().backgroundColor(), Color::clear());
  EXPECT_FALSE(window().isOpaque());
  EXPECT_EQ(window().level(), WindowLevel::AboveLockScreen);
  EXPECT_EQ(controller->animationImages.size(), 36u);
  EXPECT_EQ(shownFrame(), 1);
  // The index runs one ahead of the picture: radar1 is at position 0, and position 1, radar2,
  // comes next.
  EXPECT_EQ(controller->animationImagesIndex, 1);
  EXPECT_EQ(loop.pendingCount(), 1u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LockScreenOverlay, FramesAdvanceEveryTwentiethOfASecondAndWrapAfterRadar36) {
  controller->showWindow();
  loop.runFor(0.025);  // sample half-way between ticks
  EXPECT_EQ(shownFrame(), 1);

  std::vector<int> expected;
  for (int n = 2; n <= 36; ++n) expected.push_back(n);
  for (int n = 1; n <= 5; ++n) expected.push_back(n);
  // Forty ticks from radar1: the 35th shows radar36, the 36th wraps to radar1 and the 40th shows
  // radar5.
  EXPECT_EQ(nextFrames(40), expected);
  EXPECT_EQ(controller->animationImagesIndex, 5);
}

struct VersionCase {
  long major, minor, patch;
  Rect frame;
};

class OverlayOnVersion : public LockScreenOverlay, public testing::WithParamInterface<VersionCase> {};

TEST_P(OverlayOnVersion, AdjustsTheImageViewOnlyOn10_10) {
  // The controller already exists here, so the version has to be read when the window is shown,
  // not at construction.
  host.setOperatingSystemVersion(GetParam().major, GetParam().minor, GetParam().patch);
  controller->showWindow();
  EXPECT_EQ(view().frame(), GetParam().frame);
}

constexpr Rect kInterfaceFrame = sim::InterfaceLoader::kLockScreenUserImageFrame;
constexpr Rect kAdjusted{kInterfaceFrame.x + 5, kInterfaceFrame.y + 6, 72, 72};

// The near misses must keep the loaded frame: 10.1 would match 10.10 as a decimal or a text
// prefix, and 11.10 shares just the minor number. The patch number makes no difference.
INSTANTIATE_TEST_SUITE_P(Versions, OverlayOnVersion,
                         testing::Values(VersionCase{10, 10, 0, kAdjusted}, VersionCase{10, 10, 5, kAdjusted},
                                         VersionCase{10, 11, 2, kInterfaceFrame}, VersionCase{10, 1, 0, kInterfaceFrame},
                                         VersionCase{11, 10, 0, kInterfaceFrame}, VersionCase{10, 9, 5, kInterfaceFrame}));

TEST_F(LockScreenOverlay, ShowingAndClosingAgainKeepsOneLoadAndOneTimer) {
  controller->showWindow();
  for (int lock = 0; lock < 5; ++lock) {
    controller->closeWindow();
    EXPECT_FALSE(window().isVisible());
    loop.runFor(0.013);
    controller->showWindow();
    controller->showWindow();
    EXPECT_TRUE(window().isVisible());
  }
  EXPECT_EQ(loader.lockScreenInterfaceLoads(), 1u);
  EXPECT_EQ(controller->animationImages.size(), 36u);
  EXPECT_EQ(loop.pendingCount(), 1u);

  // Over one second the view changes twenty times, no more.
  // Now at 0.065 s: move to 0.075 s, half-way between the ticks at 0.05 and 0.10.
  loop.runFor(0.01);
  const std::size_t before = view().imageChanges();
  loop.runFor(1.0);
  // One second holds 1.0 / 0.05 = 20 ticks; a second loop left running beside the first would
  // raise the count.
  EXPECT_EQ(view().imageChanges() - before, 20u);
  EXPECT_EQ(loop.pendingCount(), 1u);
}

// An idle process must not wake twenty times a second for a window nobody sees.
TEST_F(LockScreenOverlay, ClosingStopsTheAnimationAndShowingAgainResumesIt) {
  controller->showWindow();
  // Ten ticks have passed, at 0.05 to 0.50 s, so radar11 shows.
  loop.runFor(0.525);
  const int before = shownFrame();
  controller->closeWindow();
  EXPECT_FALSE(window().isVisible());
  EXPECT_FALSE(controller->isShowing());
  EXPECT_EQ(loop.pendingCount(), 0u);
  const std::size_t changes = view().imageChanges();
  loop.runFor(5.0);
  EXPECT_EQ(view().imageChanges(), changes);

  controller->showWindow();
  // Showing again puts up the next frame, radar12, at once instead of waiting for a tick.
  EXPECT_EQ(shownFrame(), before + 1);
  EXPECT_EQ(loop.pendingCount(), 1u);
  controller->showWindow();
  EXPECT_EQ(shownFrame(), before + 1) << "showing again while it shows neither restarts nor reloads";
  EXPECT_EQ(loader.lockScreenInterfaceLoads(), 1u);
}

// Where no window can show above the lock screen, the controller still says it shows,
// and nothing is loaded, shown or scheduled.
TEST_F(LockScreenOverlay, WhereNoWindowCanShowAboveTheLockScreenNothingShows) {
  application.setCanShowWindowAboveLockScreen(false);
  controller->showWindow();
  EXPECT_TRUE(controller->isShowing());
  EXPECT_EQ(controller->window(), nullptr);
  EXPECT_EQ(loader.lockScreenInterfaceLoads(), 0u);
  EXPECT_EQ(loop.pendingCount(), 0u);
  controller->closeWindow();
  EXPECT_FALSE(controller->isShowing());
}

TEST_F(LockScreenOverlay, AMissingFrameIsLoggedAndSkipped) {
  // Hidden before the first show, because that is when the controller collects its images.
  bundle.hideImage("radar7");
  controller->showWindow();

  EXPECT_EQ(log.lines(), std::vector<std::string>{"Missing animation frame radar7"});
  EXPECT_EQ(controller->animationImages.size(), 35u);
  loop.runFor(0.025);
  std::vector<int> expected = {2, 3, 4, 5, 6};
  for (int n = 8; n <= 36; ++n) expected.push_back(n);
  expected.push_back(1);
  expected.push_back(2);
  // With 35 images the wrap comes one tick sooner: the 34th tick shows radar36, the 35th radar1
  // and the 36th radar2.
  EXPECT_EQ(nextFrames(static_cast<int>(expected.size())), expected);
}

TEST_F(LockScreenOverlay, WithoutAnyFrameNothingIsShownOrScheduled) {
  for (int n = 1; n <= 36; ++n) bundle.hideImage("radar" + std::to_string(n));
  controller->showWindow();

  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(log.lines().size(), 36u);
  EXPECT_TRUE(log.contains("Missing animation frame radar1"));
  EXPECT_TRUE(log.contains("Missing animation frame radar36"));
  EXPECT_EQ(view().image(), nullptr);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(LockScreenOverlay, APendingFrameAfterTheControllerHasGoneDoesNothing) {
  controller->showWindow();
  const std::size_t changes = view().imageChanges();
  controller.reset();
  loop.runFor(1.0);
  // The view belongs to the loader's interface, so it can still be read after the controller has
  // gone.
  EXPECT_EQ(view().imageChanges(), changes);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace brackwell
