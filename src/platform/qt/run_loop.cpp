#include "platform/qt/run_loop.h"

#include <QTimer>

#include <cmath>

namespace brackwell::qtui {
namespace {

// A QTimer owned by the loop's side until it is spent or invalidated. The action runs
// from the event loop, never inside scheduledTimer.
class QtTimer final : public Timer, public std::enable_shared_from_this<QtTimer> {
 public:
  QtTimer(double seconds, std::function<void()> action, bool repeats) : action_(std::move(action)) {
    timer_.setSingleShot(!repeats);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0)));
  }

  void start() {
    // The connection holds the timer alive while it is pending.
    QObject::connect(&timer_, &QTimer::timeout, [self = shared_from_this()] { self->fire(); });
    timer_.start();
  }

  void invalidate() override {
    valid_ = false;
    timer_.stop();
    QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
  }
  bool isValid() const override { return valid_; }

 private:
  void fire() {
    if (!valid_) return;
    // Keep this timer alive while its action runs: the action may drop the last handle.
    const auto keep = shared_from_this();
    if (timer_.isSingleShot()) invalidate();
    if (action_) action_();
  }

  QTimer timer_;
  std::function<void()> action_;
  bool valid_ = true;
};

}  // namespace

QtRunLoop::QtRunLoop() { clock_.start(); }

std::shared_ptr<Timer> QtRunLoop::scheduledTimer(double seconds, std::function<void()> action, bool repeats) {
  auto timer = std::make_shared<QtTimer>(seconds, std::move(action), repeats);
  timer->start();
  return timer;
}

double QtRunLoop::now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

}  // namespace brackwell::qtui
