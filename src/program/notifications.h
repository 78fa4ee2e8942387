// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Desktop notifications (org.freedesktop.Notifications): what the controller's status
// changes are worth telling the user, and the sender.
//
// Told: an unlock that did not happen and why, a pairing that ended (paired or not), and
// Bluetooth being off while the screen locks. While the session is locked the text names
// no phone: GNOME shows notifications on its lock screen. The texts come from the status
// sentences, which never hold a password or a key.

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/status.h"

namespace brackwell::program {

// A button on a notification, for a step the user is likely to take next.
struct NotificationAction {
  std::string key;    // what the server sends back when it is chosen
  std::string label;  // what the button says
  friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};

// The keys of the actions notifications offer.
inline constexpr std::string_view kOpenPreferencesAction = "open-preferences";  // "Open Preferences"
inline constexpr std::string_view kPairAgainAction = "pair-again";              // "Try again": pair anew

struct Notification {
  std::string summary;
  std::string body;
  // Offered where the server shows actions: "Open Preferences" on a refused unlock or a
  // failed pairing, "Try again" on a pairing that may well work the next time.
  std::vector<NotificationAction> actions = {};
  friend bool operator==(const Notification&, const Notification&) = default;
};

// The notification that the change from `previous` to `current` calls for, if any.
// `sessionLocked` is whether the screen is locked when the change is heard.
//
// An attempt's end is told once: when its outcome appears or changes, or when a new
// attempt (a pairing, or a phone talked to) ends again with the same outcome.
std::optional<Notification> notificationFor(const Status& previous, const Status& current, bool sessionLocked);

// The body of a notification as it is sent: bodies may carry markup, so the characters
// that start it are escaped and a name such as "<b>Study</b>" shows as written.
QString escapedNotificationBody(const std::string& body);

// Told when the user closes Preferences on a desktop without a tray: Brackwell keeps
// running (it must, to unlock the screen), and how to reach it again.
Notification stillRunningNotification();

// Sends notifications to the notification server of the session bus. Each one replaces
// the previous one on screen (its id is kept as replaces_id), so a string of refused
// unlocks leaves one notification, not a pile. A notification's actions go only to a server
// that lists the "actions" capability; the one the user chooses on the notification on
// screen is handed to the action listener.
class Notifier {
 public:
  static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");

  // `onError` hears why a notification could not be sent (no server, an error answer).
  // The server's capabilities are asked for at once; the first notification waits for
  // the answer.
  Notifier(QDBusConnection sessionBus, std::function<void(const QString&)> onError = {},
           QString service = kService);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Sends without waiting. While an earlier Notify has not been answered the new one
  // waits for that answer (it needs its id), and only the newest waiting one is sent.
  void notify(const Notification& notification);

  // Hears the key of each action the user chooses on the notification on screen, from the
  // event loop.
  void onAction(std::function<void(std::string_view key)> listener);
  // Whether the server has said that it shows actions (false until it answered).
  bool showsActions() const;

  // The id the server gave the notification on screen; 0 before the first answer.
  quint32 currentId() const;
  // Whether a Notify call is on its way.
  bool busy() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brackwell::program
