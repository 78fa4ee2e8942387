#include "platform/freedesktop/bluez_central.h"

#include <QByteArray>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "platform/freedesktop/bluez.h"
#include "platform/freedesktop/bluez_hub.h"

namespace brackwell::freedesktop {
namespace {

// CoreBluetooth's "no RSSI": a device BlueZ holds but has not heard during this discovery.
constexpr int kUnknownRssi = 127;

std::optional<bt::UUID> uuidOf(const QVariant& value) { return bt::UUID::fromString(value.toString().toStdString()); }

std::vector<bt::UUID> uuidsOf(const QVariant& value) {
  std::vector<bt::UUID> uuids;
  for (const auto& text : value.toStringList())
    if (auto uuid = bt::UUID::fromString(text.toStdString())) uuids.push_back(*uuid);
  return uuids;
}

bool wanted(const std::vector<bt::UUID>& filter, const bt::UUID& uuid) {
  return filter.empty() || std::find(filter.begin(), filter.end(), uuid) != filter.end();
}

bt::Error errorOf(const QDBusMessage& reply) { return bluezError(reply.errorName(), reply.errorMessage()); }

bool failed(const QDBusMessage& reply) { return reply.type() != QDBusMessage::ReplyMessage; }

bt::Error notConnected() { return {"The peripheral is not connected", bt::ErrorKind::NotConnected}; }

}  // namespace

std::string BluezCharacteristic::description() const {
  return "<characteristic " + uuid_.UUIDString() + " of service " + serviceUUID_.UUIDString() + " at " +
         path_.toStdString() + (notifying_ ? ", notifying>" : ">");
}

// --- BluezPeripheral --------------------------------------------------------------------

BluezPeripheral::BluezPeripheral(QString path, std::weak_ptr<BluezHub> hub, std::weak_ptr<BluezCentralManager> manager)
    : path_(std::move(path)), hub_(std::move(hub)), manager_(std::move(manager)) {}

template <typename Call>
void BluezPeripheral::tellCentral(Call call) {
  const auto manager = manager_.lock();
  if (!manager || !manager->delegate()) return;
  call(*manager->delegate(), *manager, shared_from_this());
}

template <typename Call>
void BluezPeripheral::tellDelegate(Call call) {
  const auto manager = manager_.lock();
  if (!manager || !manager->isLive() || !delegate_) return;
  call(*delegate_);
}

template <typename Call>
void BluezPeripheral::postToDelegate(Call call) {
  const auto hub = hub_.lock();
  if (!hub) return;
  hub->post([weak = weak_from_this(), link = link_, call = std::move(call)] {
    const auto self = weak.lock();
    if (self && self->link_ == link) self->tellDelegate(call);
  });
}

void BluezPeripheral::refresh(const ObjectCache& objects) {
  if (!objects.has(path_, kDeviceInterface)) return;
  const QString address = objects.property(path_, kDeviceInterface, QStringLiteral("Address")).toString();
  if (!address.isEmpty()) address_ = address.toStdString();
  // BlueZ's Alias is the name, a name the user gave, or else the address with dashes.
  const QVariant name = objects.property(path_, kDeviceInterface, QStringLiteral("Name"));
  const QString alias = objects.property(path_, kDeviceInterface, QStringLiteral("Alias")).toString();
  if (name.isValid()) {
    name_ = name.toString().toStdString();
  } else if (!alias.isEmpty() && alias != QString(address).replace(QLatin1Char(':'), QLatin1Char('-'))) {
    name_ = alias.toStdString();
  } else {
    name_.reset();
  }
}

bool BluezPeripheral::isResolved() const {
  const auto hub = hub_.lock();
  return hub && hub->objects().property(path_, kDeviceInterface, QStringLiteral("ServicesResolved")).toBool();
}

void BluezPeripheral::connect() {
  const auto hub = hub_.lock();
  if (!hub || state_ == bt::PeripheralState::Connecting || state_ == bt::PeripheralState::Connected) return;
  state_ = bt::PeripheralState::Connecting;
  const std::uint64_t attempt = ++attempt_;
  const double limit = hub->connectionTimeout();
  deadline_ = hub->runLoop().now() + limit;
  // The call outlives the limit, so that the limit, not D-Bus, ends an attempt that hangs.
  const int callTimeoutMs = static_cast<int>(std::lround(limit * 1000.0)) + 10000;
  hub->call(
      path_, kDeviceInterface, QStringLiteral("Connect"), {},
      [weak = weak_from_this(), attempt](const QDBusMessage& reply) {
        if (auto self = weak.lock()) self->connectAnswered(attempt, reply);
      },
      callTimeoutMs);
  timer_ = hub->runLoop().scheduledTimer(limit, [weak = weak_from_this(), attempt] {
    if (auto self = weak.lock()) self->connectTimedOut(attempt);
  });
}

void BluezPeripheral::connectAnswered(std::uint64_t attempt, const QDBusMessage& reply) {
  if (attempt != attempt_ || state_ != bt::PeripheralState::Connecting) return;
  if (timer_) timer_->invalidate();
  if (!failed(reply) || reply.errorName() == QStringLiteral("org.bluez.Error.AlreadyConnected")) {
    ++link_;
    state_ = bt::PeripheralState::Connected;
    services_.reset();
    tellCentral([](auto& delegate, auto& central, const auto& self) {
      delegate.centralManagerDidConnectPeripheral(central, self);
    });
    return;
  }
  endAttempt();
  const bt::Error error = errorOf(reply);
  tellCentral([&error](auto& delegate, auto& central, const auto& self) {
    delegate.centralManagerDidFailToConnectPeripheral(central, self, error);
  });
}

void BluezPeripheral::connectTimedOut(std::uint64_t attempt) {
  const auto hub = hub_.lock();
  if (!hub || attempt != attempt_ || state_ != bt::PeripheralState::Connecting) return;
  // A timer may fire a hair early on the loop's clock; the limit is never cut short.
  if (const double left = deadline_ - hub->runLoop().now(); left > 0) {
    timer_ = hub->runLoop().scheduledTimer(left, [weak = weak_from_this(), attempt] {
      if (auto self = weak.lock()) self->connectTimedOut(attempt);
    });
    return;
  }
  endAttempt();
  const bt::Error error{"The connection attempt did not complete within " +
                            std::to_string(static_cast<int>(hub->connectionTimeout())) + " seconds",
                        bt::ErrorKind::Timeout};
  tellCentral([&error](auto& delegate, auto& central, const auto& self) {
    delegate.centralManagerDidFailToConnectPeripheral(central, self, error);
  });
}

// Ends the attempt under way; bluetoothd is told to give it up.
void BluezPeripheral::endAttempt() {
  ++attempt_;
  if (timer_) timer_->invalidate();
  state_ = bt::PeripheralState::Disconnected;
  if (const auto hub = hub_.lock()) hub->call(path_, kDeviceInterface, QStringLiteral("Disconnect"), {});
}

void BluezPeripheral::cancel() {
  switch (state_) {
    case bt::PeripheralState::Connecting:
      endAttempt();
      break;
    case bt::PeripheralState::Connected:
      // After the writes already issued: an answer written just before still goes out.
      state_ = bt::PeripheralState::Disconnecting;
      operations_.push_back({.disconnect = true, .characteristic = nullptr, .value = {}, .type = bt::WriteType::WithResponse});
      pump();
      break;
    case bt::PeripheralState::Disconnecting:
    case bt::PeripheralState::Disconnected:
      break;
  }
}

void BluezPeripheral::abandon() {
  if (state_ == bt::PeripheralState::Disconnected) return;
  if (state_ == bt::PeripheralState::Connecting) return endAttempt();
  endLink();
  if (const auto hub = hub_.lock()) hub->call(path_, kDeviceInterface, QStringLiteral("Disconnect"), {});
}

void BluezPeripheral::adapterLost() {
  switch (state_) {
    case bt::PeripheralState::Connecting: {
      endAttempt();
      const bt::Error error{"Bluetooth went off during the connection attempt", bt::ErrorKind::NotReady};
      tellCentral([&error](auto& delegate, auto& central, const auto& self) {
        delegate.centralManagerDidFailToConnectPeripheral(central, self, error);
      });
      break;
    }
    case bt::PeripheralState::Connected: {
      endLink();
      const bt::Error error{"Bluetooth went off", bt::ErrorKind::NotReady};
      tellCentral([&error](auto& delegate, auto& central, const auto& self) {
        delegate.centralManagerDidDisconnectPeripheral(central, self, error);
      });
      break;
    }
    case bt::PeripheralState::Disconnecting:
      finishCancel();
      break;
    case bt::PeripheralState::Disconnected:
      break;
  }
}

// The link is over: pending replies, queued writes and discovered objects go with it.
void BluezPeripheral::endLink() {
  ++link_;
  state_ = bt::PeripheralState::Disconnected;
  operations_.clear();
  operationBusy_ = false;
  pendingServices_.reset();
  services_.reset();
  for (auto& [path, characteristic] : characteristicsByPath_) characteristic->setNotifying(false);
  characteristicsByPath_.clear();
  servicesByPath_.clear();
}

void BluezPeripheral::finishCancel() {
  if (state_ != bt::PeripheralState::Disconnecting) return;
  endLink();
  tellCentral([](auto& delegate, auto& central, const auto& self) {
    delegate.centralManagerDidDisconnectPeripheral(central, self, std::nullopt);
  });
}

void BluezPeripheral::connectionChanged() {
  const auto hub = hub_.lock();
  if (!hub) return;
  const bool connected = hub->objects().property(path_, kDeviceInterface, QStringLiteral("Connected")).toBool();
  if (connected) return;
  if (state_ == bt::PeripheralState::Disconnecting) return finishCancel();
  if (state_ != bt::PeripheralState::Connected) return;
  endLink();
  const bt::Error error{"The peripheral ended the link", bt::ErrorKind::NotConnected};
  tellCentral([&error](auto& delegate, auto& central, const auto& self) {
    delegate.centralManagerDidDisconnectPeripheral(central, self, error);
  });
}

void BluezPeripheral::resolutionChanged() {
  if (isResolved()) resolveServices();
}

// --- GATT -------------------------------------------------------------------------------

void BluezPeripheral::discoverServices(const std::vector<bt::UUID>& services) {
  if (state_ != bt::PeripheralState::Connected) {
    postToDelegate([self = weak_from_this()](bt::PeripheralDelegate& delegate) {
      if (auto held = self.lock()) delegate.peripheralDidDiscoverServices(*held, notConnected());
    });
    return;
  }
  pendingServices_ = services;
  // Once bluetoothd has resolved the services; now, from the loop, if it has.
  if (isResolved()) {
    if (const auto hub = hub_.lock())
      hub->post([weak = weak_from_this(), link = link_] {
        const auto self = weak.lock();
        if (self && self->link_ == link) self->resolveServices();
      });
  }
}

void BluezPeripheral::resolveServices() {
  const auto hub = hub_.lock();
  if (!hub || !pendingServices_ || state_ != bt::PeripheralState::Connected) return;
  const auto filter = *pendingServices_;
  pendingServices_.reset();
  std::vector<std::shared_ptr<bt::Service>> found;
  for (const auto& path : hub->objects().objectsWith(kServiceInterface, path_)) {
    const auto uuid = uuidOf(hub->objects().property(path, kServiceInterface, QStringLiteral("UUID")));
    if (!uuid || !wanted(filter, *uuid)) continue;
    auto& service = servicesByPath_[path];
    if (!service) service = std::make_shared<BluezService>(path, *uuid);
    found.push_back(service);
  }
  services_ = std::move(found);
  tellDelegate([this](bt::PeripheralDelegate& delegate) { delegate.peripheralDidDiscoverServices(*this, std::nullopt); });
}

void BluezPeripheral::discoverCharacteristics(const std::vector<bt::UUID>& characteristics,
                                              const std::shared_ptr<bt::Service>& service) {
  const auto hub = hub_.lock();
  if (!hub) return;
  hub->post([weak = weak_from_this(), link = link_, filter = characteristics, service] {
    const auto self = weak.lock();
    if (!self || self->link_ != link) return;
    const auto objects = self->hub_.lock();
    const auto held = std::dynamic_pointer_cast<BluezService>(service);
    if (!objects || !held || self->state_ != bt::PeripheralState::Connected) {
      self->tellDelegate([&](bt::PeripheralDelegate& delegate) {
        delegate.peripheralDidDiscoverCharacteristicsForService(*self, service, notConnected());
      });
      return;
    }
    std::vector<std::shared_ptr<bt::Characteristic>> found;
    for (const auto& path : objects->objects().objectsWith(kCharacteristicInterface, held->path())) {
      const auto uuid = uuidOf(objects->objects().property(path, kCharacteristicInterface, QStringLiteral("UUID")));
      if (!uuid || !wanted(filter, *uuid)) continue;
      auto& characteristic = self->characteristicsByPath_[path];
      if (!characteristic) characteristic = std::make_shared<BluezCharacteristic>(path, *uuid, held->uuid());
      found.push_back(characteristic);
    }
    held->setCharacteristics(std::move(found));
    self->tellDelegate([&](bt::PeripheralDelegate& delegate) {
      delegate.peripheralDidDiscoverCharacteristicsForService(*self, service, std::nullopt);
    });
  });
}

void BluezPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<bt::Characteristic>& characteristic) {
  const auto hub = hub_.lock();
  const auto held = std::dynamic_pointer_cast<BluezCharacteristic>(characteristic);
  if (!hub || !held || state_ != bt::PeripheralState::Connected || held->isNotifying() == enabled) {
    const bool linked = state_ == bt::PeripheralState::Connected && held;
    postToDelegate([self = weak_from_this(), characteristic, linked](bt::PeripheralDelegate& delegate) {
      if (auto peripheral = self.lock())
        delegate.peripheralDidUpdateNotificationStateForCharacteristic(
            *peripheral, characteristic, linked ? std::nullopt : std::optional<bt::Error>(notConnected()));
    });
    return;
  }
  hub->call(held->path(), kCharacteristicInterface, enabled ? QStringLiteral("StartNotify") : QStringLiteral("StopNotify"),
            {}, [weak = weak_from_this(), link = link_, held, enabled](const QDBusMessage& reply) {
              const auto self = weak.lock();
              if (!self || self->link_ != link || self->state_ != bt::PeripheralState::Connected) return;
              std::optional<bt::Error> error;
              if (failed(reply)) {
                error = errorOf(reply);
              } else {
                held->setNotifying(enabled);
              }
              self->tellDelegate([&](bt::PeripheralDelegate& delegate) {
                delegate.peripheralDidUpdateNotificationStateForCharacteristic(*self, held, error);
              });
            });
}

