// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/core/bluez_hub.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/freedesktop/bluez/core/bluez_errors.h"

namespace brackwell::freedesktop {
namespace {

const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Adapter1.PowerState while rfkill holds the adapter off (doc/adapter-api.txt).
const QString kOffBlocked = QStringLiteral("off-blocked");
// Switching on right after a soft block was lifted may be refused while bluetoothd has
// not heard of the change (a bluetoothd without PowerState does not say when it has):
// the request is made again this many times, this far apart.
constexpr int kRetriesAfterUnblock = 4;
constexpr double kRetryPauseSeconds = 0.5;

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

bool isAddress(const QString& text) { return text.count(QLatin1Char(':')) == 5; }

}  // namespace

BluezHub::BluezHub(std::shared_ptr<BluezCalls> calls, QString service, RunLoop& runLoop, BluezSettings settings)
    : calls_(std::move(calls)), service_(std::move(service)), runLoop_(runLoop), settings_(std::move(settings)) {
  if (isAddress(settings_.adapter)) adapterAddress_ = settings_.adapter.toUpper();
}

BluezHub::~BluezHub() {
  if (settleTimer_) settleTimer_->invalidate();
  if (unblockTimer_) unblockTimer_->invalidate();
}

void BluezHub::start() { sync(nullptr); }

void BluezHub::attach(const std::shared_ptr<BluezHubListener>& listener) {
  listeners_.push_back(listener);
  sync([this, weak = std::weak_ptr<BluezHubListener>(listener)] {
    if (settling_) {
      awaitingFirstReport_.push_back(weak);
    } else if (auto held = weak.lock(); held && isAttached(held.get())) {
      held->firstReport(state_);
    }
  });
}

void BluezHub::detach(const BluezHubListener& listener) {
  const auto same = [&listener](const std::weak_ptr<BluezHubListener>& weak) {
    const auto held = weak.lock();
    return !held || held.get() == &listener;
  };
  std::erase_if(listeners_, same);
  std::erase_if(awaitingFirstReport_, same);
}

bool BluezHub::isAttached(const BluezHubListener* listener) const {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [listener](const auto& weak) { return weak.lock().get() == listener; });
}

void BluezHub::call(const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments, BluezCalls::Reply done, int timeoutMs) {
  calls_->call(path, interface, method, arguments,
               [weak = weak_from_this(), done = std::move(done)](const BluezReply& reply) {
                 if (done && !weak.expired()) done(reply);
               },
               timeoutMs);
}

void BluezHub::post(std::function<void()> action) {
  runLoop_.scheduledTimer(0, [weak = weak_from_this(), action = std::move(action)] {
    if (!weak.expired()) action();
  });
}

void BluezHub::log(std::string_view text) const {
  qCInfo(lcBluez, "%s", std::string(text).c_str());
}

// --- objects and state ------------------------------------------------------------------

void BluezHub::sync(std::function<void()> done) {
  call(QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects"), {},
       [this, done = std::move(done)](const BluezReply& reply) {
         if (!reply.failed() && !reply.arguments.isEmpty()) {
           objects_.reset(managedObjectsOf(reply.arguments.at(0)));
           serviceUp_ = true;
           adapterMayHaveChanged();
         } else if (state_ == bt::ManagerState::Unknown || state_ == bt::ManagerState::Resetting) {
           log("cannot reach " + service_.toStdString() + " (" + reply.errorMessage.toStdString() + ")");
           serviceUp_ = false;
           objects_.clear();
           adapterPath_.clear();
           resetDiscovery();
         }
         reconsiderState();
         if (done) done();
       });
}

void BluezHub::serviceOwnerChanged(bool present) {
  if (present) {
    serviceAppeared();
  } else {
    serviceVanished();
  }
}

void BluezHub::serviceAppeared() {
  if (serviceUp_) return;
  // While the state settles, bluetoothd coming back is part of the same restart.
  if (!settling_) {
    report(bt::ManagerState::Resetting);
    restarting_ = true;
  }
  sync(nullptr);
}

