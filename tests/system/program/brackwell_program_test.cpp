// SPDX-License-Identifier: GPL-3.0-or-later
// The brackwell program itself, started as a user would: what it does without a display,
// and --verbose, which puts the log on standard error as well as in the system log.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QProcess>

#include <csignal>
#include <memory>

#include "program/application_id.h"
#include "program/single_instance.h"
#include "support/dbus_test.h"

namespace brackwell::program {
namespace {

using systemtest::Bus;

const QString kProgram = QStringLiteral(BRACKWELL_BIN_DIR "/brackwell");

// The test's environment (the private buses, the scratch HOME) without any display or Qt
// platform, with `extra` on top.
QProcessEnvironment environmentWith(const QStringList& extra) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
  for (const QString& setting : extra) {
    const qsizetype equals = setting.indexOf('=');
    environment.insert(setting.left(equals), setting.mid(equals + 1));
  }
  return environment;
}

struct Ended {
  bool ended = false;
  QProcess::ExitStatus status = QProcess::CrashExit;
  int exitCode = -1;
  QString out;
  QString err;
};

Ended runToEnd(const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(kProgram, arguments);
  Ended run;
  run.ended = process.waitForFinished(20000);
  if (!run.ended) process.kill();
  process.waitForFinished();
  run.status = process.exitStatus();
  run.exitCode = process.exitCode();
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// Without a display Qt would abort (status 134, "Reinstalling the application may fix this
// problem"): the program looks first and says so in one line.
TEST(BrackwellWithoutDisplay, SaysSoInOneLineAndExitsWithStatusOne) {
  const struct {
    const char* name;
    QStringList arguments;
    QStringList environment;
    const char* says;
  } rows[] = {
      {"no display at all", {}, {}, "(neither WAYLAND_DISPLAY nor DISPLAY is set)"},
      {"to open Preferences", {"--preferences"}, {}, "(neither WAYLAND_DISPLAY nor DISPLAY is set)"},
      {"X11 asked for", {"--background"}, {"QT_QPA_PLATFORM=xcb"}, "\"xcb\" needs DISPLAY"},
      {"Wayland asked for, X11 there", {}, {"QT_QPA_PLATFORM=wayland", "DISPLAY=:99"}, "\"wayland\" needs WAYLAND_DISPLAY"},
      {"Qt's own option", {"-platform", "xcb"}, {}, "\"xcb\" needs DISPLAY"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Ended run = runToEnd(row.arguments, environmentWith(row.environment));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, QString());
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("brackwell: no display to show its windows on ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QString::fromUtf8(row.says))) << lines[0].toStdString();
  }
}

// What needs no display goes on without one: the help, a platform that draws off screen,
// and --pair and --remove, which show no window. Each then stops at the session bus it
// cannot reach.
TEST(BrackwellWithoutDisplay, WhatNeedsNoDisplayGoesOn) {
  const QString noBus = QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/brackwell-test-bus");
  const struct {
    const char* name;
    QStringList arguments;
    QStringList environment;
    int exitCode;
    const char* stderrStart;
  } rows[] = {
      {"help", {"--help"}, {}, 0, ""},
      {"off screen", {"--background"}, {"QT_QPA_PLATFORM=offscreen", noBus}, 1, "brackwell: cannot reach the session bus"},
      {"pairing from a terminal", {"--pair"}, {noBus}, 1, "brackwell: cannot reach the session bus"},
      {"removing from a terminal", {"--remove", "Pixel"}, {noBus}, 1, "brackwell: cannot reach the session bus"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Ended run = runToEnd(row.arguments, environmentWith(row.environment));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.toStdString().starts_with(row.stderrStart)) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("no display")) << run.err.toStdString();
  }
}

// brackwell --pair where Bluetooth cannot be used: it does not wait for Bluetooth to come,
// since nothing will bring it by itself, but ends as soon as it knows, with one line that
// says why and what to do. Qt's own remarks and the backends' diagnostics go to the log,
// not to the terminal.
TEST(BrackwellPair, EndsAtOnceWithTheCauseAndTheFixWhenBluetoothCannotBeUsed) {
  const struct {
    const char* name;
    QStringList environment;
    const char* says;
  } rows[] = {
      // Nothing owns org.bluez on the private system bus.
      {"no bluetoothd", {},
       "Could not pair: the Bluetooth service (bluetoothd) is not running; start it: `systemctl start bluetooth`"},
      {"no system bus", {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/brackwell-test-bus"},
       "Could not pair: the system bus cannot be reached; check that it runs: `systemctl status dbus`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Ended run = runToEnd({"--pair"}, environmentWith(row.environment));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.toStdString(), std::string(row.says) + "\n");
    EXPECT_EQ(run.err.toStdString(), "") << "the terminal got more than the pairing's own lines";
  }
}

// The program's log goes to the system log; with --verbose each line is on standard error
// too. With the system bus out of reach, the first line says so.
TEST(BrackwellVerbose, WritesTheLogToStandardErrorToo) {
  const QString line = QStringLiteral("Cannot reach the system bus: Bluetooth and the session are out of reach");
  for (const bool verbose : {true, false}) {
    SCOPED_TRACE(verbose ? "--verbose" : "without --verbose");
    QProcess process;
    process.setProcessEnvironment(environmentWith(
        {"QT_QPA_PLATFORM=offscreen", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/brackwell-test-bus"}));
    QStringList arguments{"--background"};
    if (verbose) arguments << "--verbose";
    process.start(kProgram, arguments);
    ASSERT_TRUE(process.waitForStarted());
    QString err;
    const auto errSoFar = [&] {
      err += QString::fromUtf8(process.readAllStandardError());
      return err;
    };
    // Started: the instance's name is on the bus; the log line comes right after.
    const QDBusConnection bus = systemtest::connectTo(Bus::Session, "verbose-probe");
    ASSERT_TRUE(systemtest::runUntil([&] { return bus.interface()->isServiceRegistered(SingleInstance::defaultName()); },
                                     20.0))
        << errSoFar().toStdString();
    if (verbose) {
      ASSERT_TRUE(systemtest::runUntil([&] { return errSoFar().contains(line); }, 10.0)) << err.toStdString();
      // As syslog writes it: the program's name and process id, then the entry.
      EXPECT_TRUE(err.contains(QStringLiteral("brackwell[%1]: ").arg(process.processId()) + line)) << err.toStdString();
    }
    // Its event loop runs (the instance's object answers from it), where SIGTERM is
    // handled.
    const QVariantList introspection =
        systemtest::call(Bus::Session, SingleInstance::defaultName(), QString::fromLatin1(kInstanceObjectPath.data()),
                         "org.freedesktop.DBus.Introspectable", "Introspect");
    ASSERT_FALSE(introspection.isEmpty());
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    errSoFar();
    EXPECT_EQ(err.contains(line), verbose) << err.toStdString();
  }
}

}  // namespace
}  // namespace brackwell::program
