// SPDX-License-Identifier: GPL-3.0-or-later
// The central side of the simulated radio: the manager, and the peripheral, service and
// characteristic objects that the core sees.

#include <algorithm>

#include "platform/sim/radio_internal.h"

namespace brackwell::sim {

namespace {
// Implements the central's half of a simulated Bluetooth LE link on top of the RadioCore that all
// of these objects share. Discovery, subscription and write calls on a peripheral check the
// current Link, queue an event through sendToCentral or sendToDevice, and return; when the event
// runs, a private answer or deliver method asks the simulated device how to react and then calls
// the delegate. The manager creates the peripherals, gives each connection attempt a fresh Link
// with its own id, and drives scans and cancellation. Services and characteristics carry the id of
// the connection they were discovered on, so they must be discovered again after a reconnect.
bool matches(const std::vector<bt::UUID>& filter, const bt::UUID& uuid) {
  // An empty filter lets every UUID through, so asking for no particular services or
  // characteristics means asking for all of them.
  return filter.empty() || std::find(filter.begin(), filter.end(), uuid) != filter.end();
}
}  // namespace

std::string SimCharacteristic::description() const {
  // The value is left out on purpose: this text goes into log lines.
  return "<Characteristic UUID=" + key_.second.UUIDString() + ", notifying=" + (notifying_ ? "yes" : "no") + ">";
}

// --- CentralPeripheral ------------------------------------------------------------------------

CentralPeripheral::CentralPeripheral(std::shared_ptr<RadioCore> core, std::weak_ptr<CentralManagerImpl> manager,
                                     const std::shared_ptr<SimPeripheral>& device)
    : core_(std::move(core)),
      manager_(std::move(manager)),
      device_(device),
      name_(device->name()),
      identifier_(device->identifier()) {}

// Derived from the link on each call rather than stored, so it changes as soon as the phase or the
// cancel flag does. For example, a link in phase Up reads Connected, and the same link reads
// Disconnecting once centralCancelled is set.
bt::PeripheralState CentralPeripheral::state() const {
  if (!link_) return bt::PeripheralState::Disconnected;
  switch (link_->phase) {
    case Link::Phase::Connecting:
      return link_->centralCancelled ? bt::PeripheralState::Disconnecting : bt::PeripheralState::Connecting;
    case Link::Phase::Up:
    case Link::Phase::ClosingByDevice:
    case Link::Phase::Lost:
      // A link that the device is closing, or that is already lost, still looks connected: the
      // central has not been told of the end yet.
      return link_->centralCancelled ? bt::PeripheralState::Disconnecting : bt::PeripheralState::Connected;
    case Link::Phase::ClosingByCentral:
      return bt::PeripheralState::Disconnecting;
    case Link::Phase::Down:
      break;
  }
  return bt::PeripheralState::Disconnected;
}

// The result can be a link in phase Lost, because state() still reports Connected there. That is
// why queued answers test carriesToCentral() again when they run.
std::shared_ptr<Link> CentralPeripheral::usableLink() const {
  if (state() != bt::PeripheralState::Connected) return nullptr;
  return link_;
}

// Forgets what was discovered on the previous connection. Objects the core still holds from then
// keep the old connection id, and the ownership checks turn them away.
void CentralPeripheral::startLink(const std::shared_ptr<Link>& link) {
  link_ = link;
  services_.reset();
  serviceObjects_.clear();
  characteristicObjects_.clear();
}

// Clears only the notifying flags. The link pointer, the discovered services and the last values
// stay readable until startLink replaces them.
void CentralPeripheral::endLink() {
  for (auto& entry : characteristicObjects_) entry.second->notifying_ = false;
}

// Needs a current link, since the new object is stamped with its id. Asking twice for one UUID
// during a connection gives the same object, so pointers the core kept stay valid across
// rediscovery.
std::shared_ptr<SimService> CentralPeripheral::serviceObject(const bt::UUID& uuid) {
  auto& object = serviceObjects_[uuid];
  if (!object) object = std::make_shared<SimService>(this, link_->id, uuid);
  return object;
}

std::shared_ptr<SimCharacteristic> CentralPeripheral::characteristicObject(const GattKey& key) {
  // operator[] inserts a null entry for a key not seen before, and the next line fills it.
  auto& object = characteristicObjects_[key];
  if (!object) object = std::make_shared<SimCharacteristic>(this, link_->id, key);
  return object;
}

// Returns null unless the object was made by this very peripheral for its current link. A
// characteristic found on connection 1, for instance, is refused once the peripheral has
// reconnected as connection 2.
std::shared_ptr<SimCharacteristic> CentralPeripheral::ownCharacteristic(
    const std::shared_ptr<bt::Characteristic>& characteristic) const {
  auto own = std::dynamic_pointer_cast<SimCharacteristic>(characteristic);
  if (!own || own->owner_ != this || !link_ || own->connection_ != link_->id) return nullptr;
  return own;
}

// Without a usable link the call is ignored and the delegate hears nothing.
void CentralPeripheral::discoverServices(const std::vector<bt::UUID>& services) {
  auto link = usableLink();
  if (!link) return;
  std::weak_ptr<CentralPeripheral> weakSelf = weak_from_this();
  core_->sendToCentral(link, [weakSelf, link, services] {
    auto self = weakSelf.lock();
    // By the time the event runs, the peripheral may be gone, reconnected with another Link, or
    // cancelled. Comparing the link pointers keeps an answer from an old connection out of a new
    // one.
    if (self && self->link_ == link && link->carriesToCentral()) self->answerServiceDiscovery(link, services);
  });
}

// The device's scripted reactions are tried in a fixed order: silence leaves the request
// unanswered with the link still up, a drop loses the link, a failure reaches the delegate as an
// error, and otherwise the discovery succeeds. The other answer methods follow the same order.
void CentralPeripheral::answerServiceDiscovery(const std::shared_ptr<Link>& link, const std::vector<bt::UUID>& filter) {
  auto device = device_.lock();
  if (!device) return;
  if (device->silentAt(LinkStep::ServiceDiscovery)) return;
  if (const bt::Error* lost = device->dropsAt(LinkStep::ServiceDiscovery)) {
    core_->loseLink(link, *lost);
    return;
  }
  if (const bt::Error* failure = device->failureAt(LinkStep::ServiceDiscovery)) {
    const std::optional<bt::Error> error = *failure;
    if (delegate_) delegate_->peripheralDidDiscoverServices(*this, error);
    return;
  }
  std::vector<std::shared_ptr<bt::Service>> found;
  for (const auto& held : device->services())
    if (matches(filter, held.uuid)) found.push_back(serviceObject(held.uuid));
  // Stored before the callback so that the delegate can read services() from inside it. A filtered
  // discovery replaces the whole list with its matches, while objects found earlier remain in
  // serviceObjects_.
  services_ = std::move(found);
  if (delegate_) delegate_->peripheralDidDiscoverServices(*this, std::nullopt);
}

void CentralPeripheral::discoverCharacteristics(const std::vector<bt::UUID>& characteristics,
                                                const std::shared_ptr<bt::Service>& service) {
  auto link = usableLink();
  auto own = std::dynamic_pointer_cast<SimService>(service);
  // The service must come from this peripheral and this connection; otherwise the request ends
  // here without a callback.
  if (!link || !own || own->owner_ != this || own->connection_ != link->id) return;
  std::weak_ptr<CentralPeripheral> weakSelf = weak_from_this();
  core_->sendToCentral(link, [weakSelf, link, own, characteristics] {
    auto self = weakSelf.lock();
    if (self && self->link_ == link && link->carriesToCentral())
      self->answerCharacteristicDiscovery(link, own, characteristics);
  });
}

void CentralPeripheral::answerCharacteristicDiscovery(const std::shared_ptr<Link>& link,
                                                      const std::shared_ptr<SimService>& service,
                                                      const std::vector<bt::UUID>& filter) {
  auto device = device_.lock();
  if (!device) return;
  if (device->silentAt(LinkStep::CharacteristicDiscovery)) return;
  if (const bt::Error* lost = device->dropsAt(LinkStep::CharacteristicDiscovery)) {
    core_->loseLink(link, *lost);
    return;
  }
  if (const bt::Error* failure = device->failureAt(LinkStep::CharacteristicDiscovery)) {
    const std::optional<bt::Error> error = *failure;
    if (delegate_) delegate_->peripheralDidDiscoverCharacteristicsForService(*this, service, error);
    return;
  }
  std::vector<std::shared_ptr<bt::Characteristic>> found;
  for (const auto& held : device->services()) {
    // Only the characteristics held under the requested service are considered, and the pair of
    // service and characteristic UUID is the key, so one characteristic UUID may occur in two
    // services without a clash.
    if (held.uuid != service->uuid_) continue;
    for (const auto& uuid : held.characteristics)
      if (matches(filter, uuid)) found.push_back(characteristicObject({held.uuid, uuid}));
  }
  // Until this assignment characteristics() is nullopt, which tells "not discovered yet" apart
  // from "discovered, none matched".
  service->characteristics_ = std::move(found);
  if (delegate_) delegate_->peripheralDidDiscoverCharacteristicsForService(*this, service, std::nullopt);
}

// Only queues the request. isNotifying() keeps its old value until answerSubscription runs and
// succeeds.
void CentralPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<bt::Characteristic>& characteristic) {
  auto link = usableLink();
  auto own = ownCharacteristic(characteristic);
  if (!link || !own) return;
  std::weak_ptr<CentralPeripheral> weakSelf = weak_from_this();
  core_->sendToCentral(link, [weakSelf, link, own, enabled] {
    auto self = weakSelf.lock();
    if (self && self->link_ == link && link->carriesToCentral()) self->answerSubscription(link, own, enabled);
  });
}

