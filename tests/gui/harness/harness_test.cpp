// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI harness on a small program of its own (tests/gui/fixture/fixture_app.cpp): the
// driver presses its buttons and types into its password field from outside the process,
// and its tray icon reaches the StatusNotifierWatcher stand-in, under Xvfb with the xcb
// platform.

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "support/gui_test.h"

namespace brackwell::systemtest {
namespace {

const QString kFixture = QStringLiteral(BRACKWELL_BIN_DIR "/gui-fixture-app");

QString sha256(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

TEST(GuiHarness, PressesButtonsAndTypesIntoThePasswordFieldFromOutside) {
  TrayWatcher watcher;
  DesktopProgram program(kFixture, {});
  ASSERT_TRUE(program.waitFor(kButton, "Pair new device")) << program.driverError().toStdString();
  ASSERT_TRUE(program.waitFor(kLabel, "Idle")) << program.dump().toStdString();

  ASSERT_TRUE(program.press(kButton, "Pair new device")) << program.driverError().toStdString();
  EXPECT_TRUE(program.waitForLine("pressed Pair new device"));
  EXPECT_TRUE(program.waitFor(kLabel, "Pairing")) << program.dump().toStdString();

  // Characters a keyboard layout shifts, and a space, arrive as typed.
  const QString password = QStringLiteral("Corr3ct horse!#");
  ASSERT_TRUE(program.type(kPasswordField, "Password", password)) << program.driverError().toStdString();
  EXPECT_EQ(program.length(kPasswordField, "Password"), password.size());
  EXPECT_EQ(program.text(kPasswordField, "Password"), QString()) << "the field gives away what is typed";
  const std::optional<QString> states = program.states(kPasswordField, "Password");
  ASSERT_TRUE(states.has_value());
  EXPECT_TRUE(states->split(' ').contains("focused")) << states->toStdString();

  ASSERT_TRUE(program.press(kButton, "Send")) << program.driverError().toStdString();
  EXPECT_TRUE(program.waitForLine("received " + sha256(password))) << program.lines().join('\n').toStdString();
  EXPECT_TRUE(program.waitFor(kLabel, "Password received"));
  EXPECT_TRUE(program.waitUntilGone(kLabel, "Pairing"));
  EXPECT_EQ(program.length(kPasswordField, "Password"), 0);
  EXPECT_TRUE(program.stop());
}

TEST(GuiHarness, TheDriverFailsOnWhatIsNotThere) {
  TrayWatcher watcher;
  DesktopProgram program(kFixture, {});
  ASSERT_TRUE(program.waitFor(kButton, "Send")) << program.driverError().toStdString();
  struct Case {
    QString role;
    QString name;
  };
  for (const Case& c : {Case{kButton, "Unpair"}, Case{kLabel, "Send"}, Case{kPasswordField, "Pair new device"}}) {
    SCOPED_TRACE((c.role + " " + c.name).toStdString());
    EXPECT_FALSE(program.press(c.role, c.name, 0.5));
    EXPECT_TRUE(program.driverError().contains(c.name)) << program.driverError().toStdString();
    EXPECT_FALSE(program.type(c.role, c.name, "x", 0.5));
  }
  EXPECT_FALSE(program.waitUntilGone(kButton, "Send", 0.5));
  EXPECT_TRUE(program.lines().filter("pressed").isEmpty()) << program.lines().join('\n').toStdString();
}

// Qt 6.4 makes a tray icon a StatusNotifierItem when the watcher says a host is registered,
// and decides that once, when the process makes its first tray icon.
TEST(GuiHarness, TheTrayIconRegistersWithTheWatcherWhenAHostIsThereFirst) {
  struct Case {
    const char* what;
    bool host;
    bool watcherFirst;  // false: the watcher starts after the program made its icon
    QStringList arguments;
    bool registers;
  };
  const Case cases[] = {
      {"host", true, true, {}, true},
      {"host, window-less start", true, true, {"--background"}, true},
      {"watcher without a host", false, true, {}, false},
      {"host after the icon was made", true, false, {}, false},
      {"host before the icon is made", true, false, {"--tray-later"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TrayWatcher> watcher;
    if (c.watcherFirst) watcher = std::make_unique<TrayWatcher>(c.host);
    auto program = std::make_unique<DesktopProgram>(kFixture, c.arguments);
    if (!c.watcherFirst) {
      ASSERT_TRUE(program->waitFor(kButton, "Check tray")) << program->driverError().toStdString();
      if (!c.arguments.contains("--tray-later")) {
        ASSERT_TRUE(program->waitForLine("tray unavailable"));
      }
      watcher = std::make_unique<TrayWatcher>(c.host);
      ASSERT_TRUE(program->press(kButton, "Check tray")) << program->driverError().toStdString();
    }
    const QString said = c.registers ? "tray available" : "tray unavailable";
    ASSERT_TRUE(program->waitForLine(said)) << program->lines().join('\n').toStdString();
    if (c.registers) {
      ASSERT_TRUE(runUntil([&] { return !watcher->registrations().empty(); }));
      const auto registrations = watcher->registrations();
      ASSERT_EQ(registrations.size(), 1u);
      EXPECT_EQ(registrations[0].kind, "item");
      EXPECT_EQ(watcher->registeredItems(), QStringList{registrations[0].service});
      // The item leaves with its connection.
      EXPECT_TRUE(program->stop());
      EXPECT_TRUE(runUntil([&] { return watcher->registeredItems().isEmpty(); }));
    } else {
      // Time for a registration that should not come.
      runFor(0.5);
      EXPECT_TRUE(watcher->registrations().empty());
      EXPECT_TRUE(watcher->registeredItems().isEmpty());
    }
  }
}

}  // namespace
}  // namespace brackwell::systemtest

int main(int argc, char** argv) { return brackwell::systemtest::runAllTests(argc, argv); }
