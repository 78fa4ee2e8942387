// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-tool, run as the built program.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "unit/tool/run_program.h"
#include "vault/base64.h"
#include "vault/envelope.h"

namespace brackwell {
namespace {

const std::string kTool = std::string(BRACKWELL_BIN_DIR) + "/brackwell-tool";

using Result = testing::RunResult;

// Runs the tool with the arguments, feeding `input` to its standard input.
Result runTool(const std::vector<std::string>& args, const std::string& input = "") {
  return testing::runProgram(kTool, args, input);
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(access(kTool.c_str(), X_OK), 0) << kTool << " is not built"; }
  std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + "brackwell-tool-test-" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(ToolTest, SealThenOpenGivesThePlaintextBack) {
  const std::string plaintext = std::string("line one\nline two\0binary\xFF", 24) + std::string(5000, 'z');
  const Result sealed = runTool({"seal", "--key", "Kq7vTz2mWp9xRb4"}, plaintext);
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_TRUE(sealed.err.empty());
  EXPECT_EQ(sealed.out.size(), kEnvelopeHeaderSize + (plaintext.size() / 16 + 1) * 16 + kEnvelopeTagSize);
  EXPECT_EQ(sealed.out[0], 0x03);
  EXPECT_EQ(sealed.out[1], 0x01);

  const Result opened = runTool({"open", "--key", "Kq7vTz2mWp9xRb4"}, sealed.out);
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, plaintext);
  EXPECT_TRUE(opened.err.empty());
}

TEST_F(ToolTest, Base64FormIsOneLineAndOpensWithSurroundingWhiteSpace) {
  const Result sealed = runTool({"seal", "--base64", "--key", "k"}, "password");
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  ASSERT_FALSE(sealed.out.empty());
  EXPECT_EQ(sealed.out.back(), '\n');
  const std::string text = sealed.out.substr(0, sealed.out.size() - 1);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const auto envelope = base64Decode(text);
  ASSERT_TRUE(envelope.has_value());
  // The tool's envelope opens with the library too.
  const auto plain = EnvelopeDecryptor::decryptData(*envelope, "k");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "password");

  const Result opened = runTool({"open", "--key", "k", "--base64"}, "\n  \t" + text + "\r\n\n");
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, "password");

  // White space inside the text is not base64.
  const Result broken = runTool({"open", "--key", "k", "--base64"}, text.substr(0, 10) + "\n" + text.substr(10));
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "brackwell-tool: the input is not base64 text\n");
  EXPECT_TRUE(broken.out.empty());
}

TEST_F(ToolTest, AnEnvelopeThatDoesNotOpenExitsWithOneAndNoOutput) {
  const Result sealed = runTool({"seal", "--key", "right key"}, "secret plaintext");
  ASSERT_EQ(sealed.status, 0);
  std::string tampered = sealed.out;
  tampered[40] = static_cast<char>(tampered[40] ^ 1);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } kRows[] = {
      {"wrong key", {"open", "--key", "wrong key"}, sealed.out},
      {"changed ciphertext", {"open", "--key", "right key"}, tampered},
      {"truncated", {"open", "--key", "right key"}, sealed.out.substr(0, sealed.out.size() - 1)},
      {"empty input", {"open", "--key", "right key"}, ""},
      {"base64 text read as raw", {"open", "--key", "right key"}, base64Encode(bytesOf(sealed.out))},
  };
  for (const auto& row : kRows) {
    const Result r = runTool(row.args, row.input);
    EXPECT_EQ(r.status, 1) << row.name;
    EXPECT_EQ(r.err, "brackwell-tool: the envelope does not open with this key\n") << row.name;
    EXPECT_TRUE(r.out.empty()) << row.name;
  }
}

TEST_F(ToolTest, SealWithoutARandomSourceExitsWithOneAndNoOutput) {
  // A libcrypto configuration whose random generator does not exist: every draw fails.
  const std::string config = writeFile("no-random.cnf",
                                       "openssl_conf = openssl_init\n"
                                       "[openssl_init]\n"
                                       "random = random_sect\n"
                                       "[random_sect]\n"
                                       "random = NO-SUCH-GENERATOR\n");
  ASSERT_EQ(setenv("OPENSSL_CONF", config.c_str(), 1), 0);
  const Result sealed = runTool({"seal", "--key", "Kq7vTz2mWp9xRb4"}, "password");
  unsetenv("OPENSSL_CONF");
  EXPECT_EQ(sealed.status, 1);
  EXPECT_EQ(sealed.err, "brackwell-tool: the envelope could not be made (the random source or the cipher failed)\n");
  EXPECT_TRUE(sealed.out.empty());
}

