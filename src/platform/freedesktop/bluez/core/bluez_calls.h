// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the BlueZ core, central and peripheral alike, talks to bluetoothd: method calls out,
// replies back as values of its own. No bus type crosses this line: the D-Bus side
// (../dbus/) turns messages into BluezReply, and the unit tests answer from a script.

#include <QString>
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
