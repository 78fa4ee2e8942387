// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-tool: envelope and key utilities for people who build or debug a phone peer.
//
//   brackwell-tool seal (--key KEY | --key-file PATH) [--base64]   stdin plaintext -> envelope
//                       [--salt HEX --hmac-salt HEX --iv HEX]       (given salts and IV: test vectors)
//   brackwell-tool open (--key KEY | --key-file PATH) [--base64]   stdin envelope -> plaintext
//   brackwell-tool keygen LENGTH                                   a random key
//   brackwell-tool --version                                       the version
//
// Exit status: 0 done, 1 the work failed (the envelope does not open, input or output
// failed), 2 bad usage (kGeneralHelp lists them too). Every message is one line on standard error; no message ever
// contains a key, a plaintext or envelope bytes.

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "vault/base64.h"
#include "vault/brackwell_utils.h"
#include "vault/envelope.h"
#include "platform/secret.h"

namespace brackwell {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr long kMaxKeyLength = 4096;

constexpr std::string_view kGeneralHelp =
    "usage: brackwell-tool COMMAND [OPTIONS]\n"
    "\n"
    "Envelope and key utilities for Brackwell phone peers.\n"
    "\n"
    "commands:\n"
    "  seal     encrypt standard input into an envelope\n"
    "  open     decrypt an envelope from standard input\n"
    "  keygen   print a random key of letters and digits\n"
    "\n"
    "Run 'brackwell-tool COMMAND --help' for the options of a command;\n"
    "'brackwell-tool --version' prints the version.\n"
    "\n"
    "Exit status: 0 done; 1 the work failed (the envelope does not open, the\n"
    "envelope could not be made, reading or writing failed); 2 bad usage.\n";

constexpr std::string_view kSealHelp =
    "usage: brackwell-tool seal (--key KEY | --key-file PATH) [--base64]\n"
    "                           [--salt HEX --hmac-salt HEX --iv HEX]\n"
    "\n"
    "Reads the plaintext from standard input and writes its envelope (version 3,\n"
    "password form) to standard output.\n"
    "\n"
    "  --key KEY        the key text\n"
    "  --key-file PATH  read the key from a file (one trailing newline is removed);\n"
    "                   unlike --key, it does not show the key to other users of the\n"
    "                   machine while the program starts\n"
    "  --base64         write the envelope as base64 text and a newline instead of\n"
    "                   raw bytes\n"
    "  --salt HEX       the encryption salt: 16 hex digits (8 bytes)\n"
    "  --hmac-salt HEX  the HMAC salt: 16 hex digits (8 bytes)\n"
    "  --iv HEX         the IV: 32 hex digits (16 bytes)\n"
    "\n"
    "Without --salt, --hmac-salt and --iv, all three are drawn at random for every\n"
    "envelope, as the computer and a phone must do. Give all three, or none, only to\n"
    "reproduce a test vector: such an envelope is the same each time for the same key\n"
    "and plaintext. Hex digits are 0-9, a-f and A-F, with nothing between them.\n"
    "\n"
    "Exit status: 0 done; 1 the envelope could not be made, or reading or writing\n"
    "failed; 2 bad usage, among it a --salt, --hmac-salt or --iv value that is not\n"
    "hex or not of its length, given twice, or given without the other two.\n";

constexpr std::string_view kOpenHelp =
    "usage: brackwell-tool open (--key KEY | --key-file PATH) [--base64]\n"
    "\n"
    "Reads an envelope from standard input and writes its plaintext to standard\n"
    "output.\n"
    "\n"
    "  --key KEY        the key text\n"
    "  --key-file PATH  read the key from a file (one trailing newline is removed)\n"
    "  --base64         the input is base64 text; white space around it is ignored\n"
    "\n"
    "Exit status: 0 done; 1 the envelope does not open with the key, the input is\n"
    "not base64 text, or reading or writing failed; 2 bad usage.\n";

constexpr std::string_view kKeygenHelp =
    "usage: brackwell-tool keygen LENGTH\n"
    "\n"
    "Prints a random key of LENGTH characters (1 to 4096), each drawn uniformly from\n"
    "a-z, A-Z and 0-9, followed by a newline.\n"
    "\n"
    "Exit status: 0 done; 1 writing failed; 2 bad usage.\n";

int usageError(std::string_view reason, std::string_view command) {
  std::string line = "brackwell-tool: ";
  line.append(reason);
  line.append(" (see 'brackwell-tool ");
  if (!command.empty()) {
    line.append(command);
    line.push_back(' ');
  }
  line.append("--help')\n");
  std::fputs(line.c_str(), stderr);
  return kExitUsage;
}

int failure(std::string_view reason) {
  std::string line = "brackwell-tool: ";
  line.append(reason);
  line.push_back('\n');
  std::fputs(line.c_str(), stderr);
  return kExitFailed;
}

bool writeAll(std::span<const std::uint8_t> data) {
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), stdout) != data.size()) return false;
  return std::fflush(stdout) == 0;
}

