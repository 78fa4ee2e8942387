// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brackwell::sim {
namespace {

// Both tests attach a listener that copies what it hears, then compare the copy with what the sink
// stored. One sink keeps each entry whole, newlines included, while the other cuts a written
// stream at newlines. Lookups, counts and clearing are checked on the same data.
TEST(SimSystemLog, KeepsEveryEntryVerbatimAndFindsWholeEntriesOrFragments) {
  SystemLog log;
  std::vector<std::string> heard;
  log.setListener([&](std::string_view entry) { heard.emplace_back(entry); });
  log.log("Dicovered %s%n at -50");
  log.log("two\nlines");
  log.log("Stopped scanning");
  log.log("Stopped scanning");

  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Dicovered %s%n at -50", "two\nlines", "Stopped scanning",
                                                   "Stopped scanning"}));
  EXPECT_EQ(heard, log.lines());
  EXPECT_TRUE(log.contains("two\nlines"));
  EXPECT_FALSE(log.contains("Stopped"));  // whole entries only
  EXPECT_TRUE(log.containsFragment("Stopped"));
  EXPECT_EQ(log.count("Stopped scanning"), 2u);
  log.clear();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(log.containsFragment("Stopped"));
}

TEST(SimStandardOutput, SplitsWrittenTextIntoLines) {
  StandardOutput out;
  std::vector<std::string> heard;
  out.setListener([&](std::string_view line) { heard.emplace_back(line); });
  out.write("Sent packages: ");
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(out.lines(), std::vector<std::string>{"Sent packages: "});
  // The first newline completes the text left open by the earlier write, so the listener hears
  // "Sent packages: 3" as one line. The empty piece between two newlines counts as a line; "tail"
  // is stored but not announced.
  out.write("3\nnext\n\ntail");

  EXPECT_EQ(heard, (std::vector<std::string>{"Sent packages: 3", "next", ""}));
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"Sent packages: 3", "next", "", "tail"}));
  EXPECT_EQ(out.text(), "Sent packages: 3\nnext\n\ntail");
  EXPECT_TRUE(out.contains("Sent packages: 3"));
  EXPECT_FALSE(out.contains("Sent packages:"));
  EXPECT_TRUE(out.containsFragment("packages: 3"));
  EXPECT_EQ(out.count(""), 1u);
  out.clear();
  EXPECT_TRUE(out.lines().empty());
  // Clearing must also drop the unfinished "tail", or this line would read "tailfresh".
  out.write("fresh\n");
  EXPECT_EQ(out.lines(), std::vector<std::string>{"fresh"});
}

}  // namespace
}  // namespace brackwell::sim
