// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QString>

#include "platform/freedesktop/bluez/core/bluez_objects.h"

namespace brackwell::freedesktop {

// Objects by path as ObjectManager carries them on the bus (a{oa{sa{sv}}}), for an object
// tree this client exports; what bluetoothd lists reaches the core as ManagedObjects.
using BusObjects = QMap<QDBusObjectPath, Interfaces>;

// Delivers bluetoothd's object signals (ObjectManager's InterfacesAdded and
// InterfacesRemoved, every object's PropertiesChanged) to the slots onInterfacesAdded,
// onInterfacesRemoved and onPropertiesChanged of `receiver`, each taking the QDBusMessage.
void followObjectSignals(QDBusConnection& connection, const QString& service, QObject* receiver);

}  // namespace brackwell::freedesktop
