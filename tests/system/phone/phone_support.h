// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// brackwell-phone run as a process on the private buses, and a computer played by hand
// through the peripheral stand-in's central controls.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <signal.h>

#include <string>
#include <vector>

#include "bluez/peripheral_stand_in.h"
#include "wire/vocabulary.h"
#include "support/dbus_test.h"

namespace brackwell::systemtest {

inline const QString kSetupCharacteristic = QString::fromLatin1(wire::SETUP_CHARACTERISTIC_UUID.data()).toLower();
inline const QString kLoginCharacteristic = QString::fromLatin1(wire::LOGIN_CHARACTERISTIC_UUID.data()).toLower();
inline const QString kSetupService = QString::fromLatin1(wire::SETUP_SERVICE_UUID.data()).toLower();

class PhoneProcess {
 public:
  explicit PhoneProcess(const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    process_.setProcessEnvironment(environment);
    process_.start(BRACKWELL_BIN_DIR "/brackwell-phone", arguments);
    process_.waitForStarted(5000);
  }
  ~PhoneProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
  // Waits for the program to end (running the event loop meanwhile); its exit status,
  // -1 when it did not end in time.
  int exitCode(double limitSeconds = 15.0) {
    runUntil([&] { return process_.state() == QProcess::NotRunning; }, limitSeconds);
    if (process_.state() != QProcess::NotRunning) return -1;
    collect();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
  }
  bool saysOnOutput(const QString& text, double limitSeconds = 10.0) {
    return runUntil([&] { collect(); return out_.contains(text); }, limitSeconds);
  }
  void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
  const QString& out() { collect(); return out_; }
  const QString& err() { collect(); return err_; }
  bool running() const { return process_.state() != QProcess::NotRunning; }

 private:
  void collect() {
    out_ += QString::fromUtf8(process_.readAllStandardOutput());
    err_ += QString::fromUtf8(process_.readAllStandardError());
  }
  QProcess process_;
  QString out_;
  QString err_;
};

// The messages a central received as notifications: payload and tag, in order.
struct Message {
  std::string tag;
  Bytes payload;
};
inline std::vector<Message> messagesOf(const std::vector<std::pair<QString, Bytes>>& notifications) {
  static const std::vector<std::string> kPhoneTags = {"EOD", "EOS", "EOCS", "EOUR", "EOL"};
  std::vector<Message> out;
  Bytes payload;
  for (const auto& [uuid, value] : notifications) {
    const std::string text(value.begin(), value.end());
    if (std::find(kPhoneTags.begin(), kPhoneTags.end(), text) != kPhoneTags.end()) {
      out.push_back({text, payload});
      payload.clear();
    } else {
      payload.insert(payload.end(), value.begin(), value.end());
    }
  }
  return out;
}

// A computer's message: the payload in values of 20 bytes, then the tag.
inline void writeMessage(PeripheralStandIn& standIn, const QString& device, const QString& characteristic,
                         const Bytes& payload, const std::string& tag) {
  for (std::size_t offset = 0; offset < payload.size(); offset += 20) {
    const std::size_t end = std::min(offset + 20, payload.size());
    standIn.centralWrite(device, characteristic,
                         Bytes(payload.begin() + static_cast<std::ptrdiff_t>(offset), payload.begin() + static_cast<std::ptrdiff_t>(end)),
                         "command");
  }
  standIn.centralWrite(device, characteristic, Bytes(tag.begin(), tag.end()), "request");
}

}  // namespace brackwell::systemtest
