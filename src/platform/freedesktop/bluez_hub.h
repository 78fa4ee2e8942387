#pragma once
// The part of the BlueZ central that all managers share: the connection to bluetoothd,
// the cache of its objects, the adapter in use and its state, and the adapter's
// discovery, which runs while any manager scans (with the union of their filters).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/bt.h"
#include "platform/freedesktop/bluez_objects.h"
#include "platform/output.h"
#include "platform/run_loop.h"

class QDBusServiceWatcher;

namespace brackwell::freedesktop {

class BluezCentralManager;

class BluezHub final : public QObject, public std::enable_shared_from_this<BluezHub> {
  Q_OBJECT

 public:
  BluezHub(QDBusConnection connection, QString service, RunLoop& runLoop, brackwell::SystemLog* log, double connectionTimeout);
  ~BluezHub() override;
  // Subscribes to bluetoothd's signals and loads its objects; once owned by a shared_ptr.
  void start();

  // A new manager; it hears its first state once a round trip to bluetoothd has
  // completed, so that every change announced before its creation is in the cache.
  void attach(const std::shared_ptr<BluezCentralManager>& manager);
  // Re-reads what the managers want of the adapter's discovery and brings it there.
  void updateDiscovery();

  bt::ManagerState state() const { return state_; }
  // Why the adapter cannot be used now: no bus, bluetoothd not answering, no adapter,
  // switched off; None when powered on.
  bt::Unavailability unavailability() const;
  const ObjectCache& objects() const { return objects_; }
  const QString& adapterPath() const { return adapterPath_; }
  RunLoop& runLoop() { return runLoop_; }
  double connectionTimeout() const { return connectionTimeout_; }

  // An asynchronous method call on bluetoothd; `done` gets the reply (or error) from the
  // event loop, never inside this call, and never after the hub is gone.
  void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
            std::function<void(const QDBusMessage&)> done = nullptr, int timeoutMs = -1);
  // Runs `action` from the event loop, later.
  void post(std::function<void()> action);
  void log(std::string_view text);

 private Q_SLOTS:
  void onInterfacesAdded(const QDBusMessage& message);
  void onInterfacesRemoved(const QDBusMessage& message);
  void onPropertiesChanged(const QDBusMessage& message);

 private:
  void sync(std::function<void()> done);
  void serviceAppeared();
  void serviceVanished();
  QString chooseAdapter() const;
  bt::ManagerState currentState() const;
  void setState(bt::ManagerState state);
  void resetDiscovery();
  void reconcileDiscovery();
  void forEachManager(const std::function<void(BluezCentralManager&)>& action);

  QDBusConnection connection_;
  QString service_;
  RunLoop& runLoop_;
  brackwell::SystemLog* log_;
  double connectionTimeout_;
  QDBusServiceWatcher* watcher_ = nullptr;

  ObjectCache objects_;
  bool serviceUp_ = false;
  QString adapterPath_;
  bt::ManagerState state_ = bt::ManagerState::Unknown;
  std::vector<std::weak_ptr<BluezCentralManager>> managers_;

  // The adapter's discovery as this client holds it: what the managers want (absent:
  // none; empty: every advertiser), what was last applied, and a call under way.
  std::optional<QStringList> wantedFilter_;
  std::optional<QStringList> appliedFilter_;
  bool discovering_ = false;
  bool discoveryBusy_ = false;
  bool discoveryStalled_ = false;
  unsigned discoveryEpoch_ = 0;
};

}  // namespace brackwell::freedesktop
