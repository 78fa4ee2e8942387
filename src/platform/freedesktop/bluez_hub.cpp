/*
 * Mirrors the BlueZ service for its managers: it caches the service's D-Bus objects, picks one
 * adapter, derives a single manager state from it and merges the managers' scans into one
 * discovery session. start() subscribes to signals and then takes a snapshot; signal handlers
 * update the cache first and tell the managers afterwards. State changes go through setState(),
 * which also brings discovery into line. Discovery calls go out one at a time, and an epoch number
 * makes replies from before a reset count for nothing.
 */
#include "platform/freedesktop/bluez_hub.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QMetaObject>

#include <set>
#include <string>

#include "platform/freedesktop/bluez.h"
#include "platform/freedesktop/bluez_central.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::freedesktop {
namespace {

const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The switch has no default, so a compiler can warn when a new state is added; Unknown leaves it
// and shares the final return.
std::string describeState(bt::ManagerState state) {
  switch (state) {
    case bt::ManagerState::PoweredOn: return "powered on";
    case bt::ManagerState::PoweredOff: return "powered off";
    case bt::ManagerState::Resetting: return "resetting";
    case bt::ManagerState::Unsupported: return "unsupported";
    case bt::ManagerState::Unauthorized: return "unauthorized";
    case bt::ManagerState::Unknown: break;
  }
  return "unknown";
}

}  // namespace

BluezHub::BluezHub(QDBusConnection connection, QString service, RunLoop& runLoop, brackwell::SystemLog* log,
                   double connectionTimeout)
    : connection_(std::move(connection)),
      service_(std::move(service)),
      runLoop_(runLoop),
      log_(log),
      connectionTimeout_(connectionTimeout) {
  // Qt must know these nested map types to carry them over D-Bus. Registering them again for
  // another hub does no harm.
  qDBusRegisterMetaType<Interfaces>();
  qDBusRegisterMetaType<ManagedObjects>();
}

BluezHub::~BluezHub() = default;

void BluezHub::start() {
  // Subscribing comes before sync(), so no change can fall between snapshot and subscription.
  // Signals that arrive ahead of the reply are dropped by the handlers while serviceUp_ is false;
  // D-Bus keeps a sender's messages in order, so the snapshot already includes them.
  connection_.connect(service_, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"), this,
                      SLOT(onInterfacesAdded(QDBusMessage)));
  connection_.connect(service_, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                      SLOT(onInterfacesRemoved(QDBusMessage)));
  // The empty path matches every object, since adapters, devices and characteristics each report
  // changes from their own path.
  connection_.connect(service_, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QDBusMessage)));
  watcher_ = new QDBusServiceWatcher(service_, connection_, QDBusServiceWatcher::WatchForOwnerChange, this);
  QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                   [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                     // Both owners are set when the name passes straight from one process to
                     // another. The old one must be dealt with first: serviceAppeared() returns at
                     // once while serviceUp_ is still true, and the stale cache would stay.
                     if (!oldOwner.isEmpty()) serviceVanished();
                     if (!newOwner.isEmpty()) serviceAppeared();
                   });
  sync(nullptr);
}

void BluezHub::attach(const std::shared_ptr<BluezCentralManager>& manager) {
  // Neither the list nor the callback below keeps the manager alive; one dropped before the reply
  // simply gets no report.
  managers_.push_back(manager);
  sync([weak = std::weak_ptr<BluezCentralManager>(manager)] {
    if (auto held = weak.lock()) held->firstReport();
  });
}

// `done` may be empty. It receives error replies as well, so callers check the reply type
// themselves.
void BluezHub::call(const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments, std::function<void(const QDBusMessage&)> done, int timeoutMs) {
  QDBusMessage message = QDBusMessage::createMethodCall(service_, path, interface, method);
  message.setArguments(arguments);
  qtdbus::onReply(this, connection_.asyncCall(message, timeoutMs), [done = std::move(done)](const QDBusMessage& reply) {
    if (done) done(reply);
  });
}

void BluezHub::post(std::function<void()> action) {
  // Queued even when called on the hub's own thread, so the action runs after the current handler
  // has returned to the event loop.
  QMetaObject::invokeMethod(this, [action = std::move(action)] { action(); }, Qt::QueuedConnection);
}

void BluezHub::log(std::string_view text) {
  if (log_) log_->log("Bluetooth: " + std::string(text));
}

// --- objects and state ------------------------------------------------------------------

