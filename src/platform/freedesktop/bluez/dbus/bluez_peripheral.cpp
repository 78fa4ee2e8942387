// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/dbus/bluez_peripheral.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include "platform/qt/dbus_util.h"

namespace brackwell::freedesktop {
namespace {

const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A reply's argument as the core takes it: variants unwrapped, the object tree and
// property maps demarshalled.
QVariant plain(const QVariant& value) {
  if (value.userType() == qMetaTypeId<QDBusVariant>()) return plain(value.value<QDBusVariant>().variant());
  if (value.userType() == qMetaTypeId<QDBusArgument>()) {
    const auto argument = value.value<QDBusArgument>();
    const QString signature = argument.currentSignature();
    if (signature == QLatin1String("a{oa{sa{sv}}}")) return QVariant::fromValue(qdbus_cast<ManagedObjects>(argument));
    if (signature == QLatin1String("a{sv}")) return qdbus_cast<QVariantMap>(argument);
  }
  return value;
}

BluezReply toReply(const QDBusMessage& message) {
  if (message.type() == QDBusMessage::ErrorMessage) return BluezReply::error(message.errorName(), message.errorMessage());
  QVariantList arguments;
  for (const QVariant& argument : message.arguments()) arguments.push_back(plain(argument));
  return BluezReply::success(std::move(arguments));
}

}  // namespace

// The objects bluetoothd reads and calls: the application's services and
// characteristics under the root, and the advertisements. The core holds them; this
// answers for it on the bus.
class PeripheralObjects final : public QDBusVirtualObject {
 public:
  PeripheralObjects(BluezPeripheralCore& core, QString root) : core_(core), root_(std::move(root)) {}

  QString introspect(const QString& path) const override {
    Q_UNUSED(path);
    return {};
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString path = message.path();
    const QString interface = message.interface();
    const QString member = message.member();
    QDBusConnection bus(connection);
    // bluetoothd passes a write without response on as a call that wants no reply (the
    // bus would refuse one, and log each refusal).
    const auto answer = [&](const BluezReply& reply) {
      if (!message.isReplyRequired()) return true;
      bus.send(reply.failed() ? message.createErrorReply(reply.errorName, reply.errorMessage)
                              : message.createReply(reply.arguments));
      return true;
    };

    if (path == root_ && interface == kObjectManager && member == QLatin1String("GetManagedObjects")) {
      return answer(BluezReply::success({QVariant::fromValue(core_.managedObjects())}));
    }
    if (interface == kProperties && (member == QLatin1String("GetAll") || member == QLatin1String("Get"))) {
      const QString wanted = message.arguments().value(0).toString();
      const auto properties = core_.properties(path, wanted);
      if (!properties) return answer(BluezReply::error(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), wanted));
      if (member == QLatin1String("GetAll")) return answer(BluezReply::success({QVariant::fromValue(*properties)}));
      const QString name = message.arguments().value(1).toString();
      if (!properties->contains(name)) {
        return answer(BluezReply::error(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), name));
      }
      return answer(BluezReply::success({QVariant::fromValue(QDBusVariant(properties->value(name)))}));
    }
    if (interface == kCharacteristicInterface) {
      if (member == QLatin1String("ReadValue")) return answer(core_.readValue(path));
      if (member == QLatin1String("WriteValue")) {
        const QByteArray value = message.arguments().value(0).toByteArray();
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(1));
        return answer(core_.writeValue(path, value, options));
      }
      if (member == QLatin1String("StartNotify")) return answer(core_.startNotify(path));
      if (member == QLatin1String("StopNotify")) return answer(core_.stopNotify(path));
      return answer(BluezReply::error(QStringLiteral("org.bluez.Error.NotSupported"),
                                      QStringLiteral("Operation is not supported")));
    }
    if (interface == kAdvertisementInterface && member == QLatin1String("Release")) {
      answer(BluezReply::success());
      core_.release(path);
      return true;
    }
    return false;
  }

 private:
  BluezPeripheralCore& core_;
  QString root_;
};

