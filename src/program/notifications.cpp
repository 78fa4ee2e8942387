// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "platform/qt/dbus_util.h"
#include "program/application_id.h"

namespace brackwell::program {

namespace {

using Outcome = Status::Outcome;
using Phase = Status::Phase;
using Activity = Status::Activity;

// A phase in which an attempt runs: a pairing, or a phone being talked to.
bool attemptRunning(Phase phase) { return phase == Phase::Pairing || phase == Phase::Exchanging; }

// What keeps every unlock from happening that the user would not learn of otherwise:
// told once, when it starts.
bool toldWhenItStarts(Outcome blocker) {
  return blocker == Outcome::LogindUnreachable || blocker == Outcome::KeyringUnavailable;
}

}  // namespace

QString escapedNotificationBody(const std::string& body) { return qtdbus::toQString(body).toHtmlEscaped(); }

std::optional<Notification> notificationFor(const Status& previous, const Status& current, bool sessionLocked) {
  if (current.blocker != previous.blocker && toldWhenItStarts(current.blocker)) {
    Status notReady;
    notReady.blocker = current.blocker;
    return Notification{"Brackwell cannot unlock", statusText(notReady)};
  }
  if (current.outcome == Outcome::None || attemptRunning(current.phase)) return std::nullopt;
  const bool outcomeChanged = current.outcome != previous.outcome || current.activity != previous.activity;
  const bool attemptEnded = attemptRunning(previous.phase);
  if (!outcomeChanged && !attemptEnded) return std::nullopt;

  const std::string body = statusText(current, !sessionLocked);
  if (current.outcome == Outcome::SettingsUnreadable) return Notification{"Settings could not be read", body};
  if (current.activity == Activity::Pairing) {
    return Notification{current.outcome == Outcome::Paired ? "Phone paired" : "Pairing failed", body};
  }
  switch (current.outcome) {
    case Outcome::Unlocked:
      return std::nullopt;
    // Told once: the first refusal said that the phone must be paired again, and the
    // login that asks for more is refused the same way at every lock until then.
    case Outcome::PairAgainNeeded:
      return std::nullopt;
    case Outcome::LoginAsksForMore:
      if (!outcomeChanged) return std::nullopt;
      return Notification{"Screen not unlocked", body};
    case Outcome::BluetoothOff:
      return Notification{"Bluetooth is off", body};
    default:
      if (isBluetoothCause(current.outcome)) return Notification{"Bluetooth is unavailable", body};
      return Notification{"Screen not unlocked", body};
  }
}

Notification stillRunningNotification() {
  return Notification{"Brackwell keeps running",
                      "It unlocks the screen with your phone. This desktop shows no system tray: start Brackwell from "
                      "the applications menu to open its window again, or to quit it."};
}

struct Notifier::State {
  QDBusConnection bus;
  QString service;
  std::function<void(const QString&)> onError;
  quint32 id = 0;
  bool inFlight = false;
  std::optional<Notification> waiting;
  QObject context;  // owns the watchers; gone with the notifier

  State(QDBusConnection b, QString s, std::function<void(const QString&)> e)
      : bus(std::move(b)), service(std::move(s)), onError(std::move(e)) {}

  void send(const Notification& notification) {
    const QString appId = qtdbus::toQString(kApplicationId);
    QDBusMessage message = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                          QStringLiteral("org.freedesktop.Notifications"),
                                                          QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), appId);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(1)));
    // The sender's name as the server shows it; the icon and the desktop entry go by the ID.
    message << QString::fromLatin1(kApplicationName) << QVariant::fromValue(id) << appId
            << QString::fromStdString(notification.summary)
            << escapedNotificationBody(notification.body) << QStringList() << hints << -1;
    inFlight = true;
    qtdbus::onReply(&context, bus.asyncCall(message), [this](const QDBusMessage& reply) {
      inFlight = false;
      if (reply.type() == QDBusMessage::ErrorMessage) {
        if (onError) onError(QStringLiteral("the notification could not be shown: ") + reply.errorMessage());
      } else {
        id = reply.arguments().value(0).toUInt();
      }
      if (waiting) {
        const Notification next = std::move(*waiting);
        waiting.reset();
        send(next);
      }
    });
  }
};

Notifier::Notifier(QDBusConnection sessionBus, std::function<void(const QString&)> onError, QString service)
    : state_(std::make_shared<State>(std::move(sessionBus), std::move(service), std::move(onError))) {}

Notifier::~Notifier() = default;

void Notifier::notify(const Notification& notification) {
  if (state_->inFlight) {
    state_->waiting = notification;
    return;
  }
  state_->send(notification);
}

quint32 Notifier::currentId() const { return state_->id; }

bool Notifier::busy() const { return state_->inFlight; }

}  // namespace brackwell::program
