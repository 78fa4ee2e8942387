// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// logind and the two screensavers, mocked on the private buses, with the knobs the
// session tests turn.

#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

#include "support/dbus_test.h"
#include "support/mock_calls.h"

namespace brackwell::systemtest {

// python-dbusmock's logind template on the system bus.
class LogindMock {
 public:
  static inline const QString kName = QStringLiteral("org.freedesktop.login1");
  static inline const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");

  LogindMock();
  static QString sessionPath(const QString& id);

  void addSession(const QString& id, bool active = true);
  void setLockedHint(const QString& id, bool locked);  // PropertiesChanged with the value
  void setActive(const QString& id, bool active);      // PropertiesChanged with the value
  void requestLock(const QString& id);                 // the session's Lock signal
  void requestUnlock(const QString& id);               // the session's Unlock signal
  void prepareForSleep(bool sleeping);                 // the manager's PrepareForSleep signal
  // Session.Unlock as a lock screen that obeys it: the signal, then LockedHint false.
  void unlockObeyed(const QString& id);
  // Session.Unlock fails with the D-Bus error `errorName`.
  void unlockFails(const QString& id, const QString& errorName);
  // GetSessionByPID, which the template lacks, answering with the session `id`.
  void addGetSessionByPid(const QString& id);

  std::vector<QVariantList> calls(const QString& path, const QString& method) const;

 private:
  MockService service_;
};

// A screensaver on the session bus: org.gnome.ScreenSaver from dbusmock's template, or
// org.freedesktop.ScreenSaver (no template) built from its methods at `path`.
class ScreenSaverMock {
 public:
  enum class Kind { Gnome, Freedesktop };
  ScreenSaverMock(Kind kind, const QString& path);
  static std::unique_ptr<ScreenSaverMock> gnome();
  static std::unique_ptr<ScreenSaverMock> freedesktop(const QString& path);

  void emitActiveChanged(bool active);
  // SimulateUserActivity fails with the D-Bus error `errorName`.
  void simulateUserActivityFails(const QString& errorName);
  std::size_t simulateUserActivityCalls() const;
  const QString& name() const { return name_; }
  const QString& path() const { return path_; }

 private:
  QString name_;
  QString path_;
  MockService service_;
};

}  // namespace brackwell::systemtest