void BluezHub::sync(std::function<void()> done) {
  call(QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects"), {},
       [this, done = std::move(done)](const QDBusMessage& reply) {
         if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
           objects_.reset(qdbus_cast<ManagedObjects>(reply.arguments().at(0)));
           serviceUp_ = true;
           // An adapter that is still present is kept, along with its running discovery, so
           // attaching another manager does not disturb a scan.
           if (adapterPath_.isEmpty() || !objects_.has(adapterPath_, kAdapterInterface)) {
             adapterPath_ = chooseAdapter();
             resetDiscovery();
           }
         } else if (state_ == bt::ManagerState::Unknown || state_ == bt::ManagerState::Resetting) {
           log("cannot reach " + service_.toStdString() + " (" + reply.errorMessage().toStdString() + ")");
           serviceUp_ = false;
           objects_.clear();
           adapterPath_.clear();
           resetDiscovery();
         }
         // Runs after success and failure alike, and before `done`, so firstReport() finds the
         // settled state.
         setState(currentState());
         if (done) done();
       });
}

void BluezHub::serviceAppeared() {
  if (serviceUp_) return;
  // Managers hear Resetting until the snapshot's reply replaces it with the real state.
  setState(bt::ManagerState::Resetting);
  sync(nullptr);
}

void BluezHub::serviceVanished() {
  // These fields change before setState(), because the log text and unavailability() read them to
  // tell a stopped service from a missing adapter.
  serviceUp_ = false;
  objects_.clear();
  adapterPath_.clear();
  resetDiscovery();
  setState(bt::ManagerState::Unsupported);
}

// Prefers the first powered adapter, then the first of any, then an empty path. With one off and a
// second on, the second is taken; with both off, the first. The choice is not revisited when
// another adapter powers on later.
QString BluezHub::chooseAdapter() const {
  const auto adapters = objects_.objectsWith(kAdapterInterface);
  for (const auto& path : adapters)
    if (objects_.property(path, kAdapterInterface, QStringLiteral("Powered")).toBool()) return path;
  return adapters.empty() ? QString() : adapters.front();
}

bt::ManagerState BluezHub::currentState() const {
  if (!serviceUp_ || adapterPath_.isEmpty()) return bt::ManagerState::Unsupported;
  return objects_.property(adapterPath_, kAdapterInterface, QStringLiteral("Powered")).toBool()
             ? bt::ManagerState::PoweredOn
             : bt::ManagerState::PoweredOff;
}

// Tests run from the widest cause to the narrowest. A stopped service also leaves adapterPath_
// empty, so asking about the adapter first would report NoAdapter instead of ServiceNotRunning.
bt::Unavailability BluezHub::unavailability() const {
  if (state_ == bt::ManagerState::PoweredOn) return bt::Unavailability::None;
  if (state_ == bt::ManagerState::Unknown || state_ == bt::ManagerState::Resetting) return bt::Unavailability::NotReady;
  if (!connection_.isConnected()) return bt::Unavailability::NoSystemBus;
  if (!serviceUp_) return bt::Unavailability::ServiceNotRunning;
  if (adapterPath_.isEmpty()) return bt::Unavailability::NoAdapter;
  return bt::unavailabilityOf(state_);
}

void BluezHub::setState(bt::ManagerState state) {
  // Managers hear real changes only. Code that swaps adapters therefore has to pass through
  // Resetting, or a change from PoweredOn to PoweredOn would go unnoticed.
  if (state == state_) return;
  state_ = state;
  if (state == bt::ManagerState::Unsupported) {
    log(!serviceUp_ ? service_.toStdString() + " is not running: Bluetooth is unavailable"
                    : "no Bluetooth adapter: Bluetooth is unavailable");
  } else {
    log("adapter " + adapterPath_.toStdString() + " " + describeState(state));
  }
  // The adapter powered off ends this client's discovery.
  if (state != bt::ManagerState::PoweredOn) resetDiscovery();
  forEachManager([state](BluezCentralManager& manager) { manager.stateChanged(state); });
  // Comes after the managers were told, so scans they start or end in stateChanged() are counted.
  updateDiscovery();
}

void BluezHub::forEachManager(const std::function<void(BluezCentralManager&)>& action) {
  // Strong references are collected first because an action may attach or drop managers. Looping
  // over managers_ itself could then use an invalid iterator or a destroyed manager.
  std::vector<std::shared_ptr<BluezCentralManager>> live;
  for (const auto& weak : managers_)
    if (auto manager = weak.lock()) live.push_back(std::move(manager));
  std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& manager : live)
    if (manager->isLive()) action(*manager);
}

