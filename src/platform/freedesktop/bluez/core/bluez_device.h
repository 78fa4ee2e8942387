// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One remote device as a central manager of the BlueZ backend sees it: its connection
// attempts and links, the GATT services and characteristics discovered on a link, its
// subscriptions and notifications, and the queue that keeps its writes in order. It calls
// bluetoothd through the hub below it, and reports its links up to whoever made it
// through the BluezDeviceListener given at construction.

#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/bt.h"
#include "platform/freedesktop/bluez/core/bluez_calls.h"
#include "platform/freedesktop/bluez/core/bluez_objects.h"
#include "platform/run_loop.h"

namespace brackwell::freedesktop {

class BluezHub;
class BluezDevice;

// What a device tells the one that made it (its central manager): how its connection
// attempts and links end, for the manager's delegate.
class BluezDeviceListener {
 public:
  virtual ~BluezDeviceListener() = default;
  // Whether the device's news is still wanted: nothing is told, to the manager or to the
  // device's own delegate, once it is not.
  virtual bool isListening() const = 0;
  virtual void deviceConnected(const std::shared_ptr<BluezDevice>& device) = 0;
  virtual void deviceFailedToConnect(const std::shared_ptr<BluezDevice>& device, const bt::Error& error) = 0;
  // An error unless the manager's own cancel ended the link.
  virtual void deviceDisconnected(const std::shared_ptr<BluezDevice>& device, const std::optional<bt::Error>& error) = 0;
};

class BluezCharacteristic final : public bt::Characteristic {
 public:
  BluezCharacteristic(QString path, bt::UUID uuid, bt::UUID serviceUUID)
      : path_(std::move(path)), uuid_(uuid), serviceUUID_(serviceUUID) {}
  bt::UUID uuid() const override { return uuid_; }
  bt::UUID serviceUUID() const override { return serviceUUID_; }
  bool isNotifying() const override { return notifying_; }
  Bytes value() const override { return value_; }
  std::string description() const override;

  const QString& path() const { return path_; }
  void setNotifying(bool notifying) { notifying_ = notifying; }
  void setValue(Bytes value) { value_ = std::move(value); }

  // Values are taken from the moment a subscription is asked for on the link (bluetoothd
  // may deliver them before it answers) until an unsubscription is asked for.
  bool wantsValues() const { return wantsValues_; }
  void setWantsValues(bool wants) { wantsValues_ = wants; }
  // Another client of bluetoothd held a subscription when this one was asked for:
  // bluetoothd then emits each notification once per subscriber, back to back.
  void setShared(bool shared) {
    shared_ = shared;
    echoDue_ = false;
  }
  // Whether a Value signal is a notification of its own, not a copy of the one before
  // emitted for another subscriber.
  bool takeSignal(const Bytes& value);

 private:
  QString path_;
  bt::UUID uuid_;
  bt::UUID serviceUUID_;
  bool notifying_ = false;
  bool wantsValues_ = false;
  bool shared_ = false;
  bool echoDue_ = false;
  Bytes value_;
};

class BluezService final : public bt::Service {
 public:
  BluezService(QString path, bt::UUID uuid) : path_(std::move(path)), uuid_(uuid) {}
  bt::UUID uuid() const override { return uuid_; }
  std::optional<std::vector<std::shared_ptr<bt::Characteristic>>> characteristics() const override {
    return characteristics_;
  }

  const QString& path() const { return path_; }
  void setCharacteristics(std::vector<std::shared_ptr<bt::Characteristic>> characteristics) {
    characteristics_ = std::move(characteristics);
  }

 private:
  QString path_;
  bt::UUID uuid_;
  std::optional<std::vector<std::shared_ptr<bt::Characteristic>>> characteristics_;
};

class BluezDevice final : public bt::Peripheral, public std::enable_shared_from_this<BluezDevice> {
 public:
  BluezDevice(QString path, std::weak_ptr<BluezHub> hub, std::weak_ptr<BluezDeviceListener> listener);

