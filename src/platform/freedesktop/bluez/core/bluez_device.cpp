// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/core/bluez_device.h"

#include <QByteArray>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/freedesktop/bluez/core/bluez_errors.h"
#include "platform/freedesktop/bluez/core/bluez_hub.h"

namespace brackwell::freedesktop {
namespace {

std::optional<bt::UUID> uuidOf(const QVariant& value) { return bt::UUID::fromString(value.toString().toStdString()); }

bool wanted(const std::vector<bt::UUID>& filter, const bt::UUID& uuid) {
  return filter.empty() || std::find(filter.begin(), filter.end(), uuid) != filter.end();
}

bt::Error errorOf(const BluezReply& reply) { return bluezError(reply.errorName, reply.errorMessage); }

bt::Error notConnected() { return {"The peripheral is not connected", bt::ErrorKind::NotConnected}; }

}  // namespace

std::string BluezCharacteristic::description() const {
  return "<characteristic " + uuid_.UUIDString() + " of service " + serviceUUID_.UUIDString() + " at " +
         path_.toStdString() + (notifying_ ? ", notifying>" : ">");
}

bool BluezCharacteristic::takeSignal(const Bytes& value) {
  if (!shared_) return true;
  if (echoDue_) {
    echoDue_ = false;
    if (value == value_) return false;
    // No copy came: the other subscriber has gone, each signal is a notification again.
    shared_ = false;
    return true;
  }
  echoDue_ = true;
  return true;
}

// --- BluezDevice --------------------------------------------------------------------------

BluezDevice::BluezDevice(QString path, std::weak_ptr<BluezHub> hub, std::weak_ptr<BluezDeviceListener> listener)
    : path_(std::move(path)), hub_(std::move(hub)), listener_(std::move(listener)) {}

bool BluezDevice::isListened() const {
  const auto listener = listener_.lock();
  return listener && listener->isListening();
}

template <typename Call>
void BluezDevice::tellListener(Call call) {
  const auto listener = listener_.lock();
  if (!listener || !listener->isListening()) return;
  call(*listener, shared_from_this());
}

template <typename Call>
void BluezDevice::tellDelegate(Call call) {
  if (!isListened() || !delegate_) return;
  call(*delegate_);
}

template <typename Call>
void BluezDevice::postToDelegate(Call call) {
  const auto hub = hub_.lock();
  if (!hub) return;
  hub->post([weak = weak_from_this(), link = link_, call = std::move(call)] {
    const auto self = weak.lock();
    if (self && self->link_ == link) self->tellDelegate(call);
  });
}

void BluezDevice::refresh(const ObjectCache& objects) {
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

bool BluezDevice::isResolved() const {
  const auto hub = hub_.lock();
  return hub && hub->objects().property(path_, kDeviceInterface, QStringLiteral("ServicesResolved")).toBool();
}

// --- connecting ---------------------------------------------------------------------------

void BluezDevice::connect() {
  const auto hub = hub_.lock();
  if (!hub || state_ == bt::PeripheralState::Connecting || state_ == bt::PeripheralState::Connected) return;
  if (state_ == bt::PeripheralState::Disconnecting) {
    // The cancel ends first, with its callback; the new attempt follows.
    connectAfterCancel_ = true;
    return;
  }
  state_ = bt::PeripheralState::Connecting;
  const std::uint64_t attempt = ++attempt_;
  const double limit = hub->connectionTimeout();
  deadline_ = hub->runLoop().now() + limit;
  timer_ = hub->runLoop().scheduledTimer(limit, [weak = weak_from_this(), attempt] {
    if (auto self = weak.lock()) self->connectTimedOut(attempt);
  });
  // While an earlier link of the device is still going down, bluetoothd would answer a
  // Connect with success at once and then end the link: the attempt waits for it.
  hub->whenDisconnected(path_, [weak = weak_from_this(), attempt] {
    if (auto self = weak.lock()) self->issueConnect(attempt);
  });
}

void BluezDevice::issueConnect(std::uint64_t attempt) {
  const auto hub = hub_.lock();
  if (!hub || attempt != attempt_ || state_ != bt::PeripheralState::Connecting) return;
  // The call outlives the limit, so that the limit, not D-Bus, ends an attempt that hangs.
  const int callTimeoutMs = static_cast<int>(std::lround(hub->connectionTimeout() * 1000.0)) + 10000;
  hub->call(
      path_, kDeviceInterface, QStringLiteral("Connect"), {},
      [weak = weak_from_this(), attempt](const BluezReply& reply) {
        if (auto self = weak.lock()) self->connectAnswered(attempt, reply);
      },
      callTimeoutMs);
}

void BluezDevice::connectAnswered(std::uint64_t attempt, const BluezReply& reply) {
  if (attempt != attempt_ || state_ != bt::PeripheralState::Connecting) return;
  if (timer_) timer_->invalidate();
  if (!reply.failed() || reply.errorName == QStringLiteral("org.bluez.Error.AlreadyConnected")) {
    ++link_;
    state_ = bt::PeripheralState::Connected;
    services_.reset();
    // Connect may bring up only the classic link of a phone that is also paired over
    // BR/EDR: without the LE link bluetoothd never resolves its GATT services. Within
    // the connection's time limit they must be there.
    if (const auto hub = hub_.lock(); hub && !isResolved()) {
      const double left = std::max(0.0, deadline_ - hub->runLoop().now());
      timer_ = hub->runLoop().scheduledTimer(left, [weak = weak_from_this(), link = link_] {
        if (auto self = weak.lock()) self->resolutionTimedOut(link);
      });
    }
    tellListener([](BluezDeviceListener& listener, const auto& self) { listener.deviceConnected(self); });
    return;
  }
  endAttempt();
  const bt::Error error = errorOf(reply);
  tellListener([&error](BluezDeviceListener& listener, const auto& self) { listener.deviceFailedToConnect(self, error); });
}

void BluezDevice::connectTimedOut(std::uint64_t attempt) {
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
  tellListener([&error](BluezDeviceListener& listener, const auto& self) { listener.deviceFailedToConnect(self, error); });
}

void BluezDevice::resolutionTimedOut(std::uint64_t link) {
  if (link != link_ || state_ != bt::PeripheralState::Connected || isResolved()) return;
  const auto hub = hub_.lock();
  if (!hub) return;
  hub->log("connected to " + address_.value_or(path_.toStdString()) +
           " without its GATT services: the link is not Bluetooth LE (a phone also paired over classic "
           "Bluetooth may answer on its classic link)");
  endLink();
  hub->disconnectDevice(path_);
  const bt::Error error{"The phone connected over classic Bluetooth only: no Bluetooth LE link came up within " +
                            std::to_string(static_cast<int>(hub->connectionTimeout())) + " seconds",
                        bt::ErrorKind::NotLowEnergy};
  tellListener([&error](BluezDeviceListener& listener, const auto& self) { listener.deviceDisconnected(self, error); });
}

// Ends the attempt under way; bluetoothd is told to give it up.
void BluezDevice::endAttempt() {
  ++attempt_;
  if (timer_) timer_->invalidate();
  state_ = bt::PeripheralState::Disconnected;
  if (const auto hub = hub_.lock()) hub->disconnectDevice(path_);
}

void BluezDevice::cancel() {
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

void BluezDevice::abandon() {
  connectAfterCancel_ = false;
  if (state_ == bt::PeripheralState::Disconnected) return;
  if (state_ == bt::PeripheralState::Connecting) return endAttempt();
  endLink();
  if (const auto hub = hub_.lock()) hub->disconnectDevice(path_);
}

void BluezDevice::adapterLost() {
  connectAfterCancel_ = false;
  switch (state_) {
    case bt::PeripheralState::Connecting: {
      endAttempt();
      const bt::Error error{"Bluetooth went off during the connection attempt", bt::ErrorKind::NotReady};
      tellListener([&error](BluezDeviceListener& listener, const auto& self) { listener.deviceFailedToConnect(self, error); });
      break;
    }
    case bt::PeripheralState::Connected: {
      endLink();
      const bt::Error error{"Bluetooth went off", bt::ErrorKind::NotReady};
      tellListener([&error](BluezDeviceListener& listener, const auto& self) { listener.deviceDisconnected(self, error); });
      break;
    }
    case bt::PeripheralState::Disconnecting:
      finishCancel();
      break;
    case bt::PeripheralState::Disconnected:
      break;
  }
}

// The link is over: pending replies, queued writes and discovered objects go with it,
// and so do the subscriptions it asked for.
void BluezDevice::endLink() {
  ++link_;
  if (timer_) timer_->invalidate();
  state_ = bt::PeripheralState::Disconnected;
  operations_.clear();
  operationBusy_ = false;
  pendingServices_.reset();
  endServiceWait();
  services_.reset();
  if (const auto hub = hub_.lock()) {
    for (const auto& path : subscribed_)
      if (hub->objects().has(path, kCharacteristicInterface))
        hub->call(path, kCharacteristicInterface, QStringLiteral("StopNotify"), {});
  }
  subscribed_.clear();
  for (auto& [path, characteristic] : characteristicsByPath_) {
    characteristic->setNotifying(false);
    characteristic->setWantsValues(false);
  }
  characteristicsByPath_.clear();
  servicesByPath_.clear();
}

// Ends the wait for a service announced late, and its timers.
void BluezDevice::endServiceWait() {
  if (serviceWait_) serviceWait_->invalidate();
  serviceWait_.reset();
  if (settleTimer_) settleTimer_->invalidate();
  settleTimer_.reset();
  serviceWaitOver_ = false;
}

void BluezDevice::finishCancel() {
  if (state_ != bt::PeripheralState::Disconnecting) return;
  const bool again = std::exchange(connectAfterCancel_, false);
  endLink();
  tellListener([](BluezDeviceListener& listener, const auto& self) { listener.deviceDisconnected(self, std::nullopt); });
  if (again && isListened() && state_ == bt::PeripheralState::Disconnected) connect();
}

void BluezDevice::connectionChanged() {
  const auto hub = hub_.lock();
  if (!hub) return;
  const bool connected = hub->objects().property(path_, kDeviceInterface, QStringLiteral("Connected")).toBool();
  if (connected) return;
  if (state_ == bt::PeripheralState::Disconnecting) return finishCancel();
  if (state_ != bt::PeripheralState::Connected) return;
  endLink();
  const bt::Error error{"The peripheral ended the link", bt::ErrorKind::NotConnected};
  tellListener([&error](BluezDeviceListener& listener, const auto& self) { listener.deviceDisconnected(self, error); });
}

void BluezDevice::resolutionChanged() {
  if (!isResolved()) return;
  if (state_ == bt::PeripheralState::Connected && timer_) timer_->invalidate();
  resolveServices();
}

// --- GATT -------------------------------------------------------------------------------

void BluezDevice::discoverServices(const std::vector<bt::UUID>& services) {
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

void BluezDevice::resolveServices() {
  const auto hub = hub_.lock();
  if (!hub || !pendingServices_ || state_ != bt::PeripheralState::Connected) return;
  const auto filter = *pendingServices_;
  std::vector<std::shared_ptr<bt::Service>> found;
  std::vector<bt::UUID> foundUuids;
  for (const auto& path : hub->objects().objectsWith(kServiceInterface, path_)) {
    const auto uuid = uuidOf(hub->objects().property(path, kServiceInterface, QStringLiteral("UUID")));
    if (!uuid || !wanted(filter, *uuid)) continue;
    auto& service = servicesByPath_[path];
    if (!service) service = std::make_shared<BluezService>(path, *uuid);
    found.push_back(service);
    foundUuids.push_back(*uuid);
  }
  // bluetoothd may announce ServicesResolved (and the UUIDs it resolved) before the objects
  // of the services it has just found: a link that comes up at once then shows none of
  // them yet. A wanted service that UUIDs lists without its object is waited for, briefly.
  bool missing = false;
  for (const auto& text : hub->objects().property(path_, kDeviceInterface, QStringLiteral("UUIDs")).toStringList()) {
    const auto listed = bt::UUID::fromString(text.toStdString());
    if (listed && !filter.empty() && wanted(filter, *listed) &&
        std::find(foundUuids.begin(), foundUuids.end(), *listed) == foundUuids.end()) {
      missing = true;
      break;
    }
  }
  if (missing && !serviceWaitOver_) {
    // serviceAppeared() or the end of the wait comes back here.
    if (!serviceWait_)
      serviceWait_ = hub->runLoop().scheduledTimer(kServiceObjectWaitSeconds, [weak = weak_from_this(), link = link_] {
        const auto self = weak.lock();
        if (!self || self->link_ != link) return;
        self->serviceWaitOver_ = true;
        self->resolveServices();
      });
    return;
  }
  endServiceWait();
  pendingServices_.reset();
  services_ = std::move(found);
  tellDelegate([this](bt::PeripheralDelegate& delegate) { delegate.peripheralDidDiscoverServices(*this, std::nullopt); });
}

void BluezDevice::serviceAppeared() {
  const auto hub = hub_.lock();
  if (!hub || !serviceWait_) return;
  // Its characteristics follow it one by one: the services are looked at again once none
  // has come for a moment.
  if (settleTimer_) settleTimer_->invalidate();
  settleTimer_ = hub->runLoop().scheduledTimer(kGattSettleSeconds, [weak = weak_from_this(), link = link_] {
    const auto self = weak.lock();
    if (self && self->link_ == link && self->serviceWait_ && self->isResolved()) self->resolveServices();
  });
}

void BluezDevice::discoverCharacteristics(const std::vector<bt::UUID>& characteristics,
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

void BluezDevice::setNotifyValue(bool enabled, const std::shared_ptr<bt::Characteristic>& characteristic) {
  const auto hub = hub_.lock();
  const auto held = std::dynamic_pointer_cast<BluezCharacteristic>(characteristic);
  const bool known = held && characteristicsByPath_.contains(held->path()) &&
                     characteristicsByPath_.at(held->path()) == held;
  if (!hub || !known || state_ != bt::PeripheralState::Connected || held->isNotifying() == enabled) {
    const bool linked = state_ == bt::PeripheralState::Connected && known;
    postToDelegate([self = weak_from_this(), characteristic, linked](bt::PeripheralDelegate& delegate) {
      if (auto peripheral = self.lock())
        delegate.peripheralDidUpdateNotificationStateForCharacteristic(
            *peripheral, characteristic, linked ? std::nullopt : std::optional<bt::Error>(notConnected()));
    });
    return;
  }
  if (enabled) {
    // bluetoothd may send a value before it answers (a subscription it restored itself).
    held->setWantsValues(true);
    held->setShared(
        !subscribed_.contains(held->path()) &&
        hub->objects().property(held->path(), kCharacteristicInterface, QStringLiteral("Notifying")).toBool());
    subscribed_.insert(held->path());
  } else {
    held->setWantsValues(false);
    subscribed_.erase(held->path());
  }
  hub->call(held->path(), kCharacteristicInterface, enabled ? QStringLiteral("StartNotify") : QStringLiteral("StopNotify"),
            {}, [weak = weak_from_this(), link = link_, held, enabled](const BluezReply& reply) {
              const auto self = weak.lock();
              if (!self || self->link_ != link || self->state_ != bt::PeripheralState::Connected) return;
              std::optional<bt::Error> error;
              if (reply.failed()) {
                error = errorOf(reply);
                if (enabled) {
                  held->setWantsValues(false);
                  self->subscribed_.erase(held->path());
                }
              } else {
                held->setNotifying(enabled);
              }
              self->tellDelegate([&](bt::PeripheralDelegate& delegate) {
                delegate.peripheralDidUpdateNotificationStateForCharacteristic(*self, held, error);
              });
            });
}

void BluezDevice::notifyingChanged(const QString& path, bool notifying) {
  const auto found = characteristicsByPath_.find(path);
  // Only characteristics discovered on this link count.
  if (found == characteristicsByPath_.end() || state_ != bt::PeripheralState::Connected) return;
  // The value callbacks follow the subscription asked for, not bluetoothd's summary of
  // every client's: only an end of notifications counts here.
  if (!notifying) found->second->setNotifying(false);
}

void BluezDevice::valueReceived(const QString& path, const Bytes& value) {
  const auto found = characteristicsByPath_.find(path);
  // Only characteristics discovered on this link count: a value of an earlier one is dropped.
  if (found == characteristicsByPath_.end() || state_ != bt::PeripheralState::Connected) return;
  const auto characteristic = found->second;
  if (!characteristic->wantsValues() || !characteristic->takeSignal(value)) return;
  characteristic->setValue(value);
  tellDelegate([&](bt::PeripheralDelegate& delegate) {
    delegate.peripheralDidUpdateValueForCharacteristic(*this, characteristic, std::nullopt);
  });
}

// --- writes, one at a time, in the order issued -------------------------------------------

void BluezDevice::writeValue(const Bytes& value, const std::shared_ptr<bt::Characteristic>& characteristic,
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

void BluezDevice::pump() {
  const auto hub = hub_.lock();
  if (!hub || operationBusy_ || operations_.empty()) return;
  Operation operation = std::move(operations_.front());
  operations_.pop_front();
  operationBusy_ = true;
  const std::uint64_t link = link_;
  if (operation.disconnect) {
    hub->disconnectDevice(path_, [weak = weak_from_this(), link] {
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
             type = operation.type](const BluezReply& reply) {
              const auto self = weak.lock();
              if (!self || self->link_ != link) return;
              self->operationBusy_ = false;
              if (type == bt::WriteType::WithResponse && self->state_ == bt::PeripheralState::Connected) {
                const std::optional<bt::Error> error =
                    reply.failed() ? std::optional<bt::Error>(errorOf(reply)) : std::nullopt;
                self->tellDelegate([&](bt::PeripheralDelegate& delegate) {
                  delegate.peripheralDidWriteValueForCharacteristic(*self, characteristic, error);
                });
              } else if (reply.failed()) {
                if (auto owner = self->hub_.lock())
                  owner->log("a write without response was refused: " + reply.errorMessage.toStdString());
              }
              if (self->link_ == link) self->pump();
            });
}

}  // namespace brackwell::freedesktop
