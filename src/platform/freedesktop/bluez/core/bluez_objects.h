// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One cache of bluetoothd's object tree: fed by GetManagedObjects, InterfacesAdded and
// InterfacesRemoved, and PropertiesChanged. A table says what a change of each property
// means to the central, whether an update with an equal value still counts, and whether
// the cache keeps it at all (a notification's Value is passed on with its signal).

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <vector>

namespace brackwell::freedesktop {

using Interfaces = QMap<QString, QVariantMap>;
// bluetoothd's objects by path, as GetManagedObjects lists them.
using ManagedObjects = QMap<QString, Interfaces>;

// GetManagedObjects' answer (a{oa{sa{sv}}}) as it reaches the core (bluez_calls.h): path,
// interface and property names keyed maps, nested.
ManagedObjects managedObjectsOf(const QVariant& answer);
// An InterfacesAdded signal's interfaces (a{sa{sv}}) as they reach the core.
Interfaces interfacesOf(const QVariant& interfaces);

inline const QString kAdapterInterface = QStringLiteral("org.bluez.Adapter1");

inline const QString kDeviceInterface = QStringLiteral("org.bluez.Device1");
inline const QString kServiceInterface = QStringLiteral("org.bluez.GattService1");
inline const QString kCharacteristicInterface = QStringLiteral("org.bluez.GattCharacteristic1");

// What a property update means to the central.
enum class Meaning {
  Power,          // Adapter1.Powered, PowerState
  Advertisement,  // Device1.RSSI, UUIDs, ManufacturerData: the device was heard
  Connection,     // Device1.Connected
  Resolution,     // Device1.ServicesResolved
  Value,          // GattCharacteristic1.Value: a notification (or a read's answer)
  Notifying,      // GattCharacteristic1.Notifying
};

class ObjectCache {
 public:
  void reset(const ManagedObjects& objects);
  void clear() { objects_.clear(); }
  void add(const QString& path, const Interfaces& interfaces);
  void remove(const QString& path, const QStringList& interfaces);
  // Stores the update and returns what it means, each meaning once, in table order. A
  // property the table marks as counting every update (Value, RSSI) counts even when its
  // value equals the cached one: two equal notifications in a row are two notifications.
  // A property the table does not keep (Value) is not stored: its meaning is all there is.
  std::vector<Meaning> update(const QString& path, const QString& interface, const QVariantMap& changed,
                              const QStringList& invalidated);

  bool has(const QString& path, const QString& interface) const;
  QVariant property(const QString& path, const QString& interface, const QString& name) const;
  // The objects with the interface whose path lies below `under` (every one when empty),
  // in path order.
  std::vector<QString> objectsWith(const QString& interface, const QString& under = {}) const;

 private:
  std::map<QString, Interfaces> objects_;
};

}  // namespace brackwell::freedesktop
