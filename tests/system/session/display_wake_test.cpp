// SPDX-License-Identifier: GPL-3.0-or-later
// Waking the display: SimulateUserActivity reaches every screensaver on the session bus,
// wherever the freedesktop one keeps its object, and a failing one is logged once.

#include <gtest/gtest.h>

#include <QDBusMessage>

#include <memory>
#include <ostream>
#include <vector>

#include "login_mocks.h"
#include "platform/freedesktop/session/screensaver_power_manager.h"

namespace brackwell::systemtest {
namespace {

using freedesktop::ScreenSaverPowerManager;

struct WakeRow {
  const char* name;
  bool gnome;
  QString freedesktopPath;  // empty: absent
};
void PrintTo(const WakeRow& row, std::ostream* out) { *out << row.name; }

class DisplayWake : public ::testing::TestWithParam<WakeRow> {};

TEST_P(DisplayWake, EveryPresentScreenSaverHearsOfTheUserOnce) {
  std::vector<std::unique_ptr<ScreenSaverMock>> present;
  if (GetParam().gnome) present.push_back(ScreenSaverMock::gnome());
  if (!GetParam().freedesktopPath.isEmpty()) present.push_back(ScreenSaverMock::freedesktop(GetParam().freedesktopPath));
  ScreenSaverPowerManager power(connectTo(Bus::Session, "wake-session"));

  power.declareUserActivity();

  const auto allCalled = [&] {
    for (const auto& screenSaver : present) {
      if (screenSaver->simulateUserActivityCalls() == 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(runUntil(allCalled));
  for (const auto& screenSaver : present) {
    EXPECT_EQ(screenSaver->simulateUserActivityCalls(), 1u) << screenSaver->name().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DisplayWake,
                         ::testing::Values(WakeRow{"Gnome", true, ""},
                                           WakeRow{"Freedesktop", false, "/org/freedesktop/ScreenSaver"},
                                           WakeRow{"FreedesktopAtShortPath", false, "/ScreenSaver"},
                                           WakeRow{"Both", true, "/org/freedesktop/ScreenSaver"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The warnings of the power category, collected while the test runs.
class PowerWarnings {
 public:
  PowerWarnings() : previous_(qInstallMessageHandler(&PowerWarnings::collect)) { lines().clear(); }
  ~PowerWarnings() { qInstallMessageHandler(previous_); }
  static std::vector<QString>& lines() {
    static std::vector<QString> collected;
    return collected;
  }

 private:
  static void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && context.category != nullptr && QString(context.category) == "brackwell.power") {
      lines().push_back(text);
    }
  }
  QtMessageHandler previous_;
};

TEST(DisplayWakeFailures, AFailingScreenSaverIsLoggedOnceAndAnAbsentOneNever) {
  const auto gnome = ScreenSaverMock::gnome();
  gnome->simulateUserActivityFails("org.freedesktop.DBus.Error.Failed");
  PowerWarnings warnings;
  QDBusConnection bus = connectTo(Bus::Session, "wake-failures");
  ScreenSaverPowerManager power(bus);

  for (int i = 0; i < 3; ++i) power.declareUserActivity();

  ASSERT_TRUE(runUntil([&] { return gnome->simulateUserActivityCalls() == 3 && !PowerWarnings::lines().empty(); }));
  // A round trip on the backend's connection: every reply before it has arrived.
  bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "GetId"));
  QCoreApplication::processEvents();
  ASSERT_EQ(PowerWarnings::lines().size(), 1u);
  EXPECT_TRUE(PowerWarnings::lines().front().contains("org.gnome.ScreenSaver")) << PowerWarnings::lines().front().toStdString();
}

}  // namespace
}  // namespace brackwell::systemtest
