// SPDX-License-Identifier: GPL-3.0-or-later
// Running a child process with its output on a pipe, without a shell in between.

#include <gtest/gtest.h>

#include "platform/posix/process_runner.h"

namespace brackwell {
namespace {

std::optional<std::string> run(const std::string& path, const std::vector<std::string>& arguments) {
  PosixProcessRunner runner;
  auto output = runner.runAndRead(path, arguments);
  if (!output) return std::nullopt;
  return textOf(*output);
}

TEST(ProcessRunner, PassesEveryArgumentUnchanged) {
  // The inner shell prints each argument it was given between bars; nothing the
  // runner does may split, expand or drop them.
  EXPECT_EQ(run("/bin/sh", {"-c", R"(printf '%s|' "$@")", "sh", "a b", "$HOME", "it's", "", "*"}),
            "a b|$HOME|it's||*|");
}

TEST(ProcessRunner, ReadsOutputLargerThanAPipeHolds) {
  const auto output = run("/bin/sh", {"-c", "head -c 1000000 /dev/zero"});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->size(), 1000000u);
}

TEST(ProcessRunner, ReturnsTheOutputWhateverTheExitStatus) {
  EXPECT_EQ(run("/bin/sh", {"-c", "printf partial; exit 3"}), "partial");
}

TEST(ProcessRunner, GivesTheChildAnEmptyStandardInput) {
  EXPECT_EQ(run("/bin/sh", {"-c", "wc -c | tr -d ' '"}), "0\n");
}

TEST(ProcessRunner, IsAbsentWhenTheProgramCannotStart) {
  EXPECT_EQ(run("/nonexistent/program", {}), std::nullopt);
  EXPECT_EQ(run("/etc/hostname", {}), std::nullopt);  // not executable
}

}  // namespace
}  // namespace brackwell
