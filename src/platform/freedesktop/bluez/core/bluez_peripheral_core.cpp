// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/core/bluez_peripheral_core.h"


#include <algorithm>

namespace brackwell::freedesktop {
namespace {

const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAlreadyExists = QStringLiteral("org.bluez.Error.AlreadyExists");
// Every characteristic can be read, written both ways and notified.
const QStringList kFlags = {QStringLiteral("read"), QStringLiteral("write"), QStringLiteral("write-without-response"),
                            QStringLiteral("notify")};

QString lower(const bt::UUID& uuid) { return QString::fromStdString(uuid.UUIDString()).toLower(); }

QString errorText(const BluezReply& reply) {
  return reply.errorMessage.isEmpty() ? reply.errorName : reply.errorName + ": " + reply.errorMessage;
}

QString leaf(const QString& path) { return path.section(QLatin1Char('/'), -1); }

BluezReply unknownObject(const QString& path) {
  return BluezReply::error(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), path);
}

}  // namespace

void BluezPeripheralCore::Application::hold(const std::vector<bt::Offer>& newOffers) {
  offers = newOffers;
  values.assign(offers.size(), QByteArray());
  notifying.assign(offers.size(), false);
}

BluezPeripheralCore::BluezPeripheralCore(std::shared_ptr<BluezCalls> calls, BluezExports& exports, QString adapter,
                                         std::string localName, RunLoop& loop,
                                         std::function<void(const PeripheralReport&)> onReport, QString objectRoot)
    : calls_(std::move(calls)), exports_(exports), adapterName_(std::move(adapter)), localName_(std::move(localName)),
      loop_(loop), onReport_(std::move(onReport)), objectRoot_(std::move(objectRoot)) {}

BluezPeripheralCore::~BluezPeripheralCore() {
  if (turnTimer_) turnTimer_->invalidate();
}

QString BluezPeripheralCore::servicePath(int i) const { return objectRoot_ + QStringLiteral("/service%1").arg(i); }
QString BluezPeripheralCore::characteristicPath(int i) const { return servicePath(i) + QStringLiteral("/char0"); }
QString BluezPeripheralCore::advertisementPath(int i) const {
  return objectRoot_ + QStringLiteral("/advertisement%1").arg(i);
}

void BluezPeripheralCore::report(PeripheralReport::Kind kind, std::string text) {
  if (!onReport_) return;
  onReport_(PeripheralReport{kind, std::move(text), leaf(adapterPath_).toStdString()});
}

void BluezPeripheralCore::post(std::function<void()> action) {
  loop_.scheduledTimer(0.0, [alive = std::weak_ptr<bool>(alive_), action = std::move(action)] {
    if (!alive.expired()) action();
  });
}

void BluezPeripheralCore::call(const QString& path, const QString& interface, const QString& method,
                               const QVariantList& arguments, std::function<void(const BluezReply&)> done) {
  calls_->call(path, interface, method, arguments,
               [alive = std::weak_ptr<bool>(alive_), done = std::move(done)](const BluezReply& reply) {
                 if (!alive.expired() && done) done(reply);
               },
               -1);
}

void BluezPeripheralCore::start() {
  if (phase_ != Phase::Idle) return;
  if (!exports_.serve(objectRoot_)) {
    phase_ = Phase::Waiting;
    post([this] {
      report(PeripheralReport::Kind::ApplicationRefused,
             "cannot serve objects at " + objectRoot_.toStdString() + " on the system bus");
    });
    return;
  }
  serving_ = true;
  find();
}

