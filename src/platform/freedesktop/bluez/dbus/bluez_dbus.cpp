// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/dbus/bluez_dbus.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusSignature>
#include <QDBusVariant>

#include <algorithm>

#include "platform/freedesktop/bluez/dbus/object_signals.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::freedesktop {
namespace {

// What a demarshalled container holds, element by element.
QVariant plainArgument(const QDBusArgument& argument) {
  switch (argument.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
      return plainValue(argument.asVariant());
    case QDBusArgument::ArrayType: {
      // Arrays of strings and of bytes QtDBus hands over as QStringList and QByteArray
      // already; the others (of paths, of dictionaries, ...) come here.
      QVariantList items;
      argument.beginArray();
      while (!argument.atEnd()) items.push_back(plainValue(argument.asVariant()));
      argument.endArray();
      const bool strings = !items.isEmpty() && std::all_of(items.begin(), items.end(), [](const QVariant& item) {
        return item.metaType() == QMetaType::fromType<QString>();
      });
      return strings ? QVariant(QVariant(items).toStringList()) : QVariant(items);
    }
    case QDBusArgument::MapType: {
      QVariantMap map;
      argument.beginMap();
      while (!argument.atEnd()) {
        argument.beginMapEntry();
        const QVariant key = plainValue(argument.asVariant());
        const QVariant value = plainValue(argument.asVariant());
        argument.endMapEntry();
        map.insert(key.toString(), value);
      }
      argument.endMap();
      return map;
    }
    case QDBusArgument::StructureType: {
      QVariantList fields;
      argument.beginStructure();
      while (!argument.atEnd()) fields.push_back(plainValue(argument.asVariant()));
      argument.endStructure();
      return fields;
    }
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
      break;
  }
  return {};
}

}  // namespace

QVariant plainValue(const QVariant& received) {
  const QMetaType type = received.metaType();
  if (type == QMetaType::fromType<QDBusArgument>()) return plainArgument(received.value<QDBusArgument>());
  if (type == QMetaType::fromType<QDBusVariant>()) return plainValue(received.value<QDBusVariant>().variant());
  if (type == QMetaType::fromType<QDBusObjectPath>()) return received.value<QDBusObjectPath>().path();
  if (type == QMetaType::fromType<QDBusSignature>()) return received.value<QDBusSignature>().signature();
  if (type == QMetaType::fromType<QVariantMap>()) {
    QVariantMap map = received.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) it.value() = plainValue(it.value());
    return map;
  }
  if (type == QMetaType::fromType<QVariantList>()) {
    QVariantList list = received.toList();
    for (auto& item : list) item = plainValue(item);
    return list;
  }
  return received;
}

BluezReply replyOf(const QDBusMessage& message) {
  if (message.type() == QDBusMessage::ReplyMessage) {
    QVariantList arguments;
    for (const auto& argument : message.arguments()) arguments.push_back(plainValue(argument));
    return BluezReply::success(std::move(arguments));
  }
  // Anything but a reply is a failure; one without a name of its own gets the bus's
  // generic one, so that the core sees it failed.
  return BluezReply::error(message.errorName().isEmpty() ? QDBusError::errorString(QDBusError::Failed)
                                                         : message.errorName(),
                           message.errorMessage());
}

QVariant busValue(const QVariant& value) {
  const QMetaType type = value.metaType();
  if (type == QMetaType::fromType<BluezVariant>()) return QVariant::fromValue(QDBusVariant(busValue(value.value<BluezVariant>().value)));
  if (type == QMetaType::fromType<BluezObjectPath>()) return QVariant::fromValue(QDBusObjectPath(value.value<BluezObjectPath>().path));
  if (type == QMetaType::fromType<QVariantMap>()) {
    QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) it.value() = busValue(it.value());
    return map;
  }
  if (type == QMetaType::fromType<QVariantList>()) {
    QVariantList list = value.toList();
    for (auto& item : list) item = busValue(item);
    return list;
  }
  return value;
}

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
    const BluezReply error = BluezReply::error(QDBusError::errorString(QDBusError::Disconnected),
                                               QStringLiteral("no system bus: ") + connection_.lastError().message());
    QMetaObject::invokeMethod(
        this, [done = std::move(done), error] { if (done) done(error); }, Qt::QueuedConnection);
    return;
  }
  QDBusMessage message = QDBusMessage::createMethodCall(service_, path, interface, method);
  QVariantList onBus;
  for (const auto& argument : arguments) onBus.push_back(busValue(argument));
  message.setArguments(onBus);
  qtdbus::onReply(this, connection_.asyncCall(message, timeoutMs), [done = std::move(done)](const QDBusMessage& reply) {
    if (done) done(replyOf(reply));
  });
}

void BluezDbus::onInterfacesAdded(const QDBusMessage& message) {
  const auto hub = hub_.lock();
  if (!hub || message.arguments().size() < 2) return;
  hub->interfacesAdded(plainValue(message.arguments().at(0)).toString(),
                       interfacesOf(plainValue(message.arguments().at(1))));
}

void BluezDbus::onInterfacesRemoved(const QDBusMessage& message) {
  const auto hub = hub_.lock();
  if (!hub || message.arguments().size() < 2) return;
  hub->interfacesRemoved(plainValue(message.arguments().at(0)).toString(),
                         plainValue(message.arguments().at(1)).toStringList());
}

void BluezDbus::onPropertiesChanged(const QDBusMessage& message) {
  const auto hub = hub_.lock();
  if (!hub || message.arguments().size() < 2) return;
  hub->propertiesChanged(message.path(), message.arguments().at(0).toString(),
                         plainValue(message.arguments().at(1)).toMap(),
                         message.arguments().size() > 2 ? plainValue(message.arguments().at(2)).toStringList()
                                                        : QStringList());
}

}  // namespace brackwell::freedesktop
