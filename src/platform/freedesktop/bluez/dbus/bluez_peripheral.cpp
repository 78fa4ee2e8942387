// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/dbus/bluez_peripheral.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QMetaObject>

#include <algorithm>

#include "platform/freedesktop/bluez/core/bluez_objects.h"
#include "platform/freedesktop/bluez/dbus/object_signals.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::freedesktop {
namespace {

const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kGattManager = QStringLiteral("org.bluez.GattManager1");
const QString kAdvertisingManager = QStringLiteral("org.bluez.LEAdvertisingManager1");
const QString kAdvertisement = QStringLiteral("org.bluez.LEAdvertisement1");
const QString kAlreadyExists = QStringLiteral("org.bluez.Error.AlreadyExists");
// Every characteristic can be read, written both ways and notified.
const QStringList kFlags = {QStringLiteral("read"), QStringLiteral("write"), QStringLiteral("write-without-response"),
                            QStringLiteral("notify")};

QString lower(const bt::UUID& uuid) { return QString::fromStdString(uuid.UUIDString()).toLower(); }

QString errorText(const QDBusMessage& reply) {
  const QString message = reply.errorMessage();
  return message.isEmpty() ? reply.errorName() : reply.errorName() + ": " + message;
}

}  // namespace

// The objects bluetoothd reads and calls: the application's services and
// characteristics under the root, and the advertisements.
class PeripheralObjects final : public QDBusVirtualObject {
 public:
  PeripheralObjects(BluezPeripheralRole& owner, QString root) : owner_(owner), root_(std::move(root)) {}

  QString servicePath(int i) const { return root_ + QStringLiteral("/service%1").arg(i); }
  QString characteristicPath(int i) const { return servicePath(i) + QStringLiteral("/char0"); }
  QString advertisementPath(int i) const { return root_ + QStringLiteral("/advertisement%1").arg(i); }

  std::vector<bt::Offer> offers;
  std::string localName;
  std::vector<QByteArray> values;  // the latest value sent on each characteristic
  std::vector<bool> notifying;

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
    const auto reply = [&](const QVariantList& arguments = {}) {
      if (message.isReplyRequired()) bus.send(message.createReply(arguments));
      return true;
    };
    const auto fail = [&](const QString& name, const QString& text) {
      if (message.isReplyRequired()) bus.send(message.createErrorReply(name, text));
      return true;
    };

