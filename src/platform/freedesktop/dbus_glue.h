#pragma once
// The two pieces of QtDBus plumbing every backend here needs without a class of its
// own: a signal delivered to a function, and a reply of an asynchronous call delivered
// to a function. Both arrive from the Qt event loop.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace brackwell::freedesktop {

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

}  // namespace brackwell::freedesktop
