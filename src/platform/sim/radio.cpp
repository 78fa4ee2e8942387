// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/radio.h"

#include <algorithm>
#include <stdexcept>

#include "platform/sim/radio_internal.h"

namespace brackwell::sim {

namespace {

void checkTiming(const RadioTiming& timing) {
  checkSeconds(timing.stateReport, "RadioTiming::stateReport");
  checkSeconds(timing.discovery, "RadioTiming::discovery");
  checkSeconds(timing.link, "RadioTiming::link");
  checkSeconds(timing.reset, "RadioTiming::reset");
}

template <typename T>
void eraseLink(std::vector<std::shared_ptr<T>>& links, const std::shared_ptr<T>& link) {
  links.erase(std::remove(links.begin(), links.end(), link), links.end());
}

}  // namespace

// --- RadioCore ------------------------------------------------------------------------------

std::vector<std::shared_ptr<CentralManagerImpl>> RadioCore::liveManagers() {
  std::vector<std::shared_ptr<CentralManagerImpl>> live;
  std::vector<std::weak_ptr<CentralManagerImpl>> kept;
  for (const auto& weak : managers)
    if (auto manager = weak.lock()) {
      live.push_back(manager);
      kept.push_back(weak);
    }
  managers = std::move(kept);
  return live;
}

void RadioCore::sendToCentral(const std::shared_ptr<Link>& link, std::function<void()> action) {
  const double at = std::max(loop.now() + timing.link, link->toCentralClock);
  link->toCentralClock = at;
  loop.postAt(at, std::move(action));
}

void RadioCore::sendToDevice(const std::shared_ptr<Link>& link, std::function<void()> action) {
  const double at = std::max(loop.now() + timing.link, link->toDeviceClock);
  link->toDeviceClock = at;
  loop.postAt(at, std::move(action));
}

void RadioCore::requestConnection(const std::shared_ptr<Link>& link, double latency) {
  std::weak_ptr<RadioCore> weakCore = weak_from_this();
  std::weak_ptr<Link> weakLink = link;
  loop.post(latency, [weakCore, weakLink] {
    auto core = weakCore.lock();
    auto l = weakLink.lock();
    if (core && l) core->completeConnection(l);
  });
}

void RadioCore::completeConnection(const std::shared_ptr<Link>& link) {
  if (link->phase != Link::Phase::Connecting) return;
  auto manager = link->manager.lock();
  auto peripheral = link->peripheral.lock();
  auto device = link->device.lock();
  if (!manager || !peripheral || !device) return;
  if (adapter != bt::ManagerState::PoweredOn) {
    closeLink(link, adapterDownError(adapter));
    return;
  }
  if (!device->inRange_ || device->silentAt(LinkStep::Connect)) {
    device->waiting_.push_back(link);
    return;
  }
  if (const bt::Error* failure = device->failureAt(LinkStep::Connect)) {
    closeLink(link, *failure);
    return;
  }
  link->phase = Link::Phase::Up;
  link->deviceToldConnected = true;
  link->toCentralClock = link->toDeviceClock = loop.now();
  device->links_.push_back(link);
  ++device->connectionsMade_;
  if (auto* behaviour = device->behaviour_) behaviour->onConnected(*device, link->id);
  if (link->carriesToCentral() && manager->delegate_)
    manager->delegate_->centralManagerDidConnectPeripheral(*manager, peripheral);
  if (const bt::Error* lost = device->dropsAt(LinkStep::Connect)) loseLink(link, *lost);
}

void RadioCore::closeLink(const std::shared_ptr<Link>& link, std::optional<bt::Error> error) {
  if (link->phase == Link::Phase::Down) return;
  const bool wasConnected = link->deviceToldConnected;
  link->phase = Link::Phase::Down;
  auto device = link->device.lock();
  auto peripheral = link->peripheral.lock();
  auto manager = link->manager.lock();
  if (device) eraseLink(device->links_, link);
  if (peripheral && peripheral->link_ == link) peripheral->endLink();
  if (wasConnected && device && device->behaviour_) device->behaviour_->onDisconnected(*device, link->id);

  if (!manager || !peripheral || !manager->delegate_ || link->endReported) return;
  if (link->centralCancelled) {
    if (wasConnected) manager->delegate_->centralManagerDidDisconnectPeripheral(*manager, peripheral, std::nullopt);
    return;
  }
  if (wasConnected)
    manager->delegate_->centralManagerDidDisconnectPeripheral(*manager, peripheral, error);
  else
    manager->delegate_->centralManagerDidFailToConnectPeripheral(*manager, peripheral, error);
}

void RadioCore::loseLink(const std::shared_ptr<Link>& link, bt::Error error) {
  if (link->phase == Link::Phase::Down || link->phase == Link::Phase::Lost) return;
  link->phase = Link::Phase::Lost;
  std::weak_ptr<RadioCore> weakCore = weak_from_this();
  loop.post(timing.link, [weakCore, link, error = std::move(error)] {
    if (auto core = weakCore.lock()) core->closeLink(link, error);
  });
}

void RadioCore::dropLink(const std::shared_ptr<Link>& link) {
  if (link->phase == Link::Phase::Down) return;
  link->phase = Link::Phase::Down;
  auto device = link->device.lock();
  if (!device) return;
  eraseLink(device->links_, link);
  if (link->deviceToldConnected) notifyDeviceDisconnected(link);
}

void RadioCore::notifyDeviceDisconnected(const std::shared_ptr<Link>& link) {
  std::weak_ptr<SimPeripheral> weakDevice = link->device;
  const ConnectionId id = link->id;
  loop.post(0.0, [weakDevice, id] {
    auto device = weakDevice.lock();
    if (device && device->behaviour_) device->behaviour_->onDisconnected(*device, id);
  });
}

void RadioCore::refreshScan(const std::shared_ptr<CentralManagerImpl>& manager) {
  auto& scan = manager->scan_;
  if (!scan.active || adapter != bt::ManagerState::PoweredOn || manager->state_ != bt::ManagerState::PoweredOn)
    return;
  for (const auto& device : devices) {
    if (!device->inRange_ || !device->advertisesFor(scan.filter)) continue;
    if (!scan.reported.insert(device->identifier_).second) continue;
    std::weak_ptr<CentralManagerImpl> weakManager = manager;
    std::weak_ptr<SimPeripheral> weakDevice = device;
    const std::uint64_t generation = scan.generation;
    loop.post(timing.discovery, [weakManager, weakDevice, generation] {
      auto m = weakManager.lock();
      auto d = weakDevice.lock();
      if (m && d) m->deliverDiscovery(d, generation);
    });
  }
}

void RadioCore::refreshAllScans() {
  for (const auto& manager : liveManagers()) refreshScan(manager);
}

void RadioCore::reportState(const std::shared_ptr<CentralManagerImpl>& manager, bt::ManagerState state) {
  if (manager->state_ == state) return;
  manager->state_ = state;
  if (state == bt::ManagerState::PoweredOn) {
    if (manager->scan_.pending) {
      manager->scan_.pending = false;
      manager->scan_.active = true;
    }
  } else {
    manager->endScan();
  }
  if (manager->delegate_) manager->delegate_->centralManagerDidUpdateState(*manager);
  if (state == bt::ManagerState::PoweredOn) refreshScan(manager);
}

void RadioCore::broadcastState(bt::ManagerState state) {
  std::weak_ptr<RadioCore> weakCore = weak_from_this();
  for (const auto& manager : liveManagers()) {
    std::weak_ptr<CentralManagerImpl> weakManager = manager;
    loop.post(timing.stateReport, [weakCore, weakManager, state] {
      auto core = weakCore.lock();
      auto m = weakManager.lock();
      if (core && m) core->reportState(m, state);
    });
  }
}

void RadioCore::loseEveryLink(const bt::Error& error) {
  for (const auto& manager : liveManagers())
    for (const auto& entry : manager->peripherals_)
      if (const auto& link = entry.second->link_) loseLink(link, error);
  // Requests waiting for a peripheral to come back in range fail as well.
  for (const auto& device : devices) {
    for (const auto& weak : device->waiting_)
      if (auto link = weak.lock()) loseLink(link, error);
    device->waiting_.clear();
  }
}

void RadioCore::setAdapter(bt::ManagerState state) {
  if (adapter == state && state != bt::ManagerState::Resetting) return;
  adapter = state;
  const std::uint64_t generation = ++resetGeneration;
  broadcastState(state);
  if (state == bt::ManagerState::PoweredOff) loseEveryLink(adapterDownError(state));
  if (state == bt::ManagerState::Resetting) {
    loseEveryLink(adapterDownError(state));
    std::weak_ptr<RadioCore> weakCore = weak_from_this();
    loop.post(timing.reset, [weakCore, generation] {
      auto core = weakCore.lock();
      if (core && core->adapter == bt::ManagerState::Resetting && core->resetGeneration == generation)
        core->setAdapter(bt::ManagerState::PoweredOn);
    });
  }
  if (state == bt::ManagerState::PoweredOn) refreshAllScans();
}

void RadioCore::recordDroppedWrite(const SimCharacteristic* characteristic, const CentralPeripheral* peripheral,
                                   const Bytes& value, bt::WriteType type, double issuedAt, std::string reason) {
  DroppedWrite dropped;
  if (peripheral) dropped.peripheral = peripheral->identifier_;
  if (characteristic) dropped.characteristic = characteristic->uuid();
  dropped.value = value;
  dropped.type = type;
  dropped.issuedAt = issuedAt;
  dropped.reason = std::move(reason);
  droppedWrites.push_back(std::move(dropped));
}

// --- Radio ------------------------------------------------------------------------------------

Radio::Radio(RunLoop& loop, RadioTiming timing) {
  checkTiming(timing);
  core_ = std::make_shared<RadioCore>(loop, timing);
}

Radio::~Radio() = default;

RunLoop& Radio::runLoop() const { return core_->loop; }
const RadioTiming& Radio::timing() const { return core_->timing; }

void Radio::setTiming(const RadioTiming& timing) {
  checkTiming(timing);
  core_->timing = timing;
}

std::shared_ptr<SimPeripheral> Radio::addPeripheral(PeripheralSpec setup) {
  if (findPeripheral(setup.identifier))
    throw std::invalid_argument("a peripheral with identifier " + setup.identifier.UUIDString() +
                                " is already on the radio");
  std::shared_ptr<SimPeripheral> device(new SimPeripheral(core_, std::move(setup)));
  core_->devices.push_back(device);
  core_->refreshAllScans();
  return device;
}

std::shared_ptr<SimPeripheral> Radio::findPeripheral(const bt::UUID& identifier) const {
  for (const auto& device : core_->devices)
    if (device->identifier_ == identifier) return device;
  return nullptr;
}

std::vector<std::shared_ptr<SimPeripheral>> Radio::peripherals() const { return core_->devices; }

void Radio::powerOff() {
  core_->unavailableBecause = bt::Unavailability::None;
  core_->setAdapter(bt::ManagerState::PoweredOff);
}
void Radio::powerOn() {
  core_->unavailableBecause = bt::Unavailability::None;
  core_->setAdapter(bt::ManagerState::PoweredOn);
}
void Radio::makeUnavailable(bt::Unavailability why) {
  core_->unavailableBecause = why;
  switch (why) {
    case bt::Unavailability::AdapterOff:
    case bt::Unavailability::SoftBlocked:
    case bt::Unavailability::HardBlocked:
      core_->setAdapter(bt::ManagerState::PoweredOff);
      return;
    case bt::Unavailability::NotAuthorized:
      core_->setAdapter(bt::ManagerState::Unauthorized);
      break;
    default:
      core_->setAdapter(bt::ManagerState::Unsupported);
      break;
  }
  core_->loseEveryLink(adapterDownError(bt::ManagerState::PoweredOff));
}
void Radio::setUserMayUnblock(bool may) { core_->userMayUnblock = may; }
void Radio::refuseTurningOn(std::optional<std::string> text) { core_->turnOnRefusal = std::move(text); }
std::size_t Radio::turnOnRequests() const { return core_->turnOnRequests; }
void Radio::reset() { core_->setAdapter(bt::ManagerState::Resetting); }
bt::ManagerState Radio::adapterState() const { return core_->adapter; }

void Radio::setReportsDisconnectInsideCancel(bool reports) { core_->reportsDisconnectInsideCancel = reports; }

std::size_t Radio::liveManagerCount() const { return core_->liveManagers().size(); }

bool Radio::isScanning() const {
  for (const auto& manager : core_->liveManagers())
    if (manager->scan_.active || manager->scan_.pending) return true;
  return false;
}

const std::vector<ScanRequest>& Radio::scanRequests() const { return core_->scanRequests; }
const std::vector<DroppedWrite>& Radio::droppedWrites() const { return core_->droppedWrites; }

// --- Bluetooth ----------------------------------------------------------------------------------

std::shared_ptr<bt::CentralManager> Bluetooth::makeCentralManager(bt::CentralManagerDelegate* delegate) {
  auto manager = std::make_shared<CentralManagerImpl>(core_, delegate);
  core_->managers.push_back(manager);
  std::weak_ptr<RadioCore> weakCore = core_;
  std::weak_ptr<CentralManagerImpl> weakManager = manager;
  // The first report tells the adapter's state as it is then; during a reset the
  // manager waits for the end of the reset, which reports PoweredOn to every manager.
  core_->loop.post(core_->timing.stateReport, [weakCore, weakManager] {
    auto core = weakCore.lock();
    auto m = weakManager.lock();
    if (core && m && core->adapter != bt::ManagerState::Resetting) core->reportState(m, core->adapter);
  });
  return manager;
}

}  // namespace brackwell::sim