void BluezPeripheral::characteristicChanged(const QString& path, Meaning meaning) {
  const auto hub = hub_.lock();
  const auto found = characteristicsByPath_.find(path);
  if (!hub || found == characteristicsByPath_.end() || state_ != bt::PeripheralState::Connected) return;
  const auto characteristic = found->second;
  if (meaning == Meaning::Notifying) {
    characteristic->setNotifying(
        hub->objects().property(path, kCharacteristicInterface, QStringLiteral("Notifying")).toBool());
    return;
  }
  if (!characteristic->isNotifying()) return;
  const QByteArray value =
      hub->objects().property(path, kCharacteristicInterface, QStringLiteral("Value")).toByteArray();
  characteristic->setValue(Bytes(value.begin(), value.end()));
  tellDelegate([&](bt::PeripheralDelegate& delegate) {
    delegate.peripheralDidUpdateValueForCharacteristic(*this, characteristic, std::nullopt);
  });
}

// --- writes, one at a time, in the order issued -------------------------------------------

void BluezPeripheral::writeValue(const Bytes& value, const std::shared_ptr<bt::Characteristic>& characteristic,
                                 bt::WriteType type) {
  const auto held = std::dynamic_pointer_cast<BluezCharacteristic>(characteristic);
  if (state_ != bt::PeripheralState::Connected || !held) {
    if (type == bt::WriteType::WithResponse)
      postToDelegate([self = weak_from_this(), characteristic](bt::PeripheralDelegate& delegate) {
        if (auto peripheral = self.lock())
          delegate.peripheralDidWriteValueForCharacteristic(*peripheral, characteristic, notConnected());
      });
    return;
  }
  operations_.push_back({.disconnect = false, .characteristic = held, .value = value, .type = type});
  pump();
}

