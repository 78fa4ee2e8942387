// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated run loop: virtual time that starts at 0 and moves only when a test or
// the demo runs the loop. Timers and posted events fire in time order; events due at
// the same moment fire in the order they were scheduled. An event scheduled while
// another runs fires later, never inside it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/run_loop.h"

namespace brackwell::sim {

class RunLoop final : public brackwell::RunLoop {
 public:
  RunLoop() = default;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // A negative or non-finite interval counts as 0; a repeating timer fires at most
  // every 0.1 milliseconds of virtual time.
  std::shared_ptr<Timer> scheduledTimer(double seconds, std::function<void()> action,
                                        bool repeats = false) override;
  double now() const override { return now_; }

  // Runs `action` from the loop `delaySeconds` from now. Not a timer: it cannot be
  // cancelled. Throws std::invalid_argument for a negative or non-finite delay or an
  // empty action.
  void post(double delaySeconds, std::function<void()> action);
  // The same at an absolute time, which must not lie before now().
  void postAt(double time, std::function<void()> action);

  // Runs every event due up to now + seconds, in order, and leaves the clock there.
  void runFor(double seconds);
  // Runs events in order until `predicate` holds (checked before the first event and
  // after each one) or `limitSeconds` of virtual time have passed. Returns whether the
  // predicate held. When it does, the clock stays at the event that made it true;
  // otherwise it ends at now + limitSeconds.
  bool runUntil(const std::function<bool()>& predicate, double limitSeconds);

  // Events still to run (invalidated timers do not count).
  std::size_t pendingCount() const;
  // The time of the next event to run, if any.
  std::optional<double> nextEventTime() const;
  bool isRunning() const { return running_; }

 private:
  class LoopTimer;
  struct Event {
    std::function<void()> action;        // a posted event
    std::shared_ptr<LoopTimer> timer;    // or a timer firing
  };
  using Key = std::pair<double, std::uint64_t>;

  void schedule(double at, Event event);
  bool isLive(const Event& event) const;
  // Drops spent entries at the front; false when nothing is due by `end`.
  bool hasDue(double end);
  void runNext();
  void checkRunnable(double seconds, const char* what) const;

  std::map<Key, Event> queue_;
  std::uint64_t nextSequence_ = 0;
  double now_ = 0.0;
  bool running_ = false;
};

}  // namespace brackwell::sim
