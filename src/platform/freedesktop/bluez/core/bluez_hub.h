// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The BlueZ client core: the part of the central that all managers share, with no bus of
// its own. Method calls go out through BluezCalls; replies come back through the
// functions handed to it, and bluetoothd's signals come in through the functions below
// (bluez_dbus.h feeds them from QtDBus; the unit tests feed them from a script). It holds
// the cache of bluetoothd's objects, the adapter in use and its state, and the adapter's
// discovery, which runs while any listener wants it (with the union of their filters).
// It tells its listeners (the central managers) through the interface
// below, and knows nothing else of them.

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/bt.h"
#include "platform/freedesktop/bluez/core/bluez_calls.h"
#include "platform/freedesktop/bluez/core/bluez_objects.h"
#include "platform/freedesktop/log/logging.h"
#include "platform/freedesktop/bluez/core/rfkill.h"
#include "platform/run_loop.h"

namespace brackwell::freedesktop {

struct BluezSettings {
  // A connection attempt that has not completed after this many seconds fails (Timeout).
  double connectionTimeout = bt::kConnectionTimeout;
  // The adapter to use: "hciN" or its address ("AA:BB:CC:DD:EE:FF"); empty: the first
  // powered adapter, else the first. Once seen, a named adapter is followed by its
  // address, so it is found again when it comes back under another index.
  QString adapter;
  // bluetoothd powers its adapters off when it exits and takes its bus name before any
  // adapter exists when it starts: for this long after the adapter in use stops being
  // powered on, the managers hear nothing of it (its links and scans end at once)...
  double offSettleSeconds = 2.0;
  // ...and for this long after bluetoothd left the bus, while it may be restarting. Back
  // and powered on within these limits, the managers hear one Resetting, then PoweredOn.
  double restartSettleSeconds = 10.0;
  // Where the kernel's radio switches are read and a soft block is lifted.
  RfkillPaths rfkill = {};
  // After a soft block was lifted, how long bluetoothd may take to hear of it (its
  // adapter's PowerState leaves "off-blocked") before the adapter is switched on anyway.
  double unblockWaitSeconds = 3.0;
};

// What the hub tells those who listen to it. Every call comes from the hub's handling of a
// signal, a reply or a timer of its own; a listener may detach itself from inside one.
class BluezHubListener {
 public:
  virtual ~BluezHubListener() = default;
  // What the listener wants of the adapter's discovery: nothing (nullopt), or advertisers
  // of any of these services (empty: every advertiser).
  virtual std::optional<std::vector<bt::UUID>> wantedDiscovery() const = 0;
  // Its first state: the adapter's, once every change announced before the listener
  // attached is in the cache.
  virtual void firstReport(bt::ManagerState state) = 0;
  virtual void stateChanged(bt::ManagerState state) = 0;
  // The adapter stopped being usable: scans, links and attempts end now, whatever state
  // is reported later.
  virtual void radioLost() = 0;
  // A Device1 object appeared (no meaning), changed in a way the meaning names, or went.
  virtual void deviceChanged(const QString& path, std::optional<Meaning> meaning, bool removed) = 0;
  // A GATT service or characteristic object appeared.
  virtual void gattObjectAdded(const QString& path) = 0;
  // A characteristic's Value signal, with the value it carried: a notification (or a
  // read's answer). Every signal counts, even one that repeats the value before.
  virtual void valueReceived(const QString& path, const Bytes& value) = 0;
  // A characteristic's Notifying changed to this.
  virtual void notifyingChanged(const QString& path, bool notifying) = 0;
};

class BluezHub final : public std::enable_shared_from_this<BluezHub> {
 public:
  BluezHub(std::shared_ptr<BluezCalls> calls, QString service, RunLoop& runLoop, BluezSettings settings);
  ~BluezHub();
  BluezHub(const BluezHub&) = delete;
  BluezHub& operator=(const BluezHub&) = delete;

  // Loads bluetoothd's objects; once owned by a shared_ptr.
  void start();

  // --- signals in ----------------------------------------------------------------------
  void interfacesAdded(const QString& path, const Interfaces& interfaces);
  void interfacesRemoved(const QString& path, const QStringList& interfaces);
  void propertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed,
                         const QStringList& invalidated);
  // bluetoothd's bus name gained an owner (true) or lost it (false).
  void serviceOwnerChanged(bool present);