    if (path == root_ && interface == kObjectManager && member == QLatin1String("GetManagedObjects")) {
      BusObjects objects;
      for (int i = 0; i < static_cast<int>(offers.size()); ++i) {
        objects.insert(QDBusObjectPath(servicePath(i)), {{kServiceInterface, serviceProperties(i)}});
        objects.insert(QDBusObjectPath(characteristicPath(i)), {{kCharacteristicInterface, characteristicProperties(i)}});
      }
      return reply({QVariant::fromValue(objects)});
    }
    if (interface == kProperties && (member == QLatin1String("GetAll") || member == QLatin1String("Get"))) {
      const QString wanted = message.arguments().value(0).toString();
      const auto properties = propertiesOf(path, wanted);
      if (!properties) return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), wanted);
      if (member == QLatin1String("GetAll")) return reply({QVariant::fromValue(*properties)});
      const QString name = message.arguments().value(1).toString();
      if (!properties->contains(name)) return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), name);
      return reply({QVariant::fromValue(QDBusVariant(properties->value(name)))});
    }
    if (interface == kCharacteristicInterface) {
      const int i = characteristicIndex(path);
      if (i < 0) return fail(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), path);
      if (member == QLatin1String("ReadValue")) return reply({values[static_cast<std::size_t>(i)]});
      if (member == QLatin1String("WriteValue")) {
        const QByteArray value = message.arguments().value(0).toByteArray();
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(1));
        reply();
        owner_.onWriteValue(i, value, options);
        return true;
      }
      if (member == QLatin1String("StartNotify")) {
        reply();
        owner_.onStartNotify(i);
        return true;
      }
      if (member == QLatin1String("StopNotify")) {
        reply();
        owner_.onStopNotify(i);
        return true;
      }
      return fail(QStringLiteral("org.bluez.Error.NotSupported"), QStringLiteral("Operation is not supported"));
    }
    if (interface == kAdvertisement && member == QLatin1String("Release")) {
      reply();
      for (int i = 0; i < static_cast<int>(offers.size()); ++i)
        if (path == advertisementPath(i)) owner_.onRelease(i);
      return true;
    }
    return false;
  }

  QVariantMap serviceProperties(int i) const {
    return {{QStringLiteral("UUID"), lower(offers[static_cast<std::size_t>(i)].service)},
            {QStringLiteral("Primary"), true}};
  }
  QVariantMap characteristicProperties(int i) const {
    return {{QStringLiteral("UUID"), lower(offers[static_cast<std::size_t>(i)].characteristic)},
            {QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(servicePath(i)))},
            {QStringLiteral("Flags"), kFlags},
            {QStringLiteral("Value"), values[static_cast<std::size_t>(i)]},
            {QStringLiteral("Notifying"), static_cast<bool>(notifying[static_cast<std::size_t>(i)])}};
  }
  QVariantMap advertisementProperties(int i) const {
    // bluetoothd builds the advertising data (the flags and the one 128-bit service
    // UUID: 21 of its 31 bytes) and carries LocalName in the scan response.
    QVariantMap properties{{QStringLiteral("Type"), QStringLiteral("peripheral")},
                           {QStringLiteral("ServiceUUIDs"), QStringList{lower(offers[static_cast<std::size_t>(i)].service)}}};
    if (!localName.empty()) properties.insert(QStringLiteral("LocalName"), QString::fromStdString(localName));
    return properties;
  }

  int characteristicIndex(const QString& path) const {
    for (int i = 0; i < static_cast<int>(offers.size()); ++i)
      if (path == characteristicPath(i)) return i;
    return -1;
  }

  std::optional<QVariantMap> propertiesOf(const QString& path, const QString& interface) const {
    for (int i = 0; i < static_cast<int>(offers.size()); ++i) {
      if (path == servicePath(i) && interface == kServiceInterface) return serviceProperties(i);
      if (path == characteristicPath(i) && interface == kCharacteristicInterface) return characteristicProperties(i);
      if (path == advertisementPath(i) && interface == kAdvertisement) return advertisementProperties(i);
    }
    return std::nullopt;
  }

  void setOffers(const std::vector<bt::Offer>& newOffers) {
    offers = newOffers;
    values.assign(offers.size(), QByteArray());
    notifying.assign(offers.size(), false);
  }

 private:
  BluezPeripheralRole& owner_;
  QString root_;
};

BluezPeripheralRole::BluezPeripheralRole(QDBusConnection connection, QString service, QString adapter, std::string localName,
                                 RunLoop& loop, std::function<void(const PeripheralReport&)> onReport,
                                 QString objectRoot)
    : connection_(std::move(connection)), service_(std::move(service)), adapterName_(std::move(adapter)),
      localName_(std::move(localName)), loop_(loop), onReport_(std::move(onReport)),
      objectRoot_(std::move(objectRoot)), objects_(std::make_unique<PeripheralObjects>(*this, objectRoot_)) {
  qDBusRegisterMetaType<Interfaces>();
  qDBusRegisterMetaType<BusObjects>();
  objects_->localName = localName_;
}

BluezPeripheralRole::~BluezPeripheralRole() {
  if (turnTimer_) turnTimer_->invalidate();
  connection_.unregisterObject(objectRoot_, QDBusConnection::UnregisterTree);
}

void BluezPeripheralRole::report(PeripheralReport::Kind kind, std::string text) {
  if (!onReport_) return;
  onReport_(PeripheralReport{kind, std::move(text), adapterPath_.section(QLatin1Char('/'), -1).toStdString()});
}

void BluezPeripheralRole::post(std::function<void()> action) {
  QMetaObject::invokeMethod(
      this, [alive = std::weak_ptr<bool>(alive_), action = std::move(action)] {
        if (!alive.expired()) action();
      },
      Qt::QueuedConnection);
}

