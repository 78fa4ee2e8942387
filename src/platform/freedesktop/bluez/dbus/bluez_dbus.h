// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The BlueZ client core on a real bus: its method calls go out over QtDBus, and
// bluetoothd's signals (InterfacesAdded/Removed on "/", every PropertiesChanged of the
// service, the owner of its bus name) are handed to it.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <memory>

#include "platform/freedesktop/bluez/core/bluez_hub.h"

class QDBusServiceWatcher;

namespace brackwell::freedesktop {

class BluezDbus final : public QObject, public BluezCalls {
  Q_OBJECT

 public:
  BluezDbus(QDBusConnection connection, QString service);
  ~BluezDbus() override;

  // Subscribes to bluetoothd's signals and hands them to `target` from now on.
  void feed(std::weak_ptr<BluezHub> target);

  void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
            Reply done, int timeoutMs) override;
  bool connected() const override { return connection_.isConnected(); }

 private Q_SLOTS:
  void onInterfacesAdded(const QDBusMessage& message);
  void onInterfacesRemoved(const QDBusMessage& message);
  void onPropertiesChanged(const QDBusMessage& message);

 private:
  QDBusConnection connection_;
  QString service_;
  std::weak_ptr<BluezHub> hub_;
  QDBusServiceWatcher* watcher_ = nullptr;
};

}  // namespace brackwell::freedesktop