void CentralPeripheral::answerSubscription(const std::shared_ptr<Link>& link,
                                           const std::shared_ptr<SimCharacteristic>& characteristic, bool enabled) {
  auto device = device_.lock();
  if (!device) return;
  if (device->silentAt(LinkStep::Subscription)) return;
  if (const bt::Error* lost = device->dropsAt(LinkStep::Subscription)) {
    core_->loseLink(link, *lost);
    return;
  }
  if (const bt::Error* failure = device->failureAt(LinkStep::Subscription)) {
    const std::optional<bt::Error> error = *failure;
    if (delegate_) delegate_->peripheralDidUpdateNotificationStateForCharacteristic(*this, characteristic, error);
    return;
  }
  const GattKey key = characteristic->key_;
  // True only when the subscription set really changes: a first enable inserts the key and gives
  // true, a second enable gives false. The behaviour therefore hears of a subscription once,
  // though the delegate is answered for each request.
  const bool changed = enabled ? link->subscriptions.insert(key).second : link->subscriptions.erase(key) > 0;
  // Set before the behaviour runs, because deliverValue discards values for a characteristic that
  // is not notifying.
  characteristic->notifying_ = enabled;
  if (changed && device->behaviour()) {
    if (enabled)
      device->behaviour()->onSubscribed(*device, link->id, key.first, key.second);
    else
      device->behaviour()->onUnsubscribed(*device, link->id, key.first, key.second);
  }
  if (device->lateSubscriptionAnswers_) {
    // Behind what the phone sent as it was subscribed.
    std::weak_ptr<CentralPeripheral> weakSelf = weak_from_this();
    // Queued after onSubscribed has returned. Messages on one link arrive in order, so values sent
    // from within that call reach the delegate before this answer does.
    core_->sendToCentral(link, [weakSelf, link, characteristic] {
      auto self = weakSelf.lock();
      if (self && self->link_ == link && link->carriesToCentral() && self->delegate_)
        self->delegate_->peripheralDidUpdateNotificationStateForCharacteristic(*self, characteristic, std::nullopt);
    });
    return;
  }
  // The phase is checked again because the behaviour called above may have ended the link.
  if (link->carriesToCentral() && delegate_)
    delegate_->peripheralDidUpdateNotificationStateForCharacteristic(*this, characteristic, std::nullopt);
}

