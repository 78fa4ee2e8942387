// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/session/logind_session.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>

#include <unistd.h>

#include "platform/freedesktop/log/logging.h"
#include "platform/freedesktop/session/logind_names.h"

namespace brackwell::freedesktop {
namespace {

QVariantMap propertyMap(const QVariant& value) { return qdbus_cast<QVariantMap>(value); }

}  // namespace

LogindSession::LogindSession(QDBusConnection systemBus, QDBusConnection sessionBus, QString xdgSessionId,
                             SessionServiceNames names)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)), names_(std::move(names)) {
  if (!xdgSessionId.isEmpty()) lookups_.push_back({QStringLiteral("GetSession"), xdgSessionId});
  lookups_.push_back({QStringLiteral("GetSession"), QStringLiteral("auto")});
  lookups_.push_back({QStringLiteral("GetSessionByPID"), QVariant::fromValue(static_cast<uint>(::getpid()))});

  auto keep = [this](std::unique_ptr<qtdbus::SignalRelay> relay, const char* what) {
    if (relay) {
      relays_.push_back(std::move(relay));
    } else {
      qCWarning(lcSession, "cannot subscribe to %s", what);
    }
  };
  keep(qtdbus::subscribe(systemBus_, names_.login, logind::kManagerPath, logind::kManagerInterface,
                 QStringLiteral("PrepareForSleep"),
                 [this](const QDBusMessage& message) {
                   const QVariantList arguments = message.arguments();
                   if (!arguments.isEmpty() && !arguments.first().toBool() && active_) deliver(SessionEvent::Woke);
                 }),
       "logind's PrepareForSleep");
  const auto screenSaverActive = [this](const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.isEmpty()) return;
    // A desktop that sets LockedHint keeps setting it: whoever owns a screensaver's name
    // then has no say (it could fake a lock, or end a real one's scan).
    if (lockedHintSeenTrue_) {
      qCInfo(lcSession, "a screensaver's ActiveChanged ignored: logind reports this session's lock");
      return;
    }
    heardScreenSaver_ = true;
    setLocked(arguments.first().toBool());
  };
  keep(qtdbus::subscribe(sessionBus_, names_.gnomeScreenSaver, QStringLiteral("/org/gnome/ScreenSaver"),
                 QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("ActiveChanged"), screenSaverActive),
       "org.gnome.ScreenSaver's ActiveChanged");
  // The freedesktop screensaver lives at /org/freedesktop/ScreenSaver or at /ScreenSaver.
  keep(qtdbus::subscribe(sessionBus_, names_.freedesktopScreenSaver, QString(), QStringLiteral("org.freedesktop.ScreenSaver"),
                 QStringLiteral("ActiveChanged"), screenSaverActive),
       "org.freedesktop.ScreenSaver's ActiveChanged");

  findSession(0);
}

LogindSession::~LogindSession() = default;

void LogindSession::observe(std::function<void(SessionEvent)> handler) {
  if (handler) observers_.push_back(std::move(handler));
}

std::optional<std::string> LogindSession::unreachable() const {
  if (!settled_ || !sessionPath_.isEmpty()) return std::nullopt;
  if (lastLookupError_.isEmpty()) return std::string("logind knows no session of this process");
  return "logind cannot be reached (" + lastLookupError_.toStdString() + ")";
}

void LogindSession::observeReachability(std::function<void()> handler) {
  if (handler) reachabilityObservers_.push_back(std::move(handler));
}

// Asks logind for the session of the lookup `next`; each one that fails hands over to
// the one after it.
void LogindSession::findSession(std::size_t next) {
  if (next >= lookups_.size()) {
    qCWarning(lcSession, "logind knows no session of this process: session events come from the screensaver only");
    settled_ = true;
    const auto observers = reachabilityObservers_;
    for (const auto& observer : observers) observer();
    return;
  }
  const Lookup& lookup = lookups_[next];
  QDBusMessage call =
      QDBusMessage::createMethodCall(names_.login, logind::kManagerPath, logind::kManagerInterface, lookup.method);
  call.setArguments({lookup.argument});
  qtdbus::onReply(&context_, systemBus_.asyncCall(call), [this, next](const QDBusMessage& reply) {
    const QVariantList arguments = reply.arguments();
    if (reply.type() == QDBusMessage::ErrorMessage || arguments.isEmpty()) {
      qCDebug(lcSession, "%s: %s", qUtf8Printable(lookups_[next].method), qUtf8Printable(reply.errorName()));
      // Only a logind that does not answer at all is out of reach; one that answers
      // "no such session" is there.
      const QString error = reply.errorName();
      if (error == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
          error == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
          error == QStringLiteral("org.freedesktop.DBus.Error.Disconnected") ||
          error == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        lastLookupError_ = error;
      }
      findSession(next + 1);
      return;
    }
    trySession(next + 1, arguments.first().value<QDBusObjectPath>().path());
  });
}

