// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/dbus/bluez_dbus.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusServiceWatcher>

#include "platform/freedesktop/bluez/dbus/object_signals.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::freedesktop {

BluezDbus::BluezDbus(QDBusConnection connection, QString service)
    : connection_(std::move(connection)), service_(std::move(service)) {}

BluezDbus::~BluezDbus() = default;

void BluezDbus::feed(std::weak_ptr<BluezHub> target) {
  hub_ = std::move(target);
  followObjectSignals(connection_, service_, this);
  watcher_ = new QDBusServiceWatcher(service_, connection_, QDBusServiceWatcher::WatchForOwnerChange, this);
  QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                   [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                     const auto hub = hub_.lock();
                     if (!hub) return;
                     if (!oldOwner.isEmpty()) hub->serviceOwnerChanged(false);
                     if (!newOwner.isEmpty()) hub->serviceOwnerChanged(true);
                   });
}

void BluezDbus::call(const QString& path, const QString& interface, const QString& method,
                     const QVariantList& arguments, Reply done, int timeoutMs) {
  if (!connection_.isConnected()) {
    // QtDBus never answers a call on a connection that did not come up: the error is
    // answered from the event loop all the same, so that the state is told.
    const QDBusMessage error = QDBusMessage::createError(
        QDBusError::Disconnected, QStringLiteral("no system bus: ") + connection_.lastError().message());
    QMetaObject::invokeMethod(
        this, [done = std::move(done), error] { if (done) done(error); }, Qt::QueuedConnection);
    return;
  }
  QDBusMessage message = QDBusMessage::createMethodCall(service_, path, interface, method);
  message.setArguments(arguments);
  qtdbus::onReply(this, connection_.asyncCall(message, timeoutMs), [done = std::move(done)](const QDBusMessage& reply) {
    if (done) done(reply);
  });
}

void BluezDbus::onInterfacesAdded(const QDBusMessage& message) {
  const auto hub = hub_.lock();
  if (!hub || message.arguments().size() < 2) return;
  hub->interfacesAdded(qdbus_cast<QDBusObjectPath>(message.arguments().at(0)).path(),
                       qdbus_cast<Interfaces>(message.arguments().at(1)));
}

void BluezDbus::onInterfacesRemoved(const QDBusMessage& message) {
  const auto hub = hub_.lock();
  if (!hub || message.arguments().size() < 2) return;
  hub->interfacesRemoved(qdbus_cast<QDBusObjectPath>(message.arguments().at(0)).path(),
                         qdbus_cast<QStringList>(message.arguments().at(1)));
}

void BluezDbus::onPropertiesChanged(const QDBusMessage& message) {
  const auto hub = hub_.lock();
  if (!hub || message.arguments().size() < 2) return;
  hub->propertiesChanged(message.path(), message.arguments().at(0).toString(),
                         qdbus_cast<QVariantMap>(message.arguments().at(1)),
                         message.arguments().size() > 2 ? qdbus_cast<QStringList>(message.arguments().at(2))
                                                        : QStringList());
}

}  // namespace brackwell::freedesktop