void CentralPeripheral::deliverValue(const GattKey& key, const Bytes& value) {
  auto found = characteristicObjects_.find(key);
  // Values for a characteristic that was never discovered on this connection, or that is not
  // subscribed, are dropped silently.
  if (found == characteristicObjects_.end() || !found->second->notifying_) return;
  auto characteristic = found->second;
  // Stored before the callback, so value() already returns the new bytes when the delegate asks.
  characteristic->value_ = value;
  auto self = shared_from_this();  // The delegate may release the manager and with it this peripheral.
  if (delegate_) delegate_->peripheralDidUpdateValueForCharacteristic(*this, characteristic, std::nullopt);
}

void CentralPeripheral::writeValue(const Bytes& value, const std::shared_ptr<bt::Characteristic>& characteristic,
                                   bt::WriteType type) {
  // Taken at the call, not at delivery, so that the record shows both when the write was issued
  // and when it arrived.
  const double issuedAt = core_->loop.now();
  auto link = usableLink();
  auto own = ownCharacteristic(characteristic);
  // A write that cannot be sent is noted with its reason in the core's dropped writes; the
  // delegate gets no callback for it, even for WithResponse.
  if (!link) {
    core_->recordDroppedWrite(own.get(), this, value, type, issuedAt, "not connected");
    return;
  }
  if (!own) {
    core_->recordDroppedWrite(nullptr, this, value, type, issuedAt,
                              "characteristic not discovered on this connection");
    return;
  }
  std::weak_ptr<CentralPeripheral> weakSelf = weak_from_this();
  // Unlike the answers to the central, this event does not require link_ to be the same link
  // still. A cancel may already have reset link_, and writes sent before it must still reach the
  // device.
  core_->sendToDevice(link, [weakSelf, link, own, value, type, issuedAt] {
    if (auto self = weakSelf.lock()) self->deliverWrite(link, own, value, type, issuedAt);
  });
}

