// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated user session: a test or the demo locks, unlocks and wakes it, and the
// product's unlock request types the password into the login window by script, as
// the original desktop does. A test can make the lock screen ignore that request.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/apple/unlock_scripts.h"
#include "platform/session.h"
#include "platform/sim/run_loop.h"

namespace brackwell::sim {

class Session final : public SessionEvents, public SessionUnlocker {
 public:
  Session(apple::ScriptHost& scripts, RunLoop& loop) : unlocker_(scripts, loop), loop_(loop) {}

  void observe(std::function<void(SessionEvent)> handler) override { observers_.push_back(std::move(handler)); }
  bool knowsLockState() const override { return knowsLockState_; }
  std::optional<std::string> unreachable() const override { return unreachable_; }
  void observeReachability(std::function<void()> handler) override {
    reachabilityObservers_.push_back(std::move(handler));
  }
  void unlockSession(std::string_view password, std::function<void(std::string reason)> refused) override;

  // Delivers the event at once, in the caller, to every observer in the order they were
  // added. The caller (a test, the demo) stands for the run loop.
  void post(SessionEvent event);
  void lock() { post(SessionEvent::Locked); }
  void unlock() { post(SessionEvent::Unlocked); }
  void wake() { post(SessionEvent::Woke); }
  // Whether the session is locked, as the events posted so far say.
  bool isLocked() const { return locked_; }
  // A desktop that cannot tell whether its session is locked (no logind session, no
  // screensaver): wakes may then come while locked without a Locked before them.
  void setKnowsLockState(bool knows) { knowsLockState_ = knows; }
  // The service that follows and unlocks the session goes out of reach (a reason) or
  // comes back (nullopt); the observers hear it at once, in the caller.
  void setUnreachable(std::optional<std::string> why);

  // While set, the lock screen ignores unlock requests: the scripts still run, and the
  // refusal is reported a moment later.
  void setIgnoringUnlocks(bool ignoring) { ignoringUnlocks_ = ignoring; }
  std::size_t observerCount() const { return observers_.size(); }
  std::size_t unlockRequests() const { return unlockRequests_; }

 private:
  apple::ScriptedSessionUnlocker unlocker_;
  RunLoop& loop_;
  std::vector<std::function<void(SessionEvent)>> observers_;
  bool ignoringUnlocks_ = false;
  bool locked_ = false;
  bool knowsLockState_ = true;
  std::optional<std::string> unreachable_;
  std::vector<std::function<void()>> reachabilityObservers_;
  std::size_t unlockRequests_ = 0;
};

}  // namespace brackwell::sim