TEST_F(ToolTest, KeyFileGivesTheSameKeyWithoutItsTrailingNewline) {
  const std::string withNewline = writeFile("key-newline", "Kq7vTz2mWp9xRb4\n");
  const std::string withoutNewline = writeFile("key-plain", "Kq7vTz2mWp9xRb4");
  const std::string twoNewlines = writeFile("key-two", "Kq7vTz2mWp9xRb4\n\n");
  const Result sealed = runTool({"seal", "--key-file", withNewline}, "via file");
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(runTool({"open", "--key", "Kq7vTz2mWp9xRb4"}, sealed.out).out, "via file");
  EXPECT_EQ(runTool({"open", "--key-file", withoutNewline}, sealed.out).out, "via file");
  // Only one newline is removed.
  EXPECT_EQ(runTool({"open", "--key-file", twoNewlines}, sealed.out).status, 1);
}

TEST_F(ToolTest, KeygenPrintsAKeyOfTheLengthAskedFor) {
  for (const int length : {1, 10, 15, 4096}) {
    const Result r = runTool({"keygen", std::to_string(length)});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), static_cast<std::size_t>(length) + 1);
    EXPECT_EQ(r.out.back(), '\n');
    for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(r.out[i]))) << r.out;
  }
  EXPECT_NE(runTool({"keygen", "15"}).out, runTool({"keygen", "15"}).out);
}

TEST_F(ToolTest, BadUsageExitsWithTwoAndOneLineOfReason) {
  const std::string missingFile = ::testing::TempDir() + "brackwell-tool-test-no-such-file";
  const std::string emptyFile = writeFile("key-empty", "\n");
  const std::vector<std::vector<std::string>> kRows = {
      {},
      {"frobnicate"},
      {"seal"},
      {"open", "--base64"},
      {"seal", "--key"},
      {"seal", "--key-file"},
      {"seal", "--key", "a", "--key", "b"},
      {"seal", "--key", "a", "--key-file", emptyFile},
      {"seal", "--key", "a", "--armor"},
      {"open", "--key", "a", "extra"},
      {"seal", "--key", ""},
      {"seal", "--key-file", emptyFile},
      {"seal", "--key-file", missingFile},
      {"keygen"},
      {"keygen", "0"},
      {"keygen", "-3"},
      {"keygen", "4097"},
      {"keygen", "15x"},
      {"keygen", "15", "16"},
      {"--version", "seal"},
  };
  for (const auto& args : kRows) {
    std::string joined;
    for (const auto& a : args) joined += "[" + a + "]";
    const Result r = runTool(args, "input");
    EXPECT_EQ(r.status, 2) << joined;
    EXPECT_TRUE(r.out.empty()) << joined;
    ASSERT_FALSE(r.err.empty()) << joined;
    EXPECT_EQ(r.err.rfind("brackwell-tool: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST_F(ToolTest, HelpIsPrintedForTheToolAndEachCommand) {
  const struct {
    std::vector<std::string> args;
    const char* usage;
  } kRows[] = {
      {{"--help"}, "usage: brackwell-tool COMMAND"},
      {{"seal", "--help"}, "usage: brackwell-tool seal"},
      {{"open", "--key", "k", "--help"}, "usage: brackwell-tool open"},
      {{"keygen", "--help"}, "usage: brackwell-tool keygen"},
  };
  for (const auto& row : kRows) {
    const Result r = runTool(row.args);
    EXPECT_EQ(r.status, 0) << row.usage;
    EXPECT_EQ(r.out.rfind(row.usage, 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty());
  }
}

// The version line has the form of the other programs' ("brackwell 0.1.0").
TEST_F(ToolTest, VersionIsPrintedAsTheOtherProgramsPrintIt) {
  const Result r = runTool({"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("brackwell-tool ") + BRACKWELL_VERSION_STRING + "\n");
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(ToolTest, NoKeyOrPlaintextReachesTheMessages) {
  const Result sealed = runTool({"seal", "--key", "SuperSecretKey9"}, "the plaintext");
  const Result wrong = runTool({"open", "--key", "AnotherSecret42"}, sealed.out);
  EXPECT_EQ(wrong.err.find("AnotherSecret42"), std::string::npos);
  EXPECT_EQ(wrong.err.find("plaintext"), std::string::npos);
  const Result bad = runTool({"seal", "--key", "SuperSecretKey9", "--bogus"}, "the plaintext");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.find("SuperSecretKey9"), std::string::npos);
}

}  // namespace
}  // namespace brackwell