// --- signals ----------------------------------------------------------------------------

void BluezHub::onInterfacesAdded(const QDBusMessage& message) {
  if (!serviceUp_ || message.arguments().size() < 2) return;
  const QString path = qdbus_cast<QDBusObjectPath>(message.arguments().at(0)).path();
  const auto interfaces = qdbus_cast<Interfaces>(message.arguments().at(1));
  objects_.add(path, interfaces);
  // A further adapter goes into the cache but does not replace the one in use.
  if (interfaces.contains(kAdapterInterface) && adapterPath_.isEmpty()) {
    // An adapter came: what managers knew of Bluetooth no longer holds.
    adapterPath_ = chooseAdapter();
    setState(bt::ManagerState::Resetting);
    // The state is worked out when the posted action runs. If a Powered change settled it in the
    // meantime, setState() sees no difference and does nothing. The hub must be owned by a
    // shared_ptr, or this weak pointer is empty and the state stays Resetting.
    post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->setState(self->currentState());
    });
  }
  if (interfaces.contains(kDeviceInterface))
    forEachManager([&](BluezCentralManager& manager) { manager.deviceChanged(path, std::nullopt, false); });
}

void BluezHub::onInterfacesRemoved(const QDBusMessage& message) {
  if (!serviceUp_ || message.arguments().size() < 2) return;
  const QString path = qdbus_cast<QDBusObjectPath>(message.arguments().at(0)).path();
  const QStringList interfaces = qdbus_cast<QStringList>(message.arguments().at(1));
  // Must precede chooseAdapter(), which would otherwise pick the adapter that has just gone.
  objects_.remove(path, interfaces);
  if (interfaces.contains(kAdapterInterface) && path == adapterPath_) {
    adapterPath_ = chooseAdapter();
    // Needed besides the reset in setState(), which returns early when the state is already the
    // one asked for.
    resetDiscovery();
    if (adapterPath_.isEmpty()) {
      setState(bt::ManagerState::Unsupported);
    } else {
      // When a powered adapter gives way to another powered one, managers see PoweredOn,
      // Resetting, PoweredOn, and so learn that the adapter underneath has changed.
      setState(bt::ManagerState::Resetting);
      post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->setState(self->currentState());
      });
    }
  }
  if (interfaces.contains(kDeviceInterface))
    forEachManager([&](BluezCentralManager& manager) { manager.deviceChanged(path, std::nullopt, true); });
}

void BluezHub::onPropertiesChanged(const QDBusMessage& message) {
  if (!serviceUp_ || message.arguments().size() < 2) return;
  const QString path = message.path();
  const QString interface = message.arguments().at(0).toString();
  const auto changed = qdbus_cast<QVariantMap>(message.arguments().at(1));
  const QStringList invalidated =
      message.arguments().size() > 2 ? qdbus_cast<QStringList>(message.arguments().at(2)) : QStringList();
  // One signal can yield several meanings. The cache holds all of its changes before the first is
  // passed on, so a manager reading it sees them together.
  for (const Meaning meaning : objects_.update(path, interface, changed, invalidated)) {
    switch (meaning) {
      case Meaning::Power:
        if (path == adapterPath_) setState(currentState());
        break;
      case Meaning::Advertisement:
      case Meaning::Connection:
      case Meaning::Resolution:
        forEachManager([&](BluezCentralManager& manager) { manager.deviceChanged(path, meaning, false); });
        break;
      case Meaning::Value:
      case Meaning::Notifying:
        forEachManager([&](BluezCentralManager& manager) { manager.characteristicChanged(path, meaning); });
        break;
    }
  }
}

// --- discovery --------------------------------------------------------------------------

void BluezHub::resetDiscovery() {
  // Forgets the session without sending StopDiscovery, and leaves wantedFilter_ for
  // updateDiscovery() to work out again.
  discovering_ = false;
  discoveryBusy_ = false;
  appliedFilter_.reset();
  // Replies still on their way carry the old number. If StartDiscovery went out in epoch 4 and a
  // reset makes it 5, its reply is ignored and cannot mark the new session as discovering.
  ++discoveryEpoch_;
}