  std::optional<std::string> name() const override { return name_; }
  std::optional<std::string> identifier() const override { return address_; }
  bt::PeripheralState state() const override { return state_; }
  void setDelegate(bt::PeripheralDelegate* delegate) override { delegate_ = delegate; }
  void discoverServices(const std::vector<bt::UUID>& services) override;
  std::optional<std::vector<std::shared_ptr<bt::Service>>> services() const override { return services_; }
  void discoverCharacteristics(const std::vector<bt::UUID>& characteristics,
                               const std::shared_ptr<bt::Service>& service) override;
  void setNotifyValue(bool enabled, const std::shared_ptr<bt::Characteristic>& characteristic) override;
  void writeValue(const Bytes& value, const std::shared_ptr<bt::Characteristic>& characteristic,
                  bt::WriteType type) override;

  // From the manager.
  const QString& path() const { return path_; }
  void refresh(const ObjectCache& objects);
  void connect();
  void cancel();
  // Drops the link or the attempt without a word (the manager is released).
  void abandon();
  // The adapter went away or off: an attempt fails, a link ends.
  void adapterLost();
  void connectionChanged();
  void resolutionChanged();
  // A GATT service or characteristic object of this device appeared.
  void serviceAppeared();
  // A Value signal of one of its characteristics, with the value it carried.
  void valueReceived(const QString& path, const Bytes& value);
  // The Notifying of one of its characteristics changed.
  void notifyingChanged(const QString& path, bool notifying);

 private:
  struct Operation {
    bool disconnect = false;
    std::shared_ptr<BluezCharacteristic> characteristic;
    Bytes value;
    bt::WriteType type = bt::WriteType::WithResponse;
  };

  bool isListened() const;
  template <typename Call>
  void tellListener(Call call);
  template <typename Call>
  void tellDelegate(Call call);
  // Runs `call` on the delegate from the event loop, if the link it concerns still stands.
  template <typename Call>
  void postToDelegate(Call call);

  void issueConnect(std::uint64_t attempt);
  void connectAnswered(std::uint64_t attempt, const BluezReply& reply);
  void connectTimedOut(std::uint64_t attempt);
  void resolutionTimedOut(std::uint64_t link);
  void endAttempt();
  void endLink();
  void finishCancel();
  // How long a service bluetoothd lists in UUIDs is waited for after ServicesResolved.
  static constexpr double kServiceObjectWaitSeconds = 3.0;
  // How long no further GATT object must come before a late service counts as complete.
  static constexpr double kGattSettleSeconds = 0.25;
  void resolveServices();
  void endServiceWait();
  void pump();
  bool isResolved() const;

  QString path_;
  std::weak_ptr<BluezHub> hub_;
  std::weak_ptr<BluezDeviceListener> listener_;
  bt::PeripheralDelegate* delegate_ = nullptr;
  std::optional<std::string> name_;
  std::optional<std::string> address_;
  bt::PeripheralState state_ = bt::PeripheralState::Disconnected;

  std::uint64_t attempt_ = 0;  // the connection attempt under way
  std::uint64_t link_ = 0;     // the link replies belong to
  double deadline_ = 0;
  std::shared_ptr<Timer> timer_;

  std::optional<std::vector<std::shared_ptr<bt::Service>>> services_;
  std::optional<std::vector<bt::UUID>> pendingServices_;
  // Set while a wanted service that bluetoothd lists has no object yet.
  std::shared_ptr<Timer> serviceWait_;
  bool serviceWaitOver_ = false;
  std::shared_ptr<Timer> settleTimer_;
  std::map<QString, std::shared_ptr<BluezService>> servicesByPath_;
  std::map<QString, std::shared_ptr<BluezCharacteristic>> characteristicsByPath_;
  // The characteristics this link asked bluetoothd to notify: their sessions are ended
  // with the link, or bluetoothd would keep them and subscribe again on the next link.
  std::set<QString> subscribed_;

  std::deque<Operation> operations_;
  bool operationBusy_ = false;
  // connectPeripheral came while a cancel was under way.
  bool connectAfterCancel_ = false;
};

}  // namespace brackwell::freedesktop
