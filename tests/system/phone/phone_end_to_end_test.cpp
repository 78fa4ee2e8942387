// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-phone and the computer's core end to end on the stand-in: the phone pairs and
// serves on adapter hci1, the computer (AppDelegate on the desktop backends, windows
// simulated) is the central on hci0, and the stand-in carries the link between the two as
// one bluetoothd with two controllers would.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/status.h"
#include "bluez/peripheral_stand_in.h"
#include "keyring/keyring_daemon.h"
#include "pam/pam_services.h"
#include "phone/options.h"
#include "phone/phone_support.h"
#include "platform/freedesktop/desktop_platform.h"
#include "platform/freedesktop/files/user_defaults.h"
#include "platform/qt/image_renderer.h"
#include "platform/sim/application.h"
#include "platform/sim/host.h"
#include "platform/sim/interface_loader.h"
#include "session/login_mocks.h"

namespace brackwell::systemtest {
namespace {

const QString kSessionId = QStringLiteral("c1");

struct FreshStart {
  FreshStart() {
    removeKeyrings();
    QDir(QFileInfo(QString::fromStdString(freedesktop::defaultsFilePath())).path()).removeRecursively();
    QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/brackwell-phone").removeRecursively();
  }
};

class PhoneEndToEnd : public ::testing::Test {
 protected:
  PhoneEndToEnd() {
    logind_.addSession(kSessionId);
    logind_.unlockObeyed(kSessionId);
    freedesktop::DesktopOptions options;
    options.xdgSessionId = kSessionId;
    options.pamService = pam::kMatrix;
    options.programPath = BRACKWELL_BIN_DIR "/brackwell";
    options.logToStandardError = true;  // the computer's side of a failed run is in the test's output
    desktop_ = std::make_unique<freedesktop::DesktopPlatform>(
        connectTo(Bus::System, "desktop-system"), connectTo(Bus::Session, "desktop-session"), options,
        freedesktop::DesktopWindowing{&application_, &interfaces_, &bundle_, &renderer_});
    app_ = std::make_unique<AppDelegate>(desktop_->platform());
  }
  ~PhoneEndToEnd() override {
    app_.reset();
    desktop_.reset();
  }

  void launch() {
    app_->connectInterface(interfaces_.loadMainInterface());
    app_->applicationDidFinishLaunching();
    ASSERT_TRUE(runUntil([&] {
      return app_->centralManager && app_->centralManager->state() == bt::ManagerState::PoweredOn &&
             desktop_->session().isSettled();
    }, 10.0)) << "Bluetooth or the session never came up";
  }
  std::string view() const { return sim::visibleView(sim::preferencesState(*interfaces_.preferences())); }
  std::string status() const { return statusText(app_->status()); }

  FreshStart fresh_;
  // The computer's controller on hci0, the phone on hci1.
  PeripheralStandIn bluetoothd_{{{"hci0", true}, {"hci1", true}}, true};
  LogindMock logind_;
  std::unique_ptr<ScreenSaverMock> screenSaver_ = ScreenSaverMock::gnome();
  KeyringDaemon keyring_;
  sim::Application application_;
  sim::InterfaceLoader interfaces_;
  sim::Bundle bundle_;
  qtui::QtImageRenderer renderer_;
  std::unique_ptr<freedesktop::DesktopPlatform> desktop_;
  std::unique_ptr<AppDelegate> app_;
};

TEST_F(PhoneEndToEnd, PairThenServeAutoPairsWithTheComputerAndUnlocksIt) {
  launch();
  PhoneProcess pair({"pair", "--adapter", "hci1", "--name", "Pine"});
  ASSERT_TRUE(pair.saysOnOutput("Waiting for a computer to pair")) << pair.err().toStdString();

  interfaces_.preferences()->buttonPairNewDeviceOutlet->performClick();
  ASSERT_TRUE(runUntil([&] { return view() == "password"; }, 15.0))
      << "no password view; the view is " << view() << ", the status " << status() << "\n"
      << bluetoothd_.output().toStdString();
  ASSERT_TRUE(interfaces_.preferences()->textFieldPassword->type(pam::kRightPassword));
  interfaces_.preferences()->buttonSendPasswordOutlet->performClick();
  ASSERT_TRUE(runUntil([&] { return status() == "Paired with Pine"; }, 15.0)) << status();
  EXPECT_EQ(pair.exitCode(), phone::kExitOk) << pair.err().toStdString();
  EXPECT_TRUE(pair.out().contains("Paired with ")) << pair.out().toStdString();
  // A Secret Service runs: the pairing is kept there, and no warning about a file.
  EXPECT_FALSE(pair.err().contains("no Secret Service runs")) << pair.err().toStdString();
  // secret-tool answers a search that finds nothing with success too: the item must show.
  EXPECT_NE(secretTool({"search", "application", "brackwell-phone"}).output, "");

  PhoneProcess serve({"serve", "--auto", "--adapter", "hci1"});
  ASSERT_TRUE(serve.saysOnOutput("Serving 1 paired computer")) << serve.err().toStdString();
  logind_.setLockedHint(kSessionId, true);
  ASSERT_TRUE(runUntil([&] {
    return status() == "Unlocked by Pine" && !logind_.calls(LogindMock::sessionPath(kSessionId), "Unlock").empty();
  }, 30.0)) << "the status is " << status() << "\n" << serve.out().toStdString() << serve.err().toStdString();
  EXPECT_TRUE(serve.saysOnOutput(": unlocked the computer.\n")) << serve.out().toStdString();

  serve.signal(SIGTERM);
  EXPECT_EQ(serve.exitCode(), phone::kExitOk);
  EXPECT_FALSE(bluetoothd_.peripheral(PeripheralStandIn::adapterPath("hci1")).value("application").toBool());
}

}  // namespace
}  // namespace brackwell::systemtest
