// SPDX-License-Identifier: GPL-3.0-or-later
// The tray: its menu with the status line above the core's items, the line following
// the controller's status, the items' actions; the status line's wording; the
// lock-screen overlay window; termination.

#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "host/brackwell_system_utils.h"
#include "platform/qt/image.h"
#include "qt_desktop.h"
#include "vault/brackwell_utils.h"
#include "support/status_builder.h"

namespace brackwell::qtui::testing {
namespace {

using brackwell::testing::makeStatus;

// The menu as the user reads it: each item's text, "---" for a separator, "(off)" after
// a disabled item and "[x]"/"[ ]" after a checkable one.
std::vector<std::string> menuLines(const QMenu* menu) {
  std::vector<std::string> lines;
  for (const QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      lines.emplace_back("---");
      continue;
    }
    std::string line = a->text().toStdString();
    if (!a->isEnabled()) line += " (off)";
    if (a->isCheckable()) line += a->isChecked() ? " [x]" : " [ ]";
    lines.push_back(line);
  }
  return lines;
}

// --- The status line's wording ---------------------------------------------------------

struct LineCase {
  const char* name;
  Status status;
  std::string line;
};

using P = Status::Phase;
using O = Status::Outcome;
using A = Status::Activity;

const LineCase kLines[] = {
    {"Ready", makeStatus(P::Idle, O::None, A::Unlocking, nullptr, 2), "Ready: 2 phones paired"},
    {"Looking", makeStatus(P::LookingForPhone, O::None, A::Unlocking, "Pixel", 1), "Looking for Pixel…"},
    {"Pairing", makeStatus(P::Pairing, O::Paired, A::Pairing, "Pixel", 1), "Pairing with Pixel…"},
    {"Unlocked", makeStatus(P::Idle, O::Unlocked, A::Unlocking, "Pixel", 1), "Unlocked by Pixel at 09:14"},
    {"Paired", makeStatus(P::Idle, O::Paired, A::Pairing, "Pixel", 1), "Paired with Pixel at 09:14"},
    {"KeyringLockedWhileLooking", makeStatus(P::LookingForPhone, O::KeyringLocked, A::Unlocking, "Pixel", 1),
     "Could not unlock: the keyring is locked at 09:14"},
    {"ExchangingAfterAFailure", makeStatus(P::Exchanging, O::LinkLost, A::Unlocking, "Pixel", 1), "Talking to Pixel…"},
};

class TrayStatusLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(TrayStatusLineTest, SaysTheStatusAndWhenAnAttemptEnded) {
  EXPECT_EQ(program::trayStatusLine(GetParam().status, QDateTime(QDate(2024, 5, 6), QTime(9, 14, 59))), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Statuses, TrayStatusLineTest, ::testing::ValuesIn(kLines),
                         [](const auto& row) { return std::string(row.param.name); });

// --- The tray menu ---------------------------------------------------------------------

TEST(QtTrayTest, TheMenuHoldsTheStatusLineAboveTheCoresItemsAndFollowsTheController) {
  QtDesktop d;
  d.launch();
  QSystemTrayIcon* tray = d.application.statusItem()->trayIcon();
  EXPECT_FALSE(tray->icon().isNull());  // the bundle's "tray" picture
  EXPECT_EQ(menuLines(d.trayMenu()), (std::vector<std::string>{"Ready: no phone paired (off)", "---", "Preferences",
                                                               "---", "Auto Launch [ ]", "---", "Close"}));
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Ready: no phone paired"));

  // A pairing, through the window.
  sim::PhonePeer& phone = d.addPhone("Pixel");
  phone.waitForPairing();
  d.button("buttonPairNewDeviceOutlet")->click();
  ASSERT_TRUE(d.runUntil([&] { return !d.control("viewTypePassword")->isHidden(); }));
  EXPECT_EQ(d.application.statusLine(), "Pairing with Pixel…");
  d.clock = QDateTime(QDate(2024, 5, 6), QTime(9, 20));
  QTest::keyClicks(d.passwordField(), kPassword);
  d.button("buttonSendPasswordOutlet")->click();
  ASSERT_TRUE(d.runUntil([&] { return phone.isPaired() && !d.app().isSettingUp; }));
  phone.stopAdvertising();
  d.settle(0.5);
  EXPECT_EQ(d.application.statusLine(), "Paired with Pixel at 09:20");
  EXPECT_EQ(menuLines(d.trayMenu()).front(), "Paired with Pixel at 09:20 (off)");
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Paired with Pixel at 09:20"));

  // The screen locks and the phone unlocks it.
  d.clock = QDateTime(QDate(2024, 5, 6), QTime(22, 5));
  phone.waitForUnlock();
  d.system.lockScreen();
  ASSERT_TRUE(d.runUntil([&] { return !phone.answers().empty(); }));
  d.settle(0.5);
  EXPECT_EQ(phone.answers(), std::vector<std::string>{"EOLW"});
  EXPECT_EQ(d.application.statusLine(), "Unlocked by Pixel at 22:05");
  EXPECT_EQ(menuLines(d.trayMenu()).size(), 7u);  // one status line, never two
}

// The icon goes by its name in the desktop's icon theme, which a tray host looks up and
// recolours to suit its panel; hosts that take pixels get the tray picture drawn light,
// with a dark rim that keeps it visible on a light panel.
TEST(QtTrayTest, TheIconGoesByItsSymbolicNameAndItsPixelsAreLightWithADarkRim) {
  QtDesktop d;
  const QString name = QStringLiteral("org.brackwell.Brackwell-symbolic");
  d.application.setTrayIconName(name);
  d.launch();
  const QIcon& icon = d.application.statusItem()->icon();
  EXPECT_EQ(icon.name(), name);
  EXPECT_EQ(d.application.statusItem()->trayIcon()->icon().name(), name);
  for (const int side : {16, 22, 44}) {
    SCOPED_TRACE(side);
    const QImage picture = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), QSize(side, side));
    int glyph = 0;
    int rim = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (c.alpha() >= 230) {
          ++glyph;
          EXPECT_GE(c.lightness(), 200) << x << "," << y;
        } else if (c.alpha() >= 96 && c.lightness() < 80) {
          ++rim;
        }
      }
    }
    EXPECT_GT(glyph, side * side / 10);  // the padlock, light
    EXPECT_GT(rim, side);                // around it, dark
  }
}

