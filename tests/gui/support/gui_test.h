// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a test of a desktop program driven through its widgets needs: the tray's
// StatusNotifierWatcher stand-in, and the program started on the test's desktop with a
// driver that works its widgets from outside (tests/gui/atspi_driver.py). Such a test runs
// under tests/system/with-private-buses.sh and tests/gui/with-desktop.sh, which give it the
// private buses, the X server and the accessibility bus.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "support/dbus_test.h"

namespace brackwell::systemtest {

// The AT-SPI roles of the widgets the tests work.
inline const QString kButton = QStringLiteral("push button");
inline const QString kLabel = QStringLiteral("label");
inline const QString kPasswordField = QStringLiteral("password text");

// org.kde.StatusNotifierWatcher on the session bus (tests/gui/status_notifier_watcher.py),
// saying a tray host is there (or not). Qt asks it once per process, when the program makes
// its first tray icon: start it before the program.
class TrayWatcher {
 public:
  static inline const QString kName = QStringLiteral("org.kde.StatusNotifierWatcher");

  explicit TrayWatcher(bool hostRegistered = true);

  struct Registration {
    QString kind;             // "item" or "host"
    double monotonicSeconds;  // CLOCK_MONOTONIC when the watcher received it
    QString service;          // what registered: a bus name, or bus name and object path
  };
  // Every registration received so far, in order.
  std::vector<Registration> registrations() const;
  // The RegisteredStatusNotifierItems property: items whose connection is still on the bus.
  QStringList registeredItems() const;

 private:
  QString logPath_;
  MockService service_;
};

// A program started on the test's desktop, stopped (SIGTERM, then SIGKILL) when destroyed.
// It gets the test's environment unless given another. What it prints on standard output
// is kept line by line; standard error goes to the test's.
class DesktopProgram {
 public:
  DesktopProgram(const QString& path, const QStringList& arguments,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  qint64 pid() const { return process_->processId(); }
  bool isRunning() const { return process_->state() == QProcess::Running; }
  // The lines of standard output so far.
  QStringList lines();
  // Runs the event loop until the program printed `line` (true) or the time is up.
  bool waitForLine(const QString& line, double limitSeconds = 10.0);
  // Asks it to stop and waits; false when it had to be killed or had crashed.
  bool stop(double limitSeconds = 10.0);
  // Runs the event loop until it has ended by itself (true) or the time is up.
  bool waitForExit(double limitSeconds = 10.0);
  // Its exit status once it has ended normally; absent while it runs, or when it crashed
  // or was killed.
  std::optional<int> exitCode() const;

  // The driver on this program's widgets, found by AT-SPI role and accessible name
  // ("push button" "Pair new device", "password text" "Password", "label" TEXT). Each
  // waits up to `limitSeconds` for the widget; false, with the reason in
  // driverError(), when it is not there or not in the state asked for. The event loop runs
  // meanwhile, so stand-ins in this process keep answering.
  bool waitFor(const QString& role, const QString& name, double limitSeconds = 10.0);
  bool waitUntilGone(const QString& role, const QString& name, double limitSeconds = 10.0);
  bool press(const QString& role, const QString& name, double limitSeconds = 10.0);
  // Types `text` into the field key by key (it goes to the driver on standard input, never
  // on a command line).
  bool type(const QString& role, const QString& name, const QString& text, double limitSeconds = 10.0);
  // Its text; Qt gives none for a password field, only its length.
  std::optional<QString> text(const QString& role, const QString& name, double limitSeconds = 10.0);
  std::optional<int> length(const QString& role, const QString& name, double limitSeconds = 10.0);
  // Its states, sorted and space-separated ("enabled focusable sensitive showing visible").
  std::optional<QString> states(const QString& role, const QString& name, double limitSeconds = 10.0);
  // Its accessible description.
  std::optional<QString> description(const QString& role, const QString& name, double limitSeconds = 10.0);
  // Its showing children, one line each: role, name, and "role:name" of each showing
  // grandchild, tab-separated.
  std::optional<QStringList> children(const QString& role, const QString& name, double limitSeconds = 10.0);
  // Presses the widget while listening for `event` (an AT-SPI event type); true once
  // such an event came from a widget whose name or text is `text`. The events heard go
  // to heard().
  bool pressAndHear(const QString& role, const QString& name, const QString& event, const QString& text,
                    double limitSeconds = 10.0);
  const QString& heard() const { return heard_; }
  // Asks the widget's window to close, as a window manager's close button does.
  bool closeWindow(const QString& role, const QString& name, double limitSeconds = 10.0);
  // The widget tree as the driver sees it, for failure messages.
  QString dump();
  const QString& driverError() const { return driverError_; }

 private:
  std::optional<QString> drive(const QStringList& command, double limitSeconds, const QByteArray& input = {});
  std::unique_ptr<QProcess> process_;
  QString output_;
  QString driverError_;
  QString heard_;
};

}  // namespace brackwell::systemtest
