// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated radio's inner parts: the links, the shared radio state and the central
// side objects handed to the core (manager, peripheral, service, characteristic).

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/bt.h"
#include "platform/sim/radio.h"
#include "platform/sim/run_loop.h"

namespace brackwell::sim {

// Throws std::invalid_argument, naming `what`, unless `seconds` is finite and not negative.
inline void checkSeconds(double seconds, const char* what) {
  if (!std::isfinite(seconds) || seconds < 0.0)
    throw std::invalid_argument(std::string(what) + " must be a finite number of seconds >= 0, got " +
                                std::to_string(seconds));
}

// The errors the radio reports by itself (see the texts in radio.h).
inline bt::Error peripheralDisconnectedError() { return {kPeripheralDisconnectedError, bt::ErrorKind::NotConnected}; }
inline bt::Error linkLostError() { return {kConnectionTimeoutError, bt::ErrorKind::Timeout}; }
inline bt::Error attemptTimedOutError() { return {kConnectionAttemptTimeoutError, bt::ErrorKind::Timeout}; }
inline bt::Error adapterDownError(bt::ManagerState adapter) {
  return {adapter == bt::ManagerState::Resetting ? kResettingError : kPoweredOffError, bt::ErrorKind::NotReady};
}

class CentralManagerImpl;
class CentralPeripheral;
class SimCharacteristic;

using GattKey = std::pair<bt::UUID, bt::UUID>;  // service, characteristic

struct Link {
  enum class Phase {
    Connecting,       // requested, not yet up
    Up,               // connected both ways
    ClosingByCentral, // cancelled: writes already sent still reach the peripheral
    ClosingByDevice,  // the peripheral disconnected: what it sent before still arrives
    Lost,             // nothing travels any more; the end is reported shortly
    Down,
  };

  ConnectionId id = 0;
  Phase phase = Phase::Connecting;
  bool centralCancelled = false;  // nothing more reaches the central but the end, without error
  bool endReported = false;       // the end was reported inside the cancel (the knob)
  bool deviceToldConnected = false;
  std::weak_ptr<CentralManagerImpl> manager;
  std::weak_ptr<CentralPeripheral> peripheral;
  std::weak_ptr<SimPeripheral> device;
  double toCentralClock = 0.0;
  double toDeviceClock = 0.0;
  std::set<GattKey> subscriptions;

  bool carriesToCentral() const {
    return !centralCancelled && (phase == Phase::Up || phase == Phase::ClosingByDevice);
  }
  bool upForDevice() const { return phase == Phase::Up || phase == Phase::ClosingByCentral; }
};

class RadioCore : public std::enable_shared_from_this<RadioCore> {
 public:
  RadioCore(RunLoop& runLoop, RadioTiming radioTiming) : loop(runLoop), timing(radioTiming) {}

  RunLoop& loop;
  RadioTiming timing;
  bt::ManagerState adapter = bt::ManagerState::PoweredOn;
  // Why Bluetooth is unusable while the adapter is not powered on, where the state alone
  // does not say (no adapter, no service, no bus, a block); None otherwise.
  bt::Unavailability unavailableBecause = bt::Unavailability::None;
  bool userMayUnblock = true;
  std::optional<std::string> turnOnRefusal;
  std::size_t turnOnRequests = 0;
  std::uint64_t resetGeneration = 0;
  std::vector<std::weak_ptr<CentralManagerImpl>> managers;
  std::vector<std::shared_ptr<SimPeripheral>> devices;
  ConnectionId nextConnection = 1;
  std::vector<ScanRequest> scanRequests;
  std::vector<DroppedWrite> droppedWrites;
  bool reportsDisconnectInsideCancel = false;

  std::vector<std::shared_ptr<CentralManagerImpl>> liveManagers();

  // Runs `action` when the next message on the link reaches the central (or the
  // peripheral); messages on one link arrive in the order they were sent.
  void sendToCentral(const std::shared_ptr<Link>& link, std::function<void()> action);
  void sendToDevice(const std::shared_ptr<Link>& link, std::function<void()> action);

