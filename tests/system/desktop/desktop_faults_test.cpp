// SPDX-License-Identifier: GPL-3.0-or-later
// The faults of a real desktop, end to end (desktop_fixture.h): Bluetooth, the keyring,
// the defaults file, PAM and the phone each fail in turn while the session is locked.
// Every row ends with the status saying why, the pairing kept whole (the registry on
// disk, the key in the keyring, the defaults file as it was), and, where the fault
// clears, the phone unlocking the session through the retry while it is still locked.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "desktop/desktop_fixture.h"

namespace brackwell::systemtest {
namespace {

const QString kAdapter = BluezStandIn::adapterPath("hci0");
const std::string kLooking = "Looking for " + kPhoneName.toStdString() + "…";
const std::string kUnlocked = "Unlocked by " + kPhoneName.toStdString();

QByteArray readFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

class DesktopFaults : public DesktopEndToEnd {
 protected:
  DesktopFaults() : DesktopEndToEnd(std::nullopt) {}

  // The phone paired directly (paired_phone.h), out of range until a test brings it.
  void pairOutOfRange() {
    ASSERT_NO_FATAL_FAILURE(pairDirectly(bluez_, phone_));
    bluez_.setInRange(phone_, false);
  }

  // The session locks, and the controller looks for the phone with a scan that runs.
  void lockAndWaitForTheScan() {
    logind_.setLockedHint(kSession, true);
    ASSERT_TRUE(runUntil([&] { return status() == kLooking && bluez_.isDiscovering(kAdapter); }, 10.0))
        << "no scan for the phone; the status is " << status();
  }

