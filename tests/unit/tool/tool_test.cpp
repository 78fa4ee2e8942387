// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-tool, run as the built program.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

// The salts and IV that seal takes for a test vector, as hex text.
constexpr const char* kSalt = "5a17c0de8b3f9e21";
constexpr const char* kHmacSalt = "c3d2e1f00f1e2d3c";
constexpr const char* kIv = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

TEST_F(ToolTest, SaltAndIvValuesThatDoNotFitExitWithTwoAndSayWhy) {
  const auto withValues = [](const std::string& salt, const std::string& hmacSalt, const std::string& iv) {
    return std::vector<std::string>{"seal", "--key", "k", "--salt", salt, "--hmac-salt", hmacSalt, "--iv", iv};
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } kRows[] = {
      {"salt one digit short", withValues("5a17c0de8b3f9e2", kHmacSalt, kIv),
       "brackwell-tool: --salt takes 16 hex digits (8 bytes), not 15 (see 'brackwell-tool seal --help')\n"},
      {"salt one byte long", withValues("5a17c0de8b3f9e2100", kHmacSalt, kIv),
       "brackwell-tool: --salt takes 16 hex digits (8 bytes), not 18 (see 'brackwell-tool seal --help')\n"},
      {"salt empty", withValues("", kHmacSalt, kIv),
       "brackwell-tool: --salt takes 16 hex digits (8 bytes), not 0 (see 'brackwell-tool seal --help')\n"},
      {"salt not hex", withValues("5a17c0de8b3f9e2g", kHmacSalt, kIv),
       "brackwell-tool: --salt takes hex digits only (0-9, a-f, A-F) (see 'brackwell-tool seal --help')\n"},
      {"salt with 0x", withValues("0x5a17c0de8b3f9e", kHmacSalt, kIv),
       "brackwell-tool: --salt takes hex digits only (0-9, a-f, A-F) (see 'brackwell-tool seal --help')\n"},
      {"salt with a space", withValues("5a17c0de 8b3f9e21", kHmacSalt, kIv),
       "brackwell-tool: --salt takes hex digits only (0-9, a-f, A-F) (see 'brackwell-tool seal --help')\n"},
      {"HMAC salt of an IV's length", withValues(kSalt, kIv, kIv),
       "brackwell-tool: --hmac-salt takes 16 hex digits (8 bytes), not 32 (see 'brackwell-tool seal --help')\n"},
      {"HMAC salt not hex", withValues(kSalt, "c3d2e1f00f1e2d3:", kIv),
       "brackwell-tool: --hmac-salt takes hex digits only (0-9, a-f, A-F) (see 'brackwell-tool seal --help')\n"},
      {"IV of a salt's length", withValues(kSalt, kHmacSalt, kSalt),
       "brackwell-tool: --iv takes 32 hex digits (16 bytes), not 16 (see 'brackwell-tool seal --help')\n"},
      {"IV one digit short", withValues(kSalt, kHmacSalt, "0f1e2d3c4b5a69788796a5b4c3d2e1f"),
       "brackwell-tool: --iv takes 32 hex digits (16 bytes), not 31 (see 'brackwell-tool seal --help')\n"},
      {"IV not hex", withValues(kSalt, kHmacSalt, "0f1e2d3c4b5a69788796a5b4c3d2e1fZ"),
       "brackwell-tool: --iv takes hex digits only (0-9, a-f, A-F) (see 'brackwell-tool seal --help')\n"},
      {"IV without a value", {"seal", "--key", "k", "--salt", kSalt, "--hmac-salt", kHmacSalt, "--iv"},
       "brackwell-tool: --iv needs a value (see 'brackwell-tool seal --help')\n"},
      {"salt twice", {"seal", "--key", "k", "--salt", kSalt, "--salt", kSalt, "--hmac-salt", kHmacSalt, "--iv", kIv},
       "brackwell-tool: give --salt once (see 'brackwell-tool seal --help')\n"},
      {"salt alone", {"seal", "--key", "k", "--salt", kSalt},
       "brackwell-tool: --salt, --hmac-salt and --iv go together; missing: --hmac-salt, --iv "
       "(see 'brackwell-tool seal --help')\n"},
      {"salts without IV", {"seal", "--key", "k", "--hmac-salt", kHmacSalt, "--salt", kSalt},
       "brackwell-tool: --salt, --hmac-salt and --iv go together; missing: --iv (see 'brackwell-tool seal --help')\n"},
      {"IV alone", {"seal", "--key", "k", "--iv", kIv},
       "brackwell-tool: --salt, --hmac-salt and --iv go together; missing: --salt, --hmac-salt "
       "(see 'brackwell-tool seal --help')\n"},
      {"IV given to open", {"open", "--key", "k", "--iv", kIv},
       "brackwell-tool: --iv is an option of seal only (see 'brackwell-tool open --help')\n"},
  };
  for (const auto& row : kRows) {
    const Result r = runTool(row.args, "plaintext");
    EXPECT_EQ(r.status, 2) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
    EXPECT_TRUE(r.out.empty()) << row.name;
  }
}