  // Connection requests.
  void requestConnection(const std::shared_ptr<Link>& link, double latency);
  void completeConnection(const std::shared_ptr<Link>& link);
  // Ends the link now (from an event): tells the behaviour, updates the central side and
  // reports the end (a failure when it never connected) unless the central cancelled.
  void closeLink(const std::shared_ptr<Link>& link, std::optional<bt::Error> error);
  // The link carries nothing more; its end is reported after the link latency.
  void loseLink(const std::shared_ptr<Link>& link, bt::Error error);
  // Ends a link without any callback to the central (its manager was released).
  void dropLink(const std::shared_ptr<Link>& link);
  void notifyDeviceDisconnected(const std::shared_ptr<Link>& link);

  // Scanning.
  void refreshScan(const std::shared_ptr<CentralManagerImpl>& manager);
  void refreshAllScans();

  // Adapter changes.
  void reportState(const std::shared_ptr<CentralManagerImpl>& manager, bt::ManagerState state);
  void broadcastState(bt::ManagerState state);
  void loseEveryLink(const bt::Error& error);
  void setAdapter(bt::ManagerState state);

  void recordDroppedWrite(const SimCharacteristic* characteristic, const CentralPeripheral* peripheral,
                          const Bytes& value, bt::WriteType type, double issuedAt, std::string reason);
};

class SimCharacteristic final : public bt::Characteristic {
 public:
  SimCharacteristic(const CentralPeripheral* owner, ConnectionId connection, GattKey key)
      : owner_(owner), connection_(connection), key_(key) {}
  bt::UUID uuid() const override { return key_.second; }
  bt::UUID serviceUUID() const override { return key_.first; }
  bool isNotifying() const override { return notifying_; }
  Bytes value() const override { return value_; }
  std::string description() const override;

 private:
  friend class CentralPeripheral;
  friend class RadioCore;
  const CentralPeripheral* owner_;  // identity only, never followed
  ConnectionId connection_;
  GattKey key_;
  bool notifying_ = false;
  Bytes value_;
};

class SimService final : public bt::Service {
 public:
  SimService(const CentralPeripheral* owner, ConnectionId connection, bt::UUID uuid)
      : owner_(owner), connection_(connection), uuid_(uuid) {}
  bt::UUID uuid() const override { return uuid_; }
  std::optional<std::vector<std::shared_ptr<bt::Characteristic>>> characteristics() const override {
    return characteristics_;
  }

 private:
  friend class CentralPeripheral;
  const CentralPeripheral* owner_;  // identity only, never followed
  ConnectionId connection_;
  bt::UUID uuid_;
  std::optional<std::vector<std::shared_ptr<bt::Characteristic>>> characteristics_;
};

class CentralPeripheral final : public bt::Peripheral, public std::enable_shared_from_this<CentralPeripheral> {
 public:
  CentralPeripheral(std::shared_ptr<RadioCore> core, std::weak_ptr<CentralManagerImpl> manager,
                    const std::shared_ptr<SimPeripheral>& device);

  std::optional<std::string> name() const override { return name_; }
  std::optional<std::string> identifier() const override { return identifier_.UUIDString(); }
  bt::PeripheralState state() const override;
  void setDelegate(bt::PeripheralDelegate* delegate) override { delegate_ = delegate; }
  void discoverServices(const std::vector<bt::UUID>& services) override;
  std::optional<std::vector<std::shared_ptr<bt::Service>>> services() const override { return services_; }
  void discoverCharacteristics(const std::vector<bt::UUID>& characteristics,
                               const std::shared_ptr<bt::Service>& service) override;
  void setNotifyValue(bool enabled, const std::shared_ptr<bt::Characteristic>& characteristic) override;
  void writeValue(const Bytes& value, const std::shared_ptr<bt::Characteristic>& characteristic,
                  bt::WriteType type) override;

 private:
  friend class CentralManagerImpl;
  friend class RadioCore;
  friend class SimPeripheral;

