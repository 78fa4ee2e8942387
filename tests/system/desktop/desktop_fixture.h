// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole product on the desktop backends: AppDelegate composed on DesktopPlatform,
// with simulated windows only. Bluetooth is the BlueZ stand-in with a phone that speaks
// the link by itself, the keyring is gnome-keyring, the password check is PAM (through
// pam_wrapper), the session is logind's and the screensaver's (mocked).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/status.h"
#include "bluez/bluez_stand_in.h"
#include "keyring/keyring_daemon.h"
#include "pam/pam_services.h"
#include "platform/freedesktop/desktop_platform.h"
#include "platform/qt/image_renderer.h"
#include "platform/sim/application.h"
#include "platform/sim/host.h"
#include "platform/sim/interface_loader.h"
#include "session/login_mocks.h"
#include "support/dbus_test.h"
#include "support/paired_phone.h"

namespace brackwell::systemtest {

// A second session of the same user, which the phone must never unlock.
inline const QString kOtherSession = QStringLiteral("c9");

// Every test starts without keyrings and without defaults files (unreadable ones moved
// aside included): what an earlier test paired or left must not be found by the next one.
struct FreshHome {
  FreshHome() {
    removeKeyrings();
    QDir(QFileInfo(QString::fromStdString(freedesktop::defaultsFilePath())).path()).removeRecursively();
  }
};

class DesktopEndToEnd : public ::testing::Test {
 protected:
  DesktopEndToEnd() : DesktopEndToEnd(pam::kMatrix) {}
  // The services come up with the phone waiting to be paired; the desktop platform and
  // the controller are built on them with the PAM service given, unless it is absent:
  // then startDesktop() builds them later (after the test has written its files).
  explicit DesktopEndToEnd(std::optional<std::string> pamService) {
    logind_.addSession(kSession);
    logind_.addSession(kOtherSession);
    // The lock screen obeys logind: Session.Unlock ends it.
    logind_.unlockObeyed(kSession);
    logind_.unlockObeyed(kOtherSession);
    phone_ = addThePhone(bluez_);
    if (pamService) startDesktop(*pamService);
  }

  ~DesktopEndToEnd() override {
    // The controller goes first: it holds the backends' managers and peripherals.
    app_.reset();
    desktop_.reset();
  }

  void startDesktop(const std::string& pamService) {
    freedesktop::DesktopOptions options;
    options.xdgSessionId = kSession;
    options.pamService = pamService;
    options.programPath = BRACKWELL_BIN_DIR "/brackwell";
    desktop_ = std::make_unique<freedesktop::DesktopPlatform>(
        connectTo(Bus::System, "desktop-system"), connectTo(Bus::Session, "desktop-session"), options,
        freedesktop::DesktopWindowing{&application_, &interfaces_, &bundle_, &renderer_});
    app_ = std::make_unique<AppDelegate>(desktop_->platform());
    application_.setTerminationHandler([this] { app_->applicationWillTerminate(); });
    app_->addStatusObserver([this](const Status& s) { statusHistory_.push_back(statusText(s)); });
  }

  void launch() {
    app_->connectInterface(interfaces_.loadMainInterface());
    app_->applicationDidFinishLaunching();
    ASSERT_TRUE(runUntil([&] {
      return app_->centralManager && app_->centralManager->state() == bt::ManagerState::PoweredOn &&
             desktop_->session().isSettled();
    }, 10.0)) << "Bluetooth or the session never came up";
    ASSERT_EQ(desktop_->session().sessionPath(), LogindMock::sessionPath(kSession));
  }

  const sim::PreferencesWidgets& preferences() const { return *interfaces_.preferences(); }
  std::string view() const { return sim::visibleView(sim::preferencesState(preferences())); }
  QJsonObject phone() const { return bluez_.linkPhone(phone_); }
  std::string status() const { return statusText(app_->status()); }

  // The mocks and services come first and go last.
  FreshHome fresh_;
  BluezStandIn bluez_{{{"hci0", true}}, kTool};
  LogindMock logind_;
  std::unique_ptr<ScreenSaverMock> screenSaver_ = ScreenSaverMock::gnome();
  KeyringDaemon keyring_;
  QString phone_;

  sim::Application application_;
  sim::InterfaceLoader interfaces_;
  sim::Bundle bundle_;
  qtui::QtImageRenderer renderer_;
  std::unique_ptr<freedesktop::DesktopPlatform> desktop_;
  std::unique_ptr<AppDelegate> app_;
  // Every status text the controller published, in order.
  std::vector<std::string> statusHistory_;
};

}  // namespace brackwell::systemtest