// Finds bluetoothd's adapter, then registers.
void BluezPeripheralCore::find() {
  phase_ = Phase::Finding;
  const unsigned epoch = ++epoch_;
  call(QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects"), {},
       [this, epoch](const BluezReply& reply) {
         if (epoch != epoch_ || phase_ == Phase::Stopping) return;
         if (reply.failed()) {
           const bool missing = reply.errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                                reply.errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
           phase_ = Phase::Waiting;
           report(missing ? PeripheralReport::Kind::BluetoothdMissing : PeripheralReport::Kind::NoAdapter,
                  missing ? "bluetoothd is not running (nobody owns org.bluez on the system bus)"
                          : "bluetoothd did not list its adapters: " + errorText(reply).toStdString());
           return;
         }
         const auto objects = managedObjectsOf(reply.arguments.value(0));
         adapterPath_.clear();
         for (auto it = objects.begin(); it != objects.end(); ++it) {
           const Interfaces& interfaces = it.value();
           if (!interfaces.contains(kAdapterInterface)) continue;
           const QString& path = it.key();
           if (!adapterName_.isEmpty() && leaf(path) != adapterName_) continue;
           if (!interfaces.contains(kGattManagerInterface) || !interfaces.contains(kAdvertisingManagerInterface)) continue;
           adapterPath_ = path;
           adapterPowered_ = interfaces.value(kAdapterInterface).value(QStringLiteral("Powered")).toBool();
           break;
         }
         if (adapterPath_.isEmpty()) {
           phase_ = Phase::Waiting;
           report(PeripheralReport::Kind::NoAdapter,
                  adapterName_.isEmpty()
                      ? std::string("no Bluetooth adapter that can be a peripheral (GattManager1 and LEAdvertisingManager1)")
                      : "no Bluetooth adapter " + adapterName_.toStdString() + " that can be a peripheral");
           return;
         }
         if (!adapterPowered_) {
           phase_ = Phase::Waiting;
           report(PeripheralReport::Kind::AdapterOff, "the Bluetooth adapter " + leaf(adapterPath_).toStdString() + " is off");
           return;
         }
         registerApplication();
       });
}

void BluezPeripheralCore::registerApplication() {
  phase_ = Phase::Registering;
  application_.hold(offers_);
  const unsigned epoch = epoch_;
  call(adapterPath_, kGattManagerInterface, QStringLiteral("RegisterApplication"),
       {QVariant::fromValue(BluezObjectPath{objectRoot_}), QVariantMap{}}, [this, epoch](const BluezReply& reply) {
         if (epoch != epoch_ || phase_ == Phase::Stopping) return;
         // A bluetoothd that kept the application from before (the adapter was only off)
         // still has it.
         if (reply.failed() && reply.errorName != kAlreadyExists) {
           phase_ = Phase::Waiting;
           report(PeripheralReport::Kind::ApplicationRefused,
                  "bluetoothd refused the GATT application: " + errorText(reply).toStdString());
           return;
         }
         applicationRegistered_ = true;
         registerAdvertisements();
       });
}

std::size_t BluezPeripheralCore::advertisementsRegistered() const {
  return static_cast<std::size_t>(std::count(advertised_.begin(), advertised_.end(), true));
}

void BluezPeripheralCore::registerAdvertisement(int index, std::function<void(const BluezReply&)> done) {
  const unsigned epoch = epoch_;
  call(adapterPath_, kAdvertisingManagerInterface, QStringLiteral("RegisterAdvertisement"),
       {QVariant::fromValue(BluezObjectPath{advertisementPath(index)}), QVariantMap{}},
       [this, epoch, index, done = std::move(done)](const BluezReply& reply) {
         if (epoch != epoch_) return;
         const bool registered = !reply.failed() || reply.errorName == kAlreadyExists;
         if (registered && static_cast<std::size_t>(index) < advertised_.size()) {
           advertised_[static_cast<std::size_t>(index)] = true;
         }
         done(reply);
       });
}