void BluezPeripheral::pump() {
  const auto hub = hub_.lock();
  if (!hub || operationBusy_ || operations_.empty()) return;
  Operation operation = std::move(operations_.front());
  operations_.pop_front();
  operationBusy_ = true;
  const std::uint64_t link = link_;
  if (operation.disconnect) {
    hub->call(path_, kDeviceInterface, QStringLiteral("Disconnect"), {},
              [weak = weak_from_this(), link](const QDBusMessage&) {
                const auto self = weak.lock();
                if (self && self->link_ == link) self->finishCancel();
              });
    return;
  }
  const QVariantMap options = {{QStringLiteral("type"), operation.type == bt::WriteType::WithResponse
                                                            ? QStringLiteral("request")
                                                            : QStringLiteral("command")}};
  const QByteArray bytes(reinterpret_cast<const char*>(operation.value.data()),
                         static_cast<qsizetype>(operation.value.size()));
  hub->call(operation.characteristic->path(), kCharacteristicInterface, QStringLiteral("WriteValue"),
            {bytes, options},
            [weak = weak_from_this(), link, characteristic = operation.characteristic,
             type = operation.type](const QDBusMessage& reply) {
              const auto self = weak.lock();
              if (!self || self->link_ != link) return;
              self->operationBusy_ = false;
              if (type == bt::WriteType::WithResponse && self->state_ == bt::PeripheralState::Connected) {
                const std::optional<bt::Error> error =
                    failed(reply) ? std::optional<bt::Error>(errorOf(reply)) : std::nullopt;
                self->tellDelegate([&](bt::PeripheralDelegate& delegate) {
                  delegate.peripheralDidWriteValueForCharacteristic(*self, characteristic, error);
                });
              } else if (failed(reply)) {
                if (auto owner = self->hub_.lock())
                  owner->log("a write without response was refused: " + reply.errorMessage().toStdString());
              }
              if (self->link_ == link) self->pump();
            });
}

