// SPDX-License-Identifier: GPL-3.0-or-later
// Session events from logind and the screensavers: which session is ours, one Locked per
// lock whatever reports it, Unlocked only when the session really unlocks (or leaves the
// foreground), Woke after sleep, and nothing from other sessions.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "login_mocks.h"
#include "platform/freedesktop/session/logind_session.h"

namespace brackwell::systemtest {
namespace {

using freedesktop::LogindSession;

// Drives a LogindSession against mocked logind and screensaver services and compares the events
// its observer hears with an expected list. The parameterised tests turn table rows into mock
// calls: which session is picked, what a run of logind signals yields, and how far a screensaver
// is believed. Mocks are put in their starting state before a Backend is built, because its
// constructor waits until the session search has settled. Events are delivered while runUntil or
// runFor turns the Qt event loop, so the checks on them come after a wait.
const char* nameOf(SessionEvent event) {
  switch (event) {
    case SessionEvent::Locked: return "Locked";
    case SessionEvent::Unlocked: return "Unlocked";
    case SessionEvent::Woke: return "Woke";
  }
  // A value outside the three cases still prints as something, so a failure message stays
  // readable.
  return "?";
}

// Joining the events into one string lets a failed comparison show both sequences in words:
// {Locked, Woke} becomes "[Locked Woke]" and an empty list becomes "[]".
std::string describe(const std::vector<SessionEvent>& events) {
  std::string text;
  for (const SessionEvent event : events) text += std::string(text.empty() ? "" : " ") + nameOf(event);
  return "[" + text + "]";
}

// A backend on connections of its own, with what its observer heard.
struct Backend {
  // The observer is registered before the loop turns here, so events delivered while the session
  // search runs are collected too. The lambda keeps `this`, so a Backend has to stay at the
  // address where it was built.
  explicit Backend(const QString& xdgSessionId)
      : session(connectTo(Bus::System, "events-system"), connectTo(Bus::Session, "events-session"), xdgSessionId) {
    session.observe([this](SessionEvent event) { events.push_back(event); });
    EXPECT_TRUE(runUntil([this] { return session.isSettled(); })) << "the session search never ended";
  }
  // The count is a minimum, and the wait ends as soon as it is reached. A true result therefore
  // doesn't rule out further events; callers compare the whole list afterwards.
  bool heard(std::size_t count) {
    return runUntil([&] { return events.size() >= count; });
  }

  LogindSession session;
  std::vector<SessionEvent> events;
};

// --- which session is ours -----------------------------------------------------------

struct Choice {
  const char* name;
  QString xdgSessionId;
  std::vector<QString> sessions;
  QString byPid;     // the answer of GetSessionByPID; empty: logind has no such method
  QString expected;  // empty: none is found
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// its raw bytes.
void PrintTo(const Choice& row, std::ostream* out) { *out << row.name; }

class SessionChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(SessionChoice, FollowsTheSessionLogindNamesForUs) {
  const Choice& row = GetParam();
  LogindMock logind;
  for (const QString& id : row.sessions) logind.addSession(id);
  if (!row.byPid.isEmpty()) logind.addGetSessionByPid(row.byPid);

  Backend backend(row.xdgSessionId);

