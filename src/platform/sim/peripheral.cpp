// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated peripheral: what it advertises and holds, its side of the links, and
// the faults a test gives it. The medium between it and the centrals is in radio.cpp.

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/sim/radio.h"
#include "platform/sim/radio_internal.h"

namespace brackwell::sim {

namespace {

void checkServices(const std::vector<ServiceSpec>& services) {
  std::set<bt::UUID> seen;
  for (const auto& service : services) {
    if (!seen.insert(service.uuid).second)
      throw std::invalid_argument("service " + service.uuid.UUIDString() + " is listed twice");
    std::set<bt::UUID> characteristics;
    for (const auto& characteristic : service.characteristics)
      if (!characteristics.insert(characteristic).second)
        throw std::invalid_argument("characteristic " + characteristic.UUIDString() + " is listed twice in service " +
                                    service.uuid.UUIDString());
  }
}

}  // namespace

// --- PeripheralBehaviour ------------------------------------------------------------------

void PeripheralBehaviour::onConnected(SimPeripheral&, ConnectionId) {}
void PeripheralBehaviour::onSubscribed(SimPeripheral&, ConnectionId, const bt::UUID&, const bt::UUID&) {}
void PeripheralBehaviour::onUnsubscribed(SimPeripheral&, ConnectionId, const bt::UUID&, const bt::UUID&) {}
void PeripheralBehaviour::onWrite(SimPeripheral&, const WriteRecord&) {}
void PeripheralBehaviour::onDisconnected(SimPeripheral&, ConnectionId) {}

// --- SimPeripheral ------------------------------------------------------------------------

SimPeripheral::SimPeripheral(std::weak_ptr<RadioCore> core, PeripheralSpec setup)
    : core_(std::move(core)),
      name_(std::move(setup.name)),
      identifier_(setup.identifier),
      advertisedServices_(std::move(setup.advertisedServices)),
      advertising_(setup.advertising),
      services_(std::move(setup.services)),
      rssi_(setup.rssi),
      connectLatency_(setup.connectLatency) {
  checkServices(services_);
  checkSeconds(connectLatency_, "PeripheralSpec::connectLatency");
}

void SimPeripheral::startAdvertising(std::vector<bt::UUID> services) {
  advertisedServices_ = std::move(services);
  advertising_ = true;
  if (auto core = core_.lock()) core->refreshAllScans();
}

void SimPeripheral::stopAdvertising() { advertising_ = false; }

void SimPeripheral::setServices(std::vector<ServiceSpec> services) {
  checkServices(services);
  services_ = std::move(services);
}

void SimPeripheral::setConnectLatency(double seconds) {
  checkSeconds(seconds, "SimPeripheral::setConnectLatency");
  connectLatency_ = seconds;
}

void SimPeripheral::setInRange(bool inRange) {
  if (inRange == inRange_) return;
  inRange_ = inRange;
  auto core = core_.lock();
  if (!core) return;
  if (!inRange) {
    const auto links = links_;
    for (const auto& link : links) core->loseLink(link, linkLostError());
    return;
  }
  const auto waiting = std::move(waiting_);
  waiting_.clear();
  for (const auto& weak : waiting)
    if (auto link = weak.lock(); link && link->phase == Link::Phase::Connecting)
      core->requestConnection(link, connectLatency_);
  core->refreshAllScans();
}

std::vector<ConnectionId> SimPeripheral::connections() const {
  std::vector<ConnectionId> ids;
  for (const auto& link : links_)
    if (link->upForDevice()) ids.push_back(link->id);
  return ids;
}

bool SimPeripheral::isSubscribed(const bt::UUID& characteristic) const {
  for (const auto& link : links_) {
    if (!link->upForDevice()) continue;
    for (const auto& key : link->subscriptions)
      if (key.second == characteristic) return true;
  }
  return false;
}

bool SimPeripheral::sendNotification(const std::shared_ptr<Link>& link, const bt::UUID& characteristic,
                                     const Bytes& value) {
  auto core = core_.lock();
  if (!core || !link->upForDevice()) return false;
  bool sent = false;
  for (const auto& key : link->subscriptions) {
    if (key.second != characteristic) continue;
    sent = true;
    core->sendToCentral(link, [link, key, value] {
      if (!link->carriesToCentral()) return;
      auto peripheral = link->peripheral.lock();
      if (peripheral && peripheral->link_ == link) peripheral->deliverValue(key, value);
    });
  }
  return sent;
}

bool SimPeripheral::notify(const bt::UUID& characteristic, const Bytes& value) {
  bool sent = false;
  const auto links = links_;
  for (const auto& link : links) sent = sendNotification(link, characteristic, value) || sent;
  return sent;
}

bool SimPeripheral::notify(ConnectionId connection, const bt::UUID& characteristic, const Bytes& value) {
  for (const auto& link : links_)
    if (link->id == connection) return sendNotification(link, characteristic, value);
  return false;
}

void SimPeripheral::disconnect() {
  for (ConnectionId id : connections()) disconnect(id);
}

void SimPeripheral::disconnect(ConnectionId connection) {
  auto core = core_.lock();
  if (!core) return;
  for (const auto& link : links_) {
    if (link->id != connection || link->phase != Link::Phase::Up) continue;
    link->phase = Link::Phase::ClosingByDevice;
    std::weak_ptr<RadioCore> weakCore = core;
    core->sendToCentral(link, [weakCore, link] {
      if (auto c = weakCore.lock()) c->closeLink(link, peripheralDisconnectedError());
    });
    return;
  }
}

double SimPeripheral::now() const {
  auto core = core_.lock();
  return core ? core->loop.now() : 0.0;
}

void SimPeripheral::post(double delaySeconds, std::function<void()> action) {
  if (auto core = core_.lock()) core->loop.post(delaySeconds, std::move(action));
}

void SimPeripheral::failStep(LinkStep step, bt::Error error) {
  for (auto& failure : failures_)
    if (failure.first == step) {
      failure.second = std::move(error);
      return;
    }
  failures_.emplace_back(step, std::move(error));
}

void SimPeripheral::disconnectAtStep(LinkStep step, std::optional<bt::Error> error) {
  drops_.insert_or_assign(step, error ? std::move(*error) : linkLostError());
}

void SimPeripheral::silenceAtStep(LinkStep step) { silences_.insert(step); }

bool SimPeripheral::silentAt(LinkStep step) const { return silences_.count(step) > 0; }

void SimPeripheral::clearFaults() {
  failures_.clear();
  drops_.clear();
  silences_.clear();
  lateSubscriptionAnswers_ = false;
}

const bt::Error* SimPeripheral::failureAt(LinkStep step) const {
  for (const auto& failure : failures_)
    if (failure.first == step) return &failure.second;
  return nullptr;
}

const bt::Error* SimPeripheral::dropsAt(LinkStep step) const {
  const auto found = drops_.find(step);
  return found == drops_.end() ? nullptr : &found->second;
}

bool SimPeripheral::advertisesFor(const std::vector<bt::UUID>& filter) const {
  if (!advertising_) return false;
  if (filter.empty()) return true;
  return std::any_of(advertisedServices_.begin(), advertisedServices_.end(), [&](const bt::UUID& uuid) {
    return std::find(filter.begin(), filter.end(), uuid) != filter.end();
  });
}

}  // namespace brackwell::sim
