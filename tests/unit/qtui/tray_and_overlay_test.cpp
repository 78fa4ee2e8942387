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
#include "support/contrast.h"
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
  EXPECT_EQ(menuLines(d.trayMenu()),
            (std::vector<std::string>{"Ready: no phone paired (off)", "---", "Preferences", "Pair new device\u2026", "---",
                                      "Auto Launch [ ]", "---", "Close"}));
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
  EXPECT_EQ(menuLines(d.trayMenu()).size(), 8u);  // one status line, never two
}

// The opaque pixels of the icon drawn at `side`, as each panel shows them: every one keeps
// a contrast of at least 3:1 (WCAG's for graphics) with a light and with a dark panel.
// Returns how many there are.
int expectShowsOnLightAndDarkPanels(const QIcon& icon, int side) {
  using brackwell::testing::Rgb;
  const QImage picture = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(picture.size(), QSize(side, side));
  int opaque = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (c.alpha() < 230) continue;  // the anti-aliased edge
      ++opaque;
      for (const Rgb panel : {brackwell::testing::kLightPanel, brackwell::testing::kDarkPanel}) {
        const Rgb shown = brackwell::testing::over(Rgb{double(c.red()), double(c.green()), double(c.blue())},
                                                   c.alphaF(), panel);
        const double ratio = contrastRatio(shown, panel);
        if (ratio < 3.0) {
          ADD_FAILURE() << side << "px: " << c.name().toStdString() << " at " << x << "," << y << " has " << ratio
                        << ":1 on " << QColor::fromRgb(int(panel.r), int(panel.g), int(panel.b)).name().toStdString();
          return opaque;
        }
      }
    }
  }
  return opaque;
}

// The icon's shape at `side`: which pixels are mostly opaque.
std::vector<bool> shapeOf(const QIcon& icon, int side) {
  const QImage picture = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
  std::vector<bool> shape;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) shape.push_back(picture.pixelColor(x, y).alpha() >= 128);
  }
  return shape;
}

// The icon goes by its name in the desktop's icon theme, which a tray host looks up and
// recolours to suit its panel; hosts that take pixels get the tray picture in a mid-tone
// that shows on a light panel and on a dark one. While an unlock cannot work (here:
// Bluetooth off) the icon is the struck-through padlock, by another name, in amber: a
// glance tells it.
TEST(QtTrayTest, TheIconShowsOnLightAndDarkPanelsAndTellsWhenAnUnlockCannotWork) {
  QtDesktop d;
  d.application.setTrayIconName(QStringLiteral("org.brackwell.Brackwell-symbolic"));
  d.launch();
  d.followTrayIcon();
  const auto icon = [&] { return d.application.statusItem()->trayIcon()->icon(); };
  ASSERT_EQ(d.application.statusLine(), "Ready: no phone paired");
  EXPECT_EQ(icon().name(), QStringLiteral("org.brackwell.Brackwell-symbolic"));
  const QIcon ready = icon();

  d.system.radio.powerOff();
  ASSERT_TRUE(d.runUntil([&] { return d.application.statusLine() == "Not ready: Bluetooth is off"; }));
  EXPECT_EQ(icon().name(), QStringLiteral("org.brackwell.Brackwell-not-ready-symbolic"));
  const QIcon notReady = icon();

  for (const int side : {16, 22, 32, 44}) {
    SCOPED_TRACE(side);
    EXPECT_GT(expectShowsOnLightAndDarkPanels(ready, side), side * side / 10);
    EXPECT_GT(expectShowsOnLightAndDarkPanels(notReady, side), side * side / 10);
    // Not a colour alone: the shape differs too (the stroke, the gaps beside it).
    const std::vector<bool> a = shapeOf(ready, side);
    const std::vector<bool> b = shapeOf(notReady, side);
    int differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i] ? 1 : 0;
    EXPECT_GT(differing, side * side / 12);
  }
  // The two tell apart by colour as well: the not-ready one is amber, the ready one grey.
  const QColor readyInk = ready.pixmap(QSize(44, 44)).toImage().pixelColor(14, 36);
  const QColor notReadyInk = notReady.pixmap(QSize(44, 44)).toImage().pixelColor(14, 36);
  EXPECT_EQ(readyInk.hsvSaturation(), 0) << readyInk.name().toStdString();
  EXPECT_GT(notReadyInk.hsvSaturation(), 200) << notReadyInk.name().toStdString();

  // Bluetooth comes back: so does the padlock.
  d.system.radio.powerOn();
  ASSERT_TRUE(d.runUntil([&] { return d.application.statusLine() == "Ready: no phone paired"; }));
  EXPECT_EQ(icon().name(), QStringLiteral("org.brackwell.Brackwell-symbolic"));
  EXPECT_EQ(shapeOf(icon(), 22), shapeOf(ready, 22));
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