// --- BluezCentralManager ------------------------------------------------------------------

bt::Unavailability BluezCentralManager::unavailability() const {
  if (state_ == bt::ManagerState::PoweredOn) return bt::Unavailability::None;
  const auto hub = hub_.lock();
  return hub ? hub->unavailability() : bt::unavailabilityOf(state_);
}

BluezCentralManager::BluezCentralManager(std::weak_ptr<BluezHub> hub, bt::CentralManagerDelegate* delegate)
    : hub_(std::move(hub)), delegate_(delegate) {}

void BluezCentralManager::release() {
  released_ = true;
  scanning_ = false;
  pendingScan_.reset();
  for (auto& [path, peripheral] : peripherals_) peripheral->abandon();
  if (const auto hub = hub_.lock()) hub->updateDiscovery();
}

void BluezCentralManager::firstReport() {
  const auto hub = hub_.lock();
  if (released_ || reported_ || !hub) return;
  reported_ = true;
  state_ = hub->state();
  const auto keep = shared_from_this();
  delegate_->centralManagerDidUpdateState(*this);
  if (pendingScan_ && isLive()) {
    const auto services = *pendingScan_;
    pendingScan_.reset();
    if (state_ == bt::ManagerState::PoweredOn) scanForPeripherals(services, {});
  }
}

