// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/peripheral_role.h"

#include <cstdio>

namespace brackwell::sim {

namespace {

// Each phone on a radio needs an identifier of its own.
bt::UUID nextPeripheralIdentifier() {
  static unsigned counter = 0;
  char text[37];
  std::snprintf(text, sizeof text, "0B0E0000-0000-4000-8000-%012X", ++counter);
  return bt::UUID::fromConstant(text);
}

}  // namespace

RadioPeripheralRole::RadioPeripheralRole(Radio& radio, std::string name) {
  PeripheralSpec spec{.name = std::move(name), .identifier = nextPeripheralIdentifier(), .advertisedServices = {},
                      .advertising = false, .services = {}, .rssi = -48, .connectLatency = 0.1};
  peripheral_ = radio.addPeripheral(std::move(spec));
  peripheral_->setBehaviour(this);
}

RadioPeripheralRole::~RadioPeripheralRole() { peripheral_->setBehaviour(nullptr); }

void RadioPeripheralRole::advertise(const std::vector<bt::Offer>& offers) {
  if (offers.empty()) {
    peripheral_->stopAdvertising();
    return;
  }
  std::vector<ServiceSpec> services;
  std::vector<bt::UUID> advertised;
  for (const auto& offer : offers) {
    services.push_back(ServiceSpec{offer.service, {offer.characteristic}});
    advertised.push_back(offer.service);
  }
  peripheral_->setServices(std::move(services));
  peripheral_->startAdvertising(std::move(advertised));
}

void RadioPeripheralRole::sendValue(bt::LinkId link, const Bytes& value) {
  const auto it = links_.find(link);
  if (it != links_.end()) peripheral_->notify(link, it->second, value);
}

void RadioPeripheralRole::endLink(bt::LinkId link) { peripheral_->disconnect(link); }

void RadioPeripheralRole::onSubscribed(SimPeripheral&, ConnectionId connection, const bt::UUID& service,
                                       const bt::UUID& characteristic) {
  links_[connection] = characteristic;
  if (delegate_ != nullptr) delegate_->centralDidSubscribe(connection, bt::Offer{service, characteristic});
}

void RadioPeripheralRole::onUnsubscribed(SimPeripheral&, ConnectionId connection, const bt::UUID&,
                                         const bt::UUID& characteristic) {
  const auto it = links_.find(connection);
  if (it == links_.end() || it->second != characteristic) return;
  links_.erase(it);
  if (delegate_ != nullptr) delegate_->centralDidLeave(connection);
}

void RadioPeripheralRole::onWrite(SimPeripheral&, const WriteRecord& write) {
  if (links_.count(write.connection) == 0) return;
  if (delegate_ != nullptr) delegate_->centralDidWrite(write.connection, write.value);
}

void RadioPeripheralRole::onDisconnected(SimPeripheral&, ConnectionId connection) {
  if (links_.erase(connection) == 0) return;
  if (delegate_ != nullptr) delegate_->centralDidLeave(connection);
}

}  // namespace brackwell::sim