// One advertisement per offer, all at once when the controller has room for them, else
// in turns of kTurnSeconds.
void BluezPeripheralCore::registerAdvertisements() {
  advertised_.assign(offers_.size(), false);
  if (turnTimer_) turnTimer_->invalidate();
  turnTimer_.reset();
  if (offers_.empty() || !advertisingWanted_) {
    running();
    return;
  }
  const unsigned epoch = epoch_;
  call(adapterPath_, kProperties, QStringLiteral("Get"),
       {kAdvertisingManagerInterface, QStringLiteral("SupportedInstances")}, [this, epoch](const BluezReply& answer) {
         if (epoch != epoch_ || phase_ == Phase::Stopping) return;
         // Without an answer, assume one at a time.
         const unsigned room = answer.failed() ? 1u : answer.arguments.value(0).toUInt();
         takingTurns_ = offers_.size() > std::max(room, 1u);
         const std::size_t count = takingTurns_ ? 1 : offers_.size();
         turn_ = 0;
         auto pending = std::make_shared<std::size_t>(count);
         auto refusal = std::make_shared<QString>();
         for (std::size_t i = 0; i < count; ++i) {
           registerAdvertisement(static_cast<int>(i), [this, pending, refusal](const BluezReply& reply) {
             if (reply.failed() && reply.errorName != kAlreadyExists && refusal->isEmpty()) {
               *refusal = errorText(reply);
             }
             if (--*pending > 0 || phase_ == Phase::Stopping) return;
             if (advertisementsRegistered() == 0) {
               phase_ = Phase::Waiting;
               report(PeripheralReport::Kind::AdvertisingRefused,
                      "bluetoothd refused the advertisement: " + refusal->toStdString());
               return;
             }
             if (!refusal->isEmpty() && !takingTurns_) {
               // Fewer at once than the controller said: the rest take turns.
               takingTurns_ = true;
             }
             if (!running()) return;
             if (takingTurns_) {
               turnTimer_ = loop_.scheduledTimer(kTurnSeconds, [this] { takeTurn(); }, true);
             }
             report(PeripheralReport::Kind::Advertising,
                    takingTurns_ ? "advertising " + std::to_string(offers_.size()) + " services in turns"
                                 : "advertising " + std::to_string(offers_.size()) +
                                       (offers_.size() == 1 ? " service" : " services"));
           });
         }
       });
}

void BluezPeripheralCore::takeTurn() {
  if (phase_ != Phase::Running || offers_.empty()) return;
  // Unregisters the advertisement on the air, then registers the next one.
  const std::size_t next = (turn_ + 1) % offers_.size();
  for (std::size_t i = 0; i < advertised_.size(); ++i) {
    if (!advertised_[i] || i == next) continue;
    advertised_[i] = false;
    call(adapterPath_, kAdvertisingManagerInterface, QStringLiteral("UnregisterAdvertisement"),
         {QVariant::fromValue(BluezObjectPath{advertisementPath(static_cast<int>(i))})}, nullptr);
  }
  turn_ = next;
  if (!advertised_[next]) registerAdvertisement(static_cast<int>(next), [](const BluezReply&) {});
}

void BluezPeripheralCore::unregisterAdvertisements(std::function<void()> done) {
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
    call(adapterPath_, kAdvertisingManagerInterface, QStringLiteral("UnregisterAdvertisement"),
         {QVariant::fromValue(BluezObjectPath{advertisementPath(static_cast<int>(i))})},
         [finish](const BluezReply&) { finish(); });
  }
  finish();
}

void BluezPeripheralCore::advertise(const std::vector<bt::Offer>& offers) {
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
  // Registered when bluetoothd and the adapter are there; a registration under way
  // looks at offers_ again when it is done (see running()).
  if (phase_ != Phase::Running) return;
  if (!servicesChange) {
    registerAdvertisements();
    return;
  }
  registerAgain();
}

// bluetoothd reads an application's services once, at registration: a new set of
// services means registering again.
void BluezPeripheralCore::registerAgain() {
  const unsigned epoch = ++epoch_;
  phase_ = Phase::Registering;
  unregisterAdvertisements([this, epoch] {
    if (epoch != epoch_ || phase_ == Phase::Stopping) return;
    endLinks();
    call(adapterPath_, kGattManagerInterface, QStringLiteral("UnregisterApplication"),
         {QVariant::fromValue(BluezObjectPath{objectRoot_})}, [this, epoch](const BluezReply&) {
           if (epoch != epoch_ || phase_ == Phase::Stopping) return;
           applicationRegistered_ = false;
           registerApplication();
         });
  });
}

