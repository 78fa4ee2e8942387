// SPDX-License-Identifier: GPL-3.0-or-later
// Typing the password into the login window: the exact script texts, their order, and
// what happens when the scripting service cannot make a script.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/brackwell_system_utils.h"
#include "host_platform.h"
#include "vault/brackwell_utils.h"

namespace brackwell {
namespace sim {
// Checks what gets typed into the login window on an unlock, and how a failure is reported. The
// unlock tests call unlockScreen on a HostPlatform and compare the script host's journal, where
// making and executing a script are separate entries, so both the texts and their order are fixed.
// Passwords are also read back out of the script literal, and refusals are collected from a
// callback once the run loop has run. This printer makes failed journal comparisons readable; its
// names are indexed by the event's value and must follow the order of the enum.
void PrintTo(const ScriptHost::Entry& entry, std::ostream* out) {
  static const char* const kEvents[] = {"made", "refused", "executed"};
  *out << kEvents[static_cast<int>(entry.event)] << " [" << entry.source << "]";
}
}  // namespace sim

namespace {

using Event = sim::ScriptHost::Event;
using Entry = sim::ScriptHost::Entry;

const std::string kStep1 = R"(activate application "loginwindow")";
// Selects whatever the field already holds, so that the password typed next replaces it.
const std::string kStep2 = R"(tell application "System Events" to keystroke "a" using command down)";
// Ends in a space, because the quoted password is appended directly.
const std::string kStep3Prefix = R"(tell application "System Events" to keystroke )";
// Here return has no quotes: it is AppleScript's constant for the line-end character, not the
// word.
const std::string kStep4 = R"(tell application "System Events" to keystroke return)";

// Reads the AppleScript string literal that starts at `open` (a double quote): its
// value and the index just past its closing quote, or npos when it never closes.
std::pair<std::string, std::size_t> readLiteral(const std::string& text, std::size_t open) {
  std::string value;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    // A backslash makes the next character literal, so \" does not end the string. The bounds
    // check lets a lone backslash at the very end count as an ordinary character.
    if (text[i] == '\\' && i + 1 < text.size()) {
      value.push_back(text[++i]);
    } else if (text[i] == '"') {
      return {value, i + 1};
    } else {
      value.push_back(text[i]);
    }
  }
  // The npos can never equal the script's length, so the caller's check of the end fails for an
  // unclosed literal.
  return {value, std::string::npos};
}

struct PasswordCase {
  const char* name;
  std::string password;
  std::string literal;  // the step-3 argument as it must appear in the script
};

// Without this, gtest would print the raw bytes of the struct.
void PrintTo(const PasswordCase& row, std::ostream* out) { *out << row.name; }

class TypedPassword : public testing::TestWithParam<PasswordCase> {};

TEST_P(TypedPassword, RunsTheFourScriptsInOrderWithThePasswordAsOneLiteral) {
  test::HostPlatform host;
  int activityAtFirstScript = -1;
  host.scripts.onMake = [&](const std::string&) {
    // The -1 means that no script has been made yet, so only the count at the first of the four
    // scripts is kept.
    if (activityAtFirstScript < 0) activityAtFirstScript = host.power.activityCount();
  };

  BrackwellUtils(host.platform).unlockScreen(GetParam().password);

  const std::string step3 = kStep3Prefix + GetParam().literal;
  const std::vector<Entry> expected = {
      {Event::Made, kStep1}, {Event::Executed, kStep1}, {Event::Made, kStep2}, {Event::Executed, kStep2},
      {Event::Made, step3},  {Event::Executed, step3},  {Event::Made, kStep4}, {Event::Executed, kStep4},
  };
  EXPECT_EQ(host.scripts.journal(), expected);
  EXPECT_EQ(activityAtFirstScript, 1) << "the display is woken once, before the first script";
  EXPECT_EQ(host.power.activityCount(), 1);

  // The literal holds exactly the password and ends where the script ends, so no
  // other command can follow it.
  const auto [value, end] = readLiteral(step3, kStep3Prefix.size());
  EXPECT_EQ(value, GetParam().password);
  EXPECT_EQ(end, step3.size());
  EXPECT_TRUE(host.log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, TypedPassword,
    testing::Values(
        PasswordCase{"plain", "hunter2", R"("hunter2")"},
        PasswordCase{"empty", "", R"("")"},
        PasswordCase{"double_quote", R"(pa"ss)", R"("pa\"ss")"},
        PasswordCase{"backslash", R"(back\slash)", R"("back\\slash")"},
        PasswordCase{"trailing_backslash", R"(abc\)", R"("abc\\")"},
        PasswordCase{"escaped_quote_lookalike", R"(\")", R"("\\\"")"},
        PasswordCase{"non_ascii", "Grüße café 日本 🔑", "\"Grüße café 日本 🔑\""},
        PasswordCase{"injection", R"("; do shell script "touch evil)", R"("\"; do shell script \"touch evil")"},
        PasswordCase{"spaces_and_newline", "two words\nline", "\"two words\nline\""}),
    [](const testing::TestParamInfo<PasswordCase>& row) { return std::string(row.param.name); });

struct RefusalCase {
  const char* name;
  // Counts scripts from 1: with 3, the first two are made and executed and the third is refused.
  std::size_t failFrom;
  std::vector<Entry> journal;
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

class ScriptHostRefuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(ScriptHostRefuses, EndsTheSequenceAtTheScriptThatCannotBeMade) {
  test::HostPlatform host;
  host.scripts.failFrom(GetParam().failFrom);
  std::vector<std::string> refusals;

  BrackwellUtils(host.platform).unlockScreen("secret\"pw", [&](std::string reason) { refusals.push_back(reason); });
  // The refusal comes from the run loop, never from inside the request.
  EXPECT_TRUE(refusals.empty());
  // Lets the queued refusal run. The journal is compared only afterwards, so it would also show
  // any script attempted later.
  host.loop.runFor(0.1);

  EXPECT_EQ(host.scripts.journal(), GetParam().journal);
  // The display is woken even when the very first script is refused.
  EXPECT_EQ(host.power.activityCount(), 1);
  // Exactly one report arrives, and its fixed text does not contain the password.
  EXPECT_EQ(refusals, (std::vector<std::string>{"the login window could not be scripted"}));
  EXPECT_TRUE(host.log.lines().empty());
}

// Has to stand below kStep3Prefix, since the strings at namespace scope in one file are
// initialised from top to bottom.
const std::string kSecretStep3 = kStep3Prefix + R"("secret\"pw")";

INSTANTIATE_TEST_SUITE_P(
    FromStep, ScriptHostRefuses,
    testing::Values(
        RefusalCase{"first", 1, {{Event::Refused, kStep1}}},
        RefusalCase{"third", 3,
                    {{Event::Made, kStep1}, {Event::Executed, kStep1}, {Event::Made, kStep2},
                     {Event::Executed, kStep2}, {Event::Refused, kSecretStep3}}},
        RefusalCase{"fourth", 4,
                    {{Event::Made, kStep1}, {Event::Executed, kStep1}, {Event::Made, kStep2},
                     {Event::Executed, kStep2}, {Event::Made, kSecretStep3}, {Event::Executed, kSecretStep3},
                     {Event::Refused, kStep4}}}),
    [](const testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

TEST(ScreenUnlock, TwoCallsTypeThePasswordTwiceEachBehindItsOwnSelectAll) {
  test::HostPlatform host;
  BrackwellUtils(host.platform).unlockScreen("pw");
  // The second call comes without running the loop in between. It must neither be merged with the
  // first nor skip the select-all, or the password would stand in the field twice.
  BrackwellUtils(host.platform).unlockScreen("pw");

  const std::vector<std::string> once = {kStep1, kStep2, kStep3Prefix + R"("pw")", kStep4};
  std::vector<std::string> twice = once;
  // Appends from a separate vector, because insert must not be given a range of the vector it
  // changes.
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(host.scripts.executedSources(), twice);
  EXPECT_EQ(host.power.activityCount(), 2);
}

TEST(ScreenUnlock, WithoutASessionToUnlockOnlyWakesTheDisplay) {
  test::HostPlatform host;
  // Waking the display goes through the power manager, so it must still work without an unlocker.
  host.platform.sessionUnlocker = nullptr;
  BrackwellUtils(host.platform).unlockScreen("pw");
  EXPECT_EQ(host.power.activityCount(), 1);
  EXPECT_TRUE(host.scripts.journal().empty());
}

TEST(DisplayWake, DeclaresUserActivityOnceAndRunsNoScript) {
  test::HostPlatform host;
  BrackwellSystemUtils(host.platform).wakeDisplay();
  EXPECT_EQ(host.power.activityCount(), 1);
  EXPECT_TRUE(host.scripts.journal().empty());
}

}  // namespace
}  // namespace brackwell
