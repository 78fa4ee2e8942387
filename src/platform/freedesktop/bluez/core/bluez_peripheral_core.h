// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Bluetooth LE peripheral role on bluetoothd, with no bus of its own: the links, the
// GATT application that bluetoothd reads (one service with one characteristic per offer)
// and one advertisement per offer, and the states of their registration with the adapter.
//
// Method calls go out through BluezCalls and come back as BluezReply. Everything else
// comes in through the functions below: bluetoothd's signals (its bus name's owner, its
// objects added and removed, their properties), its reads of our objects, and its calls
// on them (StartNotify, StopNotify, WriteValue, Release). ../dbus/bluez_peripheral.h
// feeds them from QtDBus and serves the objects; the unit tests feed them from a script.
// ../bluez_peripheral.md lists which calls carry what.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bt_peripheral.h"
#include "platform/freedesktop/bluez/core/bluez_calls.h"
#include "platform/freedesktop/bluez/core/bluez_objects.h"
#include "platform/run_loop.h"

namespace brackwell::freedesktop {

inline const QString kGattManagerInterface = QStringLiteral("org.bluez.GattManager1");
inline const QString kAdvertisingManagerInterface = QStringLiteral("org.bluez.LEAdvertisingManager1");
inline const QString kAdvertisementInterface = QStringLiteral("org.bluez.LEAdvertisement1");

// What the peripheral tells its owner about itself.
struct PeripheralReport {
  enum class Kind {
    Advertising,          // the application and the advertisements are registered
    BluetoothdMissing,    // org.bluez has no owner: bluetoothd is not running
    NoAdapter,            // no adapter (or not the one asked for) with the peripheral role
    AdapterOff,           // the adapter is powered off
    ApplicationRefused,   // GattManager1.RegisterApplication failed
    AdvertisingRefused,   // LEAdvertisingManager1.RegisterAdvertisement failed
    Released,             // bluetoothd released an advertisement; registered again when it can
    Waiting,              // bluetoothd or the adapter went away; registered again when back
  };
  Kind kind = Kind::Advertising;
  // BlueZ's own words, or ours, for a person.
  std::string text;
  // The adapter in use ("hci0"), when one was found.
  std::string adapter;
};

// What the core needs of the bus for its own objects.
class BluezExports {
 public:
  virtual ~BluezExports() = default;
  // Serves the core's objects under `root`, so that bluetoothd can read and call them;
  // false when that cannot be done.
  virtual bool serve(const QString& root) = 0;
  // org.freedesktop.DBus.Properties.PropertiesChanged of one of the objects.
  virtual void propertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed) = 0;
};

class BluezPeripheralCore final : public bt::PeripheralRole {
 public:
  // How long each advertisement is on the air when the controller cannot hold all of
  // them at once and they take turns.
  static constexpr double kTurnSeconds = 3.0;
  // The largest notification without a negotiated MTU: the ATT default (23) less 3.
  static constexpr std::size_t kDefaultValueLimit = 20;

  // `adapter` is the adapter's name ("hci0"), empty for the first one that has the
  // peripheral role; `localName` goes in the advertisements; the objects live under
  // `objectRoot`. `exports` must outlive the core.
  BluezPeripheralCore(std::shared_ptr<BluezCalls> calls, BluezExports& exports, QString adapter,
                      std::string localName, RunLoop& loop, std::function<void(const PeripheralReport&)> onReport,
                      QString objectRoot);
  ~BluezPeripheralCore() override;
  BluezPeripheralCore(const BluezPeripheralCore&) = delete;
  BluezPeripheralCore& operator=(const BluezPeripheralCore&) = delete;

  // Serves the objects, finds bluetoothd and the adapter, then registers what advertise()
  // asked for (and again whenever bluetoothd or the adapter comes back). Reports how it
  // went. The bus's signals must be followed before this.
  void start();
  // Unregisters the advertisements and the application; `done` runs once bluetoothd has
  // answered (or after two seconds), from the run loop.
  void stop(std::function<void()> done);

  void setDelegate(bt::PeripheralRoleDelegate* delegate) override { delegate_ = delegate; }
  void advertise(const std::vector<bt::Offer>& offers) override;
  void sendValue(bt::LinkId link, const Bytes& value) override;
  void endLink(bt::LinkId link) override;