void BluezHub::serviceVanished() {
  if (awaitingUnblock_) {
    awaitingUnblock_ = false;
    if (unblockTimer_) unblockTimer_->invalidate();
    unblockTimer_.reset();
    finishTurningOn(bt::Error{"the Bluetooth service stopped", bt::ErrorKind::NotReady});
  }
  serviceUp_ = false;
  objects_.clear();
  adapterPath_.clear();
  resetDiscovery();
  for (auto& [path, disconnection] : disconnections_) disconnection.pending = 0;
  std::vector<QString> paths;
  for (const auto& [path, disconnection] : disconnections_) paths.push_back(path);
  for (const auto& path : paths) disconnectionSettled(path);
  // A restart takes longer than a power cycle: give it its own time.
  reconsiderState();
  if (settling_) settle(settings_.restartSettleSeconds);
}

bool BluezHub::isChosen(const QString& path) const {
  if (!objects_.has(path, kAdapterInterface)) return false;
  if (!adapterAddress_.isEmpty())
    return objects_.property(path, kAdapterInterface, QStringLiteral("Address")).toString().toUpper() ==
           adapterAddress_;
  if (!settings_.adapter.isEmpty()) return path.section(QLatin1Char('/'), -1) == settings_.adapter;
  return true;
}

QString BluezHub::chooseAdapter() {
  const auto adapters = objects_.objectsWith(kAdapterInterface);
  std::vector<QString> candidates;
  for (const auto& path : adapters)
    if (isChosen(path)) candidates.push_back(path);
  for (const auto& path : candidates)
    if (objects_.property(path, kAdapterInterface, QStringLiteral("Powered")).toBool()) return path;
  return candidates.empty() ? QString() : candidates.front();
}

// The adapter in use may have gone, or one may have come: choose again, and say so.
void BluezHub::adapterMayHaveChanged() {
  if (!adapterPath_.isEmpty() && objects_.has(adapterPath_, kAdapterInterface)) return;
  const QString before = adapterPath_;
  adapterPath_ = chooseAdapter();
  if (adapterPath_ == before) return;
  resetDiscovery();
  if (adapterPath_.isEmpty()) return;
  const QString address = objects_.property(adapterPath_, kAdapterInterface, QStringLiteral("Address")).toString();
  // A named adapter is followed by its address from now on.
  if (!settings_.adapter.isEmpty() && adapterAddress_.isEmpty()) adapterAddress_ = address.toUpper();
  log("using adapter " + adapterPath_.section(QLatin1Char('/'), -1).toStdString() + " (" + address.toStdString() +
      ")" + (settings_.adapter.isEmpty() ? "" : ", as asked with --adapter"));
}

bt::Unavailability BluezHub::unavailability() const {
  // Without a bus nothing else can be known, and nothing changes by itself.
  if (!calls_->connected()) return bt::Unavailability::NoSystemBus;
  if (state_ == bt::ManagerState::PoweredOn) return bt::Unavailability::None;
  if (state_ == bt::ManagerState::Unknown || state_ == bt::ManagerState::Resetting) return bt::Unavailability::NotReady;
  if (!serviceUp_) return bt::Unavailability::ServiceNotRunning;
  if (adapterPath_.isEmpty()) return bt::Unavailability::NoAdapter;
  if (state_ == bt::ManagerState::PoweredOff) {
    switch (block()) {
      case RfkillBlock::Hard: return bt::Unavailability::HardBlocked;
      case RfkillBlock::Soft: return bt::Unavailability::SoftBlocked;
      case RfkillBlock::None: break;
    }
  }
  return bt::unavailabilityOf(state_);
}

QString BluezHub::adapterPowerState() const {
  return objects_.property(adapterPath_, kAdapterInterface, QStringLiteral("PowerState")).toString();
}

RfkillBlock BluezHub::block() const {
  if (adapterPath_.isEmpty()) return RfkillBlock::None;
  if (const RfkillBlock switches = bluetoothBlock(settings_.rfkill); switches != RfkillBlock::None) return switches;
  // bluetoothd's own word, where it gives one: a block it cannot tell soft from hard is
  // taken for soft (lifting it fails if it is not).
  return adapterPowerState() == kOffBlocked ? RfkillBlock::Soft : RfkillBlock::None;
}

// --- switching the adapter on --------------------------------------------------------------

