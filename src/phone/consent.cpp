// SPDX-License-Identifier: GPL-3.0-or-later
#include "phone/consent.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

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

NotificationConsent::NotificationConsent(QDBusConnection sessionBus, std::function<void(const std::string&)> say)
    : bus_(std::move(sessionBus)), say_(std::move(say)) {
  actions_ = qtdbus::subscribe(bus_, kService, kPath, kService, QStringLiteral("ActionInvoked"),
                               [this](const QDBusMessage& message) {
                                 if (answer_ && id_ != 0 && message.arguments().value(0).toUInt() == id_) {
                                   settle(message.arguments().value(1).toString() == QLatin1String("unlock"));
                                 }
                               });
  closed_ = qtdbus::subscribe(bus_, kService, kPath, kService, QStringLiteral("NotificationClosed"),
                              [this](const QDBusMessage& message) {
                                // Closed without choosing "Unlock": not now.
                                if (answer_ && id_ != 0 && message.arguments().value(0).toUInt() == id_) settle(false);
                              });
}

NotificationConsent::~NotificationConsent() { withdraw(); }

void NotificationConsent::askToUnlock(const peer::Pairing& computer, std::function<void(bool)> answer) {
  withdraw();
  answer_ = std::move(answer);
  const unsigned asked = ++asked_;
  const QString name = QString::fromStdString(shown(computer.hostName.empty() ? computer.randomUUID : computer.hostName));
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  notify.setArguments({QStringLiteral("brackwell-phone"), 0u, QString(), QStringLiteral("Unlock %1?").arg(name),
                       QStringLiteral("%1 asks for its password to unlock its screen.").arg(name),
                       QStringList{QStringLiteral("unlock"), QStringLiteral("Unlock"), QStringLiteral("not-now"),
                                   QStringLiteral("Not now")},
                       QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(2))}},
                       static_cast<int>(peer::PhoneCore::kConsentSeconds * 1000)});
  qtdbus::onReply(&context_, bus_.asyncCall(notify), [this, asked](const QDBusMessage& reply) {
    if (asked != asked_ || !answer_) return;
    if (reply.type() == QDBusMessage::ErrorMessage) {
      if (say_) say_("cannot ask in a notification (" + reply.errorMessage().toStdString() + "): not unlocking");
      settle(false);
      return;
    }
    id_ = reply.arguments().value(0).toUInt();
  });
}

void NotificationConsent::settle(bool allowed) {
  auto answer = std::move(answer_);
  answer_ = nullptr;
  id_ = 0;
  if (answer) answer(allowed);
}

void NotificationConsent::withdraw() {
  if (!answer_) return;
  answer_ = nullptr;
  ++asked_;
  if (id_ != 0) {
    QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
    close.setArguments({id_});
    bus_.asyncCall(close);
  }
  id_ = 0;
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
