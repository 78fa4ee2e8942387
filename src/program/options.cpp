#include "program/options.h"

#include <string_view>

namespace brackwell::program {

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
  return options;
}

std::string helpText() {
  return "usage: brackwell [--preferences | --background | --pair]\n"
         "\n"
         "Unlocks this computer's locked screen from a paired phone over Bluetooth LE.\n"
         "Brackwell lives in the tray; one instance runs per user. Starting it again\n"
         "shows Preferences in the instance that runs.\n"
         "\n"
         "  --preferences  open Preferences once started\n"
         "  --background   start to the tray only, showing no window (launch at login uses it)\n"
         "  --pair         pair a phone from this terminal, then exit: shows the phone's\n"
         "                 name, reads the account password (with echo off, or a line of\n"
         "                 standard input when it is not a terminal); refused while\n"
         "                 another instance runs\n"
         "  --version      print the version and exit\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "Exit status: 0 done (also when another instance already runs), 1 failure\n"
         "(with --pair: not paired), 2 bad usage.\n";
}

std::string versionText() { return std::string("brackwell ") + BRACKWELL_VERSION_STRING + "\n"; }

std::string usageHint() { return "Run 'brackwell --help' for the options.\n"; }

}  // namespace brackwell::program