bool BluezHub::mayTurnOn() const {
  if (!calls_->connected() || !serviceUp_ || adapterPath_.isEmpty() || state_ != bt::ManagerState::PoweredOff) {
    return false;
  }
  switch (block()) {
    case RfkillBlock::None: return true;
    case RfkillBlock::Soft: return mayLiftSoftBlock(settings_.rfkill);
    case RfkillBlock::Hard: return false;
  }
  return false;
}

void BluezHub::turnOn(std::function<void(const std::optional<bt::Error>&)> done) {
  const auto answer = [this](std::function<void(const std::optional<bt::Error>&)> to, std::optional<bt::Error> error) {
    post([to = std::move(to), error = std::move(error)] { to(error); });
  };
  if (state_ == bt::ManagerState::PoweredOn) return answer(std::move(done), std::nullopt);
  if (!calls_->connected() || !serviceUp_ || adapterPath_.isEmpty()) {
    return answer(std::move(done), bt::Error{"there is no Bluetooth adapter to switch on", bt::ErrorKind::NotReady});
  }
  const RfkillBlock blocked = block();
  if (blocked == RfkillBlock::Hard) {
    return answer(std::move(done),
                  bt::Error{"Bluetooth is switched off with a hardware switch", bt::ErrorKind::NotPermitted});
  }
  const bool first = turningOn_.empty();
  turningOn_.push_back(std::move(done));
  if (!first) return;  // answered with the request under way
  if (blocked == RfkillBlock::Soft) {
    if (const auto refused = liftBluetoothSoftBlock(settings_.rfkill)) {
      log("the rfkill block of Bluetooth could not be lifted: " + *refused);
      return finishTurningOn(bt::Error{*refused, bt::ErrorKind::NotPermitted});
    }
    log("lifted the rfkill soft block of Bluetooth, as asked");
    if (adapterPowerState() == kOffBlocked) {
      // bluetoothd hears of it through its own reading of rfkill, a moment later, and
      // refuses to switch the adapter on until then.
      awaitingUnblock_ = true;
      unblockTimer_ = runLoop_.scheduledTimer(settings_.unblockWaitSeconds, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->unblockSeen();
      });
      return;
    }
    return setPowered(kRetriesAfterUnblock);
  }
  setPowered(0);
}

void BluezHub::unblockSeen() {
  if (!awaitingUnblock_) return;
  awaitingUnblock_ = false;
  if (unblockTimer_) unblockTimer_->invalidate();
  unblockTimer_.reset();
  setPowered(kRetriesAfterUnblock);
}

// Adapter1.Powered set to true (doc/adapter-api.txt): bluetoothd answers once the adapter
// is on, and announces Powered with PropertiesChanged.
void BluezHub::setPowered(int retries) {
  if (adapterPath_.isEmpty()) {
    return finishTurningOn(bt::Error{"there is no Bluetooth adapter to switch on", bt::ErrorKind::NotReady});
  }
  call(adapterPath_, kProperties, QStringLiteral("Set"),
       {kAdapterInterface, QStringLiteral("Powered"), QVariant::fromValue(BluezVariant{true})},
       [this, retries](const BluezReply& reply) {
         if (!reply.failed()) {
           log("adapter " + adapterPath_.toStdString() + " switched on, as asked");
           return finishTurningOn(std::nullopt);
         }
         if (retries > 0 && serviceUp_) {
           runLoop_.scheduledTimer(kRetryPauseSeconds, [weak = weak_from_this(), retries] {
             if (auto self = weak.lock()) self->setPowered(retries - 1);
           });
           return;
         }
         const bt::Error error = bluezError(reply.errorName, reply.errorMessage);
         log("the adapter could not be switched on: " + error.localizedDescription);
         finishTurningOn(error);
       });
}

void BluezHub::finishTurningOn(const std::optional<bt::Error>& error) {
  auto waiting = std::move(turningOn_);
  turningOn_.clear();
  for (auto& done : waiting) {
    if (done) done(error);
  }
}

