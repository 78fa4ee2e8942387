// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <algorithm>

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

const NotificationAction kOpenPreferences{std::string(kOpenPreferencesAction), "Open Preferences"};
const NotificationAction kPairAgain{std::string(kPairAgainAction), "Try again"};

// A pairing that ended this way may well work when tried again at once: the phone was not
// found or went away, more than one offered itself, the phone or the check gave up.
bool pairingWorthRetrying(Outcome outcome) {
  switch (outcome) {
    case Outcome::PhoneNotFound:
    case Outcome::LinkLost:
    case Outcome::RefusedByPhone:
    case Outcome::SeveralPhonesWaiting:
    case Outcome::PasswordCheckFailed:
      return true;
    default:
      return false;
  }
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
    if (current.outcome == Outcome::Paired) return Notification{"Phone paired", body};
    Notification failed{"Pairing failed", body, {kOpenPreferences}};
    if (pairingWorthRetrying(current.outcome)) failed.actions.push_back(kPairAgain);
    return failed;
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
      return Notification{"Screen not unlocked", body, {kOpenPreferences}};
    case Outcome::BluetoothOff:
      return Notification{"Bluetooth is off", body};
    default:
      if (isBluetoothCause(current.outcome)) return Notification{"Bluetooth is unavailable", body};
      // Preferences says the status, and has the way to pair the phone again.
      return Notification{"Screen not unlocked", body, {kOpenPreferences}};
  }
}

Notification stillRunningNotification() {
  return Notification{"Brackwell keeps running",
                      "It unlocks the screen with your phone. This desktop shows no system tray: start Brackwell from "
                      "the applications menu to open its window again, or to quit it."};
}

// The server's side, as the Desktop Notifications Specification (version 1.2, "D-BUS
// Protocol": https://specifications.freedesktop.org/notification-spec/latest/ar01s09.html)
// defines it: GetCapabilities lists "actions" when the server shows them (a server without
// it may ignore them, or show them some other way: notify-osd puts up a dialog, so none are
// sent there); Notify's actions are pairs of a key and the label shown; the ActionInvoked
// signal (id, key) goes to every client on the bus, so only the id of our notification on
// screen counts.
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

struct Notifier::State {
  QDBusConnection bus;
  QString service;
  std::function<void(const QString&)> onError;
  std::function<void(std::string_view)> onAction;
  quint32 id = 0;
  bool inFlight = false;
  // Until the capabilities are known, the first notification is held, and after it the
  // newest of the others waits as it would behind a Notify on its way.
  bool capabilitiesKnown = false;
  bool actionsShown = false;
  std::optional<Notification> held;
  std::optional<Notification> waiting;
  // The actions of the notification on screen.
  std::vector<NotificationAction> offered;
  QObject context;  // owns the watchers; gone with the notifier
  std::unique_ptr<qtdbus::SignalRelay> actionInvoked;

  State(QDBusConnection b, QString s, std::function<void(const QString&)> e)
      : bus(std::move(b)), service(std::move(s)), onError(std::move(e)) {}

  void start() {
    actionInvoked = qtdbus::subscribe(bus, service, kPath, kInterface, QStringLiteral("ActionInvoked"),
                                      [this](const QDBusMessage& signal) { heardAction(signal); });
    QDBusMessage ask = QDBusMessage::createMethodCall(service, kPath, kInterface, QStringLiteral("GetCapabilities"));
    qtdbus::onReply(&context, bus.asyncCall(ask), [this](const QDBusMessage& reply) {
      capabilitiesKnown = true;
      // No answer: no actions, and the Notify that follows says what is wrong.
      actionsShown = reply.type() == QDBusMessage::ReplyMessage &&
                     reply.arguments().value(0).toStringList().contains(QStringLiteral("actions"));
      if (held) {
        const Notification first = std::move(*held);
        held.reset();
        send(first);
      }
    });
  }

  void heardAction(const QDBusMessage& signal) {
    const QVariantList arguments = signal.arguments();
    if (arguments.size() < 2 || id == 0 || arguments[0].toUInt() != id) return;
    const std::string key = arguments[1].toString().toStdString();
    const bool ours = std::any_of(offered.begin(), offered.end(), [&](const auto& a) { return a.key == key; });
    if (ours && onAction) onAction(key);
  }

  void send(const Notification& notification) {
    const QString appId = qtdbus::toQString(kApplicationId);
    QDBusMessage message = QDBusMessage::createMethodCall(service, kPath, kInterface, QStringLiteral("Notify"));
    QStringList actions;
    if (actionsShown) {
      for (const NotificationAction& action : notification.actions) {
        actions << qtdbus::toQString(action.key) << qtdbus::toQString(action.label);
      }
      offered = notification.actions;
    } else {
      offered.clear();
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), appId);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(1)));
    // The sender's name as the server shows it; the icon and the desktop entry go by the ID.
    message << QString::fromLatin1(kApplicationName) << QVariant::fromValue(id) << appId
            << QString::fromStdString(notification.summary)
            << escapedNotificationBody(notification.body) << actions << hints << -1;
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
    : state_(std::make_shared<State>(std::move(sessionBus), std::move(service), std::move(onError))) {
  state_->start();
}

Notifier::~Notifier() = default;

void Notifier::notify(const Notification& notification) {
  if (!state_->capabilitiesKnown && !state_->held) {
    state_->held = notification;
    return;
  }
  if (!state_->capabilitiesKnown || state_->inFlight) {
    state_->waiting = notification;
    return;
  }
  state_->send(notification);
}

quint32 Notifier::currentId() const { return state_->id; }

bool Notifier::busy() const { return state_->inFlight || state_->held.has_value(); }

void Notifier::onAction(std::function<void(std::string_view key)> listener) { state_->onAction = std::move(listener); }

bool Notifier::showsActions() const { return state_->actionsShown; }

}  // namespace brackwell::program
