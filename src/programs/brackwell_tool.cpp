// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-tool: envelope and key utilities for people who build or debug a phone peer.
//
//   brackwell-tool seal (--key KEY | --key-file PATH) [--base64]   stdin plaintext -> envelope
//                       [--salt HEX --hmac-salt HEX --iv HEX]       (given salts and IV: test vectors)
//   brackwell-tool open (--key KEY | --key-file PATH) [--base64]   stdin envelope -> plaintext
//   brackwell-tool keygen LENGTH                                   a random key
//   brackwell-tool noise xx|ik --role ROLE --static HEX ...        one side of a protocol-2 handshake
//   brackwell-tool noise digits --hash HEX --nc HEX --np HEX       a pairing's six digits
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

#include "noise/noise.h"
#include "noise/pairing.h"
#include "platform/platform.h"
#include "wire/vocabulary.h"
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
    "  noise    play one side of a protocol-2 handshake with keys given in hex\n"
    "\n"
    "Run 'brackwell-tool COMMAND --help' for the options of a command;\n"
    "'brackwell-tool --version' prints the version.\n"
    "\n"
    "Exit status: 0 done; 1 the work failed (the envelope does not open, the\n"
    "envelope could not be made, a handshake message does not decrypt, reading\n"
    "or writing failed); 2 bad usage.\n";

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

constexpr std::string_view kNoiseHelp =
    "usage: brackwell-tool noise xx|ik --role initiator|responder --static HEX\n"
    "                      [--ephemeral HEX] [--remote-static HEX]\n"
    "                      [--prologue-uuid UUID] [--payload HEX]... [--send HEX]...\n"
    "       brackwell-tool noise digits --hash HEX --nc HEX --np HEX\n"
    "\n"
    "Plays one side of a protocol-2 handshake with keys given in hex, so that\n"
    "another implementation's bytes can be checked without a radio: xx is\n"
    "Noise_XX_25519_AESGCM_SHA256 (pairing), ik is Noise_IK_25519_AESGCM_SHA256\n"
    "(an unlock; the computer is the initiator).\n"
    "\n"
    "The other side's messages are read from standard input, one line of hex each,\n"
    "when it is their turn. Each line written to standard output is one of:\n"
    "  static-public HEX  this side's static public key (the first line)\n"
    "  message HEX        a handshake message this side sends\n"
    "  payload HEX        the payload of a handshake message from the other side\n"
    "  remote-static HEX  the other side's static public key, once known\n"
    "  hash HEX           the handshake hash, once the handshake is over\n"
    "  transport HEX      a transport message this side sends (one per --send)\n"
    "  received HEX       the payload of a transport message from the other side\n"
    "Once the handshake is over, every further input line is a transport message\n"
    "from the other side, up to the end of the input. Messages are Noise messages\n"
    "as such, without the link's 2-byte length prefix.\n"
    "\n"
    "  --role ROLE           initiator or responder\n"
    "  --static HEX          this side's static private key: 64 hex digits\n"
    "  --ephemeral HEX       this side's ephemeral private key (64 hex digits);\n"
    "                        drawn at random when not given, as the product does\n"
    "  --remote-static HEX   the responder's static public key (64 hex digits):\n"
    "                        needed by an ik initiator, taken by no one else\n"
    "  --prologue-uuid UUID  the link's service UUID in the prologue: xx takes the\n"
    "                        setup service's when not given; ik needs the phone's\n"
    "                        login service UUID\n"
    "  --payload HEX         the payload of this side's next handshake message, in\n"
    "                        order; empty when not given (\"\" is empty too)\n"
    "  --send HEX            a transport message to send once the handshake is\n"
    "                        over, in order\n"
    "\n"
    "noise digits prints the six digits of a pairing from the handshake hash (--hash)\n"
    "and the computer's (--nc) and the phone's (--np) nonces, 64 hex digits each.\n"
    "\n"
    "Exit status: 0 done; 1 a message does not decrypt or has the wrong length, an\n"
    "input line is not hex, the input ends before the handshake does, or writing\n"
    "failed; 2 bad usage, among it a key that is not hex or not of its length.\n";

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

// Hex text (either letter case) to bytes; absent when it is not an even number of hex digits.
std::optional<SecretBytes> hexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  SecretBytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigitValue(text[i]);
    const int lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string hexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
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
  const auto bytes = hexBytes(text);
  std::copy(bytes->begin(), bytes->end(), option.bytes.begin());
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

// The 32 bytes of a key option; the reason for a usage error otherwise. The reason names
// the option and the length asked for, never the value.
std::optional<std::string> parseKey(std::string_view option, std::string_view text, std::array<std::uint8_t, 32>& out) {
  const auto bytes = hexBytes(text);
  if (!bytes) return std::string(option) + " takes hex digits only (0-9, a-f, A-F), an even number of them";
  if (bytes->size() != out.size())
    return std::string(option) + " takes 64 hex digits (32 bytes), not " + std::to_string(text.size());
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return std::nullopt;
}

