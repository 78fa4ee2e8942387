// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Bluetooth LE peripheral role on BlueZ: a GATT application registered with
// org.bluez.GattManager1 and one LE advertisement per offered service registered with
// org.bluez.LEAdvertisingManager1, both served from this process's objects on the
// system bus. ../bluez_peripheral.md lists which calls carry what.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bt_peripheral.h"
#include "platform/run_loop.h"

class QDBusServiceWatcher;

namespace brackwell::freedesktop {

class PeripheralObjects;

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

class BluezPeripheralRole final : public QObject, public bt::PeripheralRole {
  Q_OBJECT

 public:
  // How long each advertisement is on the air when the controller cannot hold all of
  // them at once and they take turns.
  static constexpr double kTurnSeconds = 3.0;
  // The largest notification without a negotiated MTU: the ATT default (23) less 3.
  static constexpr std::size_t kDefaultValueLimit = 20;

  // `service` is bluetoothd's bus name ("org.bluez"); `adapter` the adapter's name
  // ("hci0"), empty for the first one that has the peripheral role; `localName` goes in
  // the advertisements. The objects are served under `objectRoot`.
  BluezPeripheralRole(QDBusConnection connection, QString service, QString adapter, std::string localName,
                  RunLoop& loop, std::function<void(const PeripheralReport&)> onReport,
                  QString objectRoot = QStringLiteral("/org/brackwell/phone"));
  ~BluezPeripheralRole() override;
  BluezPeripheralRole(const BluezPeripheralRole&) = delete;
  BluezPeripheralRole& operator=(const BluezPeripheralRole&) = delete;

  // Finds bluetoothd and the adapter, then registers what advertise() asked for (and
  // again whenever bluetoothd or the adapter comes back). Reports how it went.
  void start();
  // Unregisters the advertisements and the application; `done` runs once bluetoothd
  // has answered (or after two seconds), from the event loop.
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

  // --- what bluetoothd calls on our objects (PeripheralObjects hands them over) -------
  void onStartNotify(int offerIndex);
  void onStopNotify(int offerIndex);
  void onWriteValue(int offerIndex, const QByteArray& value, const QVariantMap& options);
  void onRelease(int advertisementIndex);

 private Q_SLOTS:
  void onInterfacesAdded(const QDBusMessage& message);
  void onInterfacesRemoved(const QDBusMessage& message);
  void onPropertiesChanged(const QDBusMessage& message);

 private:
  struct Link {
    int offer = -1;
    QString device;           // the central's Device1, from its first write
    std::size_t limit = kDefaultValueLimit;
    bool ended = false;       // told to end; gone once the delegate has heard
  };
  enum class Phase { Idle, Finding, Registering, Running, Waiting, Stopping };

  void report(PeripheralReport::Kind kind, std::string text);
  void post(std::function<void()> action);
  void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
            std::function<void(const QDBusMessage&)> done);
  void find();
  void registerApplication();
  void registerAdvertisements();
  void registerAdvertisement(int index, std::function<void(const QDBusMessage&)> done);
  void unregisterAdvertisements(std::function<void()> done);
  void takeTurn();
  void lose(PeripheralReport::Kind kind, std::string text);
  void endLinks();
  void endLinkNow(bt::LinkId link);
  std::optional<bt::LinkId> linkOf(int offer) const;

  QDBusConnection connection_;
  QString service_;
  QString adapterName_;
  std::string localName_;
  RunLoop& loop_;
  std::function<void(const PeripheralReport&)> onReport_;
  QString objectRoot_;
  std::unique_ptr<PeripheralObjects> objects_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bt::PeripheralRoleDelegate* delegate_ = nullptr;

  Phase phase_ = Phase::Idle;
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
  bool everAdvertised_ = false;

  std::map<bt::LinkId, Link> links_;
  bt::LinkId nextLink_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brackwell::freedesktop
