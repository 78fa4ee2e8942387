// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-tool noise, run as the built program: two copies play both sides of each
// handshake through their outputs, and bad input ends with its exit status and one line.

#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "unit/tool/run_program.h"

namespace brackwell {
namespace {

const std::string kTool = std::string(BRACKWELL_BIN_DIR) + "/brackwell-tool";
const std::string kComputerKey = std::string(64, '1');
const std::string kPhoneKey = std::string(64, '2');
const std::string kLoginUuid = "5D2B7A04-3C1E-4F6A-9B8D-0E1F2A3B4C5D";

using Result = testing::RunResult;

Result runNoise(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> all = {"noise"};
  all.insert(all.end(), args.begin(), args.end());
  return testing::runProgram(kTool, all, input);
}

// The hex of every output line of the kind, in order.
std::vector<std::string> linesOf(const std::string& out, const std::string& kind) {
  std::vector<std::string> found;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto space = line.find(' ');
    if (space != std::string::npos && line.substr(0, space) == kind) found.push_back(line.substr(space + 1));
  }
  return found;
}

std::string phonePublicKey() {
  const Result r = runNoise({"ik", "--role", "responder", "--static", kPhoneKey, "--prologue-uuid", kLoginUuid});
  // The phone's side stops at the end of its input, but has shown its key first.
  return linesOf(r.out, "static-public").at(0);
}

class NoiseToolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(access(kTool.c_str(), X_OK), 0) << kTool << " is not built"; }
};

// The phone's side gets the computer's first message, then the computer gets the answer:
// both print the same hash, and the transport messages open on the other side. The
// ephemerals are fixed, so a run is repeatable; the second run of each side is fed the
// other's output of the first.
TEST_F(NoiseToolTest, TwoCopiesCompleteIKBothWays) {
  const std::string phoneKey = phonePublicKey();
  const std::vector<std::string> computerArgs = {"ik", "--role", "initiator", "--static", kComputerKey,
                                                 "--ephemeral", std::string(64, '3'), "--remote-static", phoneKey,
                                                 "--prologue-uuid", kLoginUuid, "--send", "cafe"};
  const std::vector<std::string> phoneArgs = {"ik", "--role", "responder", "--static", kPhoneKey, "--ephemeral",
                                              std::string(64, '4'), "--prologue-uuid", kLoginUuid, "--send", "beef01"};
  const Result first = runNoise(computerArgs);
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err, "brackwell-tool: the input ended before message 2\n");
  const std::string message1 = linesOf(first.out, "message").at(0);

  const Result phone = runNoise(phoneArgs, message1 + "\n");
  ASSERT_EQ(phone.status, 0) << phone.err;
  const std::string message2 = linesOf(phone.out, "message").at(0);
  const std::string phoneTransport = linesOf(phone.out, "transport").at(0);
  EXPECT_EQ(linesOf(phone.out, "remote-static"), linesOf(first.out, "static-public"));

  const Result computer = runNoise(computerArgs, message2 + "\n" + phoneTransport + "\n");
  ASSERT_EQ(computer.status, 0) << computer.err;
  EXPECT_EQ(linesOf(computer.out, "message").at(0), message1) << "fixed ephemerals repeat the message";
  EXPECT_EQ(linesOf(computer.out, "hash"), linesOf(phone.out, "hash"));
  EXPECT_EQ(linesOf(computer.out, "received"), std::vector<std::string>{"beef01"});

  // The computer's transport message opens on the phone's side.
  const std::string computerTransport = linesOf(computer.out, "transport").at(0);
  const Result phoneAgain = runNoise(phoneArgs, message1 + "\n" + computerTransport + "\n");
  ASSERT_EQ(phoneAgain.status, 0) << phoneAgain.err;
  EXPECT_EQ(linesOf(phoneAgain.out, "received"), std::vector<std::string>{"cafe"});

  // A transport message changed on the way: refused, with one line.
  std::string changed = phoneTransport;
  changed[0] = changed[0] == '0' ? '1' : '0';
  const Result refused = runNoise(computerArgs, message2 + "\n" + changed + "\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "brackwell-tool: transport message 1 is refused: the message does not decrypt\n");
  EXPECT_TRUE(linesOf(refused.out, "received").empty());
}

