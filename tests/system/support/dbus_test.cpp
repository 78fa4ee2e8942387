// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/dbus_test.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include "programs/leak_check.h"

namespace brackwell::systemtest {

// Gives the system tests their bus connections, an event loop to wait on and python-dbusmock child
// processes. Waiting goes through runUntil, which keeps Qt delivering D-Bus traffic while a
// condition is polled; MockService uses it to hold its constructor until the name is owned. Qt
// returns the open connection when a name is already in use, so different buses need different
// names. The application object in runAllTests must exist before the tests run, as their event
// loops depend on it.
QDBusConnection connectTo(Bus bus, const QString& name) {
  return QDBusConnection::connectToBus(bus == Bus::System ? QDBusConnection::SystemBus : QDBusConnection::SessionBus,
                                       name);
}

bool runUntil(const std::function<bool()>& predicate, double limitSeconds) {
  QDeadlineTimer deadline(static_cast<qint64>(limitSeconds * 1000));
  // The predicate is tested before the deadline, so a condition that already holds succeeds even
  // with a limit of zero.
  while (!predicate()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

void runFor(double seconds) {
  runUntil([] { return false; }, seconds);
}

MockService::MockService(Bus bus, const QString& busName, const QStringList& dbusmockArguments)
    : process_(std::make_unique<QProcess>()) {
  process_->setProcessChannelMode(QProcess::MergedChannels);
  QStringList arguments{"-m", "dbusmock", bus == Bus::System ? "--system" : "--session"};
  arguments += dbusmockArguments;
  // Debian's interpreter: another python3 earlier on PATH may lack the dbus modules.
  process_->start("/usr/bin/python3", arguments);
  const QDBusConnection watcher = connectTo(bus, "mock-watcher-" + busName);
  const bool up = runUntil(
      [&] {
        // An interpreter that exits early ends the wait too, instead of using up the 15 seconds;
        // the state is checked again below to tell this from success.
        return process_->state() == QProcess::NotRunning || watcher.interface()->isServiceRegistered(busName).value();
      },
      15.0);
  QDBusConnection::disconnectFromBus("mock-watcher-" + busName);
  if (!up || process_->state() == QProcess::NotRunning) {
    ADD_FAILURE() << "the mock of " << busName.toStdString() << " did not start: " << output().toStdString();
  }
}

MockService::~MockService() {
  if (process_->state() != QProcess::NotRunning) {
    process_->terminate();
    // The last wait collects the killed process, so that QProcess isn't destroyed while it still
    // runs.
    if (!process_->waitForFinished(3000)) process_->kill();
    process_->waitForFinished(3000);
  }
}

bool MockService::isRunning() const { return process_->state() == QProcess::Running; }

QString MockService::output() { return QString::fromUtf8(process_->readAll()); }

QVariantList call(Bus bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
  message.setArguments(arguments);
  const QDBusMessage reply =
      connectTo(bus, bus == Bus::System ? "test-driver-system" : "test-driver-session").call(message, QDBus::Block, 10000);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    ADD_FAILURE() << method.toStdString() << " failed: " << reply.errorMessage().toStdString();
    // Also what a method without return values gives; only the recorded test failure marks the
    // error.
    return {};
  }
  return reply.arguments();
}

int runAllTests(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  brackwell::programs::checkLeaksBeforeExit();
  return result;
}

}  // namespace brackwell::systemtest