// The core's way to bluetoothd: method calls over QtDBus, and its objects served and
// their changes signalled on the same connection.
class PeripheralBus final : public QObject, public BluezCalls, public BluezExports {
 public:
  PeripheralBus(QDBusConnection connection, QString service)
      : connection_(std::move(connection)), service_(std::move(service)) {}

  void setObjects(PeripheralObjects* objects) { objects_ = objects; }

  void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
            Reply done, int timeoutMs) override {
    QDBusMessage message = QDBusMessage::createMethodCall(service_, path, interface, method);
    message.setArguments(arguments);
    qtdbus::onReply(this, connection_.asyncCall(message, timeoutMs), [done = std::move(done)](const QDBusMessage& reply) {
      if (done) done(toReply(reply));
    });
  }
  bool connected() const override { return connection_.isConnected(); }

  bool serve(const QString& root) override {
    return objects_ != nullptr && connection_.registerVirtualObject(root, objects_, QDBusConnection::SubPath);
  }
  void propertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed) override {
    QDBusMessage signal = QDBusMessage::createSignal(path, kProperties, QStringLiteral("PropertiesChanged"));
    signal.setArguments({interface, changed, QStringList{}});
    connection_.send(signal);
  }

 private:
  QDBusConnection connection_;
  QString service_;
  PeripheralObjects* objects_ = nullptr;
};

BluezPeripheralRole::BluezPeripheralRole(QDBusConnection connection, QString service, QString adapter,
                                         std::string localName, RunLoop& loop,
                                         std::function<void(const PeripheralReport&)> onReport, QString objectRoot)
    : connection_(std::move(connection)), service_(std::move(service)), objectRoot_(std::move(objectRoot)),
      bus_(std::make_shared<PeripheralBus>(connection_, service_)),
      core_(std::make_unique<BluezPeripheralCore>(bus_, *bus_, std::move(adapter), std::move(localName), loop,
                                                  std::move(onReport), objectRoot_)),
      objects_(std::make_unique<PeripheralObjects>(*core_, objectRoot_)) {
  qDBusRegisterMetaType<Interfaces>();
  qDBusRegisterMetaType<ManagedObjects>();
  bus_->setObjects(objects_.get());
}

BluezPeripheralRole::~BluezPeripheralRole() { connection_.unregisterObject(objectRoot_, QDBusConnection::UnregisterTree); }

void BluezPeripheralRole::start() {
  if (watcher_) return;
  // ObjectManager's InterfacesAdded and InterfacesRemoved on "/", every object's
  // PropertiesChanged, and the owner of bluetoothd's name.
  relays_.push_back(qtdbus::subscribe(connection_, service_, QStringLiteral("/"), kObjectManager,
                                      QStringLiteral("InterfacesAdded"), [this](const QDBusMessage& message) {
                                        core_->interfacesAdded(message.arguments().value(0).value<QDBusObjectPath>().path(),
                                                               qdbus_cast<Interfaces>(message.arguments().value(1)));
                                      }));
  relays_.push_back(qtdbus::subscribe(connection_, service_, QStringLiteral("/"), kObjectManager,
                                      QStringLiteral("InterfacesRemoved"), [this](const QDBusMessage& message) {
                                        core_->interfacesRemoved(message.arguments().value(0).value<QDBusObjectPath>().path(),
                                                                 message.arguments().value(1).toStringList());
                                      }));
  relays_.push_back(qtdbus::subscribe(connection_, service_, QString(), kProperties, QStringLiteral("PropertiesChanged"),
                                      [this](const QDBusMessage& message) {
                                        core_->propertiesChanged(message.path(), message.arguments().value(0).toString(),
                                                                 qdbus_cast<QVariantMap>(message.arguments().value(1)));
                                      }));
  watcher_ = std::make_unique<QDBusServiceWatcher>(service_, connection_, QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, watcher_.get(),
                   [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                     core_->ownerChanged(!oldOwner.isEmpty(), !newOwner.isEmpty());
                   });
  core_->start();
}

}  // namespace brackwell::freedesktop