TEST_F(NoiseToolTest, BadInputEndsWithItsStatusAndOneLine) {
  const std::string phoneKey = phonePublicKey();
  const Result good = runNoise({"xx", "--role", "initiator", "--static", kComputerKey});
  const std::string message1 = linesOf(good.out, "message").at(0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  } rows[] = {
      {"odd hex key", {"xx", "--role", "initiator", "--static", std::string(63, 'a')}, "", 2,
       "brackwell-tool: --static takes hex digits only (0-9, a-f, A-F), an even number of them (see "
       "'brackwell-tool noise --help')\n"},
      {"short key", {"xx", "--role", "initiator", "--static", std::string(62, 'a')}, "", 2,
       "brackwell-tool: --static takes 64 hex digits (32 bytes), not 62 (see 'brackwell-tool noise --help')\n"},
      {"not hex", {"xx", "--role", "initiator", "--static", std::string(63, 'a') + "g"}, "", 2,
       "brackwell-tool: --static takes hex digits only (0-9, a-f, A-F), an even number of them (see "
       "'brackwell-tool noise --help')\n"},
      {"long remote key", {"ik", "--role", "initiator", "--static", kComputerKey, "--remote-static", phoneKey + "00",
                           "--prologue-uuid", kLoginUuid}, "", 2,
       "brackwell-tool: --remote-static takes 64 hex digits (32 bytes), not 66 (see 'brackwell-tool noise --help')\n"},
      {"ik initiator without the phone's key", {"ik", "--role", "initiator", "--static", kComputerKey,
                                                "--prologue-uuid", kLoginUuid}, "", 2,
       "brackwell-tool: an ik initiator needs --remote-static HEX (see 'brackwell-tool noise --help')\n"},
      {"no role", {"xx", "--static", kComputerKey}, "", 2,
       "brackwell-tool: noise xx needs --role initiator or --role responder (see 'brackwell-tool noise --help')\n"},
      {"bad uuid", {"xx", "--role", "responder", "--static", kPhoneKey, "--prologue-uuid", "AA50"}, "", 2,
       "brackwell-tool: --prologue-uuid takes a UUID (8-4-4-4-12 hex digits) (see 'brackwell-tool noise --help')\n"},
      {"odd hex message", {"xx", "--role", "responder", "--static", kPhoneKey}, message1.substr(1) + "\n", 1,
       "brackwell-tool: the input line of message 1 is not hex\n"},
      {"message 1 too short", {"xx", "--role", "responder", "--static", kPhoneKey}, "00ff\n", 1,
       "brackwell-tool: message 1 is refused: the message has the wrong length\n"},
      {"message that does not decrypt", {"xx", "--role", "initiator", "--static", kComputerKey},
       std::string(2 * 96, 'e') + "\n", 1, "brackwell-tool: message 2 is refused: the message does not decrypt\n"},
      {"input ends early",
       {"ik", "--role", "initiator", "--static", kComputerKey, "--remote-static", phoneKey, "--prologue-uuid", kLoginUuid},
       "", 1, "brackwell-tool: the input ended before message 2\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result r = runNoise(row.args, row.input);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    if (row.status == 2) {
      EXPECT_TRUE(r.out.empty());
    }
  }
}

TEST_F(NoiseToolTest, DigitsAreShownWithLeadingZeros) {
  // From Python: m = hmac.new(h, nc + np, hashlib.sha256).digest();
  // "%06d" % (int.from_bytes(m[:4], "big") % 10**6), h = sha256(b"h369"), nc = 0x11 * 32,
  // np = 0x22 * 32.
  const Result r = runNoise({"digits", "--hash", "e965c26cfbd3f60122bb4880484034f45664e62820e3d2a7cad9aa34f710f497",
                             "--nc", std::string(64, '1'),
                             "--np", std::string(64, '2')});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "000932\n");
  const Result missing = runNoise({"digits", "--hash", std::string(64, '0'), "--nc", std::string(64, '1')});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "brackwell-tool: noise digits needs --np (see 'brackwell-tool noise --help')\n");
}

TEST_F(NoiseToolTest, HelpFitsEightyColumns) {
  const Result r = runNoise({"--help"});
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 80u) << line;
    ++count;
  }
  EXPECT_GT(count, 20);
}

}  // namespace
}  // namespace brackwell
