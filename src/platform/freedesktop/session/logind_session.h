// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This user's login session as logind and the desktop's screensaver see it: locked,
// unlocked and woke, for the observers of SessionEvents. Protocol: session.md.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/dbus_util.h"
#include "platform/session.h"

namespace brackwell::freedesktop {

// The well-known names of the services the session backends talk to.
struct SessionServiceNames {
  QString login = QStringLiteral("org.freedesktop.login1");                         // system bus
  QString gnomeScreenSaver = QStringLiteral("org.gnome.ScreenSaver");               // session bus
  QString freedesktopScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");  // session bus
};

// Follows our session from the moment it is made. The session is the one named by
// `xdgSessionId` (the value of $XDG_SESSION_ID, empty when unset), else logind's
// "auto" session, else the session of this process; the search runs asynchronously.
//
// The session counts as locked after LockedHint true, a screensaver's ActiveChanged(true)
// or logind's Lock request, and as unlocked after LockedHint false or ActiveChanged(false).
// Observers hear Locked once while our session is locked and in the foreground (Active),
// and Unlocked when that ends: when the session unlocks, or when it leaves the
// foreground while still locked, so that a session in the background never takes the
// phone. Coming back to the foreground still locked gives Locked again. Woke follows
// the end of a sleep while the session is in the foreground.
class LogindSession final : public SessionEvents {
 public:
  LogindSession(QDBusConnection systemBus, QDBusConnection sessionBus, QString xdgSessionId,
                SessionServiceNames names = {});
  ~LogindSession() override;
  LogindSession(const LogindSession&) = delete;
  LogindSession& operator=(const LogindSession&) = delete;

  void observe(std::function<void(SessionEvent)> handler) override;
  // Known once logind has given our session, or a screensaver has spoken.
  bool knowsLockState() const override { return !sessionPath_.isEmpty() || heardScreenSaver_; }
  // Set once the search has ended without a session of ours that logind can read.
  std::optional<std::string> unreachable() const override;
  void observeReachability(std::function<void()> handler) override;

  // The logind object path of our session; empty while unknown (or when none was found).
  QString sessionPath() const { return sessionPath_; }
  // True once the search for the session is over, with its state read when found.
  bool isSettled() const { return settled_; }
  // Whether the session was last reported locked, by any source, in the foreground or not.
  bool isLocked() const { return locked_; }
  // How many times the session has gone from locked to unlocked: an unlock that took,
  // then a new lock, is told apart from an unlock that never came.
  std::uint64_t unlockCount() const { return unlocks_; }
  // Whether logind holds our session in the foreground (true until it says otherwise).
  bool isActive() const { return active_; }
  // True once logind has reported LockedHint true for our session: from then on it alone
  // says whether the session is locked, and the screensavers' signals are not believed
  // (any program can own their names).
  bool trustsOnlyLogind() const { return lockedHintSeenTrue_; }

 private:
  struct Lookup {
    QString method;
    QVariant argument;
  };

  void findSession(std::size_t next);
  void trySession(std::size_t next, const QString& path);
  void watchSession(const QString& path);
  void applySessionProperties(const QVariantMap& properties, bool initial);
  void readSessionProperties();
  void setLocked(bool locked);
  void setActive(bool active);
  void reconcile();
  void deliver(SessionEvent event);

  QDBusConnection systemBus_;
  QDBusConnection sessionBus_;
  SessionServiceNames names_;
  std::vector<Lookup> lookups_;
  QObject context_;  // replies to calls in flight die with it

  std::vector<std::unique_ptr<qtdbus::SignalRelay>> relays_;
  std::vector<std::unique_ptr<qtdbus::SignalRelay>> sessionRelays_;
  std::vector<std::function<void(SessionEvent)>> observers_;

  QString sessionPath_;
  bool settled_ = false;
  bool locked_ = false;
  std::uint64_t unlocks_ = 0;
  bool active_ = true;     // until logind says otherwise
  bool announced_ = false; // Locked was delivered and Unlocked has not followed yet
  bool heardLockedHint_ = false;
  bool heardActive_ = false;
  bool lockedHintSeenTrue_ = false;
  bool heardScreenSaver_ = false;
  QString lastLookupError_;
  std::vector<std::function<void()>> reachabilityObservers_;
};

}  // namespace brackwell::freedesktop