void CentralPeripheral::deliverWrite(const std::shared_ptr<Link>& link,
                                     const std::shared_ptr<SimCharacteristic>& characteristic, const Bytes& value,
                                     bt::WriteType type, double issuedAt) {
  auto device = device_.lock();
  // upForDevice() also holds during ClosingByCentral, which lets writes issued before a cancel
  // through. In the other phases the write is recorded as dropped.
  if (!device || !link->upForDevice()) {
    core_->recordDroppedWrite(characteristic.get(), this, value, type, issuedAt, "link closed");
    return;
  }
  if (const bt::Error* lost = device->dropsAt(LinkStep::Write)) {
    core_->recordDroppedWrite(characteristic.get(), this, value, type, issuedAt, "link lost at this write");
    core_->loseLink(link, *lost);
    return;
  }
  std::weak_ptr<CentralPeripheral> weakSelf = weak_from_this();
  // The outer lambda may capture this because it is called only before deliverWrite returns. The
  // queued inner one outlives the method and so holds just a weak pointer.
  auto answer = [this, weakSelf, link, characteristic, type](std::optional<bt::Error> error) {
    // A write without response is never answered, neither on success nor on failure.
    if (type != bt::WriteType::WithResponse) return;
    core_->sendToCentral(link, [weakSelf, link, characteristic, error] {
      auto self = weakSelf.lock();
      if (self && self->link_ == link && link->carriesToCentral()) self->answerWrite(characteristic, error);
    });
  };
  // A failed write is kept out of the device's own list and never reaches its behaviour.
  if (const bt::Error* failure = device->failureAt(LinkStep::Write)) {
    const bt::Error error = *failure;
    core_->recordDroppedWrite(characteristic.get(), this, value, type, issuedAt,
                              "write failed: " + error.localizedDescription);
    answer(error);
    return;
  }
  WriteRecord record;
  record.connection = link->id;
  record.service = characteristic->key_.first;
  record.characteristic = characteristic->key_.second;
  record.value = value;
  record.type = type;
  record.issuedAt = issuedAt;
  record.deliveredAt = core_->loop.now();
  // Recorded before onWrite, so the behaviour finds this write already in the list. It is handed
  // the local record, which stays valid even if the vector grows meanwhile.
  device->writes_.push_back(record);
  if (auto* behaviour = device->behaviour()) behaviour->onWrite(*device, record);
  answer(std::nullopt);
}

void CentralPeripheral::answerWrite(const std::shared_ptr<SimCharacteristic>& characteristic,
                                    const std::optional<bt::Error>& error) {
  // Keeps the peripheral alive should the delegate release its last other owner during the
  // callback.
  auto self = shared_from_this();
  if (delegate_) delegate_->peripheralDidWriteValueForCharacteristic(*this, characteristic, error);
}

// --- CentralManagerImpl ------------------------------------------------------------------------

bt::Unavailability CentralManagerImpl::unavailability() const {
  // The manager's reported state can lag behind the adapter. The core's specific reason is used
  // only when the two agree; until then the answer follows from state_ alone.
  const bool reported = state_ == core_->adapter;
  if (reported && state_ != bt::ManagerState::PoweredOn && core_->unavailableBecause != bt::Unavailability::None)
    return core_->unavailableBecause;
  return bt::unavailabilityOf(state_);
}

// Judges by the state last reported to this manager, whereas turnOn looks at the adapter itself
// when its event runs. The two can therefore differ around a state change.
bool CentralManagerImpl::mayTurnOn() const {
  if (state_ != bt::ManagerState::PoweredOff) return false;
  switch (core_->unavailableBecause) {
    case bt::Unavailability::None:
    case bt::Unavailability::AdapterOff: return true;
    case bt::Unavailability::SoftBlocked: return core_->userMayUnblock;
    default: return false;
  }
}