void BluezPeripheralRole::call(const QString& path, const QString& interface, const QString& method,
                           const QVariantList& arguments, std::function<void(const QDBusMessage&)> done) {
  QDBusMessage message = QDBusMessage::createMethodCall(service_, path, interface, method);
  message.setArguments(arguments);
  qtdbus::onReply(this, connection_.asyncCall(message), [done = std::move(done)](const QDBusMessage& reply) {
    if (done) done(reply);
  });
}

void BluezPeripheralRole::start() {
  if (phase_ != Phase::Idle) return;
  if (!connection_.registerVirtualObject(objectRoot_, objects_.get(), QDBusConnection::SubPath)) {
    phase_ = Phase::Waiting;
    post([this] { report(PeripheralReport::Kind::ApplicationRefused, "cannot serve objects at " + objectRoot_.toStdString() + " on the system bus"); });
    return;
  }
  followObjectSignals(connection_, service_, this);
  watcher_ = new QDBusServiceWatcher(service_, connection_, QDBusServiceWatcher::WatchForOwnerChange, this);
  QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                   [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                     if (phase_ == Phase::Stopping) return;
                     if (!oldOwner.isEmpty()) lose(PeripheralReport::Kind::Waiting, "bluetoothd went away; waiting for it to come back");
                     if (!newOwner.isEmpty()) find();
                   });
  find();
}

// Finds bluetoothd's adapter, then registers.
void BluezPeripheralRole::find() {
  phase_ = Phase::Finding;
  const unsigned epoch = ++epoch_;
  QDBusMessage message = QDBusMessage::createMethodCall(service_, QStringLiteral("/"), kObjectManager,
                                                        QStringLiteral("GetManagedObjects"));
  qtdbus::onReply(this, connection_.asyncCall(message), [this, epoch](const QDBusMessage& reply) {
    if (epoch != epoch_ || phase_ == Phase::Stopping) return;
    if (reply.type() == QDBusMessage::ErrorMessage) {
      const bool missing = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                           reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
      phase_ = Phase::Waiting;
      report(missing ? PeripheralReport::Kind::BluetoothdMissing : PeripheralReport::Kind::NoAdapter,
             missing ? "bluetoothd is not running (nobody owns org.bluez on the system bus)"
                     : "bluetoothd did not list its adapters: " + errorText(reply).toStdString());
      return;
    }
    const auto objects = qdbus_cast<BusObjects>(reply.arguments().value(0));
    adapterPath_.clear();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
      const Interfaces& interfaces = it.value();
      if (!interfaces.contains(kAdapterInterface)) continue;
      const QString path = it.key().path();
      if (!adapterName_.isEmpty() && path.section(QLatin1Char('/'), -1) != adapterName_) continue;
      if (!interfaces.contains(kGattManager) || !interfaces.contains(kAdvertisingManager)) continue;
      adapterPath_ = path;
      adapterPowered_ = interfaces.value(kAdapterInterface).value(QStringLiteral("Powered")).toBool();
      break;
    }
    if (adapterPath_.isEmpty()) {
      phase_ = Phase::Waiting;
      report(PeripheralReport::Kind::NoAdapter,
             adapterName_.isEmpty() ? std::string("no Bluetooth adapter that can be a peripheral (GattManager1 and LEAdvertisingManager1)")
                                    : "no Bluetooth adapter " + adapterName_.toStdString() + " that can be a peripheral");
      return;
    }
    if (!adapterPowered_) {
      phase_ = Phase::Waiting;
      report(PeripheralReport::Kind::AdapterOff, "the Bluetooth adapter " + adapterPath_.section(QLatin1Char('/'), -1).toStdString() + " is off");
      return;
    }
    registerApplication();
  });
}