// One line of standard input without its line end; absent at the end of the input.
std::optional<std::string> readLine() {
  std::string line;
  int c = 0;
  bool any = false;
  while ((c = std::getc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return std::nullopt;
  while (!line.empty() && isSpace(static_cast<std::uint8_t>(line.back()))) line.pop_back();
  while (!line.empty() && isSpace(static_cast<std::uint8_t>(line.front()))) line.erase(line.begin());
  return line;
}

bool writeLine(std::string_view kind, std::span<const std::uint8_t> bytes) {
  return writeText(std::string(kind) + " " + hexText(bytes) + "\n");
}

int noiseDigitsCommand(int argc, char** argv) {
  std::array<std::uint8_t, 32> hash{}, nc{}, np{};
  struct Option {
    std::string_view name;
    std::array<std::uint8_t, 32>* bytes;
    bool given = false;
  } options[] = {{"--hash", &hash}, {"--nc", &nc}, {"--np", &np}};
  // Every option takes a value: the arguments come in pairs.
  for (int i = 3; i < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return writeText(kNoiseHelp) ? kExitOk : kExitFailed;
    Option* option = nullptr;
    for (Option& candidate : options)
      if (arg == candidate.name) option = &candidate;
    if (option == nullptr) {
      if (arg.starts_with("-")) return usageError("unknown option '" + std::string(arg) + "'", "noise");
      return usageError("noise digits takes no arguments besides its options", "noise");
    }
    if (i + 1 >= argc) return usageError(std::string(arg) + " needs a value", "noise");
    if (option->given) return usageError("give " + std::string(arg) + " once", "noise");
    if (const auto reason = parseKey(arg, argv[i + 1], *option->bytes)) return usageError(*reason, "noise");
    option->given = true;
  }
  for (const Option& option : options)
    if (!option.given) return usageError("noise digits needs " + std::string(option.name), "noise");
  const auto digits = noise::comparisonDigits(hash, nc, np);
  if (!digits) return failure("the digits could not be made (HMAC failed)");
  return writeText(*digits + "\n") ? kExitOk : failure("cannot write standard output");
}

int noiseCommand(int argc, char** argv) {
  if (argc < 3) return usageError("noise needs xx, ik or digits", "noise");
  const std::string_view which = argv[2];
  if (which == "--help" || which == "-h") return writeText(kNoiseHelp) ? kExitOk : kExitFailed;
  if (which == "digits") return noiseDigitsCommand(argc, argv);
  if (which != "xx" && which != "ik") return usageError("noise takes xx, ik or digits, not '" + std::string(which) + "'", "noise");
  const noise::Pattern pattern = which == "xx" ? noise::Pattern::XX : noise::Pattern::IK;

  std::optional<noise::Role> role;
  std::optional<noise::SecretKey> staticKey, ephemeralKey;
  std::optional<noise::PublicKey> remoteStatic;
  std::optional<std::string> uuid;
  std::vector<SecretBytes> payloads, sends;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return writeText(kNoiseHelp) ? kExitOk : kExitFailed;
    if (!arg.starts_with("-")) return usageError("noise " + std::string(which) + " takes no arguments besides its options", "noise");
    if (arg != "--role" && arg != "--static" && arg != "--ephemeral" && arg != "--remote-static" &&
        arg != "--prologue-uuid" && arg != "--payload" && arg != "--send")
      return usageError("unknown option '" + std::string(arg) + "'", "noise");
    if (i + 1 >= argc) return usageError(std::string(arg) + " needs a value", "noise");
    const std::string_view value = argv[++i];
    if (arg == "--role") {
      if (role) return usageError("give --role once", "noise");
      if (value == "initiator") role = noise::Role::Initiator;
      else if (value == "responder") role = noise::Role::Responder;
      else return usageError("--role takes initiator or responder", "noise");
    } else if (arg == "--static" || arg == "--ephemeral") {
      std::optional<noise::SecretKey>& key = arg == "--static" ? staticKey : ephemeralKey;
      if (key) return usageError("give " + std::string(arg) + " once", "noise");
      std::array<std::uint8_t, 32> bytes{};
      const auto reason = parseKey(arg, value, bytes);
      // Take the private key out of the process's visible command line.
      secureWipe(argv[i], value.size());
      if (reason) return usageError(*reason, "noise");
      key = noise::SecretKey(bytes);
      secureWipe(bytes.data(), bytes.size());
    } else if (arg == "--remote-static") {
      if (remoteStatic) return usageError("give --remote-static once", "noise");
      noise::PublicKey bytes{};
      if (const auto reason = parseKey(arg, value, bytes)) return usageError(*reason, "noise");
      remoteStatic = bytes;
    } else if (arg == "--prologue-uuid") {
      if (uuid) return usageError("give --prologue-uuid once", "noise");
      uuid = std::string(value);
    } else {
      auto bytes = hexBytes(value);
      if (!bytes) return usageError(std::string(arg) + " takes hex digits only (0-9, a-f, A-F), an even number of them", "noise");
      if (bytes->size() > noise::kMaxMessage - noise::kTagLen)
        return usageError(std::string(arg) + " is longer than a Noise message can carry", "noise");
      (arg == "--payload" ? payloads : sends).push_back(std::move(*bytes));
    }
  }
  if (!role) return usageError("noise " + std::string(which) + " needs --role initiator or --role responder", "noise");
  if (!staticKey) return usageError("noise " + std::string(which) + " needs --static HEX", "noise");
  const bool ikInitiator = pattern == noise::Pattern::IK && *role == noise::Role::Initiator;
  if (ikInitiator && !remoteStatic) return usageError("an ik initiator needs --remote-static HEX", "noise");
  if (!ikInitiator && remoteStatic) return usageError("--remote-static is for an ik initiator only", "noise");
  if (pattern == noise::Pattern::IK && !uuid) return usageError("ik needs --prologue-uuid (the phone's login service)", "noise");
  const std::optional<Bytes> prologue = noise::prologue(uuid ? *uuid : std::string(wire::SETUP_SERVICE_UUID));
  if (!prologue) return usageError("--prologue-uuid takes a UUID (8-4-4-4-12 hex digits)", "noise");
  const std::size_t ours = pattern == noise::Pattern::XX ? (*role == noise::Role::Initiator ? 2u : 1u) : 1u;
  if (payloads.size() > ours)
    return usageError("this side writes " + std::to_string(ours) + " handshake message" + (ours == 1 ? "" : "s") +
                          ": give --payload at most that often", "noise");

  const auto self = noise::KeyPair::fromPrivate(staticKey->bytes());
  if (!self) return failure("the static key pair could not be made");
  noise::FixedKeySource fixed;
  if (ephemeralKey) fixed.add(*ephemeralKey);
  noise::KeySource& keys = ephemeralKey ? static_cast<noise::KeySource&>(fixed) : noise::systemKeySource();
  noise::HandshakeState handshake(pattern, *role, *prologue, *self, remoteStatic, keys);
  if (!writeLine("static-public", self->publicKey)) return failure("cannot write standard output");

  std::size_t payloadIndex = 0;
  bool remoteShown = false;
  const auto showRemote = [&]() {
    if (remoteShown || !handshake.remoteStatic() || ikInitiator) return true;
    remoteShown = true;
    return writeLine("remote-static", *handshake.remoteStatic());
  };
  while (!handshake.finished()) {
    const std::size_t number = handshake.nextMessage();
    if (handshake.writesNext()) {
      const SecretBytes empty;
      const SecretBytes& payload = payloadIndex < payloads.size() ? payloads[payloadIndex] : empty;
      ++payloadIndex;
      const auto message = handshake.writeMessage(payload);
      if (!message) {
        return failure("message " + std::to_string(number) + " could not be written: " +
                       std::string(noise::describe(handshake.error())));
      }
      if (!writeLine("message", *message)) return failure("cannot write standard output");
    } else {
      const auto line = readLine();
      if (!line) return failure("the input ended before message " + std::to_string(number));
      const auto message = hexBytes(*line);
      if (!message) return failure("the input line of message " + std::to_string(number) + " is not hex");
      const auto payload = handshake.readMessage(*message);
      if (!payload) {
        return failure("message " + std::to_string(number) + " is refused: " +
                       std::string(noise::describe(handshake.error())));
      }
      if (!writeLine("payload", *payload) || !showRemote()) return failure("cannot write standard output");
    }
  }
  auto transport = handshake.takeTransport();
  if (!transport) return failure("the handshake gave no transport keys");
  if (!writeLine("hash", transport->handshakeHash)) return failure("cannot write standard output");
  for (const SecretBytes& plaintext : sends) {
    const auto message = transport->send.encryptWithAd({}, plaintext);
    if (!message) return failure("a transport message could not be written");
    if (!writeLine("transport", *message)) return failure("cannot write standard output");
  }
  for (std::size_t number = 1;; ++number) {
    const auto line = readLine();
    if (!line) break;
    const auto message = hexBytes(*line);
    if (!message) return failure("the input line of transport message " + std::to_string(number) + " is not hex");
    const auto payload = transport->receive.decryptWithAd({}, *message);
    if (!payload) {
      return failure("transport message " + std::to_string(number) + " is refused: " +
                     std::string(noise::describe(transport->receive.error())));
    }
    if (!writeLine("received", *payload)) return failure("cannot write standard output");
  }
  return kExitOk;
}

int run(int argc, char** argv) {
  if (argc < 2) return usageError("a command is needed: seal, open, keygen or noise", "");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return writeText(kGeneralHelp) ? kExitOk : kExitFailed;
  if (command == "--version") {
    if (argc > 2) return usageError("--version takes nothing after it", "");
    return writeText(std::string("brackwell-tool ") + BRACKWELL_VERSION_STRING + "\n") ? kExitOk : kExitFailed;
  }
  if (command == "seal") return sealCommand(argc, argv);
  if (command == "open") return openCommand(argc, argv);
  if (command == "keygen") return keygenCommand(argc, argv);
  if (command == "noise") return noiseCommand(argc, argv);
  if (command.size() > 1 && command.starts_with("-")) return usageError("unknown option '" + std::string(command) + "'", "");
  return usageError("unknown command '" + std::string(command) + "'", "");
}

}  // namespace
}  // namespace brackwell

int main(int argc, char** argv) { return brackwell::run(argc, argv); }
