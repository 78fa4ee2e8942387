// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of the desktop program.

#include <string>
#include <vector>

namespace brackwell::program {

struct Options {
  bool help = false;         // --help, -h: print helpText() and exit 0
  bool version = false;      // --version: print versionText() and exit 0
  bool preferences = false;  // --preferences: open Preferences once started
  bool background = false;   // --background: start to the tray only (the autostart entry uses it)
  bool pair = false;         // --pair: pair a phone from the terminal, then exit
  bool verbose = false;      // --verbose: the log goes to standard error too
  // --remove PHONE: remove the paired phone of that name or identifier, then exit; empty:
  // not asked.
  std::string remove;
  // --adapter hciN|ADDRESS: the Bluetooth adapter to use, by name or address; empty: the
  // first powered one.
  std::string adapter;
  // One line per argument that is not understood; non-empty means exit with kExitUsage
  // after printing them and the hint of usageHint().
  std::vector<std::string> errors;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Reads argv[1..argc-1]. Qt's own platform options (-platform NAME, -display NAME, ...)
// are not known here: QApplication takes them out of argv when it is made, so a call
// after that never sees them, but a call before it (the program answers --help and
// --version without a display) reports each as an unknown option, and its value as an
// unexpected argument.
Options parseOptions(int argc, const char* const* argv);

// The text of --help, ending in a newline.
std::string helpText();
// "brackwell VERSION" and a newline.
std::string versionText();
// One line that points at --help, for the end of an error message.
std::string usageHint();

}  // namespace brackwell::program