void BluezPeripheralRole::registerApplication() {
  phase_ = Phase::Registering;
  objects_->setOffers(offers_);
  const unsigned epoch = epoch_;
  call(adapterPath_, kGattManager, QStringLiteral("RegisterApplication"),
       {QVariant::fromValue(QDBusObjectPath(objectRoot_)), QVariantMap{}}, [this, epoch](const QDBusMessage& reply) {
         if (epoch != epoch_ || phase_ == Phase::Stopping) return;
         // A bluetoothd that kept the application from before (the adapter was only off)
         // still has it.
         if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() != kAlreadyExists) {
           phase_ = Phase::Waiting;
           report(PeripheralReport::Kind::ApplicationRefused,
                  "bluetoothd refused the GATT application: " + errorText(reply).toStdString());
           return;
         }
         applicationRegistered_ = true;
         registerAdvertisements();
       });
}

std::size_t BluezPeripheralRole::advertisementsRegistered() const {
  return static_cast<std::size_t>(std::count(advertised_.begin(), advertised_.end(), true));
}

void BluezPeripheralRole::registerAdvertisement(int index, std::function<void(const QDBusMessage&)> done) {
  const unsigned epoch = epoch_;
  call(adapterPath_, kAdvertisingManager, QStringLiteral("RegisterAdvertisement"),
       {QVariant::fromValue(QDBusObjectPath(objects_->advertisementPath(index))), QVariantMap{}},
       [this, epoch, index, done = std::move(done)](const QDBusMessage& reply) {
         if (epoch != epoch_) return;
         const bool registered = reply.type() != QDBusMessage::ErrorMessage || reply.errorName() == kAlreadyExists;
         if (registered && static_cast<std::size_t>(index) < advertised_.size()) {
           advertised_[static_cast<std::size_t>(index)] = true;
         }
         done(reply);
       });
}

// One advertisement per offer, all at once when the controller has room for them, else
// in turns of kTurnSeconds.
void BluezPeripheralRole::registerAdvertisements() {
  advertised_.assign(offers_.size(), false);
  if (turnTimer_) turnTimer_->invalidate();
  turnTimer_.reset();
  if (offers_.empty() || !advertisingWanted_) {
    phase_ = Phase::Running;
    return;
  }
  const unsigned epoch = epoch_;
  QDBusMessage get = QDBusMessage::createMethodCall(service_, adapterPath_, kProperties, QStringLiteral("Get"));
  get.setArguments({kAdvertisingManager, QStringLiteral("SupportedInstances")});
  qtdbus::onReply(this, connection_.asyncCall(get), [this, epoch](const QDBusMessage& answer) {
    if (epoch != epoch_ || phase_ == Phase::Stopping) return;
    // Without an answer, assume one at a time.
    const unsigned room = answer.type() == QDBusMessage::ErrorMessage
                              ? 1u
                              : answer.arguments().value(0).value<QDBusVariant>().variant().toUInt();
    takingTurns_ = offers_.size() > std::max(room, 1u);
    const std::size_t count = takingTurns_ ? 1 : offers_.size();
    turn_ = 0;
    auto pending = std::make_shared<std::size_t>(count);
    auto refusal = std::make_shared<QString>();
    for (std::size_t i = 0; i < count; ++i) {
      registerAdvertisement(static_cast<int>(i), [this, pending, refusal](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() != kAlreadyExists && refusal->isEmpty()) {
          *refusal = errorText(reply);
        }
        if (--*pending > 0 || phase_ == Phase::Stopping) return;
        if (advertisementsRegistered() == 0) {
          phase_ = Phase::Waiting;
          report(PeripheralReport::Kind::AdvertisingRefused, "bluetoothd refused the advertisement: " + refusal->toStdString());
          return;
        }
        if (!refusal->isEmpty() && !takingTurns_) {
          // Fewer at once than the controller said: the rest take turns.
          takingTurns_ = true;
        }
        if (takingTurns_) {
          turnTimer_ = loop_.scheduledTimer(kTurnSeconds, [this] { takeTurn(); }, true);
        }
        phase_ = Phase::Running;
        everAdvertised_ = true;
        report(PeripheralReport::Kind::Advertising,
               takingTurns_ ? "advertising " + std::to_string(offers_.size()) + " services in turns"
                            : "advertising " + std::to_string(offers_.size()) + (offers_.size() == 1 ? " service" : " services"));
      });
    }
  });
}