// Watches the session at `path` and reads its state; a session that cannot be read
// (logind may name one it does not have) is given up for the next lookup.
void LogindSession::trySession(std::size_t next, const QString& path) {
  watchSession(path);
  QDBusMessage call =
      QDBusMessage::createMethodCall(names_.login, path, logind::kPropertiesInterface, QStringLiteral("GetAll"));
  call.setArguments({logind::kSessionInterface});
  qtdbus::onReply(&context_, systemBus_.asyncCall(call), [this, next, path](const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
      qCDebug(lcSession, "session %s cannot be read: %s", qUtf8Printable(path), qUtf8Printable(reply.errorName()));
      sessionRelays_.clear();
      findSession(next);
      return;
    }
    sessionPath_ = path;
    settled_ = true;
    qCInfo(lcSession, "following login session %s", qUtf8Printable(path));
    applySessionProperties(propertyMap(reply.arguments().first()), true);
  });
}

void LogindSession::watchSession(const QString& path) {
  sessionRelays_.clear();
  auto keep = [this](std::unique_ptr<qtdbus::SignalRelay> relay) {
    if (relay) sessionRelays_.push_back(std::move(relay));
  };
  keep(qtdbus::subscribe(
      systemBus_, names_.login, path, logind::kPropertiesInterface, QStringLiteral("PropertiesChanged"),
      [this](const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        if (arguments.size() < 2) return;
        applySessionProperties(propertyMap(arguments.at(1)), false);
        if (arguments.size() > 2) {
          const QStringList invalidated = arguments.at(2).toStringList();
          if (invalidated.contains(logind::kActive) || invalidated.contains(logind::kLockedHint)) {
            readSessionProperties();
          }
        }
      },
      logind::kSessionInterface));
  // A Lock request brings the lock screen up: the lock may be reported before
  // LockedHint follows. An Unlock request is no proof of anything (ours sends one).
  keep(qtdbus::subscribe(systemBus_, names_.login, path, logind::kSessionInterface, QStringLiteral("Lock"),
                 [this](const QDBusMessage&) { setLocked(true); }));
}

// Reads the state again after logind invalidated it without sending the values.
void LogindSession::readSessionProperties() {
  QDBusMessage call = QDBusMessage::createMethodCall(names_.login, sessionPath_, logind::kPropertiesInterface,
                                                     QStringLiteral("GetAll"));
  call.setArguments({logind::kSessionInterface});
  qtdbus::onReply(&context_, systemBus_.asyncCall(call), [this](const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) return;
    applySessionProperties(propertyMap(reply.arguments().first()), false);
  });
}

// `initial`: the first reading, which a change heard since the request overrides, and
// which can only add a lock (a screensaver may know of one that LockedHint does not).
void LogindSession::applySessionProperties(const QVariantMap& properties, bool initial) {
  const auto active = properties.constFind(logind::kActive);
  if (active != properties.constEnd() && !(initial && heardActive_)) {
    if (!initial) heardActive_ = true;
    setActive(active->toBool());
  }
  const auto lockedHint = properties.constFind(logind::kLockedHint);
  if (lockedHint != properties.constEnd() && lockedHint->toBool()) lockedHintSeenTrue_ = true;
  if (lockedHint != properties.constEnd() && !(initial && heardLockedHint_)) {
    if (!initial) heardLockedHint_ = true;
    if (!initial || lockedHint->toBool()) setLocked(lockedHint->toBool());
  }
}

void LogindSession::setLocked(bool locked) {
  if (locked_ && !locked) ++unlocks_;
  locked_ = locked;
  reconcile();
}

void LogindSession::setActive(bool active) {
  active_ = active;
  reconcile();
}

void LogindSession::reconcile() {
  const bool lockedInFront = locked_ && active_;
  if (lockedInFront && !announced_) {
    announced_ = true;
    deliver(SessionEvent::Locked);
  } else if (!lockedInFront && announced_) {
    announced_ = false;
    deliver(SessionEvent::Unlocked);
  }
}

void LogindSession::deliver(SessionEvent event) {
  // A copy: an observer may add observers, which hear the next event.
  const auto observers = observers_;
  for (const auto& observer : observers) observer(event);
}

}  // namespace brackwell::freedesktop
