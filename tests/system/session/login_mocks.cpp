// SPDX-License-Identifier: GPL-3.0-or-later
#include "login_mocks.h"

#include <QDBusVariant>

namespace brackwell::systemtest {
namespace {

const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");

QString raise(const QString& errorName) {
  return QStringLiteral("raise dbus.exceptions.DBusException('refused by the test', name='%1')").arg(errorName);
}

QString screenSaverName(ScreenSaverMock::Kind kind) {
  return kind == ScreenSaverMock::Kind::Gnome ? QStringLiteral("org.gnome.ScreenSaver")
                                              : QStringLiteral("org.freedesktop.ScreenSaver");
}

QStringList screenSaverArguments(ScreenSaverMock::Kind kind, const QString& path) {
  if (kind == ScreenSaverMock::Kind::Gnome) return {"-t", "gnome_screensaver"};
  return {screenSaverName(kind), path, screenSaverName(kind)};
}

}  // namespace

LogindMock::LogindMock() : service_(Bus::System, kName, {"-t", "logind"}) {}

QString LogindMock::sessionPath(const QString& id) { return "/org/freedesktop/login1/session/" + id; }

void LogindMock::addSession(const QString& id, bool active) {
  call(Bus::System, kName, kManagerPath, kMockInterface, "AddSession",
       {id, QStringLiteral("seat0"), QVariant::fromValue(1000u), QStringLiteral("alice"), active});
}

void LogindMock::setLockedHint(const QString& id, bool locked) {
  call(Bus::System, kName, sessionPath(id), kSessionInterface, "SetLockedHint", {locked});
}

void LogindMock::setActive(const QString& id, bool active) {
  call(Bus::System, kName, sessionPath(id), "org.freedesktop.DBus.Properties", "Set",
       {kSessionInterface, QStringLiteral("Active"), QVariant::fromValue(QDBusVariant(active))});
}

void LogindMock::requestLock(const QString& id) {
  call(Bus::System, kName, sessionPath(id), kSessionInterface, "Lock");
}

void LogindMock::requestUnlock(const QString& id) {
  call(Bus::System, kName, sessionPath(id), kSessionInterface, "Unlock");
}

void LogindMock::prepareForSleep(bool sleeping) {
  emitMockSignal(Bus::System, kName, kManagerPath, kManagerInterface, "PrepareForSleep", "b", {sleeping});
}

void LogindMock::unlockObeyed(const QString& id) {
  addMockMethod(Bus::System, kName, sessionPath(id), kSessionInterface, "Unlock", "", "",
                "self.EmitSignal('', 'Unlock', '', []); self.UpdateProperties('', {'LockedHint': dbus.Boolean(False)})");
}

void LogindMock::unlockFails(const QString& id, const QString& errorName) {
  addMockMethod(Bus::System, kName, sessionPath(id), kSessionInterface, "Unlock", "", "", raise(errorName));
}

void LogindMock::addGetSessionByPid(const QString& id) {
  addMockMethod(Bus::System, kName, kManagerPath, kManagerInterface, "GetSessionByPID", "u", "o",
                QStringLiteral("ret = '%1'").arg(sessionPath(id)));
}

std::vector<QVariantList> LogindMock::calls(const QString& path, const QString& method) const {
  return methodCalls(Bus::System, kName, path, method);
}

ScreenSaverMock::ScreenSaverMock(Kind kind, const QString& path)
    : name_(screenSaverName(kind)), path_(path), service_(Bus::Session, name_, screenSaverArguments(kind, path)) {
  if (kind == Kind::Freedesktop) {
    addMockMethod(Bus::Session, name_, path_, name_, "SimulateUserActivity", "", "", "");
  }
}

std::unique_ptr<ScreenSaverMock> ScreenSaverMock::gnome() {
  return std::make_unique<ScreenSaverMock>(Kind::Gnome, "/org/gnome/ScreenSaver");
}

std::unique_ptr<ScreenSaverMock> ScreenSaverMock::freedesktop(const QString& path) {
  return std::make_unique<ScreenSaverMock>(Kind::Freedesktop, path);
}

void ScreenSaverMock::emitActiveChanged(bool active) {
  emitMockSignal(Bus::Session, name_, path_, name_, "ActiveChanged", "b", {active});
}

void ScreenSaverMock::simulateUserActivityFails(const QString& errorName) {
  addMockMethod(Bus::Session, name_, path_, name_, "SimulateUserActivity", "", "", raise(errorName));
}

std::size_t ScreenSaverMock::simulateUserActivityCalls() const {
  return methodCalls(Bus::Session, name_, path_, "SimulateUserActivity").size();
}

}  // namespace brackwell::systemtest