void BluezPeripheralRole::takeTurn() {
  if (phase_ != Phase::Running || offers_.empty()) return;
  // Unregisters the advertisement on the air, then registers the next one.
  const std::size_t next = (turn_ + 1) % offers_.size();
  for (std::size_t i = 0; i < advertised_.size(); ++i) {
    if (!advertised_[i] || i == next) continue;
    advertised_[i] = false;
    call(adapterPath_, kAdvertisingManager, QStringLiteral("UnregisterAdvertisement"),
         {QVariant::fromValue(QDBusObjectPath(objects_->advertisementPath(static_cast<int>(i))))}, nullptr);
  }
  turn_ = next;
  if (!advertised_[next]) registerAdvertisement(static_cast<int>(next), [](const QDBusMessage&) {});
}

void BluezPeripheralRole::unregisterAdvertisements(std::function<void()> done) {
  if (turnTimer_) turnTimer_->invalidate();
  turnTimer_.reset();
  auto pending = std::make_shared<std::size_t>(1);
  auto finish = [pending, done = std::move(done)] {
    if (--*pending == 0 && done) done();
  };
  for (std::size_t i = 0; i < advertised_.size(); ++i) {
    if (!advertised_[i]) continue;
    advertised_[i] = false;
    ++*pending;
    call(adapterPath_, kAdvertisingManager, QStringLiteral("UnregisterAdvertisement"),
         {QVariant::fromValue(QDBusObjectPath(objects_->advertisementPath(static_cast<int>(i))))},
         [finish](const QDBusMessage&) { finish(); });
  }
  finish();
}

void BluezPeripheralRole::advertise(const std::vector<bt::Offer>& offers) {
  if (offers.empty()) {
    // The services stay (links open on them go on); only the advertising stops.
    advertisingWanted_ = false;
    if (phase_ == Phase::Running) unregisterAdvertisements(nullptr);
    takingTurns_ = false;
    return;
  }
  if (offers == offers_ && advertisingWanted_) return;
  const bool servicesChange = offers != offers_;
  offers_ = offers;
  advertisingWanted_ = true;
  if (phase_ != Phase::Running) return;  // registered when bluetoothd and the adapter are there
  if (!servicesChange) {
    registerAdvertisements();
    return;
  }
  const unsigned epoch = ++epoch_;
  // bluetoothd reads an application's services once, at registration: a new set of
  // services means registering again.
  phase_ = Phase::Registering;
  unregisterAdvertisements([this, epoch] {
    if (epoch != epoch_ || phase_ == Phase::Stopping) return;
    endLinks();
    call(adapterPath_, kGattManager, QStringLiteral("UnregisterApplication"),
         {QVariant::fromValue(QDBusObjectPath(objectRoot_))}, [this, epoch](const QDBusMessage&) {
           if (epoch != epoch_ || phase_ == Phase::Stopping) return;
           applicationRegistered_ = false;
           registerApplication();
         });
  });
}

void BluezPeripheralRole::stop(std::function<void()> done) {
  phase_ = Phase::Stopping;
  ++epoch_;
  auto finished = std::make_shared<bool>(false);
  auto finish = [finished, done = std::move(done)] {
    if (*finished) return;
    *finished = true;
    if (done) done();
  };
  // Never wait forever on a bluetoothd that does not answer.
  loop_.scheduledTimer(2.0, finish);
  const bool registered = applicationRegistered_;
  applicationRegistered_ = false;
  unregisterAdvertisements([this, registered, finish] {
    if (!registered) {
      finish();
      return;
    }
    call(adapterPath_, kGattManager, QStringLiteral("UnregisterApplication"),
         {QVariant::fromValue(QDBusObjectPath(objectRoot_))}, [finish](const QDBusMessage&) { finish(); });
  });
}

// --- links ------------------------------------------------------------------------------

std::optional<bt::LinkId> BluezPeripheralRole::linkOf(int offer) const {
  for (const auto& [id, link] : links_)
    if (link.offer == offer && !link.ended) return id;
  return std::nullopt;
}

