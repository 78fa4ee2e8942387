// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/run_loop.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace brackwell::sim {

namespace {
// Keeps posted actions and timers in queue_, sorted by due time and then by sequence number, and
// plays them against a virtual clock. scheduledTimer, post and postAt insert through schedule.
// runFor and runUntil alternate hasDue, which clears invalidated timers off the front, with
// runNext, which moves now_ and calls the action. Invalidating a timer leaves its entry queued, so
// readers of the queue check isLive.
constexpr double kShortestRepeat = 0.0001;

double sanitizedInterval(double seconds) {
  // A NaN time would break the ordering of the queue_ keys, and an infinite one would never come
  // due.
  if (!std::isfinite(seconds) || seconds < 0.0) return 0.0;
  return seconds;
}
}  // namespace

// A timer lives in the queue (which keeps it alive) until it is spent or invalidated.
// Its action is dropped when it is invalidated, so nothing it holds outlives that.
class RunLoop::LoopTimer final : public Timer {
 public:
  LoopTimer(double interval, std::function<void()> action, bool repeats)
      : interval_(interval), action_(std::move(action)), repeats_(repeats) {}

  void invalidate() override {
    valid_ = false;
    action_ = nullptr;  // Empty while it fires: the running copy is held by the loop.
  }
  bool isValid() const override { return valid_; }

 private:
  friend class RunLoop;
  double interval_;
  std::function<void()> action_;
  bool repeats_;
  bool valid_ = true;
};

std::shared_ptr<Timer> RunLoop::scheduledTimer(double seconds, std::function<void()> action, bool repeats) {
  double interval = sanitizedInterval(seconds);
  // With an interval of 0 a repeating timer would be re-armed at the same moment forever, and the
  // loop in runFor would not end.
  if (repeats && interval < kShortestRepeat) interval = kShortestRepeat;
  auto timer = std::make_shared<LoopTimer>(interval, std::move(action), repeats);
  if (!timer->action_) timer->valid_ = false;  // Nothing to run: spent at once.
  else schedule(now_ + interval, Event{nullptr, timer});
  return timer;
}

void RunLoop::post(double delaySeconds, std::function<void()> action) {
  if (!std::isfinite(delaySeconds) || delaySeconds < 0.0)
    throw std::invalid_argument("RunLoop::post: delay must be a finite number of seconds >= 0, got " +
                                std::to_string(delaySeconds));
  if (!action) throw std::invalid_argument("RunLoop::post: empty action");
  schedule(now_ + delaySeconds, Event{std::move(action), nullptr});
}

void RunLoop::postAt(double time, std::function<void()> action) {
  if (!std::isfinite(time) || time < now_)
    throw std::invalid_argument("RunLoop::postAt: time must be finite and not before now (" + std::to_string(now_) +
                                "), got " + std::to_string(time));
  if (!action) throw std::invalid_argument("RunLoop::postAt: empty action");
  schedule(time, Event{std::move(action), nullptr});
}

// The sequence number breaks ties and keeps keys unique: two entries due at 2.0 become {2.0, 5}
// and {2.0, 6}, so neither replaces the other.
void RunLoop::schedule(double at, Event event) { queue_.emplace(Key{at, nextSequence_++}, std::move(event)); }

bool RunLoop::isLive(const Event& event) const { return !event.timer || event.timer->valid_; }

bool RunLoop::hasDue(double end) {
  while (!queue_.empty() && !isLive(queue_.begin()->second)) queue_.erase(queue_.begin());
  return !queue_.empty() && queue_.begin()->first.first <= end;
}

void RunLoop::runNext() {
  // Relies on hasDue having just returned true, so the front entry exists and is live. It leaves
  // the queue before its action runs.
  auto node = queue_.extract(queue_.begin());
  const double at = node.key().first;
  Event event = std::move(node.mapped());
  // The clock moves first, so delays counted inside the action start at this event's time.
  if (at > now_) now_ = at;

  running_ = true;
  // Clears running_ also when the action throws; otherwise each later runFor or runUntil would be
  // refused.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{running_};

  if (!event.timer) {
    event.action();
    return;
  }
  std::shared_ptr<LoopTimer> timer = std::move(event.timer);
  std::function<void()> action = std::move(timer->action_);
  // A moved-from std::function has an unspecified state, so it is emptied explicitly.
  timer->action_ = nullptr;
  if (!timer->repeats_) {
    timer->valid_ = false;  // A one-shot timer is spent once it fires.
    action();
    return;
  }
  try {
    action();
  } catch (...) {
    timer->valid_ = false;  // A repeating timer whose action threw is not re-armed.
    throw;
  }
  // False when the action invalidated its own timer; the local copy of the action is then dropped
  // on return.
  if (timer->valid_) {
    timer->action_ = std::move(action);
    // Takes its sequence number after the action has run: if a 0.5 s timer posts something with a
    // 0.5 s delay, the posted event fires before the timer's next turn.
    schedule(at + timer->interval_, Event{nullptr, timer});
  }
}

void RunLoop::checkRunnable(double seconds, const char* what) const {
  if (running_)
    throw std::logic_error(std::string("RunLoop::") + what + ": called from inside an event; the loop does not nest");
  if (!std::isfinite(seconds) || seconds < 0.0)
    throw std::invalid_argument(std::string("RunLoop::") + what +
                                ": seconds must be finite and >= 0, got " + std::to_string(seconds));
}

void RunLoop::runFor(double seconds) {
  checkRunnable(seconds, "runFor");
  const double end = now_ + seconds;
  while (hasDue(end)) runNext();
  // Skipped when an action throws, which leaves the clock at that event's time.
  now_ = end;
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double limitSeconds) {
  checkRunnable(limitSeconds, "runUntil");
  if (!predicate) throw std::invalid_argument("RunLoop::runUntil: empty predicate");
  if (predicate()) return true;
  const double end = now_ + limitSeconds;
  while (hasDue(end)) {
    runNext();
    if (predicate()) return true;
  }
  now_ = end;
  return false;
}

// A timer that is firing has already left the queue, so its own action does not see it counted.
std::size_t RunLoop::pendingCount() const {
  std::size_t count = 0;
  for (const auto& entry : queue_)
    if (isLive(entry.second)) ++count;
  return count;
}

std::optional<double> RunLoop::nextEventTime() const {
  // Keys are sorted by time, so the first live entry is the earliest; dead ones are stepped over,
  // not erased, as this method is const.
  for (const auto& entry : queue_)
    if (isLive(entry.second)) return entry.first.first;
  return std::nullopt;
}

}  // namespace brackwell::sim