void BluezCentralManager::stateChanged(bt::ManagerState state) {
  if (!reported_ || state == state_) return;
  const auto keep = shared_from_this();
  if (state != bt::ManagerState::PoweredOn) {
    // Off, resetting or gone: the scan ends and so do the links.
    scanning_ = false;
    const auto held = peripherals_;
    for (auto& [path, peripheral] : held) {
      if (!isLive()) return;
      peripheral->adapterLost();
    }
  }
  if (!isLive()) return;
  state_ = state;
  delegate_->centralManagerDidUpdateState(*this);
}

void BluezCentralManager::scanForPeripherals(const std::vector<bt::UUID>& services, const bt::ScanOptions&) {
  if (!reported_) {
    pendingScan_ = services;
    return;
  }
  const auto hub = hub_.lock();
  if (!hub || state_ != bt::ManagerState::PoweredOn) return;
  if (!scanning_) reportedThisScan_.clear();
  scanning_ = true;
  filter_ = services;
  hub->updateDiscovery();
  // The devices bluetoothd holds already count as appearing: reported from the loop.
  hub->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->sweep();
  });
}

void BluezCentralManager::stopScan() {
  pendingScan_.reset();
  if (!scanning_) return;
  scanning_ = false;
  if (const auto hub = hub_.lock()) hub->updateDiscovery();
}

void BluezCentralManager::sweep() {
  const auto hub = hub_.lock();
  if (!hub || !scanning_ || hub->adapterPath().isEmpty()) return;
  for (const auto& path : hub->objects().objectsWith(kDeviceInterface, hub->adapterPath())) {
    if (!isLive()) return;
    consider(path);
  }
}

