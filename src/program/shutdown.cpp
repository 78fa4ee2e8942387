// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/shutdown.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>


namespace brackwell::program {

namespace {

// The write end of the active watcher's pipe; -1 when none is active.
std::atomic<int> signalPipe{-1};

extern "C" void onTerminatingSignal(int signalNumber) {
  // write() may change errno, and the code this signal interrupted may be about to read it.
  const int savedErrno = errno;
  const int fd = signalPipe.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds signals to deliver: dropping this one loses nothing
    // that the loop needs.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal, std::initializer_list<int> watched)
    : onSignal_(std::move(onSignal)), signals_(watched) {
  int fds[2] = {-1, -1};
  // Neither end may block: the handler must not hang on a full pipe, and drain() stops reading
  // when an empty one fails the read.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  int expected = -1;
  // The slot is taken only while it holds -1. A second watcher closes its own pipe and keeps
  // readFd_ at -1, so its destructor leaves the first watcher's slot alone.
  if (!signalPipe.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  readFd_ = fds[0];
  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });

  // Handlers go in last, once the slot, the pipe and the notifier exist, so even the first signal
  // has somewhere to go.
  struct sigaction action {};
  action.sa_handler = onTerminatingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  watching_ = true;
  for (const int signalNumber : signals_) {
    struct sigaction old {};
    if (::sigaction(signalNumber, &action, &old) != 0) {
      watching_ = false;
      break;
    }
    // Only successful installs are stored, so previous_[i] always belongs to signals_[i], even
    // when the loop stops early.
    previous_.push_back(old);
  }
}

SignalWatcher::~SignalWatcher() {
  // The order matters: the old dispositions return first, then the notifier goes while its
  // descriptor is still open, and only then are the pipe's ends closed.
  for (std::size_t i = 0; i < previous_.size(); ++i) ::sigaction(signals_[i], &previous_[i], nullptr);
  notifier_.reset();
  if (readFd_ >= 0) {
    const int writeFd = signalPipe.exchange(-1);
    ::close(writeFd);
    ::close(readFd_);
  }
}

void SignalWatcher::drain() {
  unsigned char buffer[64];
  for (;;) {
    const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (onSignal_) onSignal_(buffer[i]);
    }
  }
}

BoundedShutdown::BoundedShutdown(RunLoop& loop, std::function<void()> terminate, std::function<bool()> disconnected,
                                 std::function<void()> quit, double limitSeconds)
    : loop_(loop),
      terminate_(std::move(terminate)),
      disconnected_(std::move(disconnected)),
      quit_(std::move(quit)),
      limitSeconds_(limitSeconds) {}

BoundedShutdown::~BoundedShutdown() {
  if (poll_) poll_->invalidate();
}

void BoundedShutdown::start() {
  if (finished_) return;
  if (started_) {
    finish(false);
    return;
  }
  started_ = true;
  if (terminate_) terminate_();
  // The limit counts from the return of terminate_: at 10.0 with a limit of 2.0 the deadline is
  // 12.0.
  deadline_ = loop_.now() + limitSeconds_;
  // The first look happens at once, so quit_ can run inside start() when nothing is connected.
  check();
}

void BoundedShutdown::check() {
  if (finished_) return;
  // The disconnection is tested before the deadline, so a link that closes just as time runs out
  // is not reported as timed out. An empty disconnected_ means there is nothing to wait for.
  if (!disconnected_ || disconnected_()) {
    finish(false);
  } else if (loop_.now() >= deadline_) {
    finish(true);
  } else if (!poll_) {
    poll_ = loop_.scheduledTimer(kPollSeconds, [this] { check(); }, true);
  }
}

void BoundedShutdown::finish(bool timedOut) {
  // Set before quit_ runs, so a start() or check() reached from within it returns without quitting
  // again.
  finished_ = true;
  timedOut_ = timedOut;
  if (poll_) poll_->invalidate();
  poll_.reset();
  if (quit_) quit_();
}

}  // namespace brackwell::program