bt::ManagerState BluezHub::currentState() const {
  if (!serviceUp_ || adapterPath_.isEmpty()) return bt::ManagerState::Unsupported;
  return objects_.property(adapterPath_, kAdapterInterface, QStringLiteral("Powered")).toBool()
             ? bt::ManagerState::PoweredOn
             : bt::ManagerState::PoweredOff;
}

// What the managers hear of the adapter. Powered on is told at once. Leaving it ends the
// links and the scan at once, but the state itself is told only once it has settled: the
// adapter powered off by bluetoothd on its way out, bluetoothd gone, back without an
// adapter, the adapter back but not yet powered on are one restart, which the managers
// hear as one Resetting when the adapter is back on.
void BluezHub::reconsiderState() {
  const bt::ManagerState now = currentState();
  if (now == bt::ManagerState::PoweredOn) {
    if (settling_) {
      settling_ = false;
      if (settleTimer_) settleTimer_->invalidate();
      settleTimer_.reset();
      report(bt::ManagerState::Resetting);
    }
    if (state_ == bt::ManagerState::Resetting) {
      // Those told Resetting hear PoweredOn from the loop, after they had their say.
      post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && !self->settling_ && self->currentState() == bt::ManagerState::PoweredOn)
          self->report(bt::ManagerState::PoweredOn);
      });
      return;
    }
    report(now);
    return;
  }
  if (settling_) return;
  if (state_ == bt::ManagerState::PoweredOn) {
    // Links and scans end now; the state waits.
    resetDiscovery();
    forEachListener([](BluezHubListener& listener) { listener.radioLost(); });
    settling_ = true;
    settle(serviceUp_ ? settings_.offSettleSeconds : settings_.restartSettleSeconds);
    return;
  }
  if (restarting_) {
    // bluetoothd is back: its adapters come later, powered off at first.
    settling_ = true;
    settle(settings_.restartSettleSeconds);
    return;
  }
  report(now);
}

void BluezHub::settle(double seconds) {
  if (settleTimer_) settleTimer_->invalidate();
  settleTimer_ = runLoop_.scheduledTimer(seconds, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->settled();
  });
}

void BluezHub::settled() {
  settleTimer_.reset();
  if (!settling_) return;
  settling_ = false;
  report(currentState());
  giveFirstReports();
}

// Listeners attached while the state settled hear it once it has.
void BluezHub::giveFirstReports() {
  if (settling_) return;
  auto waiting = std::move(awaitingFirstReport_);
  awaitingFirstReport_.clear();
  for (const auto& weak : waiting)
    if (auto listener = weak.lock(); listener && isAttached(listener.get())) listener->firstReport(state_);
}

void BluezHub::report(bt::ManagerState state) {
  if (state != bt::ManagerState::Resetting) restarting_ = false;
  if (state == state_) return;
  state_ = state;
  if (state == bt::ManagerState::Unsupported) {
    log(!calls_->connected() ? "no system bus: Bluetooth is unavailable"
        : !serviceUp_ ? service_.toStdString() + " is not running: Bluetooth is unavailable"
        : !settings_.adapter.isEmpty()
            ? "the Bluetooth adapter " + settings_.adapter.toStdString() + " is not present: Bluetooth is unavailable"
            : "no Bluetooth adapter: Bluetooth is unavailable");
  } else {
    log("adapter " + adapterPath_.toStdString() + " " + describeState(state));
  }
  // The adapter powered off ends this client's discovery.
  if (state != bt::ManagerState::PoweredOn) resetDiscovery();
  forEachListener([state](BluezHubListener& listener) { listener.stateChanged(state); });
  updateDiscovery();
  if (state != bt::ManagerState::Resetting) giveFirstReports();
}

// Each listener attached now, unless it detaches before its turn.
void BluezHub::forEachListener(const std::function<void(BluezHubListener&)>& action) {
  std::vector<std::shared_ptr<BluezHubListener>> live;
  for (const auto& weak : listeners_)
    if (auto listener = weak.lock()) live.push_back(std::move(listener));
  std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
  for (const auto& listener : live)
    if (isAttached(listener.get())) action(*listener);
}

// --- signals ----------------------------------------------------------------------------