void BluezHub::updateDiscovery() {
  bool wanted = false;
  bool everyAdvertiser = false;
  // A sorted set of lower-case UUIDs gives the same list for the same wishes, whatever the order
  // of managers, so the comparison with appliedFilter_ does not resend an unchanged filter.
  std::set<QString> uuids;
  forEachManager([&](BluezCentralManager& manager) {
    if (!manager.isScanning()) return;
    wanted = true;
    if (manager.filter().empty()) everyAdvertiser = true;
    for (const auto& uuid : manager.filter()) uuids.insert(QString::fromStdString(uuid.UUIDString()).toLower());
  });
  if (wanted && state_ == bt::ManagerState::PoweredOn) {
    QStringList filter;
    if (!everyAdvertiser)
      for (const auto& uuid : uuids) filter.push_back(uuid);
    // The list is the union of the managers' filters, or empty if one of them wants every
    // advertiser. An empty list still asks for discovery; an empty optional means nobody scans.
    wantedFilter_ = filter;
  } else {
    wantedFilter_.reset();
  }
  // After a failed call discovery rests until this function runs again, which prevents an endless
  // loop of retries.
  discoveryStalled_ = false;
  reconcileDiscovery();
}

void BluezHub::reconcileDiscovery() {
  // Takes one step towards wantedFilter_ and is called again after the reply, until nothing
  // differs. A wish that changes while a call is out is picked up in that next round.
  if (discoveryBusy_ || discoveryStalled_ || adapterPath_.isEmpty()) return;
  const unsigned epoch = discoveryEpoch_;
  auto answered = [this, epoch](const QDBusMessage& reply, const char* what) {
    // False stands for a stale reply as well as an error. The callers test the epoch themselves
    // first, or a stale reply would stall the new session.
    if (epoch != discoveryEpoch_) return false;
    discoveryBusy_ = false;
    if (reply.type() == QDBusMessage::ErrorMessage) {
      log(std::string(what) + " failed: " + reply.errorMessage().toStdString());
      return false;
    }
    return true;
  };
  if (wantedFilter_ && (!discovering_ || appliedFilter_ != wantedFilter_)) {
    discoveryBusy_ = true;
    // Copied because wantedFilter_ may change before the reply, and appliedFilter_ has to record
    // what was actually sent.
    const QStringList filter = *wantedFilter_;
    const QVariantMap arguments = {{QStringLiteral("Transport"), QStringLiteral("le")},
                                   {QStringLiteral("UUIDs"), filter},
                                   {QStringLiteral("DuplicateData"), false}};
    call(adapterPath_, kAdapterInterface, QStringLiteral("SetDiscoveryFilter"), {arguments},
         [this, filter, answered, epoch](const QDBusMessage& reply) {
           if (epoch != discoveryEpoch_) return;
           if (!answered(reply, "SetDiscoveryFilter")) {
             discoveryStalled_ = true;
             return;
           }
           appliedFilter_ = filter;
           // Discovery already runs, so the new filter needs no second StartDiscovery.
           if (discovering_) return reconcileDiscovery();
           // answered() has just cleared the flag, and this second call needs it set again to keep
           // others out.
           discoveryBusy_ = true;
           call(adapterPath_, kAdapterInterface, QStringLiteral("StartDiscovery"), {},
                [this, answered, epoch](const QDBusMessage& started) {
                  if (epoch != discoveryEpoch_) return;
                  const bool ok = answered(started, "StartDiscovery");
                  // InProgress is logged but counted as started, so a later end of scanning still
                  // sends StopDiscovery.
                  if (!ok && started.errorName() != QStringLiteral("org.bluez.Error.InProgress")) {
                    discoveryStalled_ = true;
                    return;
                  }
                  discovering_ = true;
                  reconcileDiscovery();
                });
         });
  } else if (!wantedFilter_ && discovering_) {
    discoveryBusy_ = true;
    call(adapterPath_, kAdapterInterface, QStringLiteral("StopDiscovery"), {},
         [this, answered, epoch](const QDBusMessage& reply) {
           if (epoch != discoveryEpoch_) return;
           // "No discovery started" means it stopped already: the end wanted.
           if (reply.errorMessage() == QStringLiteral("No discovery started")) {
             discoveryBusy_ = false;
           } else {
             answered(reply, "StopDiscovery");
           }
           // Set even when stopping failed, so the same StopDiscovery is not repeated. If a scan
           // was requested meanwhile, the next round sets the filter and starts afresh.
           discovering_ = false;
           reconcileDiscovery();
         });
  }
}

}  // namespace brackwell::freedesktop