  // An empty `expected` stands for no session, so it is compared with an empty path and not passed
  // through LogindMock::sessionPath.
  EXPECT_EQ(backend.session.sessionPath(), row.expected.isEmpty() ? QString() : LogindMock::sessionPath(row.expected));
  // When logind offers the lookup by process id, it must have been asked exactly once and about
  // this test process, since the LogindSession runs inside it. The size is asserted first because
  // front() needs an element.
  if (!row.byPid.isEmpty()) {
    const auto calls = logind.calls(LogindMock::kManagerPath, "GetSessionByPID");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().value(0).toUInt(), static_cast<uint>(::getpid()));
  }
}

// The rows go down the order of preference. "gone" matches no session, so "auto" is taken; with
// neither an id nor "auto", the answer of GetSessionByPID picks c3 over c1. In NoneFound c1
// exists, but nothing ties it to us, so it must not be guessed.
INSTANTIATE_TEST_SUITE_P(
    Rows, SessionChoice,
    ::testing::Values(Choice{"XdgSessionIdFirst", "c2", {"c1", "c2", "auto"}, "", "c2"},
                      Choice{"AutoWithoutXdgSessionId", "", {"c1", "auto"}, "", "auto"},
                      Choice{"AutoWhenXdgSessionIdIsGone", "gone", {"c1", "auto"}, "", "auto"},
                      Choice{"ByPidWithoutAuto", "", {"c1", "c3"}, "c3", "c3"},
                      Choice{"NoneFound", "", {"c1"}, "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// --- what logind reports ---------------------------------------------------------------

struct Step {
  enum class Kind { LockedHint, Active, LockRequest, UnlockRequest, Sleep } kind;
  // Read for LockedHint, Active and Sleep steps; the two requests carry no value. `session` is
  // likewise ignored by Sleep, which is a signal of the manager and not of one session.
  bool value = false;
  QString session = "c1";
};

Step lockedHint(bool locked, const QString& session = "c1") { return {Step::Kind::LockedHint, locked, session}; }
Step active(bool isActive) { return {Step::Kind::Active, isActive}; }
// The true is only a filler: perform() doesn't read it for a lock request, but `session` comes
// third in the aggregate and needs a value before it.
Step lockRequest(const QString& session = "c1") { return {Step::Kind::LockRequest, true, session}; }
Step unlockRequest() { return {Step::Kind::UnlockRequest}; }
Step sleep(bool sleeping) { return {Step::Kind::Sleep, sleeping}; }

void perform(LogindMock& logind, const Step& step) {
  switch (step.kind) {
    case Step::Kind::LockedHint: logind.setLockedHint(step.session, step.value); break;
    case Step::Kind::Active: logind.setActive(step.session, step.value); break;
    case Step::Kind::LockRequest: logind.requestLock(step.session); break;
    case Step::Kind::UnlockRequest: logind.requestUnlock(step.session); break;
    case Step::Kind::Sleep: logind.prepareForSleep(step.value); break;
  }
}

// Every row ends with PrepareForSleep(false) while our session is in the foreground:
// logind sends its signals in order, so the Woke it gives proves that everything before
// it was heard.
struct Scenario {
  const char* name;
  bool startsActive;
  bool startsLocked;
  std::vector<Step> steps;
  std::vector<SessionEvent> expected;
};
void PrintTo(const Scenario& row, std::ostream* out) { *out << row.name; }

class LogindScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(LogindScenario, DeliversTheExpectedEvents) {
  const Scenario& row = GetParam();
  // Guards the table itself: without a closing Woke, the wait below would have no marker showing
  // that the earlier signals were handled.
  ASSERT_EQ(row.expected.back(), SessionEvent::Woke);
  LogindMock logind;
  logind.addSession("c1", row.startsActive);
  logind.addSession("c9");  // another session, in the foreground of its own seat
  // Set before the Backend exists, so the lock has to be found as the session's initial state and
  // not heard as a change.
  if (row.startsLocked) logind.setLockedHint("c1", true);
  Backend backend("c1");

  for (const Step& step : row.steps) perform(logind, step);

  // Counting only the Wokes keeps a wrong extra event from ending the wait early. With {Locked,
  // Woke} expected, a stray Unlocked would bring the total to two before the Woke had come.
  const auto wokes = [](const std::vector<SessionEvent>& events) {
    return std::count(events.begin(), events.end(), SessionEvent::Woke);
  };
  EXPECT_TRUE(runUntil([&] { return wokes(backend.events) >= wokes(row.expected); })) << describe(backend.events);
  EXPECT_EQ(describe(backend.events), describe(row.expected));
}

using E = SessionEvent;
// In the background only the state on return counts: a hint that goes true and false before
// active(true) leaves just the Woke, while one still true gives Locked at that point. Leaving the
// foreground while locked gives Unlocked although the hint stays true, and coming back gives a
// second Locked.
INSTANTIATE_TEST_SUITE_P(
    Rows, LogindScenario,
    ::testing::Values(
        Scenario{"OneLockedWhateverReportsTheLock", true, false,
                 {lockRequest(), lockedHint(true), lockedHint(true), lockRequest(), sleep(false)},
                 {E::Locked, E::Woke}},
        Scenario{"LockedHintFalseUnlocks", true, false,
                 {lockedHint(true), lockedHint(false), sleep(false)},
                 {E::Locked, E::Unlocked, E::Woke}},
        Scenario{"AnUnlockRequestAloneUnlocksNothing", true, false,
                 {lockedHint(true), unlockRequest(), sleep(false)},
                 {E::Locked, E::Woke}},
        Scenario{"EveryNewLockIsReported", true, false,
                 {lockedHint(true), lockedHint(false), lockRequest(), lockedHint(true), lockedHint(false), sleep(false)},
                 {E::Locked, E::Unlocked, E::Locked, E::Unlocked, E::Woke}},
        Scenario{"GoingToSleepIsNoWake", true, false,
                 {sleep(true), sleep(false)},
                 {E::Woke}},
        Scenario{"AnotherSessionsLockDoesNotCount", true, false,
                 {lockedHint(true, "c9"), lockRequest("c9"), sleep(false)},
                 {E::Woke}},
        Scenario{"ASessionLockedAtStartIsReported", true, true,
                 {sleep(false)},
                 {E::Locked, E::Woke}},
        Scenario{"ALockInTheBackgroundIsNotReported", false, false,
                 {lockedHint(true), lockedHint(false), active(true), sleep(false)},
                 {E::Woke}},
        Scenario{"BackInTheForegroundStillLockedReportsTheLock", false, false,
                 {lockedHint(true), active(true), sleep(false)},
                 {E::Locked, E::Woke}},
        Scenario{"InTheBackgroundAtStartLockedReportsOnReturn", false, true,
                 {active(true), sleep(false)},
                 {E::Locked, E::Woke}},
        Scenario{"LeavingTheForegroundLockedStandsDown", true, false,
                 {lockedHint(true), active(false), active(true), sleep(false)},
                 {E::Locked, E::Unlocked, E::Locked, E::Woke}},
        Scenario{"NoWakeInTheBackground", true, false,
                 {active(false), sleep(false), active(true), sleep(false)},
                 {E::Woke}}),
    [](const auto& row) { return std::string(row.param.name); });

// --- what the screensavers report ------------------------------------------------------

struct ScreenSaverRow {
  const char* name;
  ScreenSaverMock::Kind kind;
  QString path;
};
void PrintTo(const ScreenSaverRow& row, std::ostream* out) { *out << row.name; }

class ScreenSaverEvents : public ::testing::TestWithParam<ScreenSaverRow> {};

// Three signals must give two events. If the repeated true were reported as well, the list would
// begin with two Locked and the comparison would fail.
TEST_P(ScreenSaverEvents, ActiveChangedLocksAndUnlocksOnce) {
  LogindMock logind;
  logind.addSession("c1");
  ScreenSaverMock screenSaver(GetParam().kind, GetParam().path);
  Backend backend("c1");

  screenSaver.emitActiveChanged(true);
  screenSaver.emitActiveChanged(true);
  screenSaver.emitActiveChanged(false);

  EXPECT_TRUE(backend.heard(2));
  EXPECT_EQ(describe(backend.events), describe({E::Locked, E::Unlocked}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScreenSaverEvents,
    ::testing::Values(ScreenSaverRow{"Gnome", ScreenSaverMock::Kind::Gnome, "/org/gnome/ScreenSaver"},
                      ScreenSaverRow{"Freedesktop", ScreenSaverMock::Kind::Freedesktop, "/org/freedesktop/ScreenSaver"},
                      ScreenSaverRow{"FreedesktopAtShortPath", ScreenSaverMock::Kind::Freedesktop, "/ScreenSaver"}),
    [](const auto& row) { return std::string(row.param.name); });

// The screensaver and logind speak on different buses, which have no common order, so each stage
// waits for its event before the next begins.
TEST(SessionEvents, OneLockedAndOneUnlockedAcrossScreenSaverAndLogind) {
  LogindMock logind;
  logind.addSession("c1");
  const auto screenSaver = ScreenSaverMock::gnome();
  Backend backend("c1");

  screenSaver->emitActiveChanged(true);
  ASSERT_TRUE(backend.heard(1));
  logind.setLockedHint("c1", true);
  // The repeated lock should produce nothing to wait for. This signal follows it on the same bus,
  // so a Woke as the second event shows that the hint was handled without another Locked.
  logind.prepareForSleep(false);
  ASSERT_TRUE(backend.heard(2));
  logind.setLockedHint("c1", false);
  ASSERT_TRUE(backend.heard(3));

  EXPECT_EQ(describe(backend.events), describe({E::Locked, E::Woke, E::Unlocked}));
}

// Any program can own a screensaver's name. Once logind has reported LockedHint true for
// our session, it alone says whether the session is locked: a screensaver can neither
// fake a lock nor end a real one. Desktops that never set LockedHint keep the
// screensavers.
struct ScreenSaverAfterLogind {
  const char* name;
  // When true, the test sends LockedHint true and then false before the screensaver speaks. The
  // session is then unlocked again, and `expected` starts with the Locked and Unlocked from
  // logind.
  bool logindReportedALock;
  std::vector<bool> screenSaverSays;  // ActiveChanged values, in order
  bool lockedAtTheEnd;
  std::vector<SessionEvent> expected;
};
void PrintTo(const ScreenSaverAfterLogind& row, std::ostream* out) { *out << row.name; }

class ScreenSaverTrust : public ::testing::TestWithParam<ScreenSaverAfterLogind> {};

TEST_P(ScreenSaverTrust, LogindAloneDecidesOnceItHasReportedALock) {
  const ScreenSaverAfterLogind& row = GetParam();
  LogindMock logind;
  logind.addSession("c1");
  const auto screenSaver = ScreenSaverMock::freedesktop("/org/freedesktop/ScreenSaver");
  Backend backend("c1");
  if (row.logindReportedALock) {
    logind.setLockedHint("c1", true);
    ASSERT_TRUE(backend.heard(1));
    logind.setLockedHint("c1", false);
    ASSERT_TRUE(backend.heard(2));
  }
  const std::size_t before = backend.events.size();
  for (const bool active : row.screenSaverSays) screenSaver->emitActiveChanged(active);
  // The session bus has no order with the system bus: give it time, then check.
  runUntil([&] { return backend.events.size() >= row.expected.size(); }, 2.0);
  // In the rows where the screensaver is ignored, the expected two events are there already and
  // the wait above returns at once. This fixed time gives a wrongly accepted signal the chance to
  // show up.
  runFor(0.5);
  EXPECT_EQ(describe(backend.events), describe(row.expected));
  EXPECT_EQ(backend.session.isLocked(), row.lockedAtTheEnd);
  (void)before;
}

// The same values true, false, true appear with and without an earlier logind lock. With it they
// add nothing and the session ends unlocked; without it each one is an event and the session ends
// locked.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScreenSaverTrust,
    ::testing::Values(
        ScreenSaverAfterLogind{"AFakeLockIsIgnored", true, {true}, false, {E::Locked, E::Unlocked}},
        ScreenSaverAfterLogind{"AFakeLockAndUnlockAreIgnored", true, {true, false, true}, false,
                               {E::Locked, E::Unlocked}},
        ScreenSaverAfterLogind{"WithoutLockedHintTheScreenSaverServes", false, {true, false, true}, true,
                               {E::Locked, E::Unlocked, E::Locked}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ScreenSaverTrust, AFakeUnlockDoesNotEndARealLock) {
  LogindMock logind;
  logind.addSession("c1");
  const auto screenSaver = ScreenSaverMock::gnome();
  Backend backend("c1");
  logind.setLockedHint("c1", true);
  ASSERT_TRUE(backend.heard(1));

  screenSaver->emitActiveChanged(false);
  // Success means that no event comes, so there is no condition to wait for, only a time to let
  // pass.
  runFor(1.0);

  EXPECT_EQ(describe(backend.events), describe({E::Locked}));
  EXPECT_TRUE(backend.session.isLocked());
}

// No LogindMock is created here. The search must still settle, or Backend's constructor reports a
// failure, and it must leave the session path empty while the screensaver goes on being heard.
TEST(SessionEvents, WithoutALoginSessionTheScreenSaverStillReports) {
  const auto screenSaver = ScreenSaverMock::gnome();
  Backend backend("c1");
  EXPECT_TRUE(backend.session.sessionPath().isEmpty());

  screenSaver->emitActiveChanged(true);

  EXPECT_TRUE(backend.heard(1));
  EXPECT_EQ(describe(backend.events), describe({E::Locked}));
}

// Registers an observer from inside another observer's callback. The new one must miss the Locked
// being delivered at that moment and hear the Unlocked after it.
TEST(SessionEvents, AnObserverAddedDuringAnEventHearsTheNextOne) {
  LogindMock logind;
  logind.addSession("c1");
  Backend backend("c1");
  std::vector<SessionEvent> late;
  bool added = false;
  backend.session.observe([&](SessionEvent) {
    // Without this flag the second event would register yet another observer.
    if (added) return;
    added = true;
    backend.session.observe([&](SessionEvent event) { late.push_back(event); });
  });

  logind.setLockedHint("c1", true);
  logind.setLockedHint("c1", false);

  EXPECT_TRUE(backend.heard(2));
  EXPECT_EQ(describe(late), describe({E::Unlocked}));
}

}  // namespace
}  // namespace brackwell::systemtest
