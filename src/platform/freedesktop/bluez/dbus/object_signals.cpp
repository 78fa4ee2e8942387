// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/dbus/object_signals.h"

namespace brackwell::freedesktop {

void followObjectSignals(QDBusConnection& connection, const QString& service, QObject* receiver) {
  const QString objectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
  connection.connect(service, QStringLiteral("/"), objectManager, QStringLiteral("InterfacesAdded"), receiver,
                     SLOT(onInterfacesAdded(QDBusMessage)));
  connection.connect(service, QStringLiteral("/"), objectManager, QStringLiteral("InterfacesRemoved"), receiver,
                     SLOT(onInterfacesRemoved(QDBusMessage)));
  connection.connect(service, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("PropertiesChanged"), receiver, SLOT(onPropertiesChanged(QDBusMessage)));
}

}  // namespace brackwell::freedesktop
