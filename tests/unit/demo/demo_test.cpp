// SPDX-License-Identifier: GPL-3.0-or-later
// The demo: every scenario ends as it should, as a program and in process, and no
// secret reaches any line it prints or any log.

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>

#include "demo/demo.h"
#include "vault/base64.h"
#include "vault/brackwell_utils.h"

namespace brackwell::sim {
namespace {

struct ProgramRun {
  int status = -1;
  std::string output;
};

ProgramRun runDemo(const std::string& arguments) {
  const std::string command = std::string(BRACKWELL_BIN_DIR) + "/brackwell-demo " + arguments + " 2>&1";
  ProgramRun run;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()) != nullptr) run.output += buffer.data();
  const int raw = pclose(pipe.release());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

struct ScenarioCase {
  const char* arguments;
  std::vector<const char*> lines;   // fragments that must appear
  std::vector<const char*> absent = {};  // fragments that must not
};

class DemoProgramTest : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(DemoProgramTest, EndsAsItShould) {
  const ProgramRun run = runDemo(GetParam().arguments);
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* fragment : GetParam().lines) EXPECT_NE(run.output.find(fragment), std::string::npos) << fragment;
  for (const char* fragment : GetParam().absent) EXPECT_EQ(run.output.find(fragment), std::string::npos) << fragment;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, DemoProgramTest,
    ::testing::Values(
        ScenarioCase{"", {"Demo Phone -> computer  EOD", "computer -> Demo Phone  EOLW (1 byte)",
                          "outcome  Demo Phone was paired and unlocked the screen."}},
        ScenarioCase{"--scenario wrong-password", {"the invalid-password label shows", "outcome  The wrong password was refused"}},
        ScenarioCase{"--scenario already-paired",
                     {"Preferences shows: message: This device has already been paired.", "registry is unchanged"}},
        ScenarioCase{"--scenario phone-cancels", {"Demo Phone -> computer  EOCS", "nothing was stored"}},
        ScenarioCase{"--scenario password-changed", {"computer -> Demo Phone  EOPC (1 byte)", "the overlay still shows"}},
        ScenarioCase{"--scenario two-phones", {"Scanning for 2 login services...", "each unlocked the screen"}},
        ScenarioCase{"--scenario no-phone", {"presses \"Pair New Device\" with no phone around", "[  10.100] outcome  The pairing ended after 10.0 seconds"}},
        ScenarioCase{"--scenario bluetooth-off", {"Sorry, Bluetooth 4.0 is either unavailble or switched off."}},
        ScenarioCase{"--scenario second-advertiser",
                     {"Other Phone starts waiting to be paired too",
                      "log      More than one phone is waiting to pair; pairing stopped",
                      "Preferences shows: message: More than one phone is waiting to pair",
                      "outcome  The pairing stopped with \"More than one phone is waiting to pair\": neither phone was "
                      "sent anything, and nothing was paired."},
                     {"computer -> Demo Phone", "computer -> Other Phone", "Preferences shows: password"}},
        ScenarioCase{"--scenario stale-phone",
                     {"the account refused the old password: 1 check so far",
                      "The phone's password is out of date; refused without a check",
                      "the device list shows: Demo Phone (pair again: the account password has changed)",
                      "outcome  Demo Phone, holding the old password, was refused with \"EOPC\" at both locks; the "
                      "second lock was refused without asking the account: 1 check in all."},
                     {"EOLW", "keystroke \"...\""}},
        ScenarioCase{"--scenario keyring-locked",
                     {"No phone is asked while the keyring cannot give their keys: the keyring is locked",
                      "status   Could not unlock: the keyring is locked", "computer -> Demo Phone  EOLW (1 byte)",
                      "outcome  With the keyring locked no phone was asked and the unlock was refused, saying why; "
                      "once the keyring was unlocked Demo Phone unlocked the screen: nothing was lost."},
                     {"EOPC"}},
        ScenarioCase{"--scenario session-background",
                     {"Demo Phone -> computer  EOL (210 bytes)",
                      "this session goes to the background, reported as unlocked", "status   Ready: 1 phone paired",
                      "outcome  The session went to the background during the password check: Demo Phone got no "
                      "answer, its link ended, and nothing was typed into the login window."},
                     {"computer -> Demo Phone  EOLW", "computer -> Demo Phone  EOPC", "keystroke"}}),
    [](const ::testing::TestParamInfo<ScenarioCase>& row) { return "Case" + std::to_string(row.index); });

