// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The run loop on Qt's event loop: timers are QTimers of the thread that made them, and
// "now" comes from a monotonic clock.

#include <QElapsedTimer>

#include <memory>

#include "platform/run_loop.h"

namespace brackwell::qtui {

class QtRunLoop final : public RunLoop {
 public:
  QtRunLoop();
  // Timers still pending when the loop ends never fire.
  ~QtRunLoop() override;
  QtRunLoop(const QtRunLoop&) = delete;
  QtRunLoop& operator=(const QtRunLoop&) = delete;
  std::shared_ptr<Timer> scheduledTimer(double seconds, std::function<void()> action, bool repeats = false) override;
  double now() const override;

 
  struct Pending;

 private:
  QElapsedTimer clock_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace brackwell::qtui
