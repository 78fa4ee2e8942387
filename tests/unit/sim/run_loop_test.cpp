// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/run_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace brackwell::sim {
namespace {

// Checks the simulated run loop, whose clock moves only when a test runs it, so delays of seconds
// cost no real time. Tests queue work with post or scheduledTimer, advance the loop with runFor or
// runUntil, and compare what was logged in fired. The cases cover ordering, timer lifetime,
// stopping points, refused arguments and recovery after an exception.
struct RunLoopTest : ::testing::Test {
  RunLoop loop;
  std::vector<std::string> fired;
  auto mark(std::string name) {
    return [this, name = std::move(name)] { fired.push_back(name + "@" + std::to_string(loop.now())); };
  }
};

// Three entries share time 1.0 and must fire in call order, timer1, post1, timer1b, which shows
// that posts and timers share a single queue order.
TEST_F(RunLoopTest, RunsInTimeOrderWithTiesInTheOrderScheduled) {
  loop.post(2.0, mark("post2"));
  auto t1 = loop.scheduledTimer(1.0, mark("timer1"));
  loop.post(1.0, mark("post1"));
  auto t1b = loop.scheduledTimer(1.0, mark("timer1b"));
  loop.post(0.5, mark("post0.5"));

  loop.runFor(2.0);

  EXPECT_EQ(fired, (std::vector<std::string>{"post0.5@0.500000", "timer1@1.000000", "post1@1.000000",
                                             "timer1b@1.000000", "post2@2.000000"}));
  EXPECT_DOUBLE_EQ(loop.now(), 2.0);
}

TEST_F(RunLoopTest, RunForStopsAtItsEndAndLeavesTheClockThere) {
  loop.post(1.0, mark("a"));
  loop.post(1.5, mark("b"));
  // 1.25 lies between the two events, so the clock must rest at the end of the run and not at the
  // last event. These fractions are exact in binary, so the next run ends precisely on 1.5.
  loop.runFor(1.25);
  EXPECT_EQ(fired, std::vector<std::string>{"a@1.000000"});
  EXPECT_DOUBLE_EQ(loop.now(), 1.25);
  EXPECT_EQ(loop.pendingCount(), 1u);
  EXPECT_DOUBLE_EQ(*loop.nextEventTime(), 1.5);
  loop.runFor(0.25);  // an event exactly at the end runs
  EXPECT_EQ(fired.size(), 2u);
  EXPECT_FALSE(loop.nextEventTime().has_value());
}

TEST_F(RunLoopTest, AnEventScheduledByARunningEventRunsAfterItNeverInsideIt) {
  bool insideFirst = false;
  loop.post(1.0, [&] {
    // The flag is true only while the two calls below are made. A loop that ran zero-delay work on
    // the spot would log "nested".
    insideFirst = true;
    loop.post(0.0, [&] { fired.push_back(insideFirst ? "nested" : "after"); });
    loop.scheduledTimer(0.0, [&] { fired.push_back(insideFirst ? "nested-timer" : "after-timer"); });
    insideFirst = false;
  });
  loop.post(1.0, mark("sibling"));
  loop.runFor(1.0);
  // Same time, scheduled later: after the sibling that was already waiting.
  EXPECT_EQ(fired, (std::vector<std::string>{"sibling@1.000000", "after", "after-timer"}));
}

TEST_F(RunLoopTest, RunningTheLoopFromInsideAnEventIsRefused) {
  std::string error;
  loop.post(0.1, [&] {
    // Caught inside the event, since otherwise the exception would end the outer run as well.
    try {
      loop.runFor(1.0);
    } catch (const std::logic_error& e) {
      error = e.what();
    }
  });
  loop.runFor(1.0);
  EXPECT_NE(error.find("does not nest"), std::string::npos);
  EXPECT_FALSE(loop.isRunning());
}

TEST_F(RunLoopTest, InvalidatedTimerNeverFires) {
  auto timer = loop.scheduledTimer(1.0, mark("t"));
  EXPECT_TRUE(timer->isValid());
  EXPECT_EQ(loop.pendingCount(), 1u);
  timer->invalidate();
  timer->invalidate();  // harmless
  EXPECT_FALSE(timer->isValid());
  // The entry leaves the queue at once, not when its time comes.
  EXPECT_EQ(loop.pendingCount(), 0u);
  loop.runFor(5.0);
  EXPECT_TRUE(fired.empty());
}

TEST_F(RunLoopTest, OneShotTimerIsSpentOnceItFires) {
  auto timer = loop.scheduledTimer(1.0, mark("t"));
  loop.runFor(10.0);
  EXPECT_EQ(fired, std::vector<std::string>{"t@1.000000"});
  EXPECT_FALSE(timer->isValid());
  timer->invalidate();  // invalidating a spent timer is harmless
}

TEST_F(RunLoopTest, RepeatingTimerFiresEveryIntervalUntilInvalidatedFromItsOwnAction) {
  // Declared before it is assigned because the action captures it by reference to stop itself. The
  // third firing, at 1.5, is the last, although the run has room for twenty.
  std::shared_ptr<Timer> timer;
  int count = 0;
  timer = loop.scheduledTimer(
      0.5,
      [&] {
        fired.push_back(std::to_string(loop.now()));
        if (++count == 3) timer->invalidate();
      },
      true);
  loop.runFor(10.0);
  EXPECT_EQ(fired, (std::vector<std::string>{"0.500000", "1.000000", "1.500000"}));
  EXPECT_FALSE(timer->isValid());
}

TEST_F(RunLoopTest, TimerKeepsItselfAliveAndReleasesItsActionWhenSpentOrInvalidated) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  {
    auto oneShot = loop.scheduledTimer(1.0, [token, this] { fired.push_back("one-shot"); });
    // The caller drops its reference: the loop keeps the timer.
  }
  auto repeating = loop.scheduledTimer(1.0, [token] {}, true);
  // With the test's own reference gone, watch follows only the copies held by the two actions. It
  // expires after the invalidate, so the spent one-shot must have released its copy too.
  token.reset();
  loop.runFor(1.0);
  EXPECT_EQ(fired, std::vector<std::string>{"one-shot"});
  EXPECT_FALSE(watch.expired());  // the repeating timer still holds it
  repeating->invalidate();
  EXPECT_TRUE(watch.expired());
}

