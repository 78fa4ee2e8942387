// SPDX-License-Identifier: GPL-3.0-or-later
// The command lines of brackwell, brackwell-phone and brackwell-tool, run as the built
// programs: the help of each program and of each command it lists, and what a word it
// does not know gets.

#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "unit/tool/run_program.h"

namespace brackwell {
namespace {

using testing::RunResult;

std::string binary(const std::string& program) { return std::string(BRACKWELL_BIN_DIR) + "/" + program; }

RunResult run(const std::string& program, const std::vector<std::string>& args) {
  return testing::runProgram(binary(program), args);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The columns a line takes on a terminal: one per character (UTF-8 continuation bytes
// take none).
std::size_t columns(const std::string& line) {
  std::size_t n = 0;
  for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The commands a program's help lists: the first word of each line indented by two under
// "commands:", up to the next blank line.
std::vector<std::string> commandsIn(const std::string& help) {
  std::vector<std::string> commands;
  bool inList = false;
  for (const std::string& line : linesOf(help)) {
    if (line == "commands:") {
      inList = true;
    } else if (inList && line.empty()) {
      break;
    } else if (inList && line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return commands;
}

// A help text as a user reads it: on standard output, with exit status 0, starting with
// its usage, every line within 80 columns, and saying what the exit statuses mean.
void checkHelp(const std::string& what, const RunResult& r, const std::string& usage) {
  SCOPED_TRACE(what);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_EQ(r.out.rfind("usage: " + usage, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Exit status: 0 "), std::string::npos) << r.out;
  for (const std::string& line : linesOf(r.out)) EXPECT_LE(columns(line), 80u) << "[" << line << "]";
}

const struct Program {
  const char* name;
  bool hasCommands;
} kPrograms[] = {
    {"brackwell", false},
    {"brackwell-phone", true},
    {"brackwell-tool", true},
};

// Every program's help and the help of every command it lists, so that a command added
// to a list is checked without touching this test.
TEST(CommandLine, EveryProgramAndEachOfItsCommandsHasItsOwnHelpWithin80Columns) {
  for (const Program& program : kPrograms) {
    ASSERT_EQ(access(binary(program.name).c_str(), X_OK), 0) << program.name << " is not built";
    const RunResult general = run(program.name, {"--help"});
    checkHelp(std::string(program.name) + " --help", general, program.name);
    const std::vector<std::string> commands = commandsIn(general.out);
    EXPECT_EQ(!commands.empty(), program.hasCommands) << program.name << " --help:\n" << general.out;
    for (const std::string& command : commands) {
      const RunResult own = run(program.name, {command, "--help"});
      checkHelp(std::string(program.name) + " " + command + " --help", own,
                std::string(program.name) + " " + command);
      EXPECT_NE(own.out, general.out) << program.name << " " << command;
      EXPECT_EQ(run(program.name, {command, "-h"}).out, own.out) << program.name << " " << command;
    }
  }
}

// A word that starts with "-" is an option wherever it stands, and one the program does not
// know is called an unknown option; any other unknown word is an unknown command (or, for
// brackwell, which has no commands, an unexpected argument). Each is bad usage: status 2,
// nothing on standard output, and the reason first on standard error.
TEST(CommandLine, UnknownOptionsAndCommandsAreCalledWhatTheyAre) {
  const struct {
    const char* program;
    std::vector<std::string> args;
    const char* firstLine;
  } kRows[] = {
      {"brackwell", {"--bogus"}, "brackwell: unknown option '--bogus'"},
      // (brackwell leaves words with one dash to Qt, whose options they may be.)
      {"brackwell", {"frobnicate"}, "brackwell: unexpected argument 'frobnicate'"},
      {"brackwell-phone", {"--bogus"}, "brackwell-phone: unknown option '--bogus'"},
      {"brackwell-phone", {"-x", "serve"}, "brackwell-phone: unknown option '-x'"},
      {"brackwell-phone", {"pair", "--bogus"}, "brackwell-phone: unknown option '--bogus'"},
      {"brackwell-phone", {"list", "--bogus"}, "brackwell-phone: unknown option '--bogus'"},
      {"brackwell-phone", {"fly"}, "brackwell-phone: unknown command 'fly'"},
      {"brackwell-phone", {"fly", "--help"}, "brackwell-phone: unknown command 'fly'"},
      {"brackwell-tool", {"--bogus"}, "brackwell-tool: unknown option '--bogus'"},
      {"brackwell-tool", {"-x"}, "brackwell-tool: unknown option '-x'"},
      {"brackwell-tool", {"seal", "--bogus"}, "brackwell-tool: unknown option '--bogus'"},
      {"brackwell-tool", {"keygen", "--bogus"}, "brackwell-tool: unknown option '--bogus'"},
      {"brackwell-tool", {"frobnicate"}, "brackwell-tool: unknown command 'frobnicate'"},
  };
  for (const auto& row : kRows) {
    std::string line = row.program;
    for (const auto& a : row.args) line += " " + a;
    SCOPED_TRACE(line);
    const RunResult r = run(row.program, row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    const std::vector<std::string> said = linesOf(r.err);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front().rfind(row.firstLine, 0), 0u) << r.err;
    const bool option = row.args.front().starts_with("-") || row.args.back() == "--bogus";
    EXPECT_EQ(r.err.find(option ? "unknown command" : "unknown option"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << "no pointer to the help: " << r.err;
  }
}

}  // namespace
}  // namespace brackwell