void CentralManagerImpl::turnOn(std::function<void(const std::optional<bt::Error>&)> done) {
  ++core_->turnOnRequests;
  std::weak_ptr<RadioCore> weakCore = core_;
  // The event holds the core and the manager weakly, so a pending request keeps neither alive.
  core_->loop.post(core_->timing.stateReport, [weakCore, weakManager = weak_from_this(), done = std::move(done)] {
    auto core = weakCore.lock();
    if (!core) return;
    std::optional<bt::Error> refusal;
    // A configured refusal wins over every other outcome, even when the adapter is already on.
    if (core->turnOnRefusal) {
      refusal = bt::Error{*core->turnOnRefusal, bt::ErrorKind::Failed};
    } else if (core->adapter == bt::ManagerState::PoweredOn) {
      // On already: nothing to do.
    } else if (core->adapter != bt::ManagerState::PoweredOff) {
      refusal = bt::Error{"there is no adapter to switch on", bt::ErrorKind::NotReady};
    } else if (core->unavailableBecause == bt::Unavailability::HardBlocked) {
      refusal = bt::Error{"Bluetooth is switched off with a hardware switch", bt::ErrorKind::NotPermitted};
    } else if (core->unavailableBecause == bt::Unavailability::SoftBlocked && !core->userMayUnblock) {
      refusal = bt::Error{"this user may not lift the rfkill block", bt::ErrorKind::NotPermitted};
    } else {
      // Cleared before the state changes, so that whoever hears of the new state no longer finds
      // the old reason.
      core->unavailableBecause = bt::Unavailability::None;
      core->setAdapter(bt::ManagerState::PoweredOn);
    }
    // A released manager hears nothing more; the adapter is switched on all the same.
    if (done && !weakManager.expired()) done(refusal);
  });
}

CentralManagerImpl::~CentralManagerImpl() {
  // Released: the scan ends with the manager, its links drop without a word to the
  // central, and the peripherals at the other end learn that they were disconnected.
  for (const auto& entry : peripherals_) {
    const auto& peripheral = entry.second;
    // Weak pointers to this manager no longer lock at this point, so the links have to be dropped
    // from here through the core.
    if (peripheral->link_) core_->dropLink(peripheral->link_);
    peripheral->endLink();
  }
}

// The map must hold this very object under its identifier. A peripheral created by another manager
// for the same device is refused, although the identifiers are equal.
std::shared_ptr<CentralPeripheral> CentralManagerImpl::ownPeripheral(
    const std::shared_ptr<bt::Peripheral>& peripheral) const {
  auto own = std::dynamic_pointer_cast<CentralPeripheral>(peripheral);
  if (!own) return nullptr;
  auto found = peripherals_.find(own->identifier_);
  if (found == peripherals_.end() || found->second != own) return nullptr;
  return own;
}

// One object per device identifier for the manager's whole life, so repeated discoveries and
// reconnects hand the core the same peripheral.
std::shared_ptr<CentralPeripheral> CentralManagerImpl::peripheralFor(const std::shared_ptr<SimPeripheral>& device) {
  auto& peripheral = peripherals_[device->identifier()];
  if (!peripheral) peripheral = std::make_shared<CentralPeripheral>(core_, weak_from_this(), device);
  return peripheral;
}

void CentralManagerImpl::scanForPeripherals(const std::vector<bt::UUID>& services, const bt::ScanOptions&) {
  const bool poweredOn = state_ == bt::ManagerState::PoweredOn;
  const bool beforeFirstReport = state_ == bt::ManagerState::Unknown;
  // Each request is recorded, including those that start nothing. The flag is true for PoweredOn
  // and Unknown; with PoweredOff, for example, the entry carries false and the scan state stays
  // untouched.
  core_->scanRequests.push_back({core_->loop.now(), services, poweredOn || beforeFirstReport});
  if (poweredOn) {
    scan_.active = true;
    scan_.filter = services;
    // A second scan while one is active swaps the filter but keeps the generation and the set of
    // reported devices.
    core_->refreshScan(shared_from_this());
  } else if (beforeFirstReport) {
    scan_.pending = true;
    scan_.filter = services;
  }
}

void CentralManagerImpl::stopScan() { endScan(); }

void CentralManagerImpl::endScan() {
  scan_.active = false;
  scan_.pending = false;
  scan_.reported.clear();
  // Invalidates discoveries already scheduled: one queued with generation 4 finds 5 when it runs
  // and is discarded, even if a new scan has started since.
  ++scan_.generation;
}