// Registered and advertising what was asked; unless advertise() asked for other services
// while the registration was under way: then those are registered instead.
bool BluezPeripheralCore::running() {
  phase_ = Phase::Running;
  if (application_.offers == offers_) return true;
  registerAgain();
  return false;
}

void BluezPeripheralCore::stop(std::function<void()> done) {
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
    call(adapterPath_, kGattManagerInterface, QStringLiteral("UnregisterApplication"),
         {QVariant::fromValue(BluezObjectPath{objectRoot_})}, [finish](const BluezReply&) { finish(); });
  });
}

// --- the application's objects ----------------------------------------------------------

int BluezPeripheralCore::characteristicIndex(const QString& path) const {
  for (int i = 0; i < static_cast<int>(application_.offers.size()); ++i)
    if (path == characteristicPath(i)) return i;
  return -1;
}

QVariantMap BluezPeripheralCore::serviceProperties(int i) const {
  return {{QStringLiteral("UUID"), lower(application_.offers[static_cast<std::size_t>(i)].service)},
          {QStringLiteral("Primary"), true}};
}

QVariantMap BluezPeripheralCore::characteristicProperties(int i) const {
  const auto index = static_cast<std::size_t>(i);
  return {{QStringLiteral("UUID"), lower(application_.offers[index].characteristic)},
          {QStringLiteral("Service"), QVariant::fromValue(BluezObjectPath{servicePath(i)})},
          {QStringLiteral("Flags"), kFlags},
          {QStringLiteral("Value"), application_.values[index]},
          {QStringLiteral("Notifying"), static_cast<bool>(application_.notifying[index])}};
}

QVariantMap BluezPeripheralCore::advertisementProperties(int i) const {
  // bluetoothd builds the advertising data (the flags and the one 128-bit service
  // UUID: 21 of its 31 bytes) and carries LocalName in the scan response.
  QVariantMap properties{
      {QStringLiteral("Type"), QStringLiteral("peripheral")},
      {QStringLiteral("ServiceUUIDs"), QStringList{lower(application_.offers[static_cast<std::size_t>(i)].service)}}};
  if (!localName_.empty()) properties.insert(QStringLiteral("LocalName"), QString::fromStdString(localName_));
  return properties;
}

ManagedObjects BluezPeripheralCore::managedObjects() const {
  ManagedObjects objects;
  for (int i = 0; i < static_cast<int>(application_.offers.size()); ++i) {
    objects.insert(servicePath(i), {{kServiceInterface, serviceProperties(i)}});
    objects.insert(characteristicPath(i), {{kCharacteristicInterface, characteristicProperties(i)}});
  }
  return objects;
}

std::optional<QVariantMap> BluezPeripheralCore::properties(const QString& path, const QString& interface) const {
  for (int i = 0; i < static_cast<int>(application_.offers.size()); ++i) {
    if (path == servicePath(i) && interface == kServiceInterface) return serviceProperties(i);
    if (path == characteristicPath(i) && interface == kCharacteristicInterface) return characteristicProperties(i);
    if (path == advertisementPath(i) && interface == kAdvertisementInterface) return advertisementProperties(i);
  }
  return std::nullopt;
}

BluezReply BluezPeripheralCore::readValue(const QString& path) const {
  const int i = characteristicIndex(path);
  if (i < 0) return unknownObject(path);
  return BluezReply::success({application_.values[static_cast<std::size_t>(i)]});
}

// --- links ------------------------------------------------------------------------------

std::optional<bt::LinkId> BluezPeripheralCore::linkOf(int offer) const {
  for (const auto& [id, link] : links_)
    if (link.offer == offer && !link.ended) return id;
  return std::nullopt;
}

