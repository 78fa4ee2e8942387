// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a StatusNotifier tray host is there to show our icon: a watcher
// (org.kde.StatusNotifierWatcher on the session bus) that says a host is registered.
// The watcher's name coming and going, and its host signals, are followed as they
// happen; nothing polls.

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>

#include <functional>

namespace brackwell::qtui {

class TrayHostWatcher final : public QObject {
  Q_OBJECT

 public:
  static inline const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
  static inline const QString kPath = QStringLiteral("/StatusNotifierWatcher");
  static inline const QString kInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

  // `changed` hears the first answer, then every change, from the event loop.
  TrayHostWatcher(QDBusConnection bus, std::function<void(bool hostThere)> changed);

 private Q_SLOTS:
  void hostRegistered();
  void hostUnregistered();

 private:
  // Asks the watcher whether a host is registered.
  void ask();
  void answer(bool hostThere);

  QDBusConnection bus_;
  QDBusServiceWatcher names_;
  std::function<void(bool)> changed_;
  bool answered_ = false;
  bool hostThere_ = false;
  // Answers to an older question are dropped.
  unsigned question_ = 0;
};

}  // namespace brackwell::qtui
