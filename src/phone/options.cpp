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
  if (options.help || options.version) return options;

  if (words.empty()) {
    problem("no command given (pair, serve, list or forget)");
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
  const std::size_t operands = options.command == Command::Forget ? 1 : 0;
  if (words.size() - 1 < operands) problem("forget needs the computer to forget (its UUID or name, see 'list')");
  if (words.size() - 1 > operands) problem("unexpected argument '" + words[operands + 1] + "'");
  if (options.command == Command::Forget && words.size() > 1) options.computer = words[1];

  if (options.name && options.command != Command::Pair) problem("--name is an option of pair");
  if (options.consent != ConsentMode::Default && options.command != Command::Serve) {
    problem("--ask and --auto are options of serve");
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

std::string helpText() {
  return "usage: brackwell-phone COMMAND [OPTIONS]\n"
         "\n"
         "The phone side of Brackwell on a Linux device with Bluetooth LE: pairs with a\n"
         "computer that runs brackwell and unlocks its locked screen.\n"
         "\n"
         "commands:\n"
         "  pair [--name NAME]     advertise the setup service until a computer pairs\n"
         "  serve [--ask|--auto]   answer the unlock requests of the paired computers\n"
         "  list                   list the paired computers\n"
         "  forget COMPUTER        forget a computer (its UUID or name, as 'list' shows)\n"
         "\n"
         "options:\n"
         "  --name NAME     the name computers show for this device (default: the host name)\n"
         "  --ask           ask in a desktop notification before each unlock (the default;\n"
         "                  without a notification server serve does not start)\n"
         "  --auto          unlock at once, without asking (headless devices): any device\n"
         "                  that asks on a paired computer's service gets its envelope\n"
         "  --adapter hciN  the Bluetooth adapter to use (default: the first that can)\n"
         "  --version       print the version and exit\n"
         "  -h, --help      print this help and exit\n"
         "\n"
         "Exit status: 0 done, 1 failure, 2 bad usage, 3 no system bus, 4 bluetoothd not\n"
         "running, 5 no adapter, 6 adapter off, 7 advertising refused, 8 GATT registration\n"
         "refused, 9 the store cannot be read or written, 10 no such computer paired.\n";
}

std::string versionText() { return std::string("brackwell-phone ") + BRACKWELL_VERSION_STRING + "\n"; }

std::string usageHint() { return "Run 'brackwell-phone --help' for the commands and options.\n"; }

}  // namespace brackwell::phone