TEST(DemoProgram, ListsItsScenariosAndRefusesBadUsage) {
  const ProgramRun list = runDemo("--list");
  EXPECT_EQ(list.status, 0);
  for (const auto& s : Demo::scenarios()) EXPECT_NE(list.output.find(std::string(s.name)), std::string::npos);
  EXPECT_EQ(runDemo("--scenario nonsense").status, 2);
  EXPECT_EQ(runDemo("--scenario").status, 2);
  EXPECT_EQ(runDemo("--frobnicate").status, 2);
}

TEST(DemoProgram, UsesThePasswordItIsGivenWithoutShowingIt) {
  const ProgramRun run = runDemo("--password 'Sw0rdfish \"quoted\"'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("Sw0rdfish"), std::string::npos);
}

// Every key the computer made or handed out in a run: the per-device keys, the local-copy
// key and the login keys sent to the phones.
std::vector<std::string> keysOf(Demo& demo) {
  std::vector<std::string> keys;
  BrackwellUtils utils(demo.system().platform);
  for (const auto& phone : demo.phones()) {
    if (auto key = utils.retrieveFromKeyChain(phone->randomUUID())) keys.emplace_back(key->view());
    Bytes collected;
    for (const auto& write : phone->peripheral().writes()) {
      if (write.value == bytesOf("EOUR")) {
        keys.push_back(textOf(collected));
        collected.clear();
      } else if (write.type == bt::WriteType::WithoutResponse) {
        collected.insert(collected.end(), write.value.begin(), write.value.end());
      } else {
        collected.clear();
      }
    }
  }
  if (auto key = utils.retrieveFromKeyChain("defaultKey")) keys.emplace_back(key->view());
  if (auto pass = utils.retrieveFromKeyChain("defaultPass")) keys.emplace_back(pass->view());
  return keys;
}

TEST(DemoSecrets, NoPasswordKeyOrEnvelopeReachesAnyLine) {
  const std::string password = "Pa55word-that-is-long-enough";
  std::vector<std::string> transcript;
  Demo demo(password, [&](std::string_view line) { transcript.emplace_back(line); });
  ASSERT_TRUE(demo.run("pair-and-unlock").asExpected);
  // The status lines are part of the transcript.
  ASSERT_TRUE(std::any_of(transcript.begin(), transcript.end(),
                          [](const std::string& line) { return line.find("] status ") != std::string::npos; }));

  std::vector<std::string> secrets = keysOf(demo);
  ASSERT_EQ(secrets.size(), 2u);  // per-device key and one login key: no local copy is kept
  for (const auto& key : secrets) ASSERT_GE(key.size(), 10u);
  secrets.push_back(password);
  const auto& phone = *demo.phones().front();
  ASSERT_TRUE(phone.passwordEnvelope());
  secrets.push_back(base64Encode(*phone.passwordEnvelope()));
  secrets.push_back(textOf(*phone.passwordEnvelope()).substr(34, 16));  // a run of ciphertext bytes

  std::vector<std::string> everything = transcript;
  for (const auto& line : demo.system().log.lines()) everything.push_back(line);
  for (const auto& line : demo.system().out.lines()) everything.push_back(line);
  ASSERT_GT(everything.size(), 40u);
  for (const auto& line : everything) {
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// Every scenario's transcript (status lines included), log and standard output are free
// of the password and of every key the computer made or handed out in it.
TEST(DemoSecrets, NoScenarioShowsThePasswordOrAKey) {
  const std::string password = "Another-long-Pa55word";
  for (const auto& scenario : Demo::scenarios()) {
    std::vector<std::string> transcript;
    Demo demo(password, [&](std::string_view line) { transcript.emplace_back(line); });
    EXPECT_TRUE(demo.run(scenario.name).asExpected) << scenario.name;
    for (const auto& line : demo.system().log.lines()) transcript.push_back(line);
    for (const auto& line : demo.system().out.lines()) transcript.push_back(line);
    std::vector<std::string> secrets = keysOf(demo);
    secrets.push_back(password);
    for (const auto& line : transcript) {
      for (const auto& secret : secrets) {
        if (!secret.empty()) {
          EXPECT_EQ(line.find(secret), std::string::npos) << scenario.name << ": " << line;
        }
      }
    }
  }
}

}  // namespace
}  // namespace brackwell::sim