void BluezPeripheralRole::onStartNotify(int offerIndex) {
  if (static_cast<std::size_t>(offerIndex) >= offers_.size()) return;
  objects_->notifying[static_cast<std::size_t>(offerIndex)] = true;
  // bluetoothd starts notifications once, for the first central that subscribes.
  if (linkOf(offerIndex)) return;
  const bt::LinkId id = nextLink_++;
  links_[id] = Link{offerIndex, {}, kDefaultValueLimit};
  const bt::Offer offer = offers_[static_cast<std::size_t>(offerIndex)];
  post([this, id, offer] {
    if (delegate_ != nullptr && links_.count(id)) delegate_->centralDidSubscribe(id, offer);
  });
}

void BluezPeripheralRole::onStopNotify(int offerIndex) {
  if (static_cast<std::size_t>(offerIndex) < objects_->notifying.size()) {
    objects_->notifying[static_cast<std::size_t>(offerIndex)] = false;
  }
  if (const auto id = linkOf(offerIndex)) endLinkNow(*id);
}

void BluezPeripheralRole::onWriteValue(int offerIndex, const QByteArray& value, const QVariantMap& options) {
  const auto id = linkOf(offerIndex);
  if (!id) return;  // a central that writes without listening hears nothing
  Link& link = links_[*id];
  const QString device = options.value(QStringLiteral("device")).value<QDBusObjectPath>().path();
  if (!device.isEmpty()) {
    if (link.device.isEmpty()) {
      link.device = device;
    } else if (link.device != device) {
      return;  // another central on a characteristic that is taken
    }
  }
  // The negotiated ATT MTU less the 3 bytes of the notification's header.
  const unsigned mtu = options.value(QStringLiteral("mtu")).toUInt();
  if (mtu > kDefaultValueLimit + 3) link.limit = mtu - 3;
  Bytes bytes(value.begin(), value.end());
  const bt::LinkId linkId = *id;
  post([this, linkId, bytes = std::move(bytes)] {
    if (delegate_ != nullptr && links_.count(linkId)) delegate_->centralDidWrite(linkId, bytes);
  });
}

void BluezPeripheralRole::onRelease(int advertisementIndex) {
  if (static_cast<std::size_t>(advertisementIndex) < advertised_.size()) {
    advertised_[static_cast<std::size_t>(advertisementIndex)] = false;
  }
  if (phase_ != Phase::Running) return;
  report(PeripheralReport::Kind::Released, "bluetoothd released an advertisement");
  // Registered again once bluetoothd or the adapter comes back, or at once while the
  // adapter is still there and powered.
  if (adapterPowered_ && advertisementsRegistered() == 0 && !takingTurns_) {
    const unsigned epoch = epoch_;
    post([this, epoch, advertisementIndex] {
      if (epoch != epoch_ || phase_ != Phase::Running) return;
      registerAdvertisement(advertisementIndex, [](const QDBusMessage&) {});
    });
  }
}

void BluezPeripheralRole::sendValue(bt::LinkId id, const Bytes& value) {
  const auto it = links_.find(id);
  if (it == links_.end() || it->second.ended) return;
  const std::size_t index = static_cast<std::size_t>(it->second.offer);
  const QString path = objects_->characteristicPath(it->second.offer);
  const std::size_t limit = std::max<std::size_t>(it->second.limit, 1);
  // One PropertiesChanged of Value per notification, in order, each within the limit.
  std::size_t offset = 0;
  do {
    const std::size_t amount = std::min(limit, value.size() - offset);
    const QByteArray piece(reinterpret_cast<const char*>(value.data() + offset), static_cast<qsizetype>(amount));
    objects_->values[index] = piece;
    QDBusMessage signal = QDBusMessage::createSignal(path, kProperties, QStringLiteral("PropertiesChanged"));
    signal.setArguments({kCharacteristicInterface, QVariantMap{{QStringLiteral("Value"), piece}}, QStringList{}});
    connection_.send(signal);
    offset += amount;
  } while (offset < value.size());
}