void BluezHub::interfacesAdded(const QString& path, const Interfaces& interfaces) {
  if (!serviceUp_) return;
  objects_.add(path, interfaces);
  if (interfaces.contains(kAdapterInterface) && adapterPath_.isEmpty()) {
    adapterMayHaveChanged();
    if (!adapterPath_.isEmpty()) {
      if (settling_ || restarting_) {
        reconsiderState();
      } else {
        // An adapter came: what managers knew of Bluetooth no longer holds.
        report(bt::ManagerState::Resetting);
        post([weak = weak_from_this()] {
          if (auto self = weak.lock(); self && !self->settling_) self->reconsiderState();
        });
      }
    }
  }
  if (interfaces.contains(kDeviceInterface))
    forEachListener([&](BluezHubListener& listener) { listener.deviceChanged(path, std::nullopt, false); });
  if (interfaces.contains(kServiceInterface) || interfaces.contains(kCharacteristicInterface))
    forEachListener([&](BluezHubListener& listener) { listener.gattObjectAdded(path); });
}

void BluezHub::interfacesRemoved(const QString& path, const QStringList& interfaces) {
  if (!serviceUp_) return;
  objects_.remove(path, interfaces);
  if (interfaces.contains(kDeviceInterface) && disconnections_.contains(path)) {
    disconnections_[path].pending = 0;
    disconnectionSettled(path);
  }
  if (interfaces.contains(kAdapterInterface) && path == adapterPath_) {
    adapterMayHaveChanged();
    if (!adapterPath_.isEmpty() && !settling_) {
      // Another adapter took over: what managers knew of Bluetooth no longer holds.
      report(bt::ManagerState::Resetting);
      post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && !self->settling_) self->reconsiderState();
      });
    } else {
      reconsiderState();
    }
  }
  if (interfaces.contains(kDeviceInterface))
    forEachListener([&](BluezHubListener& listener) { listener.deviceChanged(path, std::nullopt, true); });
}

void BluezHub::propertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed,
                                 const QStringList& invalidated) {
  if (!serviceUp_) return;
  for (const Meaning meaning : objects_.update(path, interface, changed, invalidated)) {
    switch (meaning) {
      case Meaning::Power:
        if (path == adapterPath_) {
          reconsiderState();
          // bluetoothd heard that the block was lifted: the adapter may be switched on.
          if (awaitingUnblock_ && adapterPowerState() != kOffBlocked) unblockSeen();
        } else if (isChosen(path) && adapterPath_.isEmpty()) {
          adapterMayHaveChanged();
          reconsiderState();
        }
        break;
      case Meaning::Advertisement:
      case Meaning::Connection:
      case Meaning::Resolution:
        forEachListener([&](BluezHubListener& listener) { listener.deviceChanged(path, meaning, false); });
        break;
      case Meaning::Value: {
        // The value goes up with the signal that carried it (the cache does not keep it);
        // one invalidated carries none.
        const QByteArray value = changed.value(QStringLiteral("Value")).toByteArray();
        const Bytes bytes(value.begin(), value.end());
        forEachListener([&](BluezHubListener& listener) { listener.valueReceived(path, bytes); });
        break;
      }
      case Meaning::Notifying: {
        const bool notifying = changed.value(QStringLiteral("Notifying")).toBool();
        forEachListener([&](BluezHubListener& listener) { listener.notifyingChanged(path, notifying); });
        break;
      }
    }
  }
}

// --- disconnections ----------------------------------------------------------------------

void BluezHub::disconnectDevice(const QString& path, std::function<void()> done) {
  ++disconnections_[path].pending;
  call(path, kDeviceInterface, QStringLiteral("Disconnect"), {},
       [this, path, done = std::move(done)](const BluezReply&) {
         if (auto found = disconnections_.find(path); found != disconnections_.end() && found->second.pending > 0)
           --found->second.pending;
         if (done) done();
         disconnectionSettled(path);
       });
}

void BluezHub::whenDisconnected(const QString& path, std::function<void()> action) {
  const auto found = disconnections_.find(path);
  if (found == disconnections_.end() || found->second.pending == 0) {
    post(std::move(action));
    return;
  }
  found->second.waiting.push_back(std::move(action));
}

