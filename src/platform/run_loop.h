// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one run loop: timers fire on it, one callback at a time. Time comes from here,
// never from the wall clock, so the simulated loop can run on virtual time.

#include <functional>
#include <memory>

namespace brackwell {

class Timer {
 public:
  virtual ~Timer() = default;
  // After this the timer never fires. Invalidating twice is harmless.
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

class RunLoop {
 public:
  virtual ~RunLoop() = default;
  // Calls `action` from the loop after `seconds` (and every `seconds` when repeating).
  // The loop keeps the timer alive until it is spent or invalidated.
  virtual std::shared_ptr<Timer> scheduledTimer(double seconds, std::function<void()> action,
                                                bool repeats = false) = 0;
  // Seconds since the loop began.
  virtual double now() const = 0;
};

}  // namespace brackwell