  // Nothing of the pairing is lost: the registry on disk lists the phone, the keyring
  // still holds its key, the defaults file holds what it held (and, when the phone's
  // password no longer opens the account, the mark that it must be paired again), and the
  // phone its envelope.
  void expectPairingKept(const QByteArray& defaultsBefore, bool markedToPairAgain) {
    const std::string path = freedesktop::defaultsFilePath();
    const QJsonObject registry = registryOnDisk(path);
    EXPECT_EQ(registry.value(kVendorUUID).toArray(), (QJsonArray{kRandomUUID, kPhoneName}));
    EXPECT_EQ(registry.size(), 1);
    QJsonObject after = QJsonDocument::fromJson(readFile(path)).object();
    const QJsonObject marks = after.take(QStringLiteral("PairAgain")).toObject();
    const QJsonObject expectedMarks = markedToPairAgain ? QJsonObject{{kRandomUUID, true}} : QJsonObject{};
    EXPECT_EQ(marks, expectedMarks);
    EXPECT_EQ(after, QJsonDocument::fromJson(defaultsBefore).object()) << "the defaults file was written over";
    const ToolRun lookup = secretTool({"lookup", "service", "Quenvault", "account", kRandomUUID});
    EXPECT_EQ(lookup.exitCode, 0) << "the phone's key is gone from the keyring";
    EXPECT_EQ(lookup.output, kDeviceKey);
    EXPECT_TRUE(phone().value("paired").toBool());
  }
};

// --- faults while the session is locked and the phone paired ---------------------------

// The stand-ins a row turns its knobs on.
struct Stand {
  BluezStandIn& bluez;
  KeyringDaemon& keyring;
  const QString& phone;
};

struct LockedFault {
  const char* name;
  const char* pamService;
  // Breaks something while the scan for the phone runs; the phone then comes in range.
  std::function<void(Stand&)> inject;
  std::string status;  // exactly, once the attempt has failed
  // Mends it; absent for a fault that stays.
  std::function<void(Stand&)> clear;
  QJsonArray answers;  // what the phone heard at the end of each of its attempts
  QJsonArray cut;      // the messages the phone cut short
};

void PrintTo(const LockedFault& row, std::ostream* out) { *out << row.name; }

class LockedFaults : public DesktopFaults, public ::testing::WithParamInterface<LockedFault> {};

const std::string kBluetoothOff = "Could not unlock: Bluetooth is off";

const LockedFault kLockedFaults[] = {
    // The phone never got as far as connecting while Bluetooth was gone.
    {"BluetoothdVanishesMidScanAndComesBack", pam::kMatrix, [](Stand& s) { s.bluez.vanish(); },
     "Could not unlock: the Bluetooth service (bluetoothd) is not running",
     [](Stand& s) { s.bluez.comeBack(); }, {"EOLW"}, {}},
    {"AdapterPoweredOffAndOn", pam::kMatrix, [](Stand& s) { s.bluez.setPowered(kAdapter, false); }, kBluetoothOff,
     [](Stand& s) { s.bluez.setPowered(kAdapter, true); }, {"EOLW"}, {}},
    // The phone's key cannot be read: the phone is told no, then yes on the retry.
    {"KeyringLockedAtUnlockTime", pam::kMatrix, [](Stand& s) { s.keyring.lock(s.keyring.defaultCollection()); },
     "Could not unlock: the keyring is locked",
     [](Stand& s) { s.keyring.unlockWithPassword(s.keyring.defaultCollection()); }, {"EOPC", "EOLW"}, {}},
    {"NoSecretService", pam::kMatrix, [](Stand& s) { s.keyring.stop(); },
     "Could not unlock: no keyring service is running", [](Stand& s) { s.keyring.start(); }, {"EOPC", "EOLW"}, {}},
    // The payload stops halfway: the computer has nothing to answer on a link that is gone.
    {"PhoneDisconnectsMidMessage", pam::kMatrix, [](Stand& s) { s.bluez.dropMidMessage(s.phone, true); },
     "Could not unlock: the connection to " + kPhoneName.toStdString() + " was lost",
     [](Stand& s) { s.bluez.dropMidMessage(s.phone, false); }, {"EOLW"}, {"EOL"}},
    // The matrix of this service knows other users only: every password is refused, and
    // trying again cannot help.
    {"PamRefusesEveryPassword", pam::kOtherUsersOnly, [](Stand&) {},
     "Could not unlock: the account password has changed; pair " + kPhoneName.toStdString() + " again", {},
     {"EOPC"}, {}},
};

TEST_P(LockedFaults, SayWhyKeepThePairingAndThePhoneUnlocksOnceTheFaultClears) {
  const LockedFault& row = GetParam();
  pairOutOfRange();
  startDesktop(row.pamService);
  launch();
  ASSERT_EQ(app_->pairedDevices.size(), 1u);
  const QByteArray defaultsBefore = readFile(freedesktop::defaultsFilePath());
  lockAndWaitForTheScan();

  Stand stand{bluez_, keyring_, phone_};
  row.inject(stand);
  bluez_.setInRange(phone_, true);
  ASSERT_TRUE(runUntil([&] { return status() == row.status; }, 20.0))
      << "the status is " << status() << "; the phone: " << phoneJson(phone());
  EXPECT_EQ(unlockCalls(logind_), 0u);
  EXPECT_TRUE(desktop_->session().isLocked());

  if (row.clear) {
    row.clear(stand);
    // The retry while locked finds the phone again, and it unlocks the session.
    ASSERT_TRUE(runUntil([&] { return status() == kUnlocked && unlockCalls(logind_) == 1; }, 30.0))
        << "the status is " << status() << "; the phone: " << phoneJson(phone());
    ASSERT_TRUE(runUntil([&] { return !desktop_->session().isLocked(); }, 5.0)) << "the session stayed locked";
  }
  ASSERT_TRUE(runUntil([&] { return phone().value("answers").toArray().size() >= row.answers.size(); }, 5.0))
      << phoneJson(phone());
  EXPECT_EQ(phone().value("answers").toArray(), row.answers);
  EXPECT_EQ(phone().value("cut").toArray(), row.cut);
  if (!row.clear) {
    EXPECT_EQ(unlockCalls(logind_), 0u);
    EXPECT_TRUE(desktop_->session().isLocked());
  }
  // The fault was told as it happened, not found out some other way.
  EXPECT_NE(std::find(statusHistory_.begin(), statusHistory_.end(), row.status), statusHistory_.end());
  EXPECT_EQ(phone().value("problems").toArray(), QJsonArray{});
  // Only a password that PAM refused marks the phone: it is not checked again.
  const bool refusedByPam = row.status.find("password has changed") != std::string::npos;
  expectPairingKept(defaultsBefore, refusedByPam);
}

INSTANTIATE_TEST_SUITE_P(Faults, LockedFaults, ::testing::ValuesIn(kLockedFaults),
                         [](const ::testing::TestParamInfo<LockedFault>& row) { return std::string(row.param.name); });

// --- a defaults file that cannot be read at start-up ------------------------------------

struct UnreadableDefaultsRow {
  const char* name;
  QByteArray contents;
};

void PrintTo(const UnreadableDefaultsRow& row, std::ostream* out) { *out << row.name; }

const UnreadableDefaultsRow kUnreadableDefaults[] = {
    {"Corrupt", QByteArray("{\"version\": 1, \"UUIDDictionary\": {\"") + kVendorUUID.toLatin1() + "\": [,,]}}"},
    {"CutShort", pairedDefaults().left(pairedDefaults().size() / 2)},
};

class UnreadableDefaultsFile : public DesktopFaults, public ::testing::WithParamInterface<UnreadableDefaultsRow> {};

TEST_P(UnreadableDefaultsFile, AreMovedAsideWholeTheAppStartsEmptyAndTheStatusSaysWhere) {
  const UnreadableDefaultsRow& row = GetParam();
  pairOutOfRange();
  const std::string path = freedesktop::defaultsFilePath();
  ASSERT_TRUE(writeFile(path, row.contents));
  bluez_.setInRange(phone_, true);
  startDesktop(pam::kMatrix);
  launch();

  const std::string movedTo = path + ".corrupt-1";
  const std::string notice = "Settings could not be read; they were moved to " + movedTo;
  EXPECT_EQ(status(), notice);
  ASSERT_FALSE(statusHistory_.empty());
  EXPECT_EQ(statusHistory_.front(), notice) << "the notice was not the first status";
  EXPECT_EQ(readFile(movedTo), row.contents) << "the unreadable file was not kept byte for byte";
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
  EXPECT_TRUE(app_->pairedDevices.empty());

  // With no phone paired, a lock looks for none, though the phone is in range.
  logind_.setLockedHint(kSession, true);
  ASSERT_TRUE(runUntil([&] { return desktop_->session().isLocked(); }, 5.0));
  runFor(1.0);
  EXPECT_FALSE(bluez_.isDiscovering(kAdapter));
  EXPECT_EQ(unlockCalls(logind_), 0u);
  EXPECT_EQ(status(), notice);
  EXPECT_EQ(readFile(movedTo), row.contents);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
  // The phone's key stays in the keyring for when the file is mended or the phone paired again.
  const ToolRun lookup = secretTool({"lookup", "service", "Quenvault", "account", kRandomUUID});
  EXPECT_EQ(lookup.exitCode, 0);
  EXPECT_EQ(lookup.output, kDeviceKey);
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableDefaultsFile, ::testing::ValuesIn(kUnreadableDefaults),
                         [](const ::testing::TestParamInfo<UnreadableDefaultsRow>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace brackwell::systemtest