void BluezHub::disconnectionSettled(const QString& path) {
  const auto found = disconnections_.find(path);
  if (found == disconnections_.end() || found->second.pending > 0) return;
  auto waiting = std::move(found->second.waiting);
  disconnections_.erase(found);
  for (auto& action : waiting) post(std::move(action));
}

// --- discovery --------------------------------------------------------------------------

void BluezHub::resetDiscovery() {
  discovering_ = false;
  discoveryBusy_ = false;
  appliedFilter_.reset();
  ++discoveryEpoch_;
}

void BluezHub::updateDiscovery() {
  bool wanted = false;
  bool everyAdvertiser = false;
  std::set<QString> uuids;
  forEachListener([&](BluezHubListener& listener) {
    const auto filter = listener.wantedDiscovery();
    if (!filter) return;
    wanted = true;
    if (filter->empty()) everyAdvertiser = true;
    for (const auto& uuid : *filter) uuids.insert(QString::fromStdString(uuid.UUIDString()).toLower());
  });
  if (wanted && state_ == bt::ManagerState::PoweredOn && !settling_) {
    QStringList filter;
    if (!everyAdvertiser)
      for (const auto& uuid : uuids) filter.push_back(uuid);
    wantedFilter_ = filter;
  } else {
    wantedFilter_.reset();
  }
  discoveryStalled_ = false;
  reconcileDiscovery();
}

void BluezHub::reconcileDiscovery() {
  if (discoveryBusy_ || discoveryStalled_ || adapterPath_.isEmpty()) return;
  const unsigned epoch = discoveryEpoch_;
  auto answered = [this, epoch](const BluezReply& reply, const char* what) {
    if (epoch != discoveryEpoch_) return false;
    discoveryBusy_ = false;
    if (reply.failed()) {
      qCWarning(lcBluez, "%s failed: %s", what, qUtf8Printable(reply.errorMessage));
      return false;
    }
    return true;
  };
  if (wantedFilter_ && (!discovering_ || appliedFilter_ != wantedFilter_)) {
    discoveryBusy_ = true;
    const QStringList filter = *wantedFilter_;
    const QVariantMap arguments = {{QStringLiteral("Transport"), QStringLiteral("le")},
                                   {QStringLiteral("UUIDs"), filter},
                                   {QStringLiteral("DuplicateData"), false}};
    call(adapterPath_, kAdapterInterface, QStringLiteral("SetDiscoveryFilter"), {arguments},
         [this, filter, answered, epoch](const BluezReply& reply) {
           if (epoch != discoveryEpoch_) return;
           if (!answered(reply, "SetDiscoveryFilter")) {
             discoveryStalled_ = true;
             return;
           }
           appliedFilter_ = filter;
           qCDebug(lcBluez, "discovery filter on %s: LE, UUIDs [%s]", qUtf8Printable(adapterPath_),
                   qUtf8Printable(filter.join(QLatin1Char(' '))));
           if (discovering_) return reconcileDiscovery();
           discoveryBusy_ = true;
           call(adapterPath_, kAdapterInterface, QStringLiteral("StartDiscovery"), {},
                [this, answered, epoch](const BluezReply& started) {
                  if (epoch != discoveryEpoch_) return;
                  const bool ok = answered(started, "StartDiscovery");
                  if (!ok && started.errorName != QStringLiteral("org.bluez.Error.InProgress")) {
                    discoveryStalled_ = true;
                    return;
                  }
                  discovering_ = true;
                  qCDebug(lcBluez, "discovery started on %s", qUtf8Printable(adapterPath_));
                  reconcileDiscovery();
                });
         });
  } else if (!wantedFilter_ && discovering_) {
    discoveryBusy_ = true;
    call(adapterPath_, kAdapterInterface, QStringLiteral("StopDiscovery"), {},
         [this, answered, epoch](const BluezReply& reply) {
           if (epoch != discoveryEpoch_) return;
           // "No discovery started" means it stopped already: the end wanted.
           if (reply.errorMessage == QStringLiteral("No discovery started")) {
             discoveryBusy_ = false;
           } else {
             answered(reply, "StopDiscovery");
           }
           discovering_ = false;
           reconcileDiscovery();
         });
  }
}

}  // namespace brackwell::freedesktop
