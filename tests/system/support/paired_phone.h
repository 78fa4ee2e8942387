#pragma once
// What a pairing leaves behind, read from outside the program: the registry in the
// defaults file, and whether the envelope a phone keeps opens with a key.

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <optional>
#include <string>

namespace brackwell::systemtest {

// Opens a base64 envelope with the key through brackwell-tool; absent when it does not open.
inline std::optional<std::string> openEnvelope(const QString& envelopeBase64, const QByteArray& key) {
  QProcess tool;
  tool.start(BRACKWELL_BIN_DIR "/brackwell-tool", {"open", "--key", QString::fromUtf8(key), "--base64"});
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
