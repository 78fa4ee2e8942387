// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/options.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace brackwell::program {
namespace {

// "hci" and a number, or six pairs of hexadecimal digits joined by colons.
bool isAdapter(std::string_view text) {
  const auto digits = [](std::string_view part, auto test) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [&](char c) { return test(static_cast<unsigned char>(c)); });
  };
  if (text.starts_with("hci")) return digits(text.substr(3), [](unsigned char c) { return std::isdigit(c) != 0; });
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool colon = i % 3 == 2;
    if (colon != (text[i] == ':') || (!colon && std::isxdigit(static_cast<unsigned char>(text[i])) == 0)) return false;
  }
  return true;
}

// The value of the option `name`, given as "NAME VALUE" (which moves `i` past the value) or
// as "NAME=VALUE"; nullopt when `arg` is another argument. `missing`: NAME ends the line.
struct OptionValue {
  std::string_view value;
  bool missing = false;
};
std::optional<OptionValue> optionValue(std::string_view name, std::string_view arg, int& i, int argc,
                                       const char* const* argv) {
  if (arg == name) {
    if (i + 1 >= argc || argv[i + 1] == nullptr) return OptionValue{{}, true};
    return OptionValue{argv[++i], false};
  }
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    return OptionValue{arg.substr(name.size() + 1), false};
  }
  return std::nullopt;
}

}  // namespace

Options parseOptions(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--preferences") {
      options.preferences = true;
    } else if (arg == "--background") {
      options.background = true;
    } else if (arg == "--pair") {
      options.pair = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (const auto remove = optionValue("--remove", arg, i, argc, argv)) {
      if (remove->missing || remove->value.empty()) {
        options.errors.emplace_back("brackwell: --remove needs the phone's name or identifier");
      } else {
        options.remove = std::string(remove->value);
      }
    } else if (const auto adapter = optionValue("--adapter", arg, i, argc, argv)) {
      if (adapter->missing) {
        options.errors.emplace_back("brackwell: --adapter needs a value: hciN or the adapter's address");
      } else if (isAdapter(adapter->value)) {
        options.adapter = std::string(adapter->value);
      } else {
        options.errors.push_back("brackwell: --adapter takes hciN or an address like 00:1A:7D:DA:71:13, not '" +
                                 std::string(adapter->value) + "'");
      }
    } else if (arg.starts_with("-")) {
      options.errors.push_back("brackwell: unknown option '" + std::string(arg) + "'");
    } else {
      options.errors.push_back("brackwell: unexpected argument '" + std::string(arg) + "' (brackwell takes options only)");
    }
  }
  if (options.preferences && options.background) {
    options.errors.emplace_back("brackwell: --preferences and --background cannot be given together");
  }
  if (options.pair && (options.preferences || options.background)) {
    options.errors.emplace_back("brackwell: --pair runs on its own: it takes neither --preferences nor --background");
  }
  if (!options.remove.empty() && (options.pair || options.preferences || options.background)) {
    options.errors.emplace_back("brackwell: --remove runs on its own: it takes neither --pair, --preferences nor --background");
  }
  return options;
}

std::string helpText() {
  // Each line fits a terminal of 80 columns.
  return "usage: brackwell [--preferences | --background | --pair | --remove PHONE]\n"
         "                 [--adapter hciN|ADDRESS] [--verbose]\n"
         "\n"
         "Unlocks this computer's locked screen from a paired phone over Bluetooth LE.\n"
         "Brackwell lives in the tray; one instance runs per user. Starting it again\n"
         "shows Preferences in the instance that runs.\n"
         "\n"
         "  --preferences  open Preferences once started\n"
         "  --background   start to the tray only, showing no window (launch at login\n"
         "                 uses it)\n"
         "  --pair         pair a phone from this terminal, then exit: shows the phone's\n"
         "                 name, reads the account password (with echo off, or a line of\n"
         "                 standard input when it is not a terminal); refused while\n"
         "                 another instance runs\n"
         "  --remove PHONE remove the paired phone of that name (or identifier), then\n"
         "                 exit: it no longer unlocks, its key leaves the keyring;\n"
         "                 refused while another instance runs\n"
         "  --adapter hciN|ADDRESS\n"
         "                 use this Bluetooth adapter (default: the first one powered on)\n"
         "  --verbose      write the log to standard error too (it always goes to the\n"
         "                 system log: journalctl -t brackwell)\n"
         "  --version      print the version and exit\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "Exit status: 0 done (also when another instance already runs), 1 failure\n"
         "(with --pair: not paired; with --remove: nothing removed), 2 bad usage.\n";
}

std::string versionText() { return std::string("brackwell ") + BRACKWELL_VERSION_STRING + "\n"; }

std::string usageHint() { return "Run 'brackwell --help' for the options.\n"; }

}  // namespace brackwell::program
