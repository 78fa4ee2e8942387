// SPDX-License-Identifier: GPL-3.0-or-later
// The run loop on Qt's event loop: who keeps a pending timer alive, and what happens to
// the timers still pending when the loop ends.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>

#include "platform/qt/run_loop.h"

namespace brackwell::qtui {
namespace {

// Runs Qt's event loop until the predicate holds or the limit has passed.
bool processUntil(const std::function<bool()>& predicate, int limitMs = 2000) {
  QElapsedTimer clock;
  clock.start();
  while (!predicate() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return predicate();
}

TEST(QtRunLoopTest, APendingTimerFiresOnceEvenWhenItsHandleIsDropped) {
  QtRunLoop loop;
  int fired = 0;
  loop.scheduledTimer(0.001, [&] { ++fired; });  // the handle is dropped at once
  ASSERT_TRUE(processUntil([&] { return fired > 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(fired, 1);
}

TEST(QtRunLoopTest, AnInvalidatedTimerNeverFiresAndLetsGoOfItsAction) {
  QtRunLoop loop;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool fired = false;
  std::shared_ptr<Timer> timer = loop.scheduledTimer(0.001, [&fired, held] { fired = true; });
  held.reset();
  timer->invalidate();
  EXPECT_FALSE(timer->isValid());
  timer.reset();
  EXPECT_TRUE(watch.expired()) << "the invalidated timer's action is still held";
  int later = 0;
  loop.scheduledTimer(0.02, [&] { ++later; });
  ASSERT_TRUE(processUntil([&] { return later > 0; }));
  EXPECT_FALSE(fired);
}

TEST(QtRunLoopTest, TimersStillPendingWhenTheLoopEndsNeverFireAndAreReleased) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool fired = false;
  std::shared_ptr<Timer> kept;
  {
    QtRunLoop loop;
    loop.scheduledTimer(0.001, [&fired, held] { fired = true; });            // dropped handle
    kept = loop.scheduledTimer(0.001, [&fired, held] { fired = true; }, true);  // kept, repeating
    held.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_FALSE(kept->isValid());
  kept.reset();
  EXPECT_TRUE(watch.expired()) << "a timer pending at the loop's end was kept alive";
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 20) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(fired);
}

TEST(QtRunLoopTest, ARepeatingTimerFiresUntilInvalidatedFromItsOwnAction) {
  QtRunLoop loop;
  int fired = 0;
  std::shared_ptr<Timer> timer;
  timer = loop.scheduledTimer(0.001, [&] {
    if (++fired == 3) timer->invalidate();
  }, true);
  ASSERT_TRUE(processUntil([&] { return fired >= 3; }));
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 20) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace brackwell::qtui
