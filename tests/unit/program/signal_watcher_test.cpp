// SPDX-License-Identifier: GPL-3.0-or-later
// Terminating signals turned into callbacks on the Qt event loop, raised in this process.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <vector>

#include "program/shutdown.h"
#include "platform/qt/run_loop.h"

namespace brackwell::program {
namespace {

class SignalWatcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_desktop";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }

  // Runs the event loop until `count` signals arrived (a generous guard ends a loop that
  // would otherwise wait forever; the test then fails on the count).
  void runUntilReceived(std::size_t count) {
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(10000);
    while (received.size() < count && guard.isActive()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }

  std::vector<int> received;
};

TEST_F(SignalWatcherTest, EachTerminatingSignalReachesTheLoop) {
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    received.clear();
    SignalWatcher watcher([&](int s) { received.push_back(s); });
    ASSERT_TRUE(watcher.isWatching());
    ASSERT_EQ(::raise(signalNumber), 0);
    // The handler only wrote to the pipe: nothing was called inside it.
    EXPECT_TRUE(received.empty());
    runUntilReceived(1);
    EXPECT_EQ(received, std::vector<int>{signalNumber}) << signalNumber;
  }
}

TEST_F(SignalWatcherTest, SignalsRaisedBeforeTheLoopRunsArriveInOrder) {
  SignalWatcher watcher([&](int s) { received.push_back(s); });
  ASSERT_EQ(::raise(SIGHUP), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  runUntilReceived(2);
  EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGTERM}));
}

TEST_F(SignalWatcherTest, OneWatcherAtATimeAndThePreviousDispositionComesBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  {
    SignalWatcher first([&](int s) { received.push_back(s); });
    SignalWatcher second([](int) {});
    EXPECT_TRUE(first.isWatching());
    EXPECT_FALSE(second.isWatching());
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, SIG_IGN);
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ::sigaction(SIGHUP, &before, nullptr);
  // A watcher can be made again once the first is gone.
  SignalWatcher again([&](int s) { received.push_back(s); });
  EXPECT_TRUE(again.isWatching());
}

// What the program does: SIGTERM starts the bounded shutdown on the Qt run loop, which
// quits the event loop once the (here already closed) link allows.
TEST_F(SignalWatcherTest, SigtermEndsTheEventLoopThroughTheShutdown) {
  qtui::QtRunLoop runLoop;
  QEventLoop loop;
  std::vector<std::string> steps;
  BoundedShutdown shutdown(
      runLoop, [&] { steps.push_back("terminate"); }, [] { return true; },
      [&] {
        steps.push_back("quit");
        loop.quit();
      });
  SignalWatcher watcher([&](int) { shutdown.start(); });
  QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(10000);
  loop.exec();
  EXPECT_EQ(steps, (std::vector<std::string>{"terminate", "quit"}));
}

}  // namespace
}  // namespace brackwell::program
