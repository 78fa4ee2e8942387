// SPDX-License-Identifier: GPL-3.0-or-later
// The whole product on the desktop backends (desktop_fixture.h): the user pairs the
// phone from Preferences, the session locks, and the phone unlocks it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

#include "desktop/desktop_fixture.h"

namespace brackwell::systemtest {
namespace {

using freedesktop::DesktopOptions;
using freedesktop::DesktopPlatform;

TEST_F(DesktopEndToEnd, PairsThePhoneFromPreferencesAndThePhoneUnlocksTheLockedSession) {
  launch();
  ASSERT_EQ(view(), "pair-new-device");

  // Pairing: the phone is found, identifies itself, and the password is asked for.
  preferences().buttonPairNewDeviceOutlet->performClick();
  ASSERT_TRUE(runUntil([&] { return view() == "password"; }, 15.0))
      << "no password view; the view is " << view() << ", the status " << status();
  ASSERT_TRUE(preferences().textFieldPassword->type(pam::kRightPassword));
  preferences().buttonSendPasswordOutlet->performClick();

  const std::string paired = "Paired with " + kPhoneName.toStdString();
  ASSERT_TRUE(runUntil([&] { return phone().value("paired").toBool() && status() == paired; }, 15.0))
      << "the status is " << status() << "; the phone: "
      << phoneJson(phone());
  EXPECT_EQ(view(), "pair-new-device");

  // The registry on disk lists the phone under its vendor UUID.
  const QJsonObject registry = registryOnDisk(desktop_->userDefaults().path());
  EXPECT_EQ(registry.value(kVendorUUID).toArray(), (QJsonArray{kRandomUUID, kPhoneName}));
  EXPECT_EQ(registry.size(), 1);

  // The phone's key is in the login keyring under its random UUID, and the envelope the
  // phone keeps opens with it to the account password.
  const ToolRun lookup = secretTool({"lookup", "service", "Quenvault", "account", kRandomUUID});
  ASSERT_EQ(lookup.exitCode, 0) << "secret-tool found no key for the phone";
  ASSERT_FALSE(lookup.output.isEmpty());
  EXPECT_EQ(openEnvelope(phone().value("envelope").toString(), lookup.output), std::string(pam::kRightPassword));

  // The computer described itself to the phone.
  const QJsonObject told = phone().value("messages").toObject();
  EXPECT_EQ(told.value("EOV").toString().toStdString(), bundle_.shortVersionString());
  EXPECT_FALSE(told.value("EON").toString().isEmpty());
  EXPECT_EQ(phone().value("sent").toArray(), (QJsonArray{"EOD", "EOS"}));
  ASSERT_TRUE(runUntil([&] { return !bluez_.isConnected(phone_); }, 5.0)) << "the pairing link was left open";

  // The session locks; the phone, now advertising its login service, is found and unlocks it.
  logind_.setLockedHint(kSession, true);
  const std::string unlocked = "Unlocked by " + kPhoneName.toStdString();
  ASSERT_TRUE(runUntil([&] { return status() == unlocked && unlockCalls(logind_) > 0; }, 30.0))
      << "the status is " << status() << "; the phone: "
      << phoneJson(phone());
  ASSERT_TRUE(runUntil([&] { return !desktop_->session().isLocked(); }, 5.0)) << "the session stayed locked";
  // Nothing that comes after the unlock (the lock screen's check) takes it back.
  runFor(freedesktop::LogindUnlocker::kDefaultRefusalDelaySeconds + 0.5);
  EXPECT_EQ(status(), unlocked);

  const QJsonObject after = phone();
  const QJsonArray keys = after.value("keys").toArray();
  ASSERT_EQ(keys.size(), 1);
  EXPECT_EQ(keys.at(0).toString().size(), 10);
  EXPECT_EQ(after.value("answers").toArray(), (QJsonArray{"EOLW"}));
  EXPECT_EQ(after.value("sent").toArray(), (QJsonArray{"EOD", "EOS", "EOUR", "EOL"}));
  EXPECT_EQ(after.value("problems").toArray(), QJsonArray{});
  EXPECT_EQ(unlockCalls(logind_), 1u);
  EXPECT_TRUE(logind_.calls(LogindMock::sessionPath(kOtherSession), "Unlock").empty());
}

TEST_F(DesktopEndToEnd, AWrongPasswordLeavesNothingPairedAndTheRightOneThenPairs) {
  launch();
  preferences().buttonPairNewDeviceOutlet->performClick();
  ASSERT_TRUE(runUntil([&] { return view() == "password"; }, 15.0)) << "no password view; the status " << status();
  ASSERT_TRUE(preferences().textFieldPassword->type("not the password"));
  preferences().buttonSendPasswordOutlet->performClick();
  ASSERT_TRUE(runUntil([&] { return !preferences().labelInvalidPassword->isHidden(); }, 10.0))
      << "PAM's refusal never reached the password view; the view is " << view();
  EXPECT_EQ(view(), "password");
  EXPECT_FALSE(phone().value("paired").toBool());
  EXPECT_EQ(phone().value("sent").toArray(), (QJsonArray{"EOD"}));
  EXPECT_NE(secretTool({"lookup", "service", "Quenvault", "account", kRandomUUID}).exitCode, 0);
  EXPECT_TRUE(registryOnDisk(desktop_->userDefaults().path()).isEmpty());

  // The field is typed again while the phone still waits on the same link.
  preferences().textFieldPassword->clear();
  ASSERT_TRUE(preferences().textFieldPassword->type(pam::kRightPassword));
  preferences().buttonSendPasswordOutlet->performClick();
  ASSERT_TRUE(runUntil([&] { return status() == "Paired with " + kPhoneName.toStdString(); }, 15.0))
      << "the status is " << status();
  EXPECT_EQ(secretTool({"lookup", "service", "Quenvault", "account", kRandomUUID}).exitCode, 0);
}

// No system bus at all: the status says so from the start, and so does Preferences when a
// pairing is asked for; never "Ready", never "not ready yet".
TEST(DesktopWithoutSystemBus, SaysSoInTheStatusAndWhenAPairingIsAskedFor) {
  FreshHome fresh;
  sim::Application application;
  sim::InterfaceLoader interfaces;
  sim::Bundle bundle;
  qtui::QtImageRenderer renderer;
  DesktopOptions options;
  options.xdgSessionId = kSession;
  options.programPath = BRACKWELL_BIN_DIR "/brackwell";
  const QString noBus = QStringLiteral("desktop-without-system-bus");
  {
    DesktopPlatform desktop(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/brackwell-test-bus"), noBus),
                            connectTo(Bus::Session, "desktop-without-system-bus-session"), options,
                            {&application, &interfaces, &bundle, &renderer});
    AppDelegate app(desktop.platform());
    app.connectInterface(interfaces.loadMainInterface());
    app.applicationDidFinishLaunching();
    const auto status = [&] { return statusText(app.status()); };
    ASSERT_TRUE(runUntil([&] { return status() == "Not ready: the system bus cannot be reached"; }, 10.0)) << status();

    interfaces.preferences()->buttonPairNewDeviceOutlet->performClick();
    EXPECT_EQ(sim::visibleView(sim::preferencesState(*interfaces.preferences())),
              "message: The system bus cannot be reached; check that it runs: `systemctl status dbus`");
    EXPECT_EQ(status(), "Could not pair: the system bus cannot be reached");
  }
  QDBusConnection::disconnectFromBus(noBus);
}

TEST(DesktopPlatformRecord, FillsEveryFieldWithItsBackendsAndTheWindowingHandedIn) {
  sim::Application application;
  sim::InterfaceLoader interfaces;
  sim::Bundle bundle;
  qtui::QtImageRenderer renderer;
  DesktopOptions options;
  options.defaultsPath = QDir::homePath().toStdString() + "/record-test/defaults.json";
  DesktopPlatform desktop(connectTo(Bus::System, "record-system"), connectTo(Bus::Session, "record-session"),
                          options, {&application, &interfaces, &bundle, &renderer});
  Platform& platform = desktop.platform();
  EXPECT_EQ(platform.runLoop, &desktop.runLoop());
  EXPECT_NE(platform.systemLog, nullptr);
  EXPECT_NE(platform.standardOutput, nullptr);
  EXPECT_NE(platform.bluetooth, nullptr);
  EXPECT_NE(platform.keychain, nullptr);
  EXPECT_EQ(platform.userDefaults, &desktop.userDefaults());
  EXPECT_EQ(desktop.userDefaults().path(), options.defaultsPath);
  EXPECT_NE(platform.identityAuthority, nullptr);
  EXPECT_EQ(platform.sessionEvents, &desktop.session());
  EXPECT_NE(platform.sessionUnlocker, nullptr);
  EXPECT_NE(platform.powerManager, nullptr);
  EXPECT_NE(platform.hostInfo, nullptr);
  EXPECT_NE(platform.loginItems, nullptr);
  EXPECT_EQ(platform.application, &application);
  EXPECT_EQ(platform.interfaceLoader, &interfaces);
  EXPECT_EQ(platform.bundle, &bundle);
  EXPECT_EQ(platform.imageRenderer, &renderer);
  // The account is the one running the program.
  ASSERT_NE(platform.hostInfo, nullptr);
  EXPECT_EQ(platform.hostInfo->realUserId(), getuid());
}

}  // namespace
}  // namespace brackwell::systemtest

int main(int argc, char** argv) {
  brackwell::systemtest::pam::runUnderPamWrapper(argv);
  return brackwell::systemtest::runAllTests(argc, argv);
}
