#include "platform/sim/session.h"

namespace brackwell::sim {

void Session::post(SessionEvent event) {
  // An observer added while the event is delivered hears the next one.
  const std::size_t count = observers_.size();
  for (std::size_t i = 0; i < count; ++i) observers_[i](event);
}

void Session::unlockSession(std::string_view password, std::function<void(std::string reason)> refused) {
  ++unlockRequests_;
  if (!ignoringUnlocks_) {
    unlocker_.unlockSession(password, std::move(refused));
    return;
  }
  unlocker_.unlockSession(password, {});
  if (refused) loop_.scheduledTimer(0, [refused = std::move(refused)] { refused("the lock screen stayed up"); });
}

}  // namespace brackwell::sim