void BluezCentralManager::consider(const QString& path) {
  const auto hub = hub_.lock();
  if (!hub || !scanning_ || !isLive() || reportedThisScan_.contains(path)) return;
  if (hub->adapterPath().isEmpty() || !path.startsWith(hub->adapterPath() + QLatin1Char('/'))) return;
  const ObjectCache& objects = hub->objects();
  bt::AdvertisementData advertisement;
  advertisement.serviceUUIDs = uuidsOf(objects.property(path, kDeviceInterface, QStringLiteral("UUIDs")));
  if (!filter_.empty() && std::none_of(advertisement.serviceUUIDs.begin(), advertisement.serviceUUIDs.end(),
                                       [&](const bt::UUID& uuid) { return wanted(filter_, uuid); }))
    return;
  const QVariant name = objects.property(path, kDeviceInterface, QStringLiteral("Name"));
  if (name.isValid()) advertisement.localName = name.toString().toStdString();
  const QVariant rssi = objects.property(path, kDeviceInterface, QStringLiteral("RSSI"));
  reportedThisScan_.insert(path);
  auto peripheral = peripheralFor(path);
  const auto keep = shared_from_this();
  delegate_->centralManagerDidDiscoverPeripheral(*this, peripheral, advertisement,
                                                 rssi.isValid() ? rssi.toInt() : kUnknownRssi);
}

std::shared_ptr<BluezPeripheral> BluezCentralManager::peripheralFor(const QString& path) {
  auto& peripheral = peripherals_[path];
  if (!peripheral) peripheral = std::make_shared<BluezPeripheral>(path, hub_, weak_from_this());
  if (const auto hub = hub_.lock()) peripheral->refresh(hub->objects());
  return peripheral;
}

void BluezCentralManager::connectPeripheral(const std::shared_ptr<bt::Peripheral>& peripheral) {
  const auto held = std::dynamic_pointer_cast<BluezPeripheral>(peripheral);
  const auto hub = hub_.lock();
  if (!held || !hub || peripherals_[held->path()] != held) return;
  if (state_ != bt::ManagerState::PoweredOn) {
    hub->post([weak = weak_from_this(), held] {
      const auto self = weak.lock();
      if (!self || !self->isLive()) return;
      self->delegate_->centralManagerDidFailToConnectPeripheral(
          *self, held, bt::Error{"Bluetooth is not powered on", bt::ErrorKind::NotReady});
    });
    return;
  }
  held->connect();
}

void BluezCentralManager::cancelPeripheralConnection(const std::shared_ptr<bt::Peripheral>& peripheral) {
  if (const auto held = std::dynamic_pointer_cast<BluezPeripheral>(peripheral)) held->cancel();
}

void BluezCentralManager::deviceChanged(const QString& path, std::optional<Meaning> meaning, bool removed) {
  const auto keep = shared_from_this();
  const auto found = peripherals_.find(path);
  std::shared_ptr<BluezPeripheral> peripheral = found == peripherals_.end() ? nullptr : found->second;
  if (peripheral)
    if (const auto hub = hub_.lock()) peripheral->refresh(hub->objects());
  if (removed) {
    if (peripheral) peripheral->connectionChanged();
    return;
  }
  if (!meaning || *meaning == Meaning::Advertisement) {
    consider(path);
  } else if (peripheral && *meaning == Meaning::Connection) {
    peripheral->connectionChanged();
  } else if (peripheral && *meaning == Meaning::Resolution) {
    peripheral->resolutionChanged();
  }
}

void BluezCentralManager::characteristicChanged(const QString& path, Meaning meaning) {
  const auto keep = shared_from_this();
  for (const auto& [devicePath, peripheral] : peripherals_)
    if (path.startsWith(devicePath + QLatin1Char('/'))) {
      const auto held = peripheral;
      held->characteristicChanged(path, meaning);
      return;
    }
}

// --- BluezBluetooth -----------------------------------------------------------------------

BluezBluetooth::BluezBluetooth(QDBusConnection connection, QString service, RunLoop& runLoop, brackwell::SystemLog* log,
                               double connectionTimeout)
    : hub_(std::make_shared<BluezHub>(std::move(connection), std::move(service), runLoop, log, connectionTimeout)) {
  hub_->start();
}

BluezBluetooth::~BluezBluetooth() = default;

std::shared_ptr<bt::CentralManager> BluezBluetooth::makeCentralManager(bt::CentralManagerDelegate* delegate) {
  auto manager = std::make_shared<BluezCentralManager>(hub_, delegate);
  hub_->attach(manager);
  // The core's handle: dropping its last copy releases the manager, while the backend may
  // still hold the object for a callback under way (which then stays silent).
  return std::shared_ptr<bt::CentralManager>(manager.get(), [manager](bt::CentralManager*) mutable {
    manager->release();
    manager.reset();
  });
}

}  // namespace brackwell::freedesktop