  // The link when the central may use it (connected, not cancelled).
  std::shared_ptr<Link> usableLink() const;
  std::shared_ptr<SimService> serviceObject(const bt::UUID& uuid);
  std::shared_ptr<SimCharacteristic> characteristicObject(const GattKey& key);
  std::shared_ptr<SimCharacteristic> ownCharacteristic(const std::shared_ptr<bt::Characteristic>& characteristic) const;
  void startLink(const std::shared_ptr<Link>& link);
  void endLink();
  // Delivers a notification; false when the characteristic is unknown or not notifying.
  void deliverValue(const GattKey& key, const Bytes& value);

  void answerServiceDiscovery(const std::shared_ptr<Link>& link, const std::vector<bt::UUID>& filter);
  void answerCharacteristicDiscovery(const std::shared_ptr<Link>& link, const std::shared_ptr<SimService>& service,
                                     const std::vector<bt::UUID>& filter);
  void answerSubscription(const std::shared_ptr<Link>& link, const std::shared_ptr<SimCharacteristic>& characteristic,
                          bool enabled);
  void deliverWrite(const std::shared_ptr<Link>& link, const std::shared_ptr<SimCharacteristic>& characteristic,
                    const Bytes& value, bt::WriteType type, double issuedAt);
  void answerWrite(const std::shared_ptr<SimCharacteristic>& characteristic, const std::optional<bt::Error>& error);

  std::shared_ptr<RadioCore> core_;
  std::weak_ptr<CentralManagerImpl> manager_;
  std::weak_ptr<SimPeripheral> device_;
  std::optional<std::string> name_;
  bt::UUID identifier_;
  bt::PeripheralDelegate* delegate_ = nullptr;
  std::shared_ptr<Link> link_;
  std::optional<std::vector<std::shared_ptr<bt::Service>>> services_;
  // Every object made for the current connection, so that rediscovery keeps them.
  std::map<bt::UUID, std::shared_ptr<SimService>> serviceObjects_;
  std::map<GattKey, std::shared_ptr<SimCharacteristic>> characteristicObjects_;
};

class CentralManagerImpl final : public bt::CentralManager, public std::enable_shared_from_this<CentralManagerImpl> {
 public:
  CentralManagerImpl(std::shared_ptr<RadioCore> core, bt::CentralManagerDelegate* delegate)
      : core_(std::move(core)), delegate_(delegate) {}
  ~CentralManagerImpl() override;

  bt::ManagerState state() const override { return state_; }
  bt::Unavailability unavailability() const override;
  bool mayTurnOn() const override;
  void turnOn(std::function<void(const std::optional<bt::Error>&)> done) override;
  void scanForPeripherals(const std::vector<bt::UUID>& services, const bt::ScanOptions& options) override;
  void stopScan() override;
  void connectPeripheral(const std::shared_ptr<bt::Peripheral>& peripheral) override;
  void cancelPeripheralConnection(const std::shared_ptr<bt::Peripheral>& peripheral) override;

 private:
  friend class RadioCore;
  friend class Radio;
  friend class CentralPeripheral;

  struct Scan {
    bool active = false;   // reporting
    bool pending = false;  // asked for before the first state report
    std::vector<bt::UUID> filter;
    std::set<bt::UUID> reported;
    std::uint64_t generation = 0;
  };

  std::shared_ptr<CentralPeripheral> ownPeripheral(const std::shared_ptr<bt::Peripheral>& peripheral) const;
  std::shared_ptr<CentralPeripheral> peripheralFor(const std::shared_ptr<SimPeripheral>& device);
  void endScan();
  void deliverDiscovery(const std::shared_ptr<SimPeripheral>& device, std::uint64_t generation);

  std::shared_ptr<RadioCore> core_;
  bt::CentralManagerDelegate* delegate_;
  bt::ManagerState state_ = bt::ManagerState::Unknown;
  Scan scan_;
  std::map<bt::UUID, std::shared_ptr<CentralPeripheral>> peripherals_;
};

}  // namespace brackwell::sim