  // --- for the managers and devices ------------------------------------------------------
  // A new listener; it hears its first state once a round trip to bluetoothd has
  // completed, so that every change announced before its creation is in the cache.
  void attach(const std::shared_ptr<BluezHubListener>& listener);
  // The listener hears nothing more, from now on (also inside a call to it).
  void detach(const BluezHubListener& listener);
  // Re-reads what the listeners want of the adapter's discovery and brings it there.
  void updateDiscovery();

  bt::ManagerState state() const { return state_; }
  // Why the adapter cannot be used now: no bus, bluetoothd not answering, no adapter,
  // switched off or held off by rfkill; None when powered on.
  bt::Unavailability unavailability() const;
  // Whether turnOn can switch the adapter in use on for this user: it is off, and no
  // block holds it that this user may not lift.
  bool mayTurnOn() const;
  // Lifts rfkill's soft block where there is one (and waits until bluetoothd has heard of
  // it), then sets the adapter's Powered. `done` runs from the loop with how it went.
  void turnOn(std::function<void(const std::optional<bt::Error>&)> done);
  const ObjectCache& objects() const { return objects_; }
  const QString& adapterPath() const { return adapterPath_; }
  RunLoop& runLoop() { return runLoop_; }
  double connectionTimeout() const { return settings_.connectionTimeout; }

  // A call on bluetoothd; `done` never runs after the hub is gone.
  void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
            BluezCalls::Reply done = nullptr, int timeoutMs = -1);
  // Runs `action` from the run loop, later, unless the hub is gone by then.
  void post(std::function<void()> action);
  void log(std::string_view text) const;

  // Device1.Disconnect on the device: bluetoothd answers once the link is down (about two
  // seconds), and a Connect before then answers success at once on the link going down.
  void disconnectDevice(const QString& path, std::function<void()> done = nullptr);
  // Runs `action` from the loop once no disconnection of the device is under way.
  void whenDisconnected(const QString& path, std::function<void()> action);

 private:
  void sync(std::function<void()> done);
  void serviceAppeared();
  void serviceVanished();
  QString chooseAdapter();
  bool isChosen(const QString& path) const;
  bt::ManagerState currentState() const;
  void adapterMayHaveChanged();
  void reconsiderState();
  void report(bt::ManagerState state);
  void settle(double seconds);
  void settled();
  void giveFirstReports();
  void resetDiscovery();
  void reconcileDiscovery();
  bool isAttached(const BluezHubListener* listener) const;
  void forEachListener(const std::function<void(BluezHubListener&)>& action);
  void disconnectionSettled(const QString& path);
  RfkillBlock block() const;
  QString adapterPowerState() const;
  void unblockSeen();
  void setPowered(int retries);
  void finishTurningOn(const std::optional<bt::Error>& error);

  std::shared_ptr<BluezCalls> calls_;
  QString service_;
  RunLoop& runLoop_;
  BluezSettings settings_;

  ObjectCache objects_;
  bool serviceUp_ = false;
  QString adapterPath_;
  // The address of the adapter named in the settings, once seen.
  QString adapterAddress_;
  bt::ManagerState state_ = bt::ManagerState::Unknown;
  std::vector<std::weak_ptr<BluezHubListener>> listeners_;

  // Between the adapter in use leaving PoweredOn and the state settling: nothing is
  // reported while the timer runs.
  std::shared_ptr<Timer> settleTimer_;
  bool settling_ = false;
  // bluetoothd came back and was told as Resetting; its adapters are still to come.
  bool restarting_ = false;
  std::vector<std::weak_ptr<BluezHubListener>> awaitingFirstReport_;

  // The adapter's discovery as this client holds it: what the listeners want (absent:
  // none; empty: every advertiser), what was last applied, and a call under way.
  std::optional<QStringList> wantedFilter_;
  std::optional<QStringList> appliedFilter_;
  bool discovering_ = false;
  bool discoveryBusy_ = false;
  bool discoveryStalled_ = false;
  unsigned discoveryEpoch_ = 0;

  // Devices whose Disconnect has not been answered yet, and what waits for it.
  struct Disconnection {
    int pending = 0;
    std::vector<std::function<void()>> waiting;
  };
  std::map<QString, Disconnection> disconnections_;

  // The user's requests to switch the adapter on, answered together; while a lifted soft
  // block is still to reach bluetoothd, the adapter is not asked yet.
  std::vector<std::function<void(const std::optional<bt::Error>&)>> turningOn_;
  bool awaitingUnblock_ = false;
  std::shared_ptr<Timer> unblockTimer_;
};

}  // namespace brackwell::freedesktop