void CentralManagerImpl::deliverDiscovery(const std::shared_ptr<SimPeripheral>& device, std::uint64_t generation) {
  if (!scan_.active || scan_.generation != generation) return;
  // Both are checked because the adapter may have gone down before this manager was told.
  if (core_->adapter != bt::ManagerState::PoweredOn || state_ != bt::ManagerState::PoweredOn) return;
  if (!device->isInRange() || !device->advertisesFor(scan_.filter)) {
    scan_.reported.erase(device->identifier());  // Reported when it matches again.
    return;
  }
  auto peripheral = peripheralFor(device);
  bt::AdvertisementData advertisement;
  advertisement.localName = device->name();
  advertisement.serviceUUIDs = device->advertisedServices();
  // Keeps the manager alive if the delegate releases it during the callback.
  auto self = shared_from_this();
  if (delegate_) delegate_->centralManagerDidDiscoverPeripheral(*this, peripheral, advertisement, device->rssi());
}

void CentralManagerImpl::connectPeripheral(const std::shared_ptr<bt::Peripheral>& peripheral) {
  auto own = ownPeripheral(peripheral);
  if (!own || state_ != bt::ManagerState::PoweredOn) return;
  // Only one link at a time: a further connect is ignored until the previous link is Down,
  // including while it is closing.
  if (own->link_ && own->link_->phase != Link::Phase::Down) return;
  auto device = own->device_.lock();
  if (!device) return;
  auto link = std::make_shared<Link>();
  link->id = core_->nextConnection++;
  link->manager = weak_from_this();
  link->peripheral = own;
  link->device = device;
  // The link is attached before the request is made, so state() reads Connecting at once and any
  // earlier discovery results are gone.
  own->startLink(link);
  core_->requestConnection(link, device->connectLatency());
  // An attempt that has not completed by the limit fails, whatever holds it up (a long
  // latency, a peripheral out of range).
  std::weak_ptr<RadioCore> weakCore = core_;
  std::weak_ptr<Link> weakLink = link;
  // The timer belongs to this one Link. If the attempt completed or was cancelled, the phase is no
  // longer Connecting and the timer does nothing; a later attempt has its own Link and timer.
  core_->loop.post(bt::kConnectionTimeout, [weakCore, weakLink] {
    auto core = weakCore.lock();
    auto pending = weakLink.lock();
    if (core && pending && pending->phase == Link::Phase::Connecting) core->closeLink(pending, attemptTimedOutError());
  });
}

void CentralManagerImpl::cancelPeripheralConnection(const std::shared_ptr<bt::Peripheral>& peripheral) {
  auto own = ownPeripheral(peripheral);
  if (!own || !own->link_) return;
  // A copy of the pointer, because link_ may be reset below while the link is still needed.
  const auto link = own->link_;
  switch (link->phase) {
    case Link::Phase::Connecting:
      // A pending connection is dropped without a callback.
      link->phase = Link::Phase::Down;
      own->endLink();
      return;
    case Link::Phase::Up: {
      // What was already written reaches the peripheral first.
      link->phase = Link::Phase::ClosingByCentral;
      // From here carriesToCentral() is false, so answers and values still under way are
      // discarded, while upForDevice() stays true for earlier writes.
      link->centralCancelled = true;
      std::weak_ptr<RadioCore> weakCore = core_;
      // Queued on the same path as the writes, so it closes the link only after they have been
      // delivered.
      core_->sendToDevice(link, [weakCore, link] {
        if (auto core = weakCore.lock()) core->closeLink(link, std::nullopt);
      });
      if (core_->reportsDisconnectInsideCancel) {
        // The knob: the end is reported now, the peripheral already looks disconnected,
        // and the closing above reports nothing more.
        link->endReported = true;
        own->endLink();
        // With no link attached, state() reads Disconnected inside the callback, and the delegate
        // may connect again at once. The old link lives on in the queued closing event.
        own->link_.reset();
        if (delegate_) delegate_->centralManagerDidDisconnectPeripheral(*this, own, std::nullopt);
      }
      return;
    }
    case Link::Phase::ClosingByDevice:
    case Link::Phase::Lost:
      // Its end is on the way; it is reported as this cancellation.
      link->centralCancelled = true;
      return;
    // A repeated cancel changes nothing.
    case Link::Phase::ClosingByCentral:
    case Link::Phase::Down:
      return;
  }
}

}  // namespace brackwell::sim
