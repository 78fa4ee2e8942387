// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the BlueZ core, central and peripheral alike, talks to bluetoothd: method calls out,
// replies back as values of its own. No bus type crosses this line: the D-Bus side
// (../dbus/) turns messages into BluezReply, and the unit tests answer from a script.
//
// Values cross it as plain Qt values, both ways. What bluetoothd sends arrives with its
// D-Bus types taken off: an object path or a signature as a QString, a variant as the
// value it holds, a dictionary as a QVariantMap keyed by the text of its keys (a{oa{sv}}
// and a{qv} alike), an array of strings as a QStringList, of bytes as a QByteArray, of
// anything else as a QVariantList, a structure as a QVariantList of its fields. What the
// core sends goes out as Qt's D-Bus marshalling writes plain values (QString "s", bool
// "b", QByteArray "ay", QStringList "as", QVariantMap "a{sv}"), except where the core
// wraps a value to say otherwise: BluezVariant for a "v", BluezObjectPath for an "o".

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <utility>

namespace brackwell::freedesktop {

// bluetoothd's answer to one call: its return values, or an error's D-Bus name and text.
struct BluezReply {
  QVariantList arguments;
  QString errorName;  // empty when the call succeeded
  QString errorMessage;

  bool failed() const { return !errorName.isEmpty(); }
  static BluezReply success(QVariantList arguments = {}) { return {std::move(arguments), {}, {}}; }
  static BluezReply error(QString name, QString message) { return {{}, std::move(name), std::move(message)}; }
};

// An argument that goes out as a D-Bus variant ("v"): Properties.Set's value.
struct BluezVariant {
  QVariant value;
};

// An argument that goes out as a D-Bus object path ("o"): an object of this client's own
// that bluetoothd is to call (an application, an advertisement).
struct BluezObjectPath {
  QString path;
};

// The calls the core makes on bluetoothd.
class BluezCalls {
 public:
  using Reply = std::function<void(const BluezReply&)>;
  virtual ~BluezCalls() = default;
  // An asynchronous method call; `done` gets the reply (or error) later, from the event
  // loop, never inside this call. A negative timeout is the bus's default.
  virtual void call(const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments, Reply done, int timeoutMs) = 0;
  // False when there is no bus to call on at all (no system bus).
  virtual bool connected() const { return true; }
};

}  // namespace brackwell::freedesktop

Q_DECLARE_METATYPE(brackwell::freedesktop::BluezVariant)
Q_DECLARE_METATYPE(brackwell::freedesktop::BluezObjectPath)