BluezReply BluezPeripheralCore::startNotify(const QString& path) {
  const int offerIndex = characteristicIndex(path);
  if (offerIndex < 0) return unknownObject(path);
  if (static_cast<std::size_t>(offerIndex) >= offers_.size()) return BluezReply::success();
  application_.notifying[static_cast<std::size_t>(offerIndex)] = true;
  // bluetoothd starts notifications once, for the first central that subscribes.
  if (linkOf(offerIndex)) return BluezReply::success();
  const bt::LinkId id = nextLink_++;
  links_[id] = Link{offerIndex, {}, kDefaultValueLimit};
  const bt::Offer offer = offers_[static_cast<std::size_t>(offerIndex)];
  post([this, id, offer] {
    if (delegate_ != nullptr && links_.count(id)) delegate_->centralDidSubscribe(id, offer);
  });
  return BluezReply::success();
}

BluezReply BluezPeripheralCore::stopNotify(const QString& path) {
  const int offerIndex = characteristicIndex(path);
  if (offerIndex < 0) return unknownObject(path);
  application_.notifying[static_cast<std::size_t>(offerIndex)] = false;
  if (const auto id = linkOf(offerIndex)) endLinkNow(*id);
  return BluezReply::success();
}

BluezReply BluezPeripheralCore::writeValue(const QString& path, const QByteArray& value, const QVariantMap& options) {
  const int offerIndex = characteristicIndex(path);
  if (offerIndex < 0) return unknownObject(path);
  const auto id = linkOf(offerIndex);
  if (!id) return BluezReply::success();  // a central that writes without listening hears nothing
  Link& link = links_[*id];
  const QString device = options.value(QStringLiteral("device")).toString();
  if (!device.isEmpty()) {
    if (link.device.isEmpty()) {
      link.device = device;
    } else if (link.device != device) {
      return BluezReply::success();  // another central on a characteristic that is taken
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
  return BluezReply::success();
}

BluezReply BluezPeripheralCore::release(const QString& path) {
  for (int advertisementIndex = 0; advertisementIndex < static_cast<int>(application_.offers.size());
       ++advertisementIndex) {
    if (path != advertisementPath(advertisementIndex)) continue;
    if (static_cast<std::size_t>(advertisementIndex) < advertised_.size()) {
      advertised_[static_cast<std::size_t>(advertisementIndex)] = false;
    }
    if (phase_ != Phase::Running) continue;
    report(PeripheralReport::Kind::Released, "bluetoothd released an advertisement");
    // Registered again once bluetoothd or the adapter comes back, or at once while the
    // adapter is still there and powered.
    if (adapterPowered_ && advertisementsRegistered() == 0 && !takingTurns_) {
      const unsigned epoch = epoch_;
      post([this, epoch, advertisementIndex] {
        if (epoch != epoch_ || phase_ != Phase::Running) return;
        registerAdvertisement(advertisementIndex, [](const BluezReply&) {});
      });
    }
  }
  return BluezReply::success();
}

void BluezPeripheralCore::sendValue(bt::LinkId id, const Bytes& value) {
  const auto it = links_.find(id);
  if (it == links_.end() || it->second.ended) return;
  const std::size_t index = static_cast<std::size_t>(it->second.offer);
  const QString path = characteristicPath(it->second.offer);
  const std::size_t limit = std::max<std::size_t>(it->second.limit, 1);
  // One PropertiesChanged of Value per notification, in order, each within the limit.
  std::size_t offset = 0;
  do {
    const std::size_t amount = std::min(limit, value.size() - offset);
    const QByteArray piece(reinterpret_cast<const char*>(value.data() + offset), static_cast<qsizetype>(amount));
    if (index < application_.values.size()) application_.values[index] = piece;
    exports_.propertiesChanged(path, kCharacteristicInterface, QVariantMap{{QStringLiteral("Value"), piece}});
    offset += amount;
  } while (offset < value.size());
}

void BluezPeripheralCore::endLink(bt::LinkId id) {
  const auto it = links_.find(id);
  if (it == links_.end() || it->second.ended) return;
  if (!it->second.device.isEmpty()) {
    call(it->second.device, kDeviceInterface, QStringLiteral("Disconnect"), {}, nullptr);
  }
  endLinkNow(id);
}

// The link takes nothing more from now on; the values it delivered before still reach
// the delegate first (they are posted ahead), then the leave.
void BluezPeripheralCore::endLinkNow(bt::LinkId id) {
  const auto it = links_.find(id);
  if (it == links_.end() || it->second.ended) return;
  it->second.ended = true;
  post([this, id] {
    links_.erase(id);
    if (delegate_ != nullptr) delegate_->centralDidLeave(id);
  });
}

void BluezPeripheralCore::endLinks() {
  std::vector<bt::LinkId> ids;
  for (const auto& [id, link] : links_) ids.push_back(id);
  for (const bt::LinkId id : ids) endLinkNow(id);
}

void BluezPeripheralCore::endLinksOf(const QString& device) {
  std::vector<bt::LinkId> gone;
  for (const auto& [id, link] : links_)
    if (link.device == device) gone.push_back(id);
  for (const bt::LinkId id : gone) endLinkNow(id);
}

// bluetoothd or the adapter went away, or the adapter went off: every link ends, and
// what was registered is gone with them.
void BluezPeripheralCore::lose(PeripheralReport::Kind kind, std::string text) {
  ++epoch_;
  endLinks();
  applicationRegistered_ = false;
  advertised_.assign(offers_.size(), false);
  if (turnTimer_) turnTimer_->invalidate();
  turnTimer_.reset();
  phase_ = Phase::Waiting;
  report(kind, std::move(text));
}

// --- bluetoothd's signals -----------------------------------------------------------------

void BluezPeripheralCore::ownerChanged(bool lost, bool gained) {
  if (!serving_ || phase_ == Phase::Stopping) return;
  if (lost) lose(PeripheralReport::Kind::Waiting, "bluetoothd went away; waiting for it to come back");
  if (gained) find();
}

void BluezPeripheralCore::interfacesAdded(const QString& path, const Interfaces& interfaces) {
  if (!serving_ || phase_ != Phase::Waiting) return;
  if (interfaces.contains(kAdapterInterface) && (adapterName_.isEmpty() || leaf(path) == adapterName_)) find();
}

void BluezPeripheralCore::interfacesRemoved(const QString& path, const QStringList& interfaces) {
  if (!serving_ || phase_ == Phase::Stopping) return;
  if (path == adapterPath_ && interfaces.contains(kAdapterInterface)) {
    lose(PeripheralReport::Kind::Waiting,
         "the Bluetooth adapter " + leaf(path).toStdString() + " went away; waiting for it to come back");
    return;
  }
  if (interfaces.contains(kDeviceInterface)) endLinksOf(path);
}

void BluezPeripheralCore::propertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed) {
  if (!serving_ || phase_ == Phase::Stopping) return;
  if (interface == kAdapterInterface && path == adapterPath_ && changed.contains(QStringLiteral("Powered"))) {
    const bool powered = changed.value(QStringLiteral("Powered")).toBool();
    if (powered == adapterPowered_) return;
    adapterPowered_ = powered;
    if (!powered) {
      lose(PeripheralReport::Kind::AdapterOff,
           "the Bluetooth adapter " + leaf(path).toStdString() + " was switched off; waiting for it to come back on");
    } else if (phase_ == Phase::Waiting) {
      find();
    }
    return;
  }
  if (interface == kDeviceInterface && changed.contains(QStringLiteral("Connected")) &&
      !changed.value(QStringLiteral("Connected")).toBool()) {
    endLinksOf(path);
  }
}

}  // namespace brackwell::freedesktop
