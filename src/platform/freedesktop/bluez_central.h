/*
 * Declares the objects through which the BlueZ backend answers the bt interfaces. Services and
 * characteristics hold what is known of one remote object each, tied to it by its D-Bus path,
 * while a peripheral carries the state of a connection and a queue of operations. The manager
 * keeps its peripherals by path and records what it wants scanned; the hub reads that wish and
 * passes state, device and characteristic changes in. Ownership runs downwards: the manager shares
 * its peripherals, and the links back to manager and hub are weak, so they form no cycle.
 */
#pragma once
// The central manager, peripherals, services and characteristics of the BlueZ backend.

#include <QDBusMessage>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/bt.h"
#include "platform/freedesktop/bluez_objects.h"
#include "platform/run_loop.h"

namespace brackwell::freedesktop {

// A declaration is enough here, because the hub is held through weak_ptr and not used by value.
class BluezHub;
class BluezCentralManager;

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

 private:
  QString path_;
  bt::UUID uuid_;
  bt::UUID serviceUUID_;
  bool notifying_ = false;
  Bytes value_;
};

class BluezService final : public bt::Service {
 public:
  BluezService(QString path, bt::UUID uuid) : path_(std::move(path)), uuid_(uuid) {}
  bt::UUID uuid() const override { return uuid_; }
  // Empty optional until setCharacteristics() runs, so "not looked up yet" stays distinct from a
  // service that turned out to have no characteristics.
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

class BluezPeripheral final : public bt::Peripheral, public std::enable_shared_from_this<BluezPeripheral> {
 public:
  BluezPeripheral(QString path, std::weak_ptr<BluezHub> hub, std::weak_ptr<BluezCentralManager> manager);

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
  void characteristicChanged(const QString& path, Meaning meaning);

 private:
  // The characteristic is shared, so it outlives a change to the path maps for as long as its
  // entry waits in the queue.
  struct Operation {
    bool disconnect = false;
    std::shared_ptr<BluezCharacteristic> characteristic;
    Bytes value;
    bt::WriteType type = bt::WriteType::WithResponse;
  };

  template <typename Call>
  void tellCentral(Call call);
  template <typename Call>
  void tellDelegate(Call call);
  // Runs `call` on the delegate from the event loop, if the link it concerns still stands.
  template <typename Call>
  void postToDelegate(Call call);

  void connectAnswered(std::uint64_t attempt, const QDBusMessage& reply);
  void connectTimedOut(std::uint64_t attempt);
  void endAttempt();
  void endLink();
  void finishCancel();
  void resolveServices();
  void pump();
  bool isResolved() const;

  QString path_;
  std::weak_ptr<BluezHub> hub_;
  std::weak_ptr<BluezCentralManager> manager_;
  // Not owned. Whoever sets the delegate has to keep it alive or replace it here before it goes.
  bt::PeripheralDelegate* delegate_ = nullptr;
  std::optional<std::string> name_;
  std::optional<std::string> address_;
  bt::PeripheralState state_ = bt::PeripheralState::Disconnected;

  // connectAnswered() and connectTimedOut() are given an attempt number, which can be compared
  // with this one to tell a late event from a current one.
  std::uint64_t attempt_ = 0;  // the connection attempt under way
  std::uint64_t link_ = 0;     // the link replies belong to
  double deadline_ = 0;
  std::shared_ptr<Timer> timer_;

  std::optional<std::vector<std::shared_ptr<bt::Service>>> services_;
  std::optional<std::vector<bt::UUID>> pendingServices_;
  std::map<QString, std::shared_ptr<BluezService>> servicesByPath_;
  std::map<QString, std::shared_ptr<BluezCharacteristic>> characteristicsByPath_;

  std::deque<Operation> operations_;
  bool operationBusy_ = false;
};

class BluezCentralManager final : public bt::CentralManager, public std::enable_shared_from_this<BluezCentralManager> {
 public:
  BluezCentralManager(std::weak_ptr<BluezHub> hub, bt::CentralManagerDelegate* delegate);

  bt::ManagerState state() const override { return state_; }
  bt::Unavailability unavailability() const override;
  void scanForPeripherals(const std::vector<bt::UUID>& services, const bt::ScanOptions& options) override;
  void stopScan() override;
  void connectPeripheral(const std::shared_ptr<bt::Peripheral>& peripheral) override;
  void cancelPeripheralConnection(const std::shared_ptr<bt::Peripheral>& peripheral) override;

  // The core let go of the manager: links and scan drop, no callback follows.
  void release();
  // The hub asks this right before each call into a manager, so one released by an earlier
  // callback in the same round is passed over.
  bool isLive() const { return !released_; }
  bt::CentralManagerDelegate* delegate() const { return released_ ? nullptr : delegate_; }

  // From the hub.
  bool isScanning() const { return scanning_; }
  // An empty list means every advertiser, and the hub then drops the UUID limits of the other
  // managers from the shared discovery filter too.
  const std::vector<bt::UUID>& filter() const { return filter_; }
  // Called when the object snapshot requested by attach() has been answered, even with an error.
  // The hub settles its state first, so stateChanged() can arrive before this; if the state was
  // already right, this is the first call the manager gets.
  void firstReport();
  bool hasReported() const { return reported_; }
  void stateChanged(bt::ManagerState state);
  // The hub uses three forms: no meaning and not removed for a device that was added, a meaning
  // for a changed property, and no meaning with `removed` for one that went away.
  void deviceChanged(const QString& path, std::optional<Meaning> meaning, bool removed);
  // The hub sends this to each live manager whatever the path, so a path that belongs to none of
  // its peripherals must be expected.
  void characteristicChanged(const QString& path, Meaning meaning);

 private:
  std::shared_ptr<BluezPeripheral> peripheralFor(const QString& path);
  void sweep();
  void consider(const QString& path);

  std::weak_ptr<BluezHub> hub_;
  bt::CentralManagerDelegate* delegate_;
  bt::ManagerState state_ = bt::ManagerState::Unknown;
  bool reported_ = false;
  bool released_ = false;
  // Optional because an empty list is itself a valid wish, a scan without a filter, and must not
  // look like no wish.
  std::optional<std::vector<bt::UUID>> pendingScan_;
  bool scanning_ = false;
  std::vector<bt::UUID> filter_;
  std::set<QString> reportedThisScan_;
  std::map<QString, std::shared_ptr<BluezPeripheral>> peripherals_;
};

}  // namespace brackwell::freedesktop
