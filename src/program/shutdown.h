// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ending the program on SIGTERM (logout), SIGINT and SIGHUP: the signal becomes a
// callback on the event loop, and the shutdown runs the core's terminate path, then waits
// a bounded time for a connected phone's link to close before the loop quits.

#include <QSocketNotifier>

#include <signal.h>

#include <csignal>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/run_loop.h"

namespace brackwell {
class AppDelegate;
}

namespace brackwell::program {

// Turns the signals into calls of `onSignal(signalNumber)` from the Qt event loop (a
// QCoreApplication must exist). The handler only writes the signal's number into a pipe,
// which is async-signal-safe; the rest happens on the loop. One watcher at a time per
// process; the signals' previous dispositions come back when it is destroyed.
class SignalWatcher {
 public:
  explicit SignalWatcher(std::function<void(int)> onSignal, std::initializer_list<int> watched = {SIGTERM, SIGINT, SIGHUP});
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // False when the pipe or a handler could not be set up (or another watcher is active).
  bool isWatching() const { return watching_; }

 private:
  void drain();

  std::function<void(int)> onSignal_;
  std::vector<int> signals_;
  std::vector<struct sigaction> previous_;
  int readFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool watching_ = false;
};

// The shutdown after a terminating signal. start() runs `terminate` (the core's
// terminate path), then calls `quit` as soon as `disconnected` holds, looking again every
// kPollSeconds on the run loop, and at the latest after `limitSeconds`. `quit` runs once.
// A second start() while waiting quits at once (a second Ctrl+C does not wait).
class BoundedShutdown {
 public:
  static constexpr double kDefaultLimitSeconds = 2.0;
  static constexpr double kPollSeconds = 0.02;

  BoundedShutdown(RunLoop& loop, std::function<void()> terminate, std::function<bool()> disconnected,
                  std::function<void()> quit, double limitSeconds = kDefaultLimitSeconds);
  ~BoundedShutdown();
  BoundedShutdown(const BoundedShutdown&) = delete;
  BoundedShutdown& operator=(const BoundedShutdown&) = delete;

  void start();
  bool started() const { return started_; }
  bool finished() const { return finished_; }
  // Whether the wait ended because the time was up rather than on the disconnection.
  bool timedOut() const { return timedOut_; }

 private:
  void check();
  void finish(bool timedOut);

  RunLoop& loop_;
  std::function<void()> terminate_;
  std::function<bool()> disconnected_;
  std::function<void()> quit_;
  double limitSeconds_;
  double deadline_ = 0;
  std::shared_ptr<Timer> poll_;
  bool started_ = false;
  bool finished_ = false;
  bool timedOut_ = false;
};

}  // namespace brackwell::program
