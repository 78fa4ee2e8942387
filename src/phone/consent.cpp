// SPDX-License-Identifier: GPL-3.0-or-later
#include "phone/consent.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

#include "program/notifications.h"

namespace brackwell::phone {

bool notificationServerReachable(QDBusConnection& sessionBus) {
  if (!sessionBus.isConnected() || sessionBus.interface() == nullptr) return false;
  if (sessionBus.interface()->isServiceRegistered(NotificationConsent::kService).value()) return true;
  const QDBusMessage names = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
  const QDBusMessage reply = sessionBus.call(names, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage &&
         reply.arguments().value(0).toStringList().contains(NotificationConsent::kService);
}

NotificationConsent::NotificationConsent(QDBusConnection sessionBus, const RunLoop& loop)
    : bus_(std::move(sessionBus)), loop_(loop) {
  actions_ = qtdbus::subscribe(bus_, kService, kPath, kService, QStringLiteral("ActionInvoked"),
                               [this](const QDBusMessage& message) {
                                 settle(message.arguments().value(0).toUInt(),
                                        message.arguments().value(1).toString() == QLatin1String("unlock"));
                               });
  closed_ = qtdbus::subscribe(bus_, kService, kPath, kService, QStringLiteral("NotificationClosed"),
                              [this](const QDBusMessage& message) {
                                // Closed without choosing "Unlock": not now.
                                settle(message.arguments().value(0).toUInt(), false);
                              });
}

NotificationConsent::~NotificationConsent() {
  for (const auto& [question, asked] : questions_) close(asked.notification);
}

void NotificationConsent::askToUnlock(std::uint64_t question, const peer::UnlockQuestion& what,
                                      std::function<void(bool, const std::string&)> answer) {
  withdraw(question);
  questions_[question] = Question{std::move(answer), 0};
  const QString name = QString::fromStdString(shown(what.computer.hostName.empty() ? what.computer.randomUUID
                                                                                   : what.computer.hostName));
  // The code of the pairing: the first 8 characters of the UUID this phone sent that
  // computer, which the computer showed when it paired.
  const QString code = QString::fromStdString(what.computer.randomUUID.substr(0, 8));
  // The link's time on the run loop, as the clock on the wall read it then.
  const auto ago = static_cast<qint64>((loop_.now() - what.linkUpAt) * 1000.0);
  const QString linkUp =
      QDateTime::currentDateTime().addMSecs(-std::max<qint64>(ago, 0)).toString(QStringLiteral("HH:mm:ss"));
  // Nothing on the current link shows that the device asking is that computer: any device
  // can subscribe to a paired computer's login service.
  const std::string body = QStringLiteral(
                               "A link that came up at %1 on the login service of the paired computer %2 asks for "
                               "its password. The computer is not verified: any device nearby can ask in its name.")
                               .arg(linkUp, QStringLiteral("%1 (%2)").arg(name, code))
                               .toStdString();
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  notify.setArguments({QStringLiteral("brackwell-phone"), 0u, QString(), QStringLiteral("Unlock %1?").arg(name),
                       program::escapedNotificationBody(body),
                       QStringList{QStringLiteral("unlock"), QStringLiteral("Unlock"), QStringLiteral("not-now"),
                                   QStringLiteral("Not now")},
                       QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(2))}},
                       static_cast<int>(peer::PhoneCore::kConsentSeconds * 1000)});
  qtdbus::onReply(&context_, bus_.asyncCall(notify), [this, question](const QDBusMessage& reply) {
    const auto it = questions_.find(question);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      if (it == questions_.end()) return;
      auto settled = std::move(it->second.answer);
      questions_.erase(it);
      if (settled) settled(false, "cannot ask in a notification (" + reply.errorMessage().toStdString() + ")");
      return;
    }
    const quint32 id = reply.arguments().value(0).toUInt();
    if (it == questions_.end()) {
      close(id);  // withdrawn before the server answered
      return;
    }
    it->second.notification = id;
  });
}

void NotificationConsent::settle(quint32 notification, bool allowed) {
  if (notification == 0) return;
  for (auto it = questions_.begin(); it != questions_.end(); ++it) {
    if (it->second.notification != notification) continue;
    auto answer = std::move(it->second.answer);
    questions_.erase(it);
    if (answer) answer(allowed, {});
    return;
  }
}

void NotificationConsent::withdraw(std::uint64_t question) {
  const auto it = questions_.find(question);
  if (it == questions_.end()) return;
  const quint32 notification = it->second.notification;
  questions_.erase(it);
  close(notification);
}

void NotificationConsent::close(quint32 notification) {
  if (notification == 0) return;
  QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
  close.setArguments({notification});
  bus_.asyncCall(close);
}

std::string shown(const std::string& text) {
  constexpr qsizetype kLongest = 80;
  // Bytes that are not UTF-8 become U+FFFD; control and format characters (escape
  // sequences, bidirectional overrides) become "?". The line break the computer ends its
  // model with, and any space around the text, are not part of it.
  QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  QString clean;
  for (const QChar c : decoded) {
    const auto category = c.category();
    clean.append(category == QChar::Other_Control || category == QChar::Other_Format ? QChar(u'?') : c);
  }
  if (clean.size() > kLongest) {
    qsizetype cut = kLongest;
    if (clean.at(cut - 1).isHighSurrogate()) --cut;
    clean = clean.left(cut) + QStringLiteral("...");
  }
  return clean.toStdString();
}

}  // namespace brackwell::phone
