#pragma once
// The run loop on Qt's event loop: timers are QTimers of the thread that made them, and
// "now" comes from a monotonic clock.

#include <QElapsedTimer>

#include "platform/run_loop.h"

namespace brackwell::qtui {

class QtRunLoop final : public RunLoop {
 public:
  QtRunLoop();
  std::shared_ptr<Timer> scheduledTimer(double seconds, std::function<void()> action, bool repeats = false) override;
  double now() const override;

 private:
  QElapsedTimer clock_;
};

}  // namespace brackwell::qtui
