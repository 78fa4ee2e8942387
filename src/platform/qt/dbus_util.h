// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The QtDBus plumbing that the desktop backends, the windows and the program share:
// a signal delivered to a function, the reply of an asynchronous call delivered to a
// function (both from the Qt event loop), and UTF-8 text as a QString.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string_view>

namespace brackwell::qtdbus {

// Receives one D-Bus signal and hands the message to a function. QtDBus connects
// signals to slots only, so this object is the slot; the subscription ends when it is
// destroyed.
class SignalRelay final : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const QDBusMessage&)>;
  explicit SignalRelay(Handler handler) : handler_(std::move(handler)) {}

 public Q_SLOTS:
  void deliver(const QDBusMessage& message);

 private:
  Handler handler_;
};

// Subscribes to the signal `name` of `interface` sent by `service` (its current owner)
// from `path` (any path when empty). With `firstArgument`, only signals whose first
// argument is that string arrive. Null when the bus refused the subscription.
std::unique_ptr<SignalRelay> subscribe(QDBusConnection& bus, const QString& service, const QString& path,
                                       const QString& interface, const QString& name, SignalRelay::Handler handler,
                                       const QString& firstArgument = {});

// Calls `handler` with the reply (or error) of `call`, from the event loop, unless
// `context` was destroyed first.
void onReply(QObject* context, const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> handler);

// UTF-8 text (a name, a path, a message) as a QString.
inline QString toQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace brackwell::qtdbus
