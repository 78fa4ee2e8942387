// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/run_loop.h"

#include <QTimer>

#include <cmath>
#include <unordered_map>

namespace brackwell::qtui {

class QtTimer;

// The timers that are pending: the loop keeps each alive until it is spent or
// invalidated, and lets go of all that remain when it ends, so a timer whose handle the
// caller dropped is neither lost while pending nor kept past the loop.
struct QtRunLoop::Pending {
  std::unordered_map<const QtTimer*, std::shared_ptr<QtTimer>> timers;
};

// A QTimer held by the loop until it is spent or invalidated. The action runs from the
// event loop, never inside scheduledTimer.
class QtTimer final : public Timer, public std::enable_shared_from_this<QtTimer> {
 public:
  QtTimer(double seconds, std::function<void()> action, bool repeats, std::weak_ptr<QtRunLoop::Pending> pending)
      : action_(std::move(action)), pending_(std::move(pending)) {
    timer_.setSingleShot(!repeats);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0)));
  }

  void start() {
    if (auto pending = pending_.lock()) pending->timers.emplace(this, shared_from_this());
    // The connection lives no longer than timer_, a member: `this` is alive whenever it fires.
    QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
    timer_.start();
  }

  void invalidate() override {
    // The loop may hold the last reference: keep this alive until the call returns.
    const auto keep = shared_from_this();
    stop();
    if (auto pending = pending_.lock()) pending->timers.erase(this);
  }
  bool isValid() const override { return valid_; }

  // Stops without touching the loop's list (the loop is letting go of it).
  void stop() {
    valid_ = false;
    timer_.stop();
    QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
  }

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
  std::weak_ptr<QtRunLoop::Pending> pending_;
  bool valid_ = true;
};

QtRunLoop::QtRunLoop() : pending_(std::make_shared<Pending>()) { clock_.start(); }

QtRunLoop::~QtRunLoop() {
  // Timers still pending never fire now; their actions (and what those hold) go.
  auto timers = std::move(pending_->timers);
  pending_->timers.clear();
  for (auto& [key, timer] : timers) timer->stop();
}

std::shared_ptr<Timer> QtRunLoop::scheduledTimer(double seconds, std::function<void()> action, bool repeats) {
  auto timer = std::make_shared<QtTimer>(seconds, std::move(action), repeats, pending_);
  timer->start();
  return timer;
}

double QtRunLoop::now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

}  // namespace brackwell::qtui
