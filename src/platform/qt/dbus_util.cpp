// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/dbus_util.h"

#include <QDBusPendingCallWatcher>

namespace brackwell::qtdbus {

void SignalRelay::deliver(const QDBusMessage& message) {
  if (handler_) handler_(message);
}

std::unique_ptr<SignalRelay> subscribe(QDBusConnection& bus, const QString& service, const QString& path,
                                       const QString& interface, const QString& name, SignalRelay::Handler handler,
                                       const QString& firstArgument) {
  auto relay = std::make_unique<SignalRelay>(std::move(handler));
  const bool connected =
      firstArgument.isEmpty()
          ? bus.connect(service, path, interface, name, relay.get(), SLOT(deliver(QDBusMessage)))
          : bus.connect(service, path, interface, name, QStringList{firstArgument}, QString(), relay.get(),
                        SLOT(deliver(QDBusMessage)));
  if (!connected) return nullptr;
  return relay;
}

void onReply(QObject* context, const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> handler) {
  auto* watcher = new QDBusPendingCallWatcher(call, context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, handler = std::move(handler)] {
                     watcher->deleteLater();
                     handler(watcher->reply());
                   });
}

}  // namespace brackwell::qtdbus