bool writeText(std::string_view text) {
  return writeAll({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Everything on standard input; absent when reading fails.
std::optional<SecretBytes> readStandardInput() {
  SecretBytes data;
  std::uint8_t chunk[4096];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
    data.insert(data.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  secureWipe(chunk, sizeof chunk);
  if (std::ferror(stdin)) return std::nullopt;
  return data;
}

std::optional<SecretString> readKeyFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  SecretString key;
  char c = 0;
  while (file.get(c)) key.push_back(c);
  if (file.bad()) return std::nullopt;
  if (!key.empty() && key.view().back() == '\n') {
    SecretString trimmed(key.view().substr(0, key.size() - 1));
    key = std::move(trimmed);
  }
  return key;
}

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct EnvelopeOptions {
  SecretString key;
  bool base64 = false;
  // Salts and IV given on the command line (seal only): all three or none.
  std::optional<EnvelopeNonces> nonces;
};

// A salt or IV option of seal: its name and where its bytes go.
struct NonceOption {
  std::string_view name;
  std::span<std::uint8_t> bytes;
  bool given = false;
};

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the hex text into exactly the bytes of the option. Returns the reason for a usage
// error, or nothing. The reason names the option and the length asked for, never the value.
std::optional<std::string> parseHexInto(std::string_view text, const NonceOption& option) {
  for (const char c : text) {
    if (hexDigitValue(c) < 0) {
      return std::string(option.name) + " takes hex digits only (0-9, a-f, A-F)";
    }
  }
  const std::size_t digits = 2 * option.bytes.size();
  if (text.size() != digits) {
    return std::string(option.name) + " takes " + std::to_string(digits) + " hex digits (" +
           std::to_string(option.bytes.size()) + " bytes), not " + std::to_string(text.size());
  }
  for (std::size_t i = 0; i < option.bytes.size(); ++i) {
    option.bytes[i] = static_cast<std::uint8_t>(hexDigitValue(text[2 * i]) * 16 + hexDigitValue(text[2 * i + 1]));
  }
  return std::nullopt;
}

// Parses the options of seal and open. Returns the exit status of a usage error or of
// --help, or nothing when the command should run.
std::optional<int> parseEnvelopeOptions(std::string_view command, std::string_view help, int argc, char** argv,
                                        EnvelopeOptions& options) {
  bool haveKey = false;
  bool haveKeyFile = false;
  std::string keyFile;
  const bool sealing = command == "seal";
  EnvelopeNonces nonces;
  std::array<NonceOption, 3> nonceOptions = {{
      {"--salt", nonces.encryptionSalt},
      {"--hmac-salt", nonces.hmacSalt},
      {"--iv", nonces.iv},
  }};
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    NonceOption* nonceOption = nullptr;
    for (NonceOption& candidate : nonceOptions) {
      if (arg == candidate.name) nonceOption = &candidate;
    }
    if (arg == "--help" || arg == "-h") {
      return writeText(help) ? kExitOk : kExitFailed;
    } else if (nonceOption != nullptr) {
      if (!sealing) return usageError(std::string(arg) + " is an option of seal only", command);
      if (i + 1 >= argc) return usageError(std::string(arg) + " needs a value", command);
      if (nonceOption->given) return usageError("give " + std::string(arg) + " once", command);
      if (const auto reason = parseHexInto(argv[i + 1], *nonceOption)) return usageError(*reason, command);
      nonceOption->given = true;
      ++i;
    } else if (arg == "--base64") {
      options.base64 = true;
    } else if (arg == "--key" || arg == "--key-file") {
      if (i + 1 >= argc) return usageError(std::string(arg) + " needs a value", command);
      if (haveKey || haveKeyFile) return usageError("give the key once, with either --key or --key-file", command);
      if (arg == "--key") {
        haveKey = true;
        options.key = SecretString(argv[i + 1]);
        // Take the key out of the process's visible command line.
        secureWipe(argv[i + 1], std::strlen(argv[i + 1]));
      } else {
        haveKeyFile = true;
        keyFile = argv[i + 1];
      }
      ++i;
    } else if (arg.starts_with("-")) {
      return usageError("unknown option '" + std::string(arg) + "'", command);
    } else {
      return usageError(std::string(command) + " takes no arguments besides its options", command);
    }
  }
  if (!haveKey && !haveKeyFile) return usageError(std::string(command) + " needs --key KEY or --key-file PATH", command);
  // Some of the three given and some drawn would make an envelope that is neither a
  // test vector nor a fresh one.
  std::string missing;
  bool anyGiven = false;
  for (const NonceOption& option : nonceOptions) {
    anyGiven = anyGiven || option.given;
    if (!option.given) missing.append(missing.empty() ? "" : ", ").append(option.name);
  }
  if (anyGiven && !missing.empty()) {
    return usageError("--salt, --hmac-salt and --iv go together; missing: " + missing, command);
  }
  if (anyGiven) options.nonces = nonces;
  if (haveKeyFile) {
    std::optional<SecretString> key = readKeyFile(keyFile);
    if (!key) return usageError("cannot read the key file '" + keyFile + "'", command);
    options.key = std::move(*key);
  }
  if (options.key.empty()) return usageError("the key is empty", command);
  return std::nullopt;
}

int sealCommand(int argc, char** argv) {
  EnvelopeOptions options;
  if (const auto status = parseEnvelopeOptions("seal", kSealHelp, argc, argv, options)) return *status;
  const std::optional<SecretBytes> plaintext = readStandardInput();
  if (!plaintext) return failure("cannot read standard input");
  // Given salts and IV take the separate entry point made for reproducing an envelope;
  // every other seal draws them afresh, as the product does.
  const std::optional<Bytes> envelope =
      options.nonces ? EnvelopeEncryptor::encryptDataWithNonces(*plaintext, options.key.view(), *options.nonces)
                     : EnvelopeEncryptor::encryptData(*plaintext, options.key.view());
  if (!envelope) {
    return failure(options.nonces ? "the envelope could not be made (the cipher failed)"
                                  : "the envelope could not be made (the random source or the cipher failed)");
  }
  const bool written = options.base64 ? writeText(base64Encode(*envelope) + "\n") : writeAll(*envelope);
  return written ? kExitOk : failure("cannot write standard output");
}

int openCommand(int argc, char** argv) {
  EnvelopeOptions options;
  if (const auto status = parseEnvelopeOptions("open", kOpenHelp, argc, argv, options)) return *status;
  const std::optional<SecretBytes> input = readStandardInput();
  if (!input) return failure("cannot read standard input");

  std::optional<SecretBytes> decoded;
  std::span<const std::uint8_t> envelope = *input;
  if (options.base64) {
    while (!envelope.empty() && isSpace(envelope.front())) envelope = envelope.subspan(1);
    while (!envelope.empty() && isSpace(envelope.back())) envelope = envelope.first(envelope.size() - 1);
    decoded = base64DecodeSecret({reinterpret_cast<const char*>(envelope.data()), envelope.size()});
    if (!decoded) return failure("the input is not base64 text");
    envelope = *decoded;
  }
  const std::optional<SecretBytes> plaintext = EnvelopeDecryptor::decryptData(envelope, options.key.view());
  if (!plaintext) return failure("the envelope does not open with this key");
  return writeAll(*plaintext) ? kExitOk : failure("cannot write standard output");
}

int keygenCommand(int argc, char** argv) {
  std::optional<std::string_view> lengthText;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return writeText(kKeygenHelp) ? kExitOk : kExitFailed;
    if (arg.starts_with("-")) return usageError("unknown option '" + std::string(arg) + "'", "keygen");
    if (lengthText) return usageError("keygen takes one LENGTH", "keygen");
    lengthText = arg;
  }
  if (!lengthText) return usageError("keygen needs a LENGTH", "keygen");
  long length = 0;
  bool valid = !lengthText->empty() && lengthText->size() <= 4;
  for (const char c : *lengthText) {
    if (c < '0' || c > '9') valid = false;
    if (valid) length = length * 10 + (c - '0');
  }
  if (!valid || length < 1 || length > kMaxKeyLength)
    return usageError("LENGTH must be a whole number from 1 to 4096", "keygen");

  Platform platform;  // generating a key needs nothing from the system but randomness
  SecretString key = BrackwellUtils(platform).generateRandomKey(length);
  key.push_back('\n');
  return writeText(key.view()) ? kExitOk : failure("cannot write standard output");
}

int run(int argc, char** argv) {
  if (argc < 2) return usageError("a command is needed: seal, open or keygen", "");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return writeText(kGeneralHelp) ? kExitOk : kExitFailed;
  if (command == "--version") {
    if (argc > 2) return usageError("--version takes nothing after it", "");
    return writeText(std::string("brackwell-tool ") + BRACKWELL_VERSION_STRING + "\n") ? kExitOk : kExitFailed;
  }
  if (command == "seal") return sealCommand(argc, argv);
  if (command == "open") return openCommand(argc, argv);
  if (command == "keygen") return keygenCommand(argc, argv);
  if (command.size() > 1 && command.starts_with("-")) return usageError("unknown option '" + std::string(command) + "'", "");
  return usageError("unknown command '" + std::string(command) + "'", "");
}

}  // namespace
}  // namespace brackwell

int main(int argc, char** argv) { return brackwell::run(argc, argv); }
