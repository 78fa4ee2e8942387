// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: each option, their mixes, and what is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/options.h"

namespace brackwell::program {
namespace {

// Feeds literal argument lists to the command line parser and compares the returned Options with
// what each list should give. The helper builds an argv from the strings, and the table and the
// single tests below go through it, so a case needs to list only what a user would type. Errors
// are compared as whole lists, so their wording, number and order are all fixed here. A refused
// argument does not stop parsing: the flags and values around it are still expected to be read.
// The last test checks the help, version and hint texts without parsing anything.
Options parse(std::vector<std::string> arguments) {
  // Slot 0 of argv holds the program's name, so an empty list still gives an argc of 1. Insert
  // before taking pointers: it may move the strings, and the c_str() values would then dangle.
  arguments.insert(arguments.begin(), "brackwell");
  std::vector<const char*> argv;
  for (const auto& a : arguments) argv.push_back(a.c_str());
  // The strings die when this returns, so the result must own whatever text the tests read from
  // it. The array has no closing null pointer; argc alone marks its end.
  return parseOptions(static_cast<int>(argv.size()), argv.data());
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct OptionsRow {
  const char* name;
  std::vector<std::string> arguments;
  // Rows fill these by position: true, true, false, false means help and version.
  bool help, version, preferences, background;
  std::vector<std::string> errors;
};

class OptionsTable : public ::testing::TestWithParam<OptionsRow> {};

TEST_P(OptionsTable, ReadsEachArgument) {
  const OptionsRow& row = GetParam();
  const Options o = parse(row.arguments);
  EXPECT_EQ(o.help, row.help);
  EXPECT_EQ(o.version, row.version);
  EXPECT_EQ(o.preferences, row.preferences);
  EXPECT_EQ(o.background, row.background);
  // For -x --background y this expects two errors in the order typed, with background still set.
  EXPECT_EQ(o.errors, row.errors);
}

// In BothStartModes the conflict adds an error but clears neither flag, so a caller has to look at
// the errors before acting on the flags.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionsTable,
    ::testing::Values(
        OptionsRow{"None", {}, false, false, false, false, {}},
        OptionsRow{"Help", {"--help"}, true, false, false, false, {}},
        OptionsRow{"ShortHelp", {"-h"}, true, false, false, false, {}},
        OptionsRow{"Version", {"--version"}, false, true, false, false, {}},
        OptionsRow{"Preferences", {"--preferences"}, false, false, true, false, {}},
        OptionsRow{"Background", {"--background"}, false, false, false, true, {}},
        OptionsRow{"HelpWithVersion", {"--version", "--help"}, true, true, false, false, {}},
        OptionsRow{"UnknownOption", {"--tray"}, false, false, false, false, {"brackwell: unknown option '--tray'"}},
        OptionsRow{"OptionWithValueIsNotKnown", {"--preferences=yes"}, false, false, false, false,
                   {"brackwell: unknown option '--preferences=yes'"}},
        OptionsRow{"Argument", {"file"}, false, false, false, false,
                   {"brackwell: unexpected argument 'file' (brackwell takes options only)"}},
        OptionsRow{"EachBadArgumentSaid", {"-x", "--background", "y"}, false, false, false, true,
                   {"brackwell: unknown option '-x'",
                    "brackwell: unexpected argument 'y' (brackwell takes options only)"}},
        // Before QApplication has taken its own options out of argv, they are not known.
        OptionsRow{"QtOptionsNotYetTakenOut", {"-platform", "offscreen", "--help"}, true, false, false, false,
                   {"brackwell: unknown option '-platform'",
                    "brackwell: unexpected argument 'offscreen' (brackwell takes options only)"}},
        OptionsRow{"BothStartModes", {"--background", "--preferences"}, false, false, true, true,
                   {"brackwell: --preferences and --background cannot be given together"}}),
    [](const ::testing::TestParamInfo<OptionsRow>& row) { return std::string(row.param.name); });

// --pair pairs from the terminal and exits: it cannot also start to the tray or the window.
TEST(OptionsPair, StandsAlone) {
  const Options pair = parse({"--pair"});
  EXPECT_TRUE(pair.pair);
  EXPECT_TRUE(pair.errors.empty());
  EXPECT_FALSE(parse({}).pair);
  for (const char* other : {"--background", "--preferences"}) {
    // Both pairings expect the same text, which names both start modes whichever was given.
    const Options mixed = parse({"--pair", other});
    EXPECT_EQ(mixed.errors,
              std::vector<std::string>{"brackwell: --pair runs on its own: it takes neither --preferences nor --background"})
        << other;
  }
}

// --verbose goes with every way of starting.
TEST(OptionsVerbose, GoesWithEveryStartMode) {
  EXPECT_FALSE(parse({}).verbose);
  // The first list spells out its type because the element type cannot be deduced from bare nested
  // braces.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--verbose"}, {"--verbose", "--background"}, {"--preferences", "--verbose"},
        {"--pair", "--verbose"}}) {
    const Options o = parse(arguments);
    EXPECT_TRUE(o.verbose) << arguments.front();
    EXPECT_TRUE(o.errors.empty()) << arguments.front();
  }
  // A switch with a value attached is refused whole, and the error quotes it as typed.
  EXPECT_EQ(parse({"--verbose=yes"}).errors, std::vector<std::string>{"brackwell: unknown option '--verbose=yes'"});
}

