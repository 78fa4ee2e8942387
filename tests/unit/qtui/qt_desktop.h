// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real controller on the simulated radio, keychain, account and session, with the
// Qt windows, tray and bundle: what the desktop program shows, driven without a
// desktop (QT_QPA_PLATFORM=offscreen).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "app/app_delegate.h"
#include "simulated/simulated_product.h"
#include "simulated/phone_peer.h"
#include "platform/qt/widgets/application.h"
#include "platform/qt/widgets/bundle.h"
#include "platform/qt/widgets/interface_loader.h"
#include "program/tray_status.h"
#include "platform/qt/widgets/widgets.h"

namespace brackwell::qtui::testing {

inline constexpr const char* kPassword = "correct horse";
inline constexpr const char* kVendor = "6F1C3B2A-0D4E-4F5A-8B6C-7D8E9F0A1B2C";
inline constexpr const char* kRandom = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";

// Saves the window as build/screenshots/preferences-STATE.png, for review.
inline void saveScreenshot(QWidget* window, const std::string& state) {
  const QString dir = QStringLiteral(BRACKWELL_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString path = dir + QStringLiteral("/preferences-") + QString::fromStdString(state) + QStringLiteral(".png");
  const QPixmap picture = window->grab();
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(path)) << path.toStdString();
}

// Runs everything the event loop has waiting, including what that posts in turn.
inline void drainEvents() {
  for (int round = 0; round < 4; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class QtDesktop {
 public:
  // `aboveLockScreen`: whether this desktop lets the overlay show.
  explicit QtDesktop(bool aboveLockScreen = true)
      : application(QDBusConnection(QStringLiteral("brackwell-test-no-bus")), aboveLockScreen),
        bundle("1.2.3", BRACKWELL_SOURCE_DIR "/resources"),
        system(kPassword) {
    // The simulated system's controller goes; ours is built on the Qt pieces.
    system.app.reset();
    system.platform.application = &application;
    system.platform.interfaceLoader = &interfaces;
    system.platform.bundle = &bundle;
    system.app = std::make_unique<AppDelegate>(system.platform);
    application.setTerminationHandler([this] { system.app->applicationWillTerminate(); });
    program::followStatus(
        *system.app,
        [this](const std::string& line) {
          application.setStatusLine(line);
          interfaces.setStatusLine(QString::fromStdString(line));
        },
        [this] { return clock; });
  }

  ~QtDesktop() {
    system.app.reset();
    drainEvents();
  }

  void launch() {
    app().connectInterface(interfaces.loadMainInterface());
    app().applicationDidFinishLaunching();
    settle(0.1);
  }

  AppDelegate& app() { return *system.app; }

  // The tray icon follows the controller's status from now on, as in the program: call
  // after launch().
  void followTrayIcon() {
    program::followTrayIcon(app(), [this](const program::TrayIcon& icon) {
      application.setTrayIcon(QString::fromStdString(icon.themeName), bundle.imageNamed(icon.picture),
                              icon.needsAttention);
    });
  }

  // Delivers what the widgets posted, lets `seconds` of simulated time pass, delivers
  // again.
  void settle(double seconds = 0.01) {
    drainEvents();
    system.loop.runFor(seconds);
    drainEvents();
  }

  // Runs the events and the simulated time, a hundredth of a second at a time, until
  // the predicate holds or `limitSeconds` of simulated time have passed.
  bool runUntil(const std::function<bool()>& predicate, double limitSeconds = 5.0) {
    for (double t = 0; t < limitSeconds; t += 0.01) {
      drainEvents();
      if (predicate()) return true;
      system.loop.runFor(0.01);
    }
    drainEvents();
    return predicate();
  }

  QWidget* window() const { return interfaces.preferencesWindow(); }
  template <class W = QWidget>
  W* control(const char* outlet) const {
    return window()->findChild<W*>(QString::fromLatin1(outlet));
  }
  QPushButton* button(const char* outlet) const { return control<QPushButton>(outlet); }
  QLineEdit* passwordField() const { return control<QLineEdit>("textFieldPassword"); }
  BusyIndicator* spinner(const char* outlet) const { return control<BusyIndicator>(outlet); }

  QMenu* trayMenu() const {
    QtStatusItem* item = application.statusItem();
    return item != nullptr && item->menu() != nullptr ? item->menu()->qmenu() : nullptr;
  }
  // The menu's action with the text, or null.
  QAction* trayAction(const QString& text) const {
    for (QAction* action : trayMenu()->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }

  sim::PhonePeer& addPhone(std::string name = "Test Phone") {
    phone = std::make_unique<sim::PhonePeer>(system.radio, std::move(name), kVendor, kRandom);
    return *phone;
  }

  // The time of day that the tray's status line is given.
  QDateTime clock{QDate(2024, 5, 6), QTime(9, 14)};

  QtApplication application;
  QtInterfaceLoader interfaces;
  QtBundle bundle;
  sim::SimulatedProduct system;
  std::unique_ptr<sim::PhonePeer> phone;
};

}  // namespace brackwell::qtui::testing
