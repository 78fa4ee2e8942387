// SPDX-License-Identifier: GPL-3.0-or-later
#include "phone/options.h"

#include <span>
#include <string_view>

#include "vault/envelope.h"

namespace brackwell::phone {
namespace {

bool isAdapterName(std::string_view name) {
  if (name.size() < 4 || name.size() > 8 || !name.starts_with("hci")) return false;
  for (const char c : name.substr(3))
    if (c < '0' || c > '9') return false;
  return true;
}

bool isUtf8(std::string_view text) {
  return EnvelopeEncryptor::stringFromData(
             std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
      .has_value();
}

}  // namespace

Options parseOptions(int argc, const char* const* argv) {
  Options options;
  std::vector<std::string> words;
  const auto problem = [&](std::string text) { options.errors.push_back("brackwell-phone: " + std::move(text)); };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    const auto value = [&](std::string_view option) -> std::optional<std::string> {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        problem(std::string(option) + " needs a value");
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--ask") {
      if (options.consent == ConsentMode::Auto) problem("--ask and --auto cannot be given together");
      options.consent = ConsentMode::Ask;
    } else if (arg == "--auto") {
      if (options.consent == ConsentMode::Ask) problem("--ask and --auto cannot be given together");
      options.consent = ConsentMode::Auto;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--name") {
      if (auto name = value(arg)) options.name = std::move(*name);
    } else if (arg == "--adapter") {
      if (auto adapter = value(arg)) options.adapter = std::move(*adapter);
    } else if (arg.starts_with("-") && arg != "-") {
      problem("unknown option '" + std::string(arg) + "'");
    } else {
      words.emplace_back(arg);
    }
  }

  if (words.empty()) {
    // An unknown option is reason enough; a missing command is one only without help.
    if (!options.help && !options.version && options.errors.empty()) {
      problem("no command given (pair, serve, list or forget)");
    }
    return options;
  }
  const std::string& command = words.front();
  if (command == "pair") {
    options.command = Command::Pair;
  } else if (command == "serve") {
    options.command = Command::Serve;
  } else if (command == "list") {
    options.command = Command::List;
  } else if (command == "forget") {
    options.command = Command::Forget;
  } else {
    problem("unknown command '" + command + "'");
    return options;
  }
  // "COMMAND --help" prints that command's help, whatever else the line holds.
  if (options.help || options.version) return options;

  const std::size_t operands = options.command == Command::Forget ? 1 : 0;
  if (words.size() - 1 < operands) problem("forget needs the computer to forget (its UUID or name, see 'list')");
  if (words.size() - 1 > operands) problem("unexpected argument '" + words[operands + 1] + "'");
  if (options.command == Command::Forget && words.size() > 1) options.computer = words[1];

  if (options.name && options.command != Command::Pair) problem("--name is an option of pair");
  if (options.consent != ConsentMode::Default && options.command != Command::Serve) {
    problem("--ask and --auto are options of serve");
  }
  if (options.verbose && options.command != Command::Pair && options.command != Command::Serve) {
    problem("--verbose is an option of pair and serve");
  }
  if (options.name) {
    if (options.name->empty()) problem("--name needs a name");
    if (options.name->size() > kMaxNameBytes) problem("--name is longer than " + std::to_string(kMaxNameBytes) + " bytes");
    if (!isUtf8(*options.name)) problem("--name is not UTF-8 text");
    for (const char c : *options.name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        problem("--name holds a control character");
        break;
      }
  }
  if (options.adapter && !isAdapterName(*options.adapter)) {
    problem("--adapter takes an adapter name such as hci0, not '" + *options.adapter + "'");
  }
  return options;
}

std::string helpText(Command command) {
  // Each line fits a terminal of 80 columns.
  switch (command) {
    case Command::Pair:
      return "usage: brackwell-phone pair [--name NAME] [--adapter hciN] [--verbose]\n"
             "\n"
             "Advertises the setup service until a computer pairs, keeps the pairing and\n"
             "exits. It first prints the pairing's code: on the computer press \"Pair new\n"
             "device\" in Brackwell's Preferences, and type the account password there only\n"
             "if the computer shows the same code. Ctrl+C stops.\n"
             "\n"
             "  --name NAME     the name computers show for this device (at most 64 bytes;\n"
             "                  default: the host name)\n"
             "  --adapter hciN  the Bluetooth adapter to use (default: the first that can)\n"
             "  --verbose       print the link's messages by their protocol tags too\n"
             "  -h, --help      print this help and exit\n"
             "\n"
             "Exit status: 0 paired, 1 stopped before a computer paired; 'brackwell-phone\n"
             "--help' lists the others.\n";
    case Command::Serve:
      return "usage: brackwell-phone serve [--ask | --auto] [--adapter hciN] [--verbose]\n"
             "\n"
             "Answers the unlock requests of the paired computers until stopped (Ctrl+C),\n"
             "and prints each request and what came of it.\n"
             "\n"
             "  --ask           ask in a desktop notification before each unlock (the\n"
             "                  default; without a notification server serve does not start)\n"
             "  --auto          unlock at once, without asking (headless devices): any device\n"
             "                  that asks on a paired computer's service gets its envelope\n"
             "  --adapter hciN  the Bluetooth adapter to use (default: the first that can)\n"
             "  --verbose       print the link's messages by their protocol tags too, and\n"
             "                  the tag behind each outcome\n"
             "  -h, --help      print this help and exit\n"
             "\n"
             "Exit status: 0 stopped by a signal, 1 no notification server and no --auto,\n"
             "10 no computer paired; 'brackwell-phone --help' lists the others.\n";
    case Command::List:
      return "usage: brackwell-phone list\n"
             "\n"
             "Prints each paired computer: its UUID, name, model and Brackwell version.\n"
             "\n"
             "  -h, --help  print this help and exit\n"
             "\n"
             "Exit status: 0 done, 2 bad usage, 9 the store cannot be read.\n";
    case Command::Forget:
      return "usage: brackwell-phone forget COMPUTER\n"
             "\n"
             "Forgets a paired computer, given by its UUID or, when only one has it, its\n"
             "name, as 'brackwell-phone list' shows them. Remove this device on that\n"
             "computer too.\n"
             "\n"
             "  -h, --help  print this help and exit\n"
             "\n"
             "Exit status: 0 forgotten, 2 bad usage or several computers have that name,\n"
             "9 the store cannot be read or written, 10 no such computer paired.\n";
    case Command::None: break;
  }
  return "usage: brackwell-phone COMMAND [OPTIONS]\n"
         "\n"
         "The phone side of Brackwell on a Linux device with Bluetooth LE: pairs with a\n"
         "computer that runs brackwell and unlocks its locked screen.\n"
         "\n"
         "commands:\n"
         "  pair      advertise the setup service until a computer pairs\n"
         "  serve     answer the unlock requests of the paired computers\n"
         "  list      list the paired computers\n"
         "  forget    forget a paired computer\n"
         "\n"
         "Run 'brackwell-phone COMMAND --help' for the options of a command;\n"
         "'brackwell-phone --version' prints the version.\n"
         "\n"
         "Exit status: 0 done, 1 failure, 2 bad usage, 3 no system bus, 4 bluetoothd not\n"
         "running, 5 no adapter, 6 adapter off, 7 advertising refused, 8 GATT registration\n"
         "refused, 9 the store cannot be read or written, 10 no such computer paired.\n";
}

std::string versionText() { return std::string("brackwell-phone ") + BRACKWELL_VERSION_STRING + "\n"; }

std::string usageHint() { return "Run 'brackwell-phone --help' for the commands and options.\n"; }

}  // namespace brackwell::phone
