// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/gui_test.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace brackwell::systemtest {
namespace {

// Gives tests a status notifier watcher on the session bus and a desktop program run as a child
// process. Widget actions and queries pass through drive(), which starts a Python driver against
// the program's pid for one command and returns its output, or nullopt with the reason in
// driverError_. What the program itself prints collects separately in output_. The watcher is
// observed both through its log file and through a D-Bus property.
const QString kGuiDir = QStringLiteral(BRACKWELL_SOURCE_DIR "/tests/gui");

QStringList watcherArguments(const QString& logPath, bool hostRegistered) {
  const QJsonObject parameters{{"log", logPath}, {"host", hostRegistered}};
  return {"-t", kGuiDir + "/status_notifier_watcher.py", "-p",
          QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))};
}

// The pid keeps test processes apart and the counter keeps watchers within one process apart. A
// file left by an earlier process with the same pid is removed, so old registrations are not read
// as new ones.
QString freshLogPath() {
  static int count = 0;
  const QString path = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath()))
                           .filePath(QStringLiteral("status-notifier-watcher-%1-%2.log")
                                         .arg(QCoreApplication::applicationPid())
                                         .arg(++count));
  QFile::remove(path);
  return path;
}

}  // namespace

// logPath_ has to be declared before service_ in the class: members initialise in declaration
// order, and the service's arguments are built from the path.
TrayWatcher::TrayWatcher(bool hostRegistered)
    : logPath_(freshLogPath()), service_(Bus::Session, kName, watcherArguments(logPath_, hostRegistered)) {}

// Rereads the whole log on each call. A log that cannot be opened counts as no registrations.
std::vector<TrayWatcher::Registration> TrayWatcher::registrations() const {
  std::vector<Registration> result;
  QFile log(logPath_);
  if (!log.open(QIODevice::ReadOnly)) return result;
  for (const QByteArray& line : log.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // An entry is kind, number and service, separated by single spaces. The empty piece after the
    // final newline has one field and is dropped here.
    if (fields.size() != 3) continue;
    result.push_back({QString::fromUtf8(fields[0]), fields[1].toDouble(), QString::fromUtf8(fields[2])});
  }
  return result;
}

// An empty list can also mean that the call brought no reply, so it does not prove that the
// watcher is running.
QStringList TrayWatcher::registeredItems() const {
  const QVariantList reply = call(Bus::Session, kName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                  "Get", {kName, QStringLiteral("RegisteredStatusNotifierItems")});
  if (reply.isEmpty()) return {};
  // Properties.Get wraps its value in a D-Bus variant, which has to be unwrapped before the list
  // can be read.
  return reply.first().value<QDBusVariant>().variant().toStringList();
}

DesktopProgram::DesktopProgram(const QString& path, const QStringList& arguments,
                               const QProcessEnvironment& environment)
    : process_(std::make_unique<QProcess>()) {
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_->setProcessEnvironment(environment);
  // The lambda holds this, so the object must stay at its address while the process lives.
  QObject::connect(process_.get(), &QProcess::readyReadStandardOutput,
                   [this] { output_ += QString::fromUtf8(process_->readAllStandardOutput()); });
  process_->start(path, arguments);
  // A failed start is recorded as a test failure, but the constructor still completes and later
  // calls run against a dead process.
  if (!process_->waitForStarted(10000)) ADD_FAILURE() << path.toStdString() << " did not start";
}

DesktopProgram::~DesktopProgram() { stop(); }

// Also drains what the signal handler has not read yet; each byte is consumed once, so nothing
// appears twice. With "a\nb" received, the result is just "a" until b's newline arrives.
QStringList DesktopProgram::lines() {
  output_ += QString::fromUtf8(process_->readAllStandardOutput());
  QStringList all = output_.split('\n');
  all.removeLast();  // what follows the last newline is not a line yet
  return all;
}

// Matches a whole line, and output_ is never cleared, so a line printed before the call satisfies
// it at once.
bool DesktopProgram::waitForLine(const QString& line, double limitSeconds) {
  return runUntil([&] { return lines().contains(line); }, limitSeconds);
}

// True means a normal exit, whatever the exit code. Dying from the terminate signal counts as a
// crash, and needing kill() gives false.
bool DesktopProgram::stop(double limitSeconds) {
  if (process_->state() == QProcess::NotRunning) {
    return process_->exitStatus() == QProcess::NormalExit;
  }
  process_->terminate();
  if (runUntil([&] { return process_->state() == QProcess::NotRunning; }, limitSeconds)) {
    return process_->exitStatus() == QProcess::NormalExit;
  }
  process_->kill();
  process_->waitForFinished(5000);
  return false;
}

