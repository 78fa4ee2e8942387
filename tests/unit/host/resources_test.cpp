// SPDX-License-Identifier: GPL-3.0-or-later
// The bundle's images as the simulated bundle reads them from resources/, and the
// radar frames' sweep: ten degrees further clockwise in each frame.

#include <gtest/gtest.h>

#include <QColor>

#include <cmath>
#include <numbers>
#include <string>

#include "platform/qt/image.h"
#include "platform/sim/host.h"

namespace brackwell {
namespace {

// Checks the bundle's pictures by size, by object identity and, for the radar frames, by their
// pixels. This cast opens the way to those pixels: beamAngle samples them and the sweep test
// compares the angle with the frame number. It needs a non-null pointer and throws std::bad_cast
// for another kind of Image.
const qtui::QtImage& asQt(const std::shared_ptr<const Image>& image) {
  return dynamic_cast<const qtui::QtImage&>(*image);
}

TEST(Resources, EveryImageIsThereAtItsSize) {
  sim::Bundle bundle;
  struct Expected {
    std::string name;
    int side;
  };
  std::vector<Expected> expected = {{"tray", 44}, {"avatar", 256}};
  // Frames count from 1, and 36 steps of ten degrees make a full turn, so 0 and 37 must not exist.
  for (int n = 1; n <= 36; ++n) expected.push_back({"radar" + std::to_string(n), 220});
  for (const auto& [name, side] : expected) {
    const auto image = bundle.imageNamed(name);
    ASSERT_TRUE(image) << name;
    EXPECT_EQ(image->width(), side) << name;
    EXPECT_EQ(image->height(), side) << name;
  }
  EXPECT_FALSE(bundle.imageNamed("radar0"));
  EXPECT_FALSE(bundle.imageNamed("radar37"));
}

// The brightest green along a circle of radius 80 around the centre, as an angle in
// degrees clockwise from twelve o'clock: where the beam is.
int beamAngle(const qtui::QtImage& frame) {
  int best = -1;
  int bestGreen = -1;
  for (int degrees = 0; degrees < 360; ++degrees) {
    const double radians = degrees * std::numbers::pi / 180.0;
    const int x = static_cast<int>(std::lround(110 + 80 * std::sin(radians)));
    // Image rows grow downwards, hence the minus: 0 degrees samples (110, 30) and 90 degrees
    // samples (190, 110).
    const int y = static_cast<int>(std::lround(110 - 80 * std::cos(radians)));
    const QColor pixel = frame.qimage().pixelColor(x, y);
    // Weighted by alpha so that a bright but see-through pixel counts little: green 200 at alpha
    // 51 gives 40.
    const int green = pixel.green() * pixel.alpha() / 255;
    if (green > bestGreen) {
      bestGreen = green;
      best = degrees;
    }
  }
  return best;
}

TEST(Resources, TheRadarBeamTurnsTenDegreesClockwisePerFrame) {
  sim::Bundle bundle;
  for (int n = 1; n <= 36; ++n) {
    const int angle = beamAngle(asQt(bundle.imageNamed("radar" + std::to_string(n))));
    const int expected = (n - 1) * 10;
    // Takes the shorter way round the circle: 359 against 0 gives 899 % 360 - 180 = -1, so off is
    // 1 and not 359.
    const int off = std::abs(((angle - expected) % 360 + 540) % 360 - 180);
    EXPECT_LE(off, 2) << "radar" << n << " beam at " << angle;
  }
}

TEST(SimBundle, KeepsEachImageAndCanHideOne) {
  sim::Bundle bundle;
  const auto first = bundle.imageNamed("radar7");
  ASSERT_TRUE(first);
  EXPECT_EQ(bundle.imageNamed("radar7"), first) << "the same object each time";

  bundle.hideImage("radar7");
  EXPECT_FALSE(bundle.imageNamed("radar7"));
  EXPECT_TRUE(bundle.imageNamed("radar8"));
  bundle.showImage("radar7");
  EXPECT_EQ(bundle.imageNamed("radar7"), first);
}

TEST(SimBundle, ANameThatIsNotAPlainWordNamesNoFile) {
  // With this directory, "../resources/tray" and "./tray" would lead to the real picture if simply
  // joined on, so only a check of the name itself can turn them down.
  sim::Bundle bundle(std::string(BRACKWELL_RESOURCE_DIR) + "/../resources");
  EXPECT_TRUE(bundle.imageNamed("tray"));
  for (const char* name : {"", "../resources/tray", "./tray", "tray.png", "/tray", "tray\n"}) {
    EXPECT_FALSE(bundle.imageNamed(name)) << name;
  }
  EXPECT_FALSE(sim::Bundle("/nonexistent").imageNamed("tray"));
}

TEST(SimBundle, HasASettableShortVersion) {
  sim::Bundle bundle;
  EXPECT_EQ(bundle.shortVersionString(), BRACKWELL_VERSION_STRING);
  bundle.setShortVersionString("2.5");
  EXPECT_EQ(bundle.shortVersionString(), "2.5");
}

}  // namespace
}  // namespace brackwell
