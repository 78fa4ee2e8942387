// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's session as the product needs it: hearing that it locked, unlocked or woke,
// and unlocking it with the account password once a phone has vouched for the user.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brackwell {

enum class SessionEvent {
  Locked,    // the lock screen came up (once per lock, until the next unlock)
  Unlocked,  // the session is unlocked again, by whatever means
  Woke,      // the machine woke from sleep
};

class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  // The handler hears every event of this user's session, from the run loop, one at a
  // time, for the life of the platform object.
  virtual void observe(std::function<void(SessionEvent)> handler) = 0;

  // True where the platform can tell whether the session is locked in the foreground:
  // its Locked and Unlocked events are then the whole truth, and a wake without a
  // Locked before it is a wake of an unlocked session. Where it cannot tell, a wake may
  // come while the screen is locked without any Locked having been heard.
  virtual bool knowsLockState() const { return false; }
  // Empty while the session can be followed and unlocked (or while that is still being
  // found out); otherwise a short reason for the log.
  virtual std::optional<std::string> unreachable() const { return std::nullopt; }
  // The handler hears, from the run loop, every change of what unreachable() says.
  virtual void observeReachability(std::function<void()> handler) { (void)handler; }
};

class SessionUnlocker {
 public:
  virtual ~SessionUnlocker() = default;
  // Unlocks this session with the account password. The password is not kept and never
  // leaves the process unless the platform's lock screen needs it typed. When it turns
  // out that the unlock did not take (the lock screen ignored the request, or the
  // platform could not make it), `refused` is called later from the run loop with a
  // short reason for the log; it is never called from inside this call.
  virtual void unlockSession(std::string_view password, std::function<void(std::string reason)> refused) = 0;
};

}  // namespace brackwell
