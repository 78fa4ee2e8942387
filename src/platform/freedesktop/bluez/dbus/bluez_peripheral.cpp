// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/dbus/bluez_peripheral.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include "platform/freedesktop/bluez/dbus/bluez_dbus.h"
#include "platform/freedesktop/bluez/dbus/object_signals.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::freedesktop {
namespace {

const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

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
                              : message.createReply(busValue(reply.arguments).toList()));
      return true;
    };

    if (path == root_ && interface == kObjectManager && member == QLatin1String("GetManagedObjects")) {
      // The core names its objects by their paths' text; on the bus they are object paths.
      BusObjects objects;
      const ManagedObjects served = core_.managedObjects();
      for (auto it = served.begin(); it != served.end(); ++it) {
        Interfaces interfaces = it.value();
        for (auto properties = interfaces.begin(); properties != interfaces.end(); ++properties) {
          properties.value() = busValue(properties.value()).toMap();
        }
        objects.insert(QDBusObjectPath(it.key()), interfaces);
      }
      if (!message.isReplyRequired()) return true;
      bus.send(message.createReply(QVariantList{QVariant::fromValue(objects)}));
      return true;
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
      return answer(BluezReply::success({QVariant::fromValue(BluezVariant{properties->value(name)})}));
    }
    if (interface == kCharacteristicInterface) {
      if (member == QLatin1String("ReadValue")) return answer(core_.readValue(path));
      if (member == QLatin1String("WriteValue")) {
        const QByteArray value = message.arguments().value(0).toByteArray();
        const QVariantMap options = plainValue(message.arguments().value(1)).toMap();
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

// The core's objects served, and their changes signalled, on the connection its calls
// (BluezDbus) go out on.
class PeripheralBus final : public BluezExports {
 public:
  explicit PeripheralBus(QDBusConnection connection) : connection_(std::move(connection)) {}

  void setObjects(PeripheralObjects* objects) { objects_ = objects; }

  bool serve(const QString& root) override {
    return objects_ != nullptr && connection_.registerVirtualObject(root, objects_, QDBusConnection::SubPath);
  }
  void propertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed) override {
    QDBusMessage signal = QDBusMessage::createSignal(path, kProperties, QStringLiteral("PropertiesChanged"));
    signal.setArguments({interface, busValue(changed), QStringList{}});
    connection_.send(signal);
  }

 private:
  QDBusConnection connection_;
  PeripheralObjects* objects_ = nullptr;
};

BluezPeripheralRole::BluezPeripheralRole(QDBusConnection connection, QString service, QString adapter,
                                         std::string localName, RunLoop& loop,
                                         std::function<void(const PeripheralReport&)> onReport, QString objectRoot)
    : connection_(std::move(connection)), service_(std::move(service)), objectRoot_(std::move(objectRoot)),
      calls_(std::make_shared<BluezDbus>(connection_, service_)),
      bus_(std::make_unique<PeripheralBus>(connection_)),
      core_(std::make_unique<BluezPeripheralCore>(calls_, *bus_, std::move(adapter), std::move(localName), loop,
                                                  std::move(onReport), objectRoot_)),
      objects_(std::make_unique<PeripheralObjects>(*core_, objectRoot_)) {
  qDBusRegisterMetaType<Interfaces>();
  qDBusRegisterMetaType<BusObjects>();
  bus_->setObjects(objects_.get());
}

BluezPeripheralRole::~BluezPeripheralRole() { connection_.unregisterObject(objectRoot_, QDBusConnection::UnregisterTree); }

void BluezPeripheralRole::start() {
  if (watcher_) return;
  // ObjectManager's InterfacesAdded and InterfacesRemoved on "/", every object's
  // PropertiesChanged, and the owner of bluetoothd's name.
  relays_.push_back(qtdbus::subscribe(connection_, service_, QStringLiteral("/"), kObjectManager,
                                      QStringLiteral("InterfacesAdded"), [this](const QDBusMessage& message) {
                                        core_->interfacesAdded(plainValue(message.arguments().value(0)).toString(),
                                                               interfacesOf(plainValue(message.arguments().value(1))));
                                      }));
  relays_.push_back(qtdbus::subscribe(connection_, service_, QStringLiteral("/"), kObjectManager,
                                      QStringLiteral("InterfacesRemoved"), [this](const QDBusMessage& message) {
                                        core_->interfacesRemoved(plainValue(message.arguments().value(0)).toString(),
                                                                 plainValue(message.arguments().value(1)).toStringList());
                                      }));
  relays_.push_back(qtdbus::subscribe(connection_, service_, QString(), kProperties, QStringLiteral("PropertiesChanged"),
                                      [this](const QDBusMessage& message) {
                                        core_->propertiesChanged(message.path(), message.arguments().value(0).toString(),
                                                                 plainValue(message.arguments().value(1)).toMap());
                                      }));
  watcher_ = std::make_unique<QDBusServiceWatcher>(service_, connection_, QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, watcher_.get(),
                   [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                     core_->ownerChanged(!oldOwner.isEmpty(), !newOwner.isEmpty());
                   });
  core_->start();
}

}  // namespace brackwell::freedesktop
