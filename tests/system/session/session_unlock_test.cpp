// SPDX-License-Identifier: GPL-3.0-or-later
// Unlocking through logind: the password is checked again first, Session.Unlock goes to
// our session only, and every way the unlock can fail reaches `refused` from the loop.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <ostream>
#include <vector>

#include "login_mocks.h"
#include "platform/freedesktop/session/logind_session.h"
#include "platform/freedesktop/session/logind_unlocker.h"
#include "platform/qt/run_loop.h"

namespace brackwell::systemtest {
namespace {

using freedesktop::LogindSession;
using freedesktop::LogindUnlocker;

// Runs a LogindUnlocker on top of a LogindSession and a mocked logind, then checks the refusal it
// reports and the Unlock calls that reached logind. The password check is a lambda of each test,
// so it can answer inside the call or be held back while the session changes. The session has to
// have reported its lock, or settled without a session, before unlockSession is called; the
// outcome then arrives through the event loop. The short refusal delay keeps the tests quick:
// waits for a refusal that must not come last five delays, 5 * 0.2 = 1 second.
constexpr double kRefusalDelay = 0.2;
const char* const kPassword = "correct horse battery staple";

// Obeys and Denied each install their own behaviour for Unlock in the mock. Ignores installs none,
// so the call is accepted but LockedHint stays true.
enum class LockScreen { Obeys, Ignores, Denied };

struct UnlockRow {
  const char* name;
  bool checkAccepts;
  // Chooses between a check that calls `done` before returning and one whose answer the test gives
  // after unlockSession has returned.
  bool checkAnswersInsideTheCall;
  LockScreen lockScreen;
  std::optional<std::string> refusal;  // absent: the unlock takes
};
void PrintTo(const UnlockRow& row, std::ostream* out) { *out << row.name; }

class SessionUnlock : public ::testing::TestWithParam<UnlockRow> {};

TEST_P(SessionUnlock, ReportsWhatBecameOfTheRequest) {
  const UnlockRow& row = GetParam();
  LogindMock logind;
  logind.addSession("c1");
  logind.addSession("c9");
  logind.setLockedHint("c1", true);
  // The other session is locked too, so an unlock sent to the wrong place would have something to
  // act on; the last check counts its calls.
  logind.setLockedHint("c9", true);
  if (row.lockScreen == LockScreen::Obeys) logind.unlockObeyed("c1");
  if (row.lockScreen == LockScreen::Denied) logind.unlockFails("c1", "org.freedesktop.DBus.Error.AccessDenied");

  LogindSession session(connectTo(Bus::System, "unlock-system"), connectTo(Bus::Session, "unlock-session"), "c1");
  std::vector<SessionEvent> events;
  session.observe([&](SessionEvent event) { events.push_back(event); });
  // Unlock is asked only for a session that is locked and in front, so the lock must be known here
  // before the request is made.
  ASSERT_TRUE(runUntil([&] { return !events.empty(); })) << "the lock was never reported";

  qtui::QtRunLoop loop;
  std::vector<std::string> checked;
  std::function<void(bool)> answer;
  // Qt returns the connection already open under a name, so the unlocker shares the session's
  // connection to the system bus.
  LogindUnlocker unlocker(
      connectTo(Bus::System, "unlock-system"), session, loop,
      [&](std::string_view password, std::function<void(bool)> done) {
        // Copied into a string because the view need not stay valid after the check returns.
        checked.emplace_back(password);
        if (row.checkAnswersInsideTheCall) {
          done(row.checkAccepts);
        } else {
          answer = std::move(done);
        }
      },
      kRefusalDelay);

  std::optional<std::string> refusal;
  unlocker.unlockSession(kPassword, [&](std::string reason) { refusal = std::move(reason); });
  // Holds even for a check that rejects inside the call: the callback must not run before
  // unlockSession has returned to its caller.
  EXPECT_FALSE(refusal.has_value()) << "refused inside unlockSession";
  EXPECT_EQ(checked, std::vector<std::string>{kPassword});
  // Empty when the check has answered already, so `done` is called once in either case.
  if (answer) answer(row.checkAccepts);

  if (row.refusal) {
    ASSERT_TRUE(runUntil([&] { return refusal.has_value(); }));
    EXPECT_EQ(refusal, row.refusal);
  } else {
    // The first event is the lock reported at the start, the second the Unlocked that follows the
    // hint going false.
    EXPECT_TRUE(runUntil([&] { return events.size() == 2; }));
    // The refusal is dereferenced only when the expectation fails, which is when it holds a value.
    EXPECT_FALSE(runUntil([&] { return refusal.has_value(); }, 5 * kRefusalDelay)) << *refusal;
  }
  // An accepted password leads to exactly one call, even when logind denies it or the lock screen
  // ignores it; a rejected one leads to none.
  EXPECT_EQ(logind.calls(LogindMock::sessionPath("c1"), "Unlock").size(), row.checkAccepts ? 1u : 0u);
  EXPECT_EQ(logind.calls(LogindMock::sessionPath("c9"), "Unlock").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SessionUnlock,
    ::testing::Values(
        UnlockRow{"LockScreenObeys", true, false, LockScreen::Obeys, std::nullopt},
        UnlockRow{"LockScreenIgnoresTheRequest", true, false, LockScreen::Ignores,
                  LogindUnlocker::kIgnoredReason},
        UnlockRow{"CheckAnsweringInsideTheCall", true, true, LockScreen::Ignores, LogindUnlocker::kIgnoredReason},
        UnlockRow{"PasswordRejected", false, false, LockScreen::Obeys,
                  "the password was not accepted on this computer"},
        UnlockRow{"PasswordRejectedInsideTheCall", false, true, LockScreen::Obeys,
                  "the password was not accepted on this computer"},
        UnlockRow{"LogindDenies", true, false, LockScreen::Denied, "logind denied the unlock request"}),
    [](const auto& row) { return std::string(row.param.name); });

// Our session c1, locked, with a lock screen that obeys logind's Unlock; the lock has
// been reported.
class LockedSession : public ::testing::Test {
 protected:
  // Leaves exactly one stage behind for the tests to count from: the reported lock is event 1, so
  // an unlock or a change of foreground makes 2 and a new lock 3. The obeying Unlock is installed
  // before any unlocker can call it.
  void SetUp() override {
    logind.addSession("c1");
    logind.setLockedHint("c1", true);
    logind.unlockObeyed("c1");
    session = std::make_unique<LogindSession>(connectTo(Bus::System, "unlock-system"),
                                              connectTo(Bus::Session, "unlock-session"), "c1");
    session->observe([&](SessionEvent event) { events.push_back(event); });
    ASSERT_TRUE(runUntil([&] { return !events.empty(); })) << "the lock was never reported";
  }
  LogindMock logind;
  std::unique_ptr<LogindSession> session;
  std::vector<SessionEvent> events;
  qtui::QtRunLoop loop;
};

// The unlock takes, and the screen locks again before the lock screen's time is up: that
// is a new lock, not a request the lock screen ignored.
using SessionUnlockThenANewLock = LockedSession;

TEST_F(SessionUnlockThenANewLock, IsNotReportedAsIgnored) {
  // A local of the test, so it is destroyed before the fixture's session and loop, which it works
  // with.
  LogindUnlocker unlocker(
      connectTo(Bus::System, "unlock-system"), *session, loop,
      [](std::string_view, std::function<void(bool)> done) { done(true); }, kRefusalDelay);

  std::optional<std::string> refusal;
  unlocker.unlockSession(kPassword, [&](std::string reason) { refusal = std::move(reason); });
  ASSERT_TRUE(runUntil([&] { return events.size() == 2; })) << "the unlock was never reported";
  // The session is locked again when the 0.2 seconds run out, just as if the request had been
  // ignored. Only the Unlocked in between tells the two cases apart.
  logind.setLockedHint("c1", true);
  ASSERT_TRUE(runUntil([&] { return events.size() == 3; })) << "the new lock was never reported";

  EXPECT_FALSE(runUntil([&] { return refusal.has_value(); }, 5 * kRefusalDelay)) << *refusal;
  EXPECT_EQ(logind.calls(LogindMock::sessionPath("c1"), "Unlock").size(), 1u);
}

TEST(SessionUnlockWithoutSession, IsRefusedWithoutACall) {
  LogindMock logind;
  logind.addSession("c1");
  // With an empty id, no "auto" session and no GetSessionByPID in the mock, nothing links c1 to
  // us, so the search settles on no session.
  LogindSession session(connectTo(Bus::System, "unlock-system"), connectTo(Bus::Session, "unlock-session"), "");
  ASSERT_TRUE(runUntil([&] { return session.isSettled(); }));
  ASSERT_TRUE(session.sessionPath().isEmpty());
  qtui::QtRunLoop loop;
  // The check accepts any password, so the refusal can only come from the missing session.
  LogindUnlocker unlocker(connectTo(Bus::System, "unlock-system"), session, loop,
                          [](std::string_view, std::function<void(bool)> done) { done(true); });

  std::optional<std::string> refusal;
  unlocker.unlockSession(kPassword, [&](std::string reason) { refusal = std::move(reason); });

  ASSERT_TRUE(runUntil([&] { return refusal.has_value(); }));
  EXPECT_EQ(*refusal, "logind knows no session of ours to unlock");
  EXPECT_EQ(logind.calls(LogindMock::sessionPath("c1"), "Unlock").size(), 0u);
}

// The password check takes its time (PAM's fail delay, a slow module): when it answers,
// the session must still be locked and in front, or logind is not asked at all.
struct DuringTheCheck {
  const char* name;
  // Together with `locked`, the state c1 has when the check answers. The fixture starts with both
  // true, and each row turns one of them false.
  bool active;
  bool locked;
};
void PrintTo(const DuringTheCheck& row, std::ostream* out) { *out << row.name; }

class SessionChangesDuringTheCheck : public LockedSession, public ::testing::WithParamInterface<DuringTheCheck> {};

TEST_P(SessionChangesDuringTheCheck, NoUnlockIsAskedForASessionNoLongerLockedInFront) {
  const DuringTheCheck& row = GetParam();
  std::function<void(bool)> answer;
  LogindUnlocker unlocker(
      connectTo(Bus::System, "unlock-system"), *session, loop,
      [&](std::string_view, std::function<void(bool)> done) { answer = std::move(done); }, kRefusalDelay);
  std::optional<std::string> refusal;
  unlocker.unlockSession(kPassword, [&](std::string reason) { refusal = std::move(reason); });

  // Another user's session comes to the front, or the user types the password.
  if (!row.active) logind.setActive("c1", false);
  if (!row.locked) logind.setLockedHint("c1", false);
  // Either change shows up as an Unlocked, the second event. Waiting for it makes sure the session
  // knows its new state before the check answers.
  ASSERT_TRUE(runUntil([&] { return events.size() == 2; })) << "the change was never reported";
  // Calling an empty std::function throws, so a check that was not started is reported here
  // instead.
  ASSERT_TRUE(answer);
  // The password is accepted, so the change of state is the only ground left for refusing.
  answer(true);

  ASSERT_TRUE(runUntil([&] { return refusal.has_value(); }));
  EXPECT_EQ(*refusal, LogindUnlocker::kNotInFrontReason);
  EXPECT_EQ(logind.calls(LogindMock::sessionPath("c1"), "Unlock").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SessionChangesDuringTheCheck,
                         ::testing::Values(DuringTheCheck{"WentToTheBackground", false, true},
                                           DuringTheCheck{"WasUnlocked", true, false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brackwell::systemtest