TEST(QtTrayTest, WithoutANameTheIconIsThePictureAsItIs) {
  QtDesktop d;
  d.launch();
  const QIcon& icon = d.application.statusItem()->icon();
  EXPECT_TRUE(icon.name().isEmpty());
  const QImage picture = icon.pixmap(QSize(44, 44)).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage tray = loadImageFile(BRACKWELL_SOURCE_DIR "/resources/tray.png")->qimage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(picture, tray);
}

TEST(QtTrayTest, TheItemsReachTheControllerAndTheCheckMarkIsTheControllers) {
  QtDesktop d;
  d.launch();
  EXPECT_FALSE(d.window()->isVisible());
  d.trayAction("Preferences")->trigger();
  EXPECT_FALSE(d.window()->isVisible());  // the choice reaches the controller from the event loop
  drainEvents();
  EXPECT_TRUE(d.window()->isVisible());

  QAction* autoLaunch = d.trayAction("Auto Launch");
  autoLaunch->trigger();
  EXPECT_FALSE(autoLaunch->isChecked());  // not until the controller has registered it
  drainEvents();
  EXPECT_TRUE(autoLaunch->isChecked());
  EXPECT_TRUE(BrackwellSystemUtils(d.system.platform).launchOnLogin());
  autoLaunch->trigger();
  drainEvents();
  EXPECT_FALSE(autoLaunch->isChecked());
  EXPECT_FALSE(BrackwellSystemUtils(d.system.platform).launchOnLogin());
}

TEST(QtTrayTest, CloseRunsTheTerminationOnceAndLeavesTheEventLoop) {
  QtDesktop d;
  d.launch();
  int terminations = 0;
  d.application.setTerminationHandler([&] { ++terminations; });
  QTimer::singleShot(0, [&] {
    d.trayAction("Close")->trigger();
    QTimer::singleShot(0, [&] { d.trayAction("Close")->trigger(); });
  });
  // The loop ends when "Close" has been handled; a safety exit ends it otherwise.
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  safety.start(10000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  safety.stop();
  drainEvents();
  EXPECT_EQ(terminations, 1);
}

// --- The overlay -----------------------------------------------------------------------

TEST(QtOverlayTest, AFramelessTranslucentWindowOnTopLoopsTheRadarFrames) {
  QtDesktop d;
  ASSERT_TRUE(BrackwellUtils(d.system.platform).storePairedDevice(kVendor, kRandom, "Pixel"));
  d.launch();
  d.system.lockScreen();
  d.settle(0.001);

  QWidget* overlay = d.interfaces.lockScreenWindow();
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(overlay->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(overlay->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TranslucentBackground));

  auto* radar = overlay->findChild<PictureWidget*>("userImage");
  ASSERT_NE(radar, nullptr);
  const auto frame = [&](int n) {
    return loadImageFile(std::string(BRACKWELL_SOURCE_DIR "/resources/radar") + std::to_string(n) + ".png")->qimage();
  };
  EXPECT_EQ(radar->picture(), frame(1));
  const QImage firstPicture = overlay->grab().toImage();
  d.system.loop.runFor(0.05);
  EXPECT_EQ(radar->picture(), frame(2));
  EXPECT_NE(overlay->grab().toImage(), firstPicture);  // the new frame is drawn
  d.system.loop.runFor(0.05 * 34);
  EXPECT_EQ(radar->picture(), frame(36));
  d.system.loop.runFor(0.05);
  EXPECT_EQ(radar->picture(), frame(1));

  d.system.unlockScreen();
  d.settle();
  EXPECT_FALSE(overlay->isVisible());
}

TEST(QtOverlayTest, WhereNoWindowShowsAboveTheLockScreenNoneIsBuilt) {
  QtDesktop d(/*aboveLockScreen=*/false);
  ASSERT_TRUE(BrackwellUtils(d.system.platform).storePairedDevice(kVendor, kRandom, "Pixel"));
  d.launch();
  d.system.lockScreen();
  d.settle(1.0);
  EXPECT_EQ(d.interfaces.lockScreenWindow(), nullptr);
  EXPECT_TRUE(d.app().lockScreenUIController->isShowing());  // the controller keeps its state
}

}  // namespace
}  // namespace brackwell::qtui::testing
