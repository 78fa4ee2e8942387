// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The BlueZ client core on a real bus: its method calls go out over QtDBus, and
// bluetoothd's signals (InterfacesAdded/Removed on "/", every PropertiesChanged of the
// service, the owner of its bus name) are handed to it. Here, and only here, values
// change between their D-Bus form and the plain one the core speaks (bluez_calls.h).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <memory>

#include "platform/freedesktop/bluez/core/bluez_calls.h"
#include "platform/freedesktop/bluez/core/bluez_hub.h"

class QDBusServiceWatcher;

namespace brackwell::freedesktop {

// A value received from the bus in the core's plain form: D-Bus types taken off, nested
// containers demarshalled (bluez_calls.h says how each comes out).
QVariant plainValue(const QVariant& received);
// A reply or an error, in the core's form.
BluezReply replyOf(const QDBusMessage& message);
// A value of the core in the form QtDBus marshals as the core means it: BluezVariant as a
// variant, BluezObjectPath as an object path, inside containers too.
QVariant busValue(const QVariant& value);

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