// --remove PHONE removes one paired phone and exits: it needs the phone and stands alone.
TEST(OptionsRemove, TakesThePhoneAndStandsAlone) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    // A conflict does not discard the phone: with --pair added, Fairphone is still expected here
    // beside the error.
    std::string remove;
    std::vector<std::string> errors;
  } rows[] = {
      {"a name", {"--remove", "Pixel of Ana"}, "Pixel of Ana", {}},
      {"joined", {"--remove=Fairphone"}, "Fairphone", {}},
      {"with an adapter", {"--adapter", "hci1", "--remove", "Fairphone"}, "Fairphone", {}},
      {"no value", {"--remove"}, "", {"brackwell: --remove needs the phone's name or identifier"}},
      {"an empty value", {"--remove="}, "", {"brackwell: --remove needs the phone's name or identifier"}},
      {"with --pair", {"--remove", "Fairphone", "--pair"}, "Fairphone",
       {"brackwell: --remove runs on its own: it takes neither --pair, --preferences nor --background"}},
      {"with --background", {"--background", "--remove", "Fairphone"}, "Fairphone",
       {"brackwell: --remove runs on its own: it takes neither --pair, --preferences nor --background"}},
  };
  for (const auto& row : rows) {
    // Names the row in a failure message, since the checks do not stop the loop. Unlike the names
    // in OptionsRow, these may contain spaces.
    SCOPED_TRACE(row.name);
    const Options o = parse(row.arguments);
    EXPECT_EQ(o.remove, row.remove);
    EXPECT_EQ(o.errors, row.errors);
  }
}

TEST(OptionsAdapter, TakesAnAdapterByNameOrAddressAndRefusesAnythingElse) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    // An accepted address keeps its letter case, as in 00:1a:7D:DA:71:13. Refused text is expected
    // in the error instead.
    std::string adapter;
    std::vector<std::string> errors;
  } rows[] = {
      {"none", {}, "", {}},
      {"by name", {"--adapter", "hci1"}, "hci1", {}},
      {"by address, joined", {"--adapter=00:1a:7D:DA:71:13"}, "00:1a:7D:DA:71:13", {}},
      {"with another option", {"--background", "--adapter", "hci0"}, "hci0", {}},
      {"no value", {"--adapter"}, "", {"brackwell: --adapter needs a value: hciN or the adapter's address"}},
      {"not an adapter", {"--adapter", "wlan0"}, "",
       {"brackwell: --adapter takes hciN or an address like 00:1A:7D:DA:71:13, not 'wlan0'"}},
      {"a short address", {"--adapter=00:1A:7D:DA:71"}, "",
       {"brackwell: --adapter takes hciN or an address like 00:1A:7D:DA:71:13, not '00:1A:7D:DA:71'"}},
      {"hci without a number", {"--adapter", "hci"}, "",
       {"brackwell: --adapter takes hciN or an address like 00:1A:7D:DA:71:13, not 'hci'"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Options o = parse(row.arguments);
    EXPECT_EQ(o.adapter, row.adapter);
    EXPECT_EQ(o.errors, row.errors);
  }
}

TEST(OptionsTexts, HelpListsEveryOptionAndVersionNamesTheBuild) {
  const std::string help = helpText();
  // The last entry is not an option but a word the help must also mention.
  for (const char* option : {"--help", "--version", "--preferences", "--background", "--pair", "--remove", "--adapter",
                             "--verbose", "journalctl"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.back(), '\n');
  // The std::string makes + join text, as two string literals cannot be added.
  EXPECT_EQ(versionText(), std::string("brackwell ") + BRACKWELL_VERSION_STRING + "\n");
  EXPECT_NE(usageHint().find("--help"), std::string::npos);
}

}  // namespace
}  // namespace brackwell::program