TEST_F(RunLoopTest, RunUntilStopsAtTheEventThatMakesThePredicateTrue) {
  int value = 0;
  loop.post(1.0, [&] { value = 1; });
  loop.post(2.0, [&] { value = 2; });
  loop.post(3.0, [&] { value = 3; });
  // The predicate is tested after each event, so the clock stays at 2.0 and the event at 3.0
  // remains queued.
  EXPECT_TRUE(loop.runUntil([&] { return value == 2; }, 10.0));
  EXPECT_DOUBLE_EQ(loop.now(), 2.0);
  EXPECT_EQ(loop.pendingCount(), 1u);
}

TEST_F(RunLoopTest, RunUntilGivesUpAtItsLimit) {
  int value = 0;
  loop.post(1.0, [&] { value = 1; });
  loop.post(6.0, [&] { value = 2; });
  EXPECT_FALSE(loop.runUntil([&] { return value == 2; }, 5.0));
  EXPECT_EQ(value, 1);
  // The event at 6.0 lies past the limit, so the clock moves on to the limit itself.
  EXPECT_DOUBLE_EQ(loop.now(), 5.0);
}

TEST_F(RunLoopTest, RunUntilRunsNothingWhenThePredicateAlreadyHolds) {
  loop.post(0.0, mark("x"));
  // The predicate is tested before anything runs, so even an event due right now stays queued.
  EXPECT_TRUE(loop.runUntil([] { return true; }, 1.0));
  EXPECT_TRUE(fired.empty());
  EXPECT_DOUBLE_EQ(loop.now(), 0.0);
}

TEST_F(RunLoopTest, BadArgumentsAreRefusedWithAClearError) {
  // NaN compares false with everything, so a plain "less than zero" test would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(loop.post(-1.0, [] {}), std::invalid_argument);
  EXPECT_THROW(loop.post(nan, [] {}), std::invalid_argument);
  EXPECT_THROW(loop.post(1.0, nullptr), std::invalid_argument);
  EXPECT_THROW(loop.runFor(-0.5), std::invalid_argument);
  EXPECT_THROW(loop.runUntil([] { return false; }, nan), std::invalid_argument);
  loop.runFor(1.0);
  // The clock is at 1.0 by now, so 0.5 lies in the past.
  EXPECT_THROW(loop.postAt(0.5, [] {}), std::invalid_argument);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(RunLoopTest, TimerWithANegativeOrNonFiniteIntervalFiresAtOnce) {
  // Moves the clock off zero, so that the logged 2.0 proves the timers fired at the current time.
  // Unlike post, a timer accepts a negative delay.
  loop.runFor(2.0);
  loop.scheduledTimer(-3.0, mark("negative"));
  loop.scheduledTimer(std::numeric_limits<double>::infinity(), mark("infinite"));
  loop.runFor(0.0);
  EXPECT_EQ(fired, (std::vector<std::string>{"negative@2.000000", "infinite@2.000000"}));
}

TEST_F(RunLoopTest, RepeatingTimerWithZeroIntervalStillLetsTimeMove) {
  int count = 0;
  auto timer = loop.scheduledTimer(0.0, [&] { ++count; }, true);
  // 1.05 ms holds ten steps of 0.1 ms and half of another, so rounding cannot change the count.
  // Without a shortest repeat the loop would stay at one instant for ever.
  loop.runFor(0.00105);  // the shortest repeat is 0.1 ms
  EXPECT_EQ(count, 10);
  timer->invalidate();
}

TEST_F(RunLoopTest, AnExceptionFromAnEventLeavesTheLoopUsable) {
  loop.post(1.0, [] { throw std::runtime_error("boom"); });
  loop.post(2.0, mark("later"));
  EXPECT_THROW(loop.runFor(3.0), std::runtime_error);
  EXPECT_FALSE(loop.isRunning());
  // The clock stays where the event threw, so the next run of 2.0 ends at 3.0 and still reaches
  // the event at 2.0.
  EXPECT_DOUBLE_EQ(loop.now(), 1.0);
  loop.runFor(2.0);
  EXPECT_EQ(fired, std::vector<std::string>{"later@2.000000"});
}

}  // namespace
}  // namespace brackwell::sim
