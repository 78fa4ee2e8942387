// SPDX-License-Identifier: GPL-3.0-or-later
// Pairing from a terminal (brackwell --pair) with the real controller on the simulated
// platform: the phone's name shown, the password read, each way a pairing ends told in one
// line with its exit code, and the password never shown.

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "flows/flow.h"
#include "program/options.h"
#include "program/terminal_pairing.h"

namespace brackwell::program {
namespace {

using flows::Flow;
using flows::kPassword;

// The terminal: the lines printed, and the answers typed to each password prompt
// (nullopt: the end of input).
struct FakeTerminal {
  std::vector<std::string> lines;
  std::deque<std::optional<std::string>> answers;
  int prompts = 0;

  TerminalPairing::Terminal terminal() {
    return {[this](const std::string& line) { lines.push_back(line); },
            [this](const std::string&) -> std::optional<SecretString> {
              ++prompts;
              if (answers.empty() || !answers.front()) {
                if (!answers.empty()) answers.pop_front();
                return std::nullopt;
              }
              SecretString answer(*answers.front());
              answers.pop_front();
              return answer;
            }};
  }
  bool printed(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  bool printedContaining(const std::string& part) const {
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

struct TerminalFlow {
  TerminalFlow() {
    pairing = std::make_unique<TerminalPairing>(f.app(), f.system.loop, terminal.terminal(),
                                                [this](int code) { exitCode = code; });
    f.app().connectInterface(pairing->interface());
  }
  bool runToExit(double limit = 30.0) {
    return f.runUntil([this] { return exitCode.has_value(); }, limit);
  }

  Flow f;
  FakeTerminal terminal;
  std::unique_ptr<TerminalPairing> pairing;
  std::optional<int> exitCode;
};

TEST(TerminalPairing, ShowsThePhoneReadsThePasswordAndPairs) {
  TerminalFlow t;
  auto& phone = t.f.addPhone("Pixel of Ana");
  phone.waitForPairing();
  t.terminal.answers.push_back(std::string(kPassword));
  t.pairing->start(5.0);
  ASSERT_TRUE(t.runToExit());
  EXPECT_EQ(*t.exitCode, kExitOk);
  EXPECT_TRUE(t.terminal.printed("Found Pixel of Ana."));
  // The code to compare with the phone's: the first 8 characters of its random UUID.
  EXPECT_TRUE(t.terminal.printedContaining("code " + phone.randomUUID().substr(0, 8)));
  EXPECT_TRUE(t.terminal.printed("Paired with Pixel of Ana."));
  EXPECT_TRUE(phone.isPaired());
  EXPECT_EQ(t.f.utils().amountOfPairedDevices(), 1);
  for (const auto& line : t.terminal.lines) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  t.f.expectNoSecretInAnyLine();
}

TEST(TerminalPairing, AWrongPasswordIsSaidAndAskedAgain) {
  TerminalFlow t;
  auto& phone = t.f.addPhone();
  phone.waitForPairing();
  t.terminal.answers.push_back(std::string("not the password"));
  t.terminal.answers.push_back(std::string(kPassword));
  t.pairing->start(5.0);
  ASSERT_TRUE(t.runToExit());
  EXPECT_EQ(*t.exitCode, kExitOk);
  EXPECT_EQ(t.terminal.prompts, 2);
  EXPECT_TRUE(t.terminal.printed("That is not this account's password."));
  EXPECT_TRUE(phone.isPaired());
}

// Each way a pairing ends without a phone paired: the line told, exit code 1, nothing stored.
struct EndingRow {
  const char* name;
  bool radioOn;
  bool phoneWaits;
  bool alreadyPaired;
  bool endOfInput;
  const char* line;
};

class TerminalPairingEndings : public ::testing::TestWithParam<EndingRow> {};

TEST_P(TerminalPairingEndings, TellsWhyAndStoresNothing) {
  const EndingRow& row = GetParam();
  TerminalFlow t;
  auto& phone = t.f.addPhone("Test Phone");
  if (row.alreadyPaired) {
    ASSERT_TRUE(t.f.utils().storePairedDevice(flows::kVendorA, flows::kRandomA, "Test Phone"));
  }
  const long pairedBefore = t.f.utils().amountOfPairedDevices();
  if (row.phoneWaits) phone.waitForPairing();
  if (row.endOfInput) t.terminal.answers.push_back(std::nullopt);
  if (!row.radioOn) {
    t.f.system.radio.powerOff();
    t.f.system.loop.runFor(0.1);  // the manager has said so
  }
  t.pairing->start(1.0);
  ASSERT_TRUE(t.runToExit(40.0));
  EXPECT_EQ(*t.exitCode, kExitFailed);
  EXPECT_TRUE(t.terminal.printedContaining(row.line)) << (t.terminal.lines.empty() ? "" : t.terminal.lines.back());
  EXPECT_EQ(t.f.utils().amountOfPairedDevices(), pairedBefore);
  // The program may end now: no pairing is left running.
  EXPECT_FALSE(t.f.app().isSettingUp);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalPairingEndings,
    ::testing::Values(
        EndingRow{"NoPassword", true, true, false, true, "No password given: nothing was paired."},
        EndingRow{"NoPhone", true, false, false, false, "no phone answered"},
        EndingRow{"AlreadyPaired", true, true, true, false, "Could not pair: Test Phone is already paired"},
        EndingRow{"BluetoothOff", false, true, false, false,
                  "Could not pair: Bluetooth is off; turn it on: `bluetoothctl power on`"}),
    [](const ::testing::TestParamInfo<EndingRow>& row) { return std::string(row.param.name); });

// Bluetooth that nothing will bring by itself ends the pairing as soon as its state is
// reported, well before the wait for a first report is over, in one line with the cause
// and the fix.
struct UnusableRow {
  const char* name;
  std::optional<bt::Unavailability> why;  // none: switched off
  const char* line;
};

class TerminalPairingWithoutBluetooth : public ::testing::TestWithParam<UnusableRow> {};

TEST_P(TerminalPairingWithoutBluetooth, EndsAtOnceWithTheCauseAndTheFix) {
  const UnusableRow& row = GetParam();
  TerminalFlow t;
  t.f.addPhone("Test Phone").waitForPairing();
  if (row.why) {
    t.f.system.radio.makeUnavailable(*row.why);
  } else {
    t.f.system.radio.powerOff();
  }
  t.f.system.loop.runFor(0.5);
  const double startedAt = t.f.system.loop.now();
  t.pairing->start(10.0);
  ASSERT_TRUE(t.runToExit(20.0));
  EXPECT_LT(t.f.system.loop.now() - startedAt, 1.0) << "it waited for Bluetooth that could not come";
  EXPECT_EQ(*t.exitCode, kExitFailed);
  EXPECT_EQ(t.terminal.lines, std::vector<std::string>{row.line});
  EXPECT_FALSE(t.f.app().isSettingUp);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, TerminalPairingWithoutBluetooth,
    ::testing::Values(
        UnusableRow{"SwitchedOff", std::nullopt, "Could not pair: Bluetooth is off; turn it on: `bluetoothctl power on`"},
        UnusableRow{"BluetoothdNotRunning", bt::Unavailability::ServiceNotRunning,
                    "Could not pair: the Bluetooth service (bluetoothd) is not running; start it: `systemctl start "
                    "bluetooth`"},
        UnusableRow{"NoSystemBus", bt::Unavailability::NoSystemBus,
                    "Could not pair: the system bus cannot be reached; check that it runs: `systemctl status dbus`"},
        UnusableRow{"NoAdapter", bt::Unavailability::NoAdapter,
                    "Could not pair: there is no Bluetooth adapter; connect one that has Bluetooth LE (Bluetooth 4.0 "
                    "or later)"},
        UnusableRow{"SoftBlocked", bt::Unavailability::SoftBlocked,
                    "Could not pair: Bluetooth is blocked by rfkill; unblock it: `rfkill unblock bluetooth`"}),
    [](const ::testing::TestParamInfo<UnusableRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brackwell::program
