// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of brackwell-phone, and its exit statuses.

#include <optional>
#include <string>
#include <vector>

namespace brackwell::phone {

enum class Command { None, Pair, Serve, List, Forget };
enum class ConsentMode { Default, Ask, Auto };

struct Options {
  Command command = Command::None;
  bool help = false;
  bool version = false;
  std::optional<std::string> name;  // pair --name NAME
  ConsentMode consent = ConsentMode::Default;
  std::optional<std::string> adapter;  // --adapter hciN
  std::string computer;                // forget COMPUTER
  bool verbose = false;                // pair and serve: the link's tags too
  // One line per problem; non-empty means exit with kExitUsage.
  std::vector<std::string> errors;
};

// The exit statuses (the manual page lists them).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;           // stopped before a computer paired, another failure
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoSystemBus = 3;
inline constexpr int kExitNoBluetoothd = 4;
inline constexpr int kExitNoAdapter = 5;
inline constexpr int kExitAdapterOff = 6;
inline constexpr int kExitAdvertisingRefused = 7;
inline constexpr int kExitApplicationRefused = 8;
inline constexpr int kExitStore = 9;            // the store cannot be read, moved aside or written
inline constexpr int kExitNotPaired = 10;       // no such computer / none paired

// The longest display name sent to computers, in bytes of UTF-8.
inline constexpr std::size_t kMaxNameBytes = 64;

Options parseOptions(int argc, const char* const* argv);

// The help of the command, or of the program for Command::None.
std::string helpText(Command command = Command::None);
std::string versionText();
std::string usageHint();

}  // namespace brackwell::phone
