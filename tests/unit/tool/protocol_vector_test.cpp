// SPDX-License-Identifier: GPL-3.0-or-later
// The test vector of docs/protocol.md, run as the document gives it: its commands run with
// the built brackwell-tool first on the PATH, and every byte and text it prints must be
// what the commands make.
//
// The document marks its blocks with a comment on the line before the fence:
//   <!-- vector: run -->            a shell script, run with `sh -e` in one scratch folder
//   <!-- vector: bytes FILE -->     the bytes FILE holds: two hex digits each, "#" begins a note
//   <!-- vector: text FILE -->      the text FILE holds, without the block's last newline
//   <!-- vector: pbkdf2 -->         lines "KEY SALT DERIVED": PBKDF2-HMAC-SHA1, 10000 rounds
// Blocks are taken in their order, so a check sees the files of the scripts above it.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "unit/tool/run_program.h"
#include "vault/envelope.h"
#include "vault/pbkdf2.h"
#include "unit/vault/hex.h"

namespace brackwell {
namespace {

const std::string kBinDir = BRACKWELL_BIN_DIR;
const std::string kDocument = std::string(BRACKWELL_SOURCE_DIR) + "/docs/protocol.md";

struct Block {
  std::string kind;
  std::string argument;
  std::string content;
  int line = 0;  // of the marker
};

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

std::string where(const Block& block) {
  return "docs/protocol.md:" + std::to_string(block.line) + " (" + block.kind +
         (block.argument.empty() ? "" : " " + block.argument) + ")";
}

// The marked blocks, or the reasons the marking is broken.
std::vector<Block> markedBlocks(const std::string& markdown, std::vector<std::string>& problems) {
  static constexpr std::string_view kOpen = "<!-- vector:";
  static constexpr std::string_view kClose = "-->";
  std::vector<std::string> lines;
  std::istringstream in(markdown);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::vector<Block> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string marker = trim(lines[i]);
    if (!marker.starts_with(kOpen)) continue;
    Block block;
    block.line = static_cast<int>(i + 1);
    if (!marker.ends_with(kClose)) {
      problems.push_back("docs/protocol.md:" + std::to_string(block.line) + ": the marker does not end with -->");
      continue;
    }
    const auto parts = words(marker.substr(kOpen.size(), marker.size() - kOpen.size() - kClose.size()));
    if (parts.empty() || parts.size() > 2) {
      problems.push_back("docs/protocol.md:" + std::to_string(block.line) + ": a marker names a kind and a file at most");
      continue;
    }
    block.kind = parts[0];
    if (parts.size() == 2) block.argument = parts[1];
    // The fence follows at once.
    if (i + 1 >= lines.size() || !trim(lines[i + 1]).starts_with("```")) {
      problems.push_back(where(block) + ": no fenced block on the next line");
      continue;
    }
    std::size_t end = i + 2;
    while (end < lines.size() && trim(lines[end]) != "```") {
      block.content += lines[end] + "\n";
      ++end;
    }
    if (end == lines.size()) {
      problems.push_back(where(block) + ": the fenced block does not end");
      break;
    }
    i = end;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// The bytes of hex text with nothing between the digits; absent for anything else.
std::optional<Bytes> fromHexText(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
      return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The bytes of a hex block: pairs of hex digits, apart from notes after "#".
bool parseHexBlock(const Block& block, Bytes& bytes, std::string& problem) {
  std::istringstream in(block.content);
  int lineNumber = block.line + 1;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    const std::size_t note = line.find('#');
    for (const std::string& word : words(line.substr(0, note == std::string::npos ? line.size() : note))) {
      const std::optional<Bytes> byte = word.size() == 2 ? fromHexText(word) : std::nullopt;
      if (!byte) {
        problem = "docs/protocol.md:" + std::to_string(lineNumber) + ": '" + word + "' is not two hex digits";
        return false;
      }
      bytes.push_back(byte->front());
    }
  }
  return true;
}

// Where two byte strings first differ, said for a reader of the document.
std::string firstDifference(const std::string& made, const Bytes& printed) {
  std::size_t i = 0;
  while (i < made.size() && i < printed.size() && static_cast<std::uint8_t>(made[i]) == printed[i]) ++i;
  if (i == made.size() && i == printed.size()) return {};
  std::ostringstream out;
  out << made.size() << " bytes made, " << printed.size() << " printed; first difference at byte " << i;
  if (i < made.size() && i < printed.size()) {
    const auto byte = static_cast<std::uint8_t>(made[i]);
    out << ": made " << testing::toHex({&byte, 1}) << ", printed " << testing::toHex({&printed[i], 1});
  }
  return out.str();
}

// Runs every marked block of the document in a scratch folder of its own and returns what
// did not match; empty when all of it did.
std::vector<std::string> runDocumentVector(const std::string& markdown) {
  std::vector<std::string> problems;
  const std::vector<Block> blocks = markedBlocks(markdown, problems);
  int runs = 0, byteChecks = 0, textChecks = 0, keyChecks = 0;
  for (const Block& block : blocks) {
    runs += block.kind == "run";
    byteChecks += block.kind == "bytes";
    textChecks += block.kind == "text";
    keyChecks += block.kind == "pbkdf2";
  }
  // A document that lost its markers must not pass for one whose vector holds.
  if (runs == 0 || byteChecks == 0 || textChecks == 0 || keyChecks == 0) {
    problems.push_back("the document marks " + std::to_string(runs) + " run, " + std::to_string(byteChecks) +
                       " bytes, " + std::to_string(textChecks) + " text and " + std::to_string(keyChecks) +
                       " pbkdf2 blocks; it needs at least one of each");
    return problems;
  }

  std::string pattern = ::testing::TempDir() + "brackwell-protocol-vector-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {"cannot make a scratch folder"};
  const std::string dir = pattern;

  for (const Block& block : blocks) {
    if (block.kind == "run") {
      const testing::RunResult r =
          testing::runProgram("/bin/sh", {"-e", "-c", block.content}, "", {.workDir = dir, .pathPrefix = kBinDir});
      if (r.status != 0) {
        problems.push_back(where(block) + ": exit status " + std::to_string(r.status) + ": " + r.err);
        break;  // later checks would only repeat it
      }
    } else if (block.kind == "bytes" || block.kind == "text") {
      if (block.argument.empty() || block.argument.find('/') != std::string::npos) {
        problems.push_back(where(block) + ": names no file of the scratch folder");
        continue;
      }
      const std::string path = dir + "/" + block.argument;
      if (access(path.c_str(), R_OK) != 0) {
        problems.push_back(where(block) + ": the commands above made no " + block.argument);
        continue;
      }
      const std::string made = readFile(path);
      if (block.kind == "bytes") {
        Bytes printed;
        std::string problem;
        if (!parseHexBlock(block, printed, problem)) {
          problems.push_back(problem);
        } else if (const std::string difference = firstDifference(made, printed); !difference.empty()) {
          problems.push_back(where(block) + ": " + difference);
        }
      } else {
        std::string printed = block.content;
        if (!printed.empty()) printed.pop_back();  // the fence's own line break
        if (made != printed) problems.push_back(where(block) + ": made '" + made + "', printed '" + printed + "'");
      }
    } else if (block.kind == "pbkdf2") {
      std::istringstream in(block.content);
      for (std::string line; std::getline(in, line);) {
        const std::string text = trim(line);
        if (text.empty() || text.starts_with("#")) continue;
        const auto fields = words(text);
        const std::optional<Bytes> salt = fields.size() == 3 ? fromHexText(fields[1]) : std::nullopt;
        if (!salt) {
          problems.push_back(where(block) + ": '" + text + "' is not KEY SALT DERIVED");
          continue;
        }
        std::array<std::uint8_t, kEnvelopeKeySize> derived{};
        pbkdf2HmacSha1({reinterpret_cast<const std::uint8_t*>(fields[0].data()), fields[0].size()}, *salt,
                       kEnvelopeRounds, derived);
        if (testing::toHex(derived) != fields[2]) {
          problems.push_back(where(block) + ": " + fields[0] + " with salt " + fields[1] + " derives " +
                             testing::toHex(derived) + ", printed " + fields[2]);
        }
      }
    } else {
      problems.push_back(where(block) + ": unknown kind of block");
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return problems;
}

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += p + "\n";
  return out;
}

class ProtocolVector : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access((kBinDir + "/brackwell-tool").c_str(), X_OK), 0) << "brackwell-tool is not built";
    document_ = readFile(kDocument);
    ASSERT_FALSE(document_.empty()) << kDocument;
  }
  std::string document_;
};

TEST_F(ProtocolVector, TheDocumentsCommandsMakeEveryPrintedByteAndOpenAgain) {
  const std::vector<std::string> problems = runDocumentVector(document_);
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The check itself: one changed byte, one changed derived key, or a document without its
// markers are each reported.
TEST_F(ProtocolVector, TheCheckReportsAChangedByteAChangedKeyAndMissingMarkers) {
  const std::string tag = "61 e8 8c 0c 4f e5 fc 4a 6d 2c 9a 80 d2 eb 2b 06";
  std::string changedByte = document_;
  const std::size_t at = changedByte.find(tag);
  ASSERT_NE(at, std::string::npos);
  changedByte.replace(at + tag.size() - 2, 2, "07");
  const auto byteProblems = runDocumentVector(changedByte);
  ASSERT_EQ(byteProblems.size(), 1u) << joined(byteProblems);
  EXPECT_NE(byteProblems[0].find("first difference at byte 193: made 06, printed 07"), std::string::npos)
      << byteProblems[0];

  std::string changedKey = document_;
  const std::string key = "043658da1d0c7ab5d0f3f94328c73768acc2bda2562724f5be39a7802b98a00a";
  const std::size_t keyAt = changedKey.find(key);
  ASSERT_NE(keyAt, std::string::npos);
  changedKey[keyAt] = '1';
  const auto keyProblems = runDocumentVector(changedKey);
  ASSERT_EQ(keyProblems.size(), 1u) << joined(keyProblems);
  EXPECT_NE(keyProblems[0].find("derives " + key), std::string::npos) << keyProblems[0];

  std::string unmarked = document_;
  for (std::size_t p; (p = unmarked.find("<!-- vector:")) != std::string::npos;) unmarked.replace(p, 12, "<!-- v:");
  const auto unmarkedProblems = runDocumentVector(unmarked);
  ASSERT_EQ(unmarkedProblems.size(), 1u) << joined(unmarkedProblems);
  EXPECT_NE(unmarkedProblems[0].find("needs at least one of each"), std::string::npos) << unmarkedProblems[0];
}

}  // namespace
}  // namespace brackwell
