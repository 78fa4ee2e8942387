// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/widgets/tray_host.h"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <utility>

#include "platform/qt/dbus_util.h"

namespace brackwell::qtui {

// Turns D-Bus signals into one yes-or-no for the callback. Host signals and a new owner of the
// watcher's name lead to ask(), which reads a property asynchronously; a lost owner is answered at
// once. Both routes end in answer(), which reports the first result and then only changes.
TrayHostWatcher::TrayHostWatcher(QDBusConnection bus, std::function<void(bool)> changed)
    : bus_(std::move(bus)),
      names_(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange),
      changed_(std::move(changed)) {
  connect(&names_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            if (newOwner.isEmpty()) {
              // A reply still on its way now carries an old number, so it cannot overturn the
              // false given here.
              ++question_;
              answer(false);
            } else {
              ask();
            }
          });
  // Subscribed by name, whoever owns it now or later.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("StatusNotifierHostRegistered"), this,
               SLOT(hostRegistered()));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("StatusNotifierHostUnregistered"), this,
               SLOT(hostUnregistered()));
  // The signals tell only of later events, so a watcher already running must be asked now.
  ask();
}

void TrayHostWatcher::hostRegistered() { ask(); }

// Another host may remain: the watcher's property says.
void TrayHostWatcher::hostUnregistered() { ask(); }

void TrayHostWatcher::ask() {
  const unsigned question = ++question_;
  QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << kInterface << QStringLiteral("IsStatusNotifierHostRegistered");
  qtdbus::onReply(this, bus_.asyncCall(get), [this, question](const QDBusMessage& reply) {
    // With questions 1 and 2 both out, reply 1 finds question_ at 2 and is dropped.
    if (question != question_) return;
    // No watcher on the bus (or one that cannot say) counts as no host.
    answer(reply.type() == QDBusMessage::ReplyMessage &&
           reply.arguments().value(0).value<QDBusVariant>().variant().toBool());
  });
}

void TrayHostWatcher::answer(bool hostThere) {
  // hostThere_ starts as false, so without answered_ a first answer of false would go unreported.
  if (answered_ && hostThere == hostThere_) return;
  answered_ = true;
  hostThere_ = hostThere;
  if (changed_) changed_(hostThere);
}

}  // namespace brackwell::qtui