TEST_F(ToolTest, GivenSaltsAndIvAreTheEnvelopesOwnInEitherLetterCase) {
  const Result lower = runTool({"seal", "--key", "k", "--salt", kSalt, "--hmac-salt", kHmacSalt, "--iv", kIv}, "text");
  ASSERT_EQ(lower.status, 0) << lower.err;
  EXPECT_TRUE(lower.err.empty()) << lower.err;
  ASSERT_EQ(lower.out.size(), kEnvelopeHeaderSize + 16 + kEnvelopeTagSize);
  EXPECT_EQ(lower.out.substr(2, 8), "\x5a\x17\xc0\xde\x8b\x3f\x9e\x21");
  EXPECT_EQ(lower.out.substr(10, 8), "\xc3\xd2\xe1\xf0\x0f\x1e\x2d\x3c");
  EXPECT_EQ(lower.out.substr(18, 16), "\x0f\x1e\x2d\x3c\x4b\x5a\x69\x78\x87\x96\xa5\xb4\xc3\xd2\xe1\xf0");

  // The same values in capitals make the same envelope, and it opens.
  const Result upper = runTool({"seal", "--iv", "0F1E2D3C4B5A69788796A5B4C3D2E1F0", "--hmac-salt", "C3D2E1F00F1E2D3C",
                                "--salt", "5A17C0DE8B3F9E21", "--key", "k"},
                               "text");
  ASSERT_EQ(upper.status, 0) << upper.err;
  EXPECT_EQ(upper.out, lower.out);
  const Result opened = runTool({"open", "--key", "k"}, upper.out);
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, "text");
}

TEST_F(ToolTest, SealWithoutGivenValuesDrawsFreshSaltsAndIvEveryTime) {
  // A seal with given values first: nothing of it may carry over to the seals after it.
  const Result given = runTool({"seal", "--key", "k", "--salt", kSalt, "--hmac-salt", kHmacSalt, "--iv", kIv}, "same");
  const Result first = runTool({"seal", "--key", "k"}, "same");
  const Result second = runTool({"seal", "--key", "k"}, "same");
  for (const Result* r : {&given, &first, &second}) {
    ASSERT_EQ(r->status, 0) << r->err;
    ASSERT_EQ(r->out.size(), kEnvelopeHeaderSize + 16 + kEnvelopeTagSize);
  }
  const struct {
    const char* field;
    std::size_t offset, length;
  } kFields[] = {{"encryption salt", 2, 8}, {"HMAC salt", 10, 8}, {"IV", 18, 16}};
  for (const auto& f : kFields) {
    EXPECT_NE(first.out.substr(f.offset, f.length), second.out.substr(f.offset, f.length)) << f.field;
    EXPECT_NE(first.out.substr(f.offset, f.length), given.out.substr(f.offset, f.length)) << f.field;
    EXPECT_NE(second.out.substr(f.offset, f.length), given.out.substr(f.offset, f.length)) << f.field;
  }
  EXPECT_EQ(runTool({"open", "--key", "k"}, first.out).out, "same");
  EXPECT_EQ(runTool({"open", "--key", "k"}, second.out).out, "same");
}

// Each option is described, and named again where the exit status of a bad value is.
TEST_F(ToolTest, SealHelpAndTheManualListTheSaltAndIvOptionsAndTheirExitStatus) {
  const Result help = runTool({"seal", "--help"});
  ASSERT_EQ(help.status, 0);
  std::ifstream file(std::string(BRACKWELL_SOURCE_DIR) + "/docs/man/brackwell-tool.1");
  ASSERT_TRUE(file) << "docs/man/brackwell-tool.1";
  std::stringstream read;
  read << file.rdbuf();
  const std::string manual = read.str();
  const std::size_t helpStatus = help.out.find("Exit status:");
  const std::size_t manualStatus = manual.find(".SH EXIT STATUS");
  ASSERT_NE(helpStatus, std::string::npos);
  ASSERT_NE(manualStatus, std::string::npos);
  const struct {
    const char* inHelp;
    const char* inManual;
  } kRows[] = {{"--salt", "\\-\\-salt"}, {"--hmac-salt", "\\-\\-hmac\\-salt"}, {"--iv", "\\-\\-iv"}};
  for (const auto& row : kRows) {
    EXPECT_NE(help.out.find(std::string(row.inHelp) + " HEX"), std::string::npos) << row.inHelp;
    EXPECT_NE(help.out.find(row.inHelp, helpStatus), std::string::npos) << row.inHelp;
    EXPECT_NE(manual.find(std::string(".BI ") + row.inManual + " \" HEX\""), std::string::npos) << row.inManual;
    EXPECT_NE(manual.find(row.inManual, manualStatus), std::string::npos) << row.inManual;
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
