// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QTimer>

#include "program/application_id.h"

namespace brackwell::program {

// The object the owning instance exports: interface org.brackwell.Brackwell with the one
// method ShowPreferences().
class InstanceAdaptor : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", BRACKWELL_APPLICATION_ID)

 public:
  explicit InstanceAdaptor(std::function<void()> showPreferences) : showPreferences_(std::move(showPreferences)) {}

 public Q_SLOTS:
  void ShowPreferences() {
    // An empty callback is allowed: the caller still gets its reply.
    if (showPreferences_) showPreferences_();
  }

 private:
  std::function<void()> showPreferences_;
};

namespace {

// The constant's length is passed along, so the conversion does not depend on a terminating zero.
QString objectPath() { return QString::fromLatin1(kInstanceObjectPath.data(), static_cast<qsizetype>(kInstanceObjectPath.size())); }
QString interfaceName() { return QString::fromLatin1(kInstanceInterface.data(), static_cast<qsizetype>(kInstanceInterface.size())); }

}  // namespace

// Nothing touches the bus here; the adaptor is only made, and claim() exports it.
SingleInstance::SingleInstance(QDBusConnection bus, std::function<void()> showPreferences, QString name)
    : bus_(std::move(bus)), name_(std::move(name)), adaptor_(std::make_unique<InstanceAdaptor>(std::move(showPreferences))) {}

SingleInstance::~SingleInstance() {
  // The reverse of claim(): the name goes before the object, so nobody finds the name owned with
  // no object behind it.
  if (owned_) bus_.unregisterService(name_);
  if (exported_) bus_.unregisterObject(objectPath());
}

QString SingleInstance::defaultName() {
  return QString::fromLatin1(kApplicationId.data(), static_cast<qsizetype>(kApplicationId.size()));
}

QString SingleInstance::anotherInstanceMessage() {
  return QStringLiteral("brackwell: another instance runs; it shows Preferences");
}

// Exports the object, requests the name, and withdraws the object again unless the name was
// granted. Calling it again once the name is owned changes nothing and returns Owned.
SingleInstance::Claim SingleInstance::claim() {
  error_.clear();
  if (owned_) return Claim::Owned;
  if (!bus_.isConnected()) {
    error_ = QStringLiteral("no session bus: ") + bus_.lastError().message();
    return Claim::Failed;
  }
  if (!exported_) {
    exported_ = bus_.registerObject(objectPath(), adaptor_.get(), QDBusConnection::ExportAllSlots);
    if (!exported_) {
      error_ = QStringLiteral("the object %1 could not be exported").arg(objectPath());
      return Claim::Failed;
    }
  }
  // Without queueing, the bus does not line this process up to inherit the name later; without
  // replacement, a later instance cannot take the name from this one.
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus_.interface()->registerService(name_, QDBusConnectionInterface::DontQueueService,
                                        QDBusConnectionInterface::DontAllowReplacement);
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
    owned_ = true;
    return Claim::Owned;
  }
  // Nothing of ours is left on the bus when another instance serves it.
  bus_.unregisterObject(objectPath());
  // Cleared so that another claim() exports the object afresh.
  exported_ = false;
  // A valid reply other than ServiceRegistered means the name is taken; an invalid one means the
  // request itself failed, and its error text is kept.
  if (reply.isValid()) return Claim::AnotherRuns;
  error_ = QStringLiteral("the name %1 could not be requested: %2").arg(name_, reply.error().message());
  return Claim::Failed;
}

SingleInstance::Answer SingleInstance::showPreferencesInRunningInstance(std::chrono::milliseconds limit) {
  error_.clear();
  QDBusMessage message = QDBusMessage::createMethodCall(name_, objectPath(), interfaceName(), "ShowPreferences");
  // The limit becomes the call's own time-out, in milliseconds: the default of 5 seconds is passed
  // as 5000.
  const QDBusPendingCall pending = bus_.asyncCall(message, static_cast<int>(limit.count()));
  QEventLoop loop;
  QDBusPendingCallWatcher watcher(pending);
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
  // The call's own time-out ends it with an error; this one only guards the loop.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  // Half a second longer than the call's time-out, 5500 ms for the default, so that the call's own
  // error normally arrives first and can be reported.
  guard.start(limit + std::chrono::milliseconds(500));
  // An answer that is already in needs no nested loop.
  if (!watcher.isFinished()) loop.exec();
  // The answer and the guard both end the loop in the same way, so only the watcher's state tells
  // which of them did.
  if (!watcher.isFinished()) {
    error_ = QStringLiteral("the running instance did not answer");
    return Answer::NoAnswer;
  }
  // A finished call may still have failed, through its time-out, an error reply or an owner that
  // has gone; all of these count as NoAnswer.
  if (watcher.isError()) {
    error_ = QStringLiteral("the running instance did not show Preferences: ") + watcher.error().message();
    return Answer::NoAnswer;
  }
  return Answer::Shown;
}

}  // namespace brackwell::program

#include "single_instance.moc"
