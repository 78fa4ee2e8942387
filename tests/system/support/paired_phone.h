// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The phone of the end-to-end tests (the desktop composition and the real program): who
// it is, a pairing with it written directly, and what a pairing leaves behind, read
// from outside the program: the registry in the defaults file, and whether the envelope
// a phone keeps opens with a key.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>

#include "bluez/bluez_stand_in.h"
#include "keyring/keyring_daemon.h"
#include "pam/pam_services.h"
#include "platform/freedesktop/files/user_defaults.h"
#include "session/login_mocks.h"

namespace brackwell::systemtest {

inline const QString kTool = QStringLiteral(BRACKWELL_BIN_DIR "/brackwell-tool");
// The logind session the program runs in.
inline const QString kSession = QStringLiteral("c1");
inline const QString kPhoneName = QStringLiteral("Ada's phone");
inline const QString kVendorUUID = QStringLiteral("5C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E");
inline const QString kRandomUUID = QStringLiteral("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0");
// The per-device key a pairing would have made (15 letters and digits).
inline const QByteArray kDeviceKey = "Qx7LmT2vR9wKp4Z";

// Places the phone, waiting to be paired, on hci0 of the stand-in; returns its device.
inline QString addThePhone(BluezStandIn& bluez) {
  return bluez.addLinkPhone(BluezStandIn::adapterPath("hci0"), "5A:11:22:33:44:55", kPhoneName, kVendorUUID,
                            kRandomUUID);
}

// The defaults file that a pairing of the phone leaves.
inline QByteArray pairedDefaults() {
  const QJsonObject registry{{kVendorUUID, QJsonArray{kRandomUUID, kPhoneName}}};
  return QJsonDocument(QJsonObject{{"version", 1}, {"UUIDDictionary", registry}}).toJson(QJsonDocument::Indented);
}

// Writes the file, making its folder first.
inline bool writeFile(const std::string& path, const QByteArray& bytes) {
  const QString name = QString::fromStdString(path);
  if (!QDir().mkpath(QFileInfo(name).path())) return false;
  QFile file(name);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What a pairing through Preferences leaves behind, written directly: the phone's key in
// the keyring, the registry in the defaults file, and the phone holding the account
// password sealed under that key.
inline void pairDirectly(BluezStandIn& bluez, const QString& phone) {
  const ToolRun stored = secretTool(
      {"store", "--label=Brackwell: " + kRandomUUID, "service", "Quenvault", "account", kRandomUUID}, kDeviceKey);
  ASSERT_EQ(stored.exitCode, 0) << "secret-tool could not store the phone's key";
  ASSERT_TRUE(writeFile(freedesktop::defaultsFilePath(), pairedDefaults()));
  bluez.pairLinkPhone(phone, pam::kRightPassword, QString::fromLatin1(kDeviceKey));
}

// The phone's state in one line, for a failure message.
inline std::string phoneJson(const QJsonObject& phone) {
  return QJsonDocument(phone).toJson(QJsonDocument::Compact).toStdString();
}

// How many times logind was asked to unlock the session.
inline std::size_t unlockCalls(const LogindMock& logind, const QString& session = kSession) {
  return logind.calls(LogindMock::sessionPath(session), "Unlock").size();
}

// Opens a base64 envelope with the key through brackwell-tool; absent when it does not open.
inline std::optional<std::string> openEnvelope(const QString& envelopeBase64, const QByteArray& key) {
  QProcess tool;
  tool.start(kTool, {"open", "--key", QString::fromUtf8(key), "--base64"});
  tool.write(envelopeBase64.toUtf8());
  tool.closeWriteChannel();
  if (!tool.waitForFinished(15000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
    return std::nullopt;
  }
  return tool.readAllStandardOutput().toStdString();
}

// The paired-device registry of the defaults file, as written on disk.
inline QJsonObject registryOnDisk(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object().value("UUIDDictionary").toObject();
}

}  // namespace brackwell::systemtest
