#include "platform/qt/widgets/tray_host.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <utility>

namespace brackwell::qtui {

TrayHostWatcher::TrayHostWatcher(QDBusConnection bus, std::function<void(bool)> changed)
    : bus_(std::move(bus)),
      names_(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange),
      changed_(std::move(changed)) {
  connect(&names_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            if (newOwner.isEmpty()) {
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
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, question] {
    pending->deleteLater();
    if (question != question_) return;
    const QDBusPendingReply<QDBusVariant> reply = *pending;
    // No watcher on the bus (or one that cannot say) counts as no host.
    answer(!reply.isError() && reply.value().variant().toBool());
  });
}

void TrayHostWatcher::answer(bool hostThere) {
  if (answered_ && hostThere == hostThere_) return;
  answered_ = true;
  hostThere_ = hostThere;
  if (changed_) changed_(hostThere);
}

}  // namespace brackwell::qtui
