// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/session.h"

namespace brackwell::sim {

// Hands session events and reachability changes to the observers within the caller's own call,
// with locked_ or unreachable_ updated before the first handler runs, and passes unlock requests
// on to unlocker_.
void Session::post(SessionEvent event) {
  if (event == SessionEvent::Locked) locked_ = true;
  if (event == SessionEvent::Unlocked) locked_ = false;
  // An observer added while the event is delivered hears the next one.
  const std::size_t count = observers_.size();
  for (std::size_t i = 0; i < count; ++i) observers_[i](event);
}

void Session::setUnreachable(std::optional<std::string> why) {
  if (unreachable_ == why) return;
  unreachable_ = std::move(why);
  const std::size_t count = reachabilityObservers_.size();
  for (std::size_t i = 0; i < count; ++i) reachabilityObservers_[i]();
}

void Session::unlockSession(std::string_view password, std::function<void(std::string reason)> refused) {
  ++unlockRequests_;
  if (!ignoringUnlocks_) {
    unlocker_.unlockSession(password, std::move(refused));
    return;
  }
  // The unlocker gets an empty callback, so `refused` is called at most once, by the zero-delay
  // timer below, when the loop runs and not inside this call.
  unlocker_.unlockSession(password, {});
  if (refused) loop_.scheduledTimer(0, [refused = std::move(refused)] { refused("the lock screen stayed up"); });
}

}  // namespace brackwell::sim
