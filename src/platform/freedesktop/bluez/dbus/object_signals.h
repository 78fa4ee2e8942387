// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace brackwell::freedesktop {

// Delivers bluetoothd's object signals (ObjectManager's InterfacesAdded and
// InterfacesRemoved, every object's PropertiesChanged) to the slots onInterfacesAdded,
// onInterfacesRemoved and onPropertiesChanged of `receiver`, each taking the QDBusMessage.
void followObjectSignals(QDBusConnection& connection, const QString& service, QObject* receiver);

}  // namespace brackwell::freedesktop
