// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-phone: the phone side of Brackwell on a Linux device with Bluetooth LE. The
// phone core on BlueZ's peripheral role, with its store and its consent.

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>
#include <string>

#include "phone/options.h"
#include "phone/phone_program.h"
#include "platform/posix/core_dumps.h"
#include "programs/leak_check.h"

int main(int argc, char** argv) {
  // Before any envelope or key is read: a crash writes none of them to disk.
  for (const std::string& failure : brackwell::forbidCoreDumps()) {
    std::fputs(("brackwell-phone: warning: " + failure + "\n").c_str(), stderr);
  }
  using namespace brackwell::phone;
  const Options options = parseOptions(argc, argv);
  if (!options.errors.empty()) {
    for (const auto& error : options.errors) std::fputs((error + "\n").c_str(), stderr);
    std::fputs(usageHint().c_str(), stderr);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(helpText(options.command).c_str(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::fputs(versionText().c_str(), stdout);
    return kExitOk;
  }
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("brackwell-phone"));
  const int status = runCommand(options, Buses{QDBusConnection::systemBus(), QDBusConnection::sessionBus()});
  brackwell::programs::checkLeaksBeforeExit();
  return status;
}
