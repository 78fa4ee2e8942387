// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/core/bluez_central.h"

#include <QByteArray>
#include <QVariantMap>

#include <algorithm>

#include "platform/freedesktop/log/logging.h"

namespace brackwell::freedesktop {
namespace {

std::vector<bt::UUID> uuidsOf(const QVariant& value) {
  std::vector<bt::UUID> uuids;
  for (const auto& text : value.toStringList())
    if (auto uuid = bt::UUID::fromString(text.toStdString())) uuids.push_back(*uuid);
  return uuids;
}

// The Generic Access service, in every GATT server's database.
const bt::UUID kGapService = bt::UUID::fromConstant("00001800-0000-1000-8000-00805F9B34FB");

bool anyWanted(const std::vector<bt::UUID>& filter, const std::vector<bt::UUID>& uuids) {
  return std::any_of(uuids.begin(), uuids.end(), [&](const bt::UUID& uuid) {
    return std::find(filter.begin(), filter.end(), uuid) != filter.end();
  });
}

}  // namespace

bt::Unavailability BluezCentralManager::unavailability() const {
  if (state_ == bt::ManagerState::PoweredOn) return bt::Unavailability::None;
  const auto hub = hub_.lock();
  return hub ? hub->unavailability() : bt::unavailabilityOf(state_);
}

bool BluezCentralManager::mayTurnOn() const {
  const auto hub = hub_.lock();
  return hub && !released_ && state_ == bt::ManagerState::PoweredOff && hub->mayTurnOn();
}

void BluezCentralManager::turnOn(std::function<void(const std::optional<bt::Error>&)> done) {
  const auto hub = hub_.lock();
  if (!hub) return;
  // Nothing is heard after the manager's release.
  hub->turnOn([weak = weak_from_this(), done = std::move(done)](const std::optional<bt::Error>& error) {
    const auto self = weak.lock();
    if (self && self->isLive() && done) done(error);
  });
}

BluezCentralManager::BluezCentralManager(std::weak_ptr<BluezHub> hub, bt::CentralManagerDelegate* delegate)
    : hub_(std::move(hub)), delegate_(delegate) {}

std::shared_ptr<bt::CentralManager> BluezCentralManager::make(const std::shared_ptr<BluezHub>& hub,
                                                              bt::CentralManagerDelegate* delegate) {
  auto manager = std::make_shared<BluezCentralManager>(hub, delegate);
  hub->attach(manager);
  return std::shared_ptr<bt::CentralManager>(manager.get(), [manager](bt::CentralManager*) mutable {
    manager->release();
    manager.reset();
  });
}

void BluezCentralManager::release() {
  released_ = true;
  scanning_ = false;
  pendingScan_.reset();
  for (auto& [path, device] : devices_) device->abandon();
  if (const auto hub = hub_.lock()) {
    hub->detach(*this);
    hub->updateDiscovery();
  }
}

std::optional<std::vector<bt::UUID>> BluezCentralManager::wantedDiscovery() const {
  if (!scanning_) return std::nullopt;
  return filter_;
}

void BluezCentralManager::firstReport(bt::ManagerState state) {
  if (released_ || reported_) return;
  reported_ = true;
  state_ = state;
  const auto keep = shared_from_this();
  delegate_->centralManagerDidUpdateState(*this);
  if (pendingScan_ && isLive()) {
    const auto services = *pendingScan_;
    pendingScan_.reset();
    if (state_ == bt::ManagerState::PoweredOn) scanForPeripherals(services, {});
  }
}

void BluezCentralManager::radioLost() {
  if (!reported_) return;
  const auto keep = shared_from_this();
  scanning_ = false;
  const auto held = devices_;
  for (auto& [path, device] : held) {
    if (!isLive()) return;
    device->adapterLost();
  }
}

void BluezCentralManager::stateChanged(bt::ManagerState state) {
  if (!reported_ || state == state_) return;
  const auto keep = shared_from_this();
  // Off, resetting or gone: the scan ends and so do the links.
  if (state != bt::ManagerState::PoweredOn) radioLost();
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
  // Devices bluetoothd has heard in the discovery under way count as appearing now.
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

// Whether the device was heard in the discovery under way and may be a phone this scan
// looks for. bluetoothd keeps devices it has heard before (and every paired one), and
// clears their RSSI when a discovery ends (adapter.c, discovery_cleanup): a device without
// one was not heard now, only remembered. Its UUIDs follow its advertisements only until
// its GATT services have been resolved once; after that they are the services found,
// advertisements no longer change them (device.c, device_add_eir_uuids), and with the GATT
// cache they stay so after the link. bluetoothd's discovery filter matches each
// advertisement's own UUIDs (org.bluez.Adapter: SetDiscoveryFilter), so such a device
// heard under this client's filter advertises a wanted service now; under filters merged
// with other clients' it may not, and the GATT discovery that follows tells.
bool BluezCentralManager::isWanted(const QString& path) const {
  const auto hub = hub_.lock();
  if (!hub) return false;
  const ObjectCache& objects = hub->objects();
  if (!objects.property(path, kDeviceInterface, QStringLiteral("RSSI")).isValid()) return false;
  if (filter_.empty()) return true;
  if (anyWanted(filter_, uuidsOf(objects.property(path, kDeviceInterface, QStringLiteral("UUIDs"))))) return true;
  // ServiceData is keyed by the UUIDs of the advertisement just heard.
  const auto serviceData = objects.property(path, kDeviceInterface, QStringLiteral("ServiceData")).toMap();
  if (anyWanted(filter_, uuidsOf(QVariant(QStringList(serviceData.keys()))))) return true;
  const bool servicesKnown = objects.property(path, kDeviceInterface, QStringLiteral("ServicesResolved")).toBool() ||
                             !objects.objectsWith(kServiceInterface, path).empty() ||
                             objects.property(path, kDeviceInterface, QStringLiteral("Paired")).toBool() ||
                             objects.property(path, kDeviceInterface, QStringLiteral("Bonded")).toBool();
  // bluetoothd also stores a device it was connected to and lists it again after a restart
  // (adapter.c, load_devices) with the UUIDs its services resolved to, but without GATT
  // objects until the next link. Those UUIDs hold the GAP service, which every GATT server
  // has and advertisements do not carry.
  return servicesKnown || anyWanted({kGapService}, uuidsOf(objects.property(path, kDeviceInterface, QStringLiteral("UUIDs"))));
}

void BluezCentralManager::consider(const QString& path) {
  const auto hub = hub_.lock();
  if (!hub || !scanning_ || !isLive() || reportedThisScan_.contains(path)) return;
  if (hub->adapterPath().isEmpty() || !path.startsWith(hub->adapterPath() + QLatin1Char('/'))) return;
  const ObjectCache& objects = hub->objects();
  if (lcBluez().isDebugEnabled()) {
    const auto property = [&](const char* name) {
      return objects.property(path, kDeviceInterface, QString::fromLatin1(name));
    };
    qCDebug(lcBluez, "heard %s: RSSI %s, UUIDs [%s], ServiceData [%s], ServicesResolved %d: %s", qUtf8Printable(path),
            property("RSSI").isValid() ? qUtf8Printable(QString::number(property("RSSI").toInt())) : "none",
            qUtf8Printable(property("UUIDs").toStringList().join(QLatin1Char(' '))),
            qUtf8Printable(QStringList(property("ServiceData").toMap().keys()).join(QLatin1Char(' '))),
            property("ServicesResolved").toBool(), isWanted(path) ? "reported" : "not a phone this scan wants");
  }
  if (!isWanted(path)) return;
  bt::AdvertisementData advertisement;
  advertisement.serviceUUIDs = uuidsOf(objects.property(path, kDeviceInterface, QStringLiteral("UUIDs")));
  const QVariant name = objects.property(path, kDeviceInterface, QStringLiteral("Name"));
  if (name.isValid()) advertisement.localName = name.toString().toStdString();
  const QVariant rssi = objects.property(path, kDeviceInterface, QStringLiteral("RSSI"));
  reportedThisScan_.insert(path);
  auto device = deviceFor(path);
  const auto keep = shared_from_this();
  // A report without a signal strength carries the contract's unknown one (bt.h).
  delegate_->centralManagerDidDiscoverPeripheral(*this, device, advertisement,
                                                 rssi.isValid() ? rssi.toInt() : bt::kUnknownRssi);
}

std::shared_ptr<BluezDevice> BluezCentralManager::deviceFor(const QString& path) {
  // Held here, the new device is not among those the pruning may drop, and no reference
  // into the map outlives the pruning's erasures.
  std::shared_ptr<BluezDevice> device = devices_[path];
  if (!device) {
    device = std::make_shared<BluezDevice>(path, hub_, weak_from_this());
    devices_[path] = device;
    prune();
  }
  if (const auto hub = hub_.lock()) device->refresh(hub->objects());
  return device;
}

// Objects that only this manager holds, of devices that are not connected, can go: the
// core cannot compare what it does not hold, and a device reported again gets a new one.
void BluezCentralManager::prune() {
  if (devices_.size() <= kKeptDevices) return;
  std::erase_if(devices_, [](const auto& entry) {
    return entry.second.use_count() == 1 && entry.second->state() == bt::PeripheralState::Disconnected;
  });
}

void BluezCentralManager::connectPeripheral(const std::shared_ptr<bt::Peripheral>& peripheral) {
  const auto held = std::dynamic_pointer_cast<BluezDevice>(peripheral);
  const auto hub = hub_.lock();
  if (!held || !hub) return;
  const auto found = devices_.find(held->path());
  if (found == devices_.end() || found->second != held) return;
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
  if (const auto held = std::dynamic_pointer_cast<BluezDevice>(peripheral)) held->cancel();
}

void BluezCentralManager::deviceChanged(const QString& path, std::optional<Meaning> meaning, bool removed) {
  const auto keep = shared_from_this();
  const auto found = devices_.find(path);
  std::shared_ptr<BluezDevice> device = found == devices_.end() ? nullptr : found->second;
  if (device)
    if (const auto hub = hub_.lock()) device->refresh(hub->objects());
  if (removed) {
    if (device) device->connectionChanged();
    // bluetoothd forgot the device; nobody else holds its object: it goes too.
    if (const auto again = devices_.find(path);
        again != devices_.end() && again->second.use_count() == 1 &&
        again->second->state() == bt::PeripheralState::Disconnected)
      devices_.erase(again);
    return;
  }
  if (!meaning || *meaning == Meaning::Advertisement) {
    consider(path);
  } else if (device && *meaning == Meaning::Connection) {
    device->connectionChanged();
  } else if (device && *meaning == Meaning::Resolution) {
    device->resolutionChanged();
  }
}

std::shared_ptr<BluezDevice> BluezCentralManager::deviceAbove(const QString& path) const {
  for (const auto& [devicePath, device] : devices_)
    if (path.startsWith(devicePath + QLatin1Char('/'))) return device;
  return nullptr;
}

void BluezCentralManager::valueReceived(const QString& path, const Bytes& value) {
  const auto keep = shared_from_this();
  if (const auto device = deviceAbove(path)) device->valueReceived(path, value);
}

void BluezCentralManager::notifyingChanged(const QString& path, bool notifying) {
  const auto keep = shared_from_this();
  if (const auto device = deviceAbove(path)) device->notifyingChanged(path, notifying);
}

void BluezCentralManager::gattObjectAdded(const QString& path) {
  const auto keep = shared_from_this();
  if (const auto device = deviceAbove(path)) device->serviceAppeared();
}

// --- what the devices tell ------------------------------------------------------------------

void BluezCentralManager::deviceConnected(const std::shared_ptr<BluezDevice>& device) {
  if (const auto delegate = this->delegate()) delegate->centralManagerDidConnectPeripheral(*this, device);
}

void BluezCentralManager::deviceFailedToConnect(const std::shared_ptr<BluezDevice>& device, const bt::Error& error) {
  if (const auto delegate = this->delegate()) delegate->centralManagerDidFailToConnectPeripheral(*this, device, error);
}

void BluezCentralManager::deviceDisconnected(const std::shared_ptr<BluezDevice>& device,
                                             const std::optional<bt::Error>& error) {
  if (const auto delegate = this->delegate()) delegate->centralManagerDidDisconnectPeripheral(*this, device, error);
}

}  // namespace brackwell::freedesktop
