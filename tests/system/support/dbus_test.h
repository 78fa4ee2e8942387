// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a test on the private buses needs: connections to them, mocked services started
// with python-dbusmock, and a Qt event loop to run until something holds. Every test
// program here runs under with-private-buses.sh, which starts the two buses.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

namespace brackwell::systemtest {

enum class Bus { System, Session };

// A connection of its own to the private bus (a backend is handed one).
QDBusConnection connectTo(Bus bus, const QString& name);

// Runs the Qt event loop until the predicate holds or the time is up.
bool runUntil(const std::function<bool()>& predicate, double limitSeconds = 5.0);
void runFor(double seconds);

// `python3 -m dbusmock` with the arguments on the bus, alive until destroyed; the
// constructor waits until `busName` is owned (and fails the test when it never is).
class MockService {
 public:
  MockService(Bus bus, const QString& busName, const QStringList& dbusmockArguments);
  ~MockService();
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;
  bool isRunning() const;
  // Everything the mock printed (its call log with -l goes to a file instead).
  QString output();

 private:
  std::unique_ptr<QProcess> process_;
};

// Calls a method with `gdbus call`-free QtDBus on the bus; for driving mocks.
QVariantList call(Bus bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments = {});

// The QCoreApplication every system test program needs; made once by main().
int runAllTests(int argc, char** argv);

}  // namespace brackwell::systemtest