void BluezPeripheralRole::endLink(bt::LinkId id) {
  const auto it = links_.find(id);
  if (it == links_.end() || it->second.ended) return;
  if (!it->second.device.isEmpty()) {
    call(it->second.device, kDeviceInterface, QStringLiteral("Disconnect"), {}, nullptr);
  }
  endLinkNow(id);
}

// The link takes nothing more from now on; the values it delivered before still reach
// the delegate first (they are posted ahead), then the leave.
void BluezPeripheralRole::endLinkNow(bt::LinkId id) {
  const auto it = links_.find(id);
  if (it == links_.end() || it->second.ended) return;
  it->second.ended = true;
  post([this, id] {
    links_.erase(id);
    if (delegate_ != nullptr) delegate_->centralDidLeave(id);
  });
}

void BluezPeripheralRole::endLinks() {
  std::vector<bt::LinkId> ids;
  for (const auto& [id, link] : links_) ids.push_back(id);
  for (const bt::LinkId id : ids) endLinkNow(id);
}

// bluetoothd or the adapter went away, or the adapter went off: every link ends, and
// what was registered is gone with them.
void BluezPeripheralRole::lose(PeripheralReport::Kind kind, std::string text) {
  ++epoch_;
  endLinks();
  applicationRegistered_ = false;
  advertised_.assign(offers_.size(), false);
  if (turnTimer_) turnTimer_->invalidate();
  turnTimer_.reset();
  phase_ = Phase::Waiting;
  report(kind, std::move(text));
}

void BluezPeripheralRole::onInterfacesAdded(const QDBusMessage& message) {
  if (phase_ != Phase::Waiting) return;
  const QString path = message.arguments().value(0).value<QDBusObjectPath>().path();
  const auto interfaces = qdbus_cast<Interfaces>(message.arguments().value(1));
  if (interfaces.contains(kAdapterInterface) &&
      (adapterName_.isEmpty() || path.section(QLatin1Char('/'), -1) == adapterName_)) {
    find();
  }
}

void BluezPeripheralRole::onInterfacesRemoved(const QDBusMessage& message) {
  const QString path = message.arguments().value(0).value<QDBusObjectPath>().path();
  const QStringList interfaces = message.arguments().value(1).toStringList();
  if (phase_ == Phase::Stopping) return;
  if (path == adapterPath_ && interfaces.contains(kAdapterInterface)) {
    lose(PeripheralReport::Kind::Waiting, "the Bluetooth adapter " + path.section(QLatin1Char('/'), -1).toStdString() +
                                              " went away; waiting for it to come back");
    return;
  }
  if (interfaces.contains(kDeviceInterface)) {
    std::vector<bt::LinkId> gone;
    for (const auto& [id, link] : links_)
      if (link.device == path) gone.push_back(id);
    for (const bt::LinkId id : gone) endLinkNow(id);
  }
}

void BluezPeripheralRole::onPropertiesChanged(const QDBusMessage& message) {
  if (phase_ == Phase::Stopping) return;
  const QString interface = message.arguments().value(0).toString();
  const QVariantMap changed = qdbus_cast<QVariantMap>(message.arguments().value(1));
  const QString path = message.path();
  if (interface == kAdapterInterface && path == adapterPath_ && changed.contains(QStringLiteral("Powered"))) {
    const bool powered = changed.value(QStringLiteral("Powered")).toBool();
    if (powered == adapterPowered_) return;
    adapterPowered_ = powered;
    if (!powered) {
      lose(PeripheralReport::Kind::AdapterOff, "the Bluetooth adapter " + path.section(QLatin1Char('/'), -1).toStdString() +
                                                   " was switched off; waiting for it to come back on");
    } else if (phase_ == Phase::Waiting) {
      find();
    }
    return;
  }
  if (interface == kDeviceInterface && changed.contains(QStringLiteral("Connected")) &&
      !changed.value(QStringLiteral("Connected")).toBool()) {
    std::vector<bt::LinkId> gone;
    for (const auto& [id, link] : links_)
      if (link.device == path) gone.push_back(id);
    for (const bt::LinkId id : gone) endLinkNow(id);
  }
}

}  // namespace brackwell::freedesktop