bool DesktopProgram::waitForExit(double limitSeconds) {
  return runUntil([&] { return process_->state() == QProcess::NotRunning; }, limitSeconds);
}

// QProcess's exit code means something only after a normal exit, so a running, crashed or
// unstarted program gives nullopt.
std::optional<int> DesktopProgram::exitCode() const {
  if (process_->state() != QProcess::NotRunning || process_->error() == QProcess::FailedToStart ||
      process_->exitStatus() != QProcess::NormalExit) {
    return std::nullopt;
  }
  return process_->exitCode();
}

std::optional<QString> DesktopProgram::drive(const QStringList& command, double limitSeconds,
                                             const QByteArray& input) {
  QProcess driver;
  QStringList arguments{kGuiDir + "/atspi_driver.py", "--pid", QString::number(pid()), "--timeout",
                        QString::number(limitSeconds)};
  arguments += command;
  // Debian's interpreter: it has pyatspi.
  driver.start("/usr/bin/python3", arguments);
  driver.write(input);
  driver.closeWriteChannel();
  // The driver gets limitSeconds itself and 15 seconds more here, so its own timeout can come
  // first and leave an error message. A limit of 0.5 waits up to 15.5.
  const bool finished = runUntil([&] { return driver.state() == QProcess::NotRunning; }, limitSeconds + 15.0);
  if (!finished) {
    driver.kill();
    driver.waitForFinished(5000);
    driverError_ = "the driver did not finish: " + command.join(' ');
    return std::nullopt;
  }
  if (driver.exitStatus() != QProcess::NormalExit || driver.exitCode() != 0) {
    driverError_ = (QString::fromUtf8(driver.readAllStandardError()) + QString::fromUtf8(driver.readAllStandardOutput())).trimmed();
    return std::nullopt;
  }
  driverError_.clear();
  QString out = QString::fromUtf8(driver.readAllStandardOutput());
  // Drops just one newline, so that further trailing newlines or spaces in a widget's text
  // survive.
  if (out.endsWith('\n')) out.chop(1);
  return out;
}

bool DesktopProgram::waitFor(const QString& role, const QString& name, double limitSeconds) {
  return drive({"wait", role, name}, limitSeconds).has_value();
}

bool DesktopProgram::waitUntilGone(const QString& role, const QString& name, double limitSeconds) {
  return drive({"gone", role, name}, limitSeconds).has_value();
}

bool DesktopProgram::press(const QString& role, const QString& name, double limitSeconds) {
  return drive({"press", role, name}, limitSeconds).has_value();
}

bool DesktopProgram::type(const QString& role, const QString& name, const QString& text, double limitSeconds) {
  // The text travels on standard input, apart from the command's arguments.
  return drive({"type", role, name}, limitSeconds, text.toUtf8()).has_value();
}

std::optional<QString> DesktopProgram::text(const QString& role, const QString& name, double limitSeconds) {
  return drive({"text", role, name}, limitSeconds);
}

// A failed command and output that is not an integer both leave number false and give nullopt,
// which keeps them distinct from a real length of 0.
std::optional<int> DesktopProgram::length(const QString& role, const QString& name, double limitSeconds) {
  const std::optional<QString> count = drive({"length", role, name}, limitSeconds);
  bool number = false;
  const int value = count ? count->toInt(&number) : 0;
  if (!number) return std::nullopt;
  return value;
}

std::optional<QString> DesktopProgram::states(const QString& role, const QString& name, double limitSeconds) {
  return drive({"states", role, name}, limitSeconds);
}

std::optional<QString> DesktopProgram::description(const QString& role, const QString& name, double limitSeconds) {
  return drive({"description", role, name}, limitSeconds);
}

// No output gives an empty list, while nullopt means the driver failed.
std::optional<QStringList> DesktopProgram::children(const QString& role, const QString& name, double limitSeconds) {
  const std::optional<QString> out = drive({"children", role, name}, limitSeconds);
  if (!out) return std::nullopt;
  return out->split('\n', Qt::SkipEmptyParts);
}

bool DesktopProgram::pressAndHear(const QString& role, const QString& name, const QString& event, const QString& text,
                                  double limitSeconds) {
  const std::optional<QString> out = drive({"hear", role, name, event, text}, limitSeconds);
  // Keeps what was heard, or the driver's error if the command failed.
  heard_ = out.value_or(driverError_);
  return out.has_value();
}

bool DesktopProgram::closeWindow(const QString& role, const QString& name, double limitSeconds) {
  return drive({"close", role, name}, limitSeconds).has_value();
}

// Falls back to the error text so it can be streamed straight into an assertion message. A
// successful dump clears driverError_, so read that first.
QString DesktopProgram::dump() { return drive({"dump"}, 5.0).value_or(driverError_); }

}  // namespace brackwell::systemtest