  // Whether the application is registered with bluetoothd now.
  bool isRegistered() const { return applicationRegistered_; }
  // The advertisements registered now (several at once, or one while they take turns).
  std::size_t advertisementsRegistered() const;
  const QString& adapterPath() const { return adapterPath_; }
  const QString& objectRoot() const { return objectRoot_; }

  // --- signals in ----------------------------------------------------------------------
  // bluetoothd's bus name lost its owner (`lost`), gained one (`gained`), or both at once.
  void ownerChanged(bool lost, bool gained);
  void interfacesAdded(const QString& path, const Interfaces& interfaces);
  void interfacesRemoved(const QString& path, const QStringList& interfaces);
  void propertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed);

  // --- our objects, as bluetoothd reads them --------------------------------------------
  // The application's services and characteristics (GetManagedObjects on the root).
  ManagedObjects managedObjects() const;
  // The properties of one interface of one object (the advertisements' among them);
  // nothing for an object or interface the core does not serve.
  std::optional<QVariantMap> properties(const QString& path, const QString& interface) const;

  // --- what bluetoothd calls on them; each returns the answer to give ---------------------
  BluezReply readValue(const QString& path) const;
  BluezReply startNotify(const QString& path);
  BluezReply stopNotify(const QString& path);
  // `options` as bluetoothd passes them: "device" (the central's Device1), "mtu", "type"
  // ("command" or "request"), "link".
  BluezReply writeValue(const QString& path, const QByteArray& value, const QVariantMap& options);
  BluezReply release(const QString& path);

  QString servicePath(int offer) const;
  QString characteristicPath(int offer) const;
  QString advertisementPath(int offer) const;

 private:
  struct Link {
    int offer = -1;
    QString device;           // the central's Device1, from its first write
    std::size_t limit = kDefaultValueLimit;
    bool ended = false;       // told to end; gone once the delegate has heard
  };
  enum class Phase { Idle, Finding, Registering, Running, Waiting, Stopping };

  // The GATT application as bluetoothd read it at registration.
  struct Application {
    std::vector<bt::Offer> offers;
    std::vector<QByteArray> values;  // the latest value sent on each characteristic
    std::vector<bool> notifying;
    void hold(const std::vector<bt::Offer>& newOffers);
  };

  void report(PeripheralReport::Kind kind, std::string text);
  void post(std::function<void()> action);
  void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
            std::function<void(const BluezReply&)> done);
  void find();
  void registerApplication();
  void registerAdvertisements();
  void registerAdvertisement(int index, std::function<void(const BluezReply&)> done);
  void unregisterAdvertisements(std::function<void()> done);
  void takeTurn();
  void registerAgain();
  bool running();
  void lose(PeripheralReport::Kind kind, std::string text);
  void endLinks();
  void endLinkNow(bt::LinkId link);
  void endLinksOf(const QString& device);
  std::optional<bt::LinkId> linkOf(int offer) const;
  int characteristicIndex(const QString& path) const;
  QVariantMap serviceProperties(int i) const;
  QVariantMap characteristicProperties(int i) const;
  QVariantMap advertisementProperties(int i) const;

  std::shared_ptr<BluezCalls> calls_;
  BluezExports& exports_;
  QString adapterName_;
  std::string localName_;
  RunLoop& loop_;
  std::function<void(const PeripheralReport&)> onReport_;
  QString objectRoot_;
  bt::PeripheralRoleDelegate* delegate_ = nullptr;
  Application application_;

  Phase phase_ = Phase::Idle;
  bool serving_ = false;            // the objects are served: bluetoothd's signals count
  QString adapterPath_;
  bool adapterPowered_ = false;
  std::vector<bt::Offer> offers_;
  bool applicationRegistered_ = false;
  bool advertisingWanted_ = false;  // advertise() asked for the offers to be on the air
  std::vector<bool> advertised_;    // per offer: its advertisement is registered
  bool takingTurns_ = false;
  std::size_t turn_ = 0;
  std::shared_ptr<Timer> turnTimer_;
  unsigned epoch_ = 0;              // registrations of an earlier bluetoothd or adapter are stale

  std::map<bt::LinkId, Link> links_;
  bt::LinkId nextLink_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brackwell::freedesktop
