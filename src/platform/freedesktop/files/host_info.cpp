// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/files/host_info.h"

#include <limits.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "platform/bytes.h"
#include "platform/freedesktop/files/xdg_files.h"

namespace brackwell::freedesktop {

namespace {

// Gathers the computer's name, model, system version and real user id, reading the sources anew on
// each call because nothing is cached. The name comes from blocking D-Bus property reads with
// gethostname() as the last resort, the model from two DMI files, and the version from an
// os-release file. Helpers in the unnamed namespace clean each value and return nothing when it is
// unusable, so the public methods just move to the next source or give up.
constexpr const char* kHostnamePath = "/org/freedesktop/hostname1";
constexpr const char* kHostnameInterface = "org.freedesktop.hostname1";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// hostnamed answers at once; the limit only stops a wedged service from holding us up.
constexpr int kCallTimeoutMilliseconds = 2000;
constexpr std::string_view kWhitespace = " \t\n\r\f\v";

// What firmware writes when the maker left a field unset (compared without case).
constexpr std::array<std::string_view, 15> kPlaceholders = {
    "to be filled by o.e.m.", "to be filled by oem", "system product name", "system manufacturer",
    "system name",            "default string",      "not applicable",      "not specified",
    "none",                   "o.e.m.",              "oem",                 "unknown",
    "type1productconfigid",   "all series",          "undefined"};

// The result is a view into `text`, so it must not outlive the string behind it. For "  ab " the
// first kept index is 2 and the last 3, giving a length of 2.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// The casts matter since tolower is undefined for a negative char.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One DMI field: trimmed, on one line, absent when missing, empty, not UTF-8 or a placeholder.
std::optional<std::string> dmiField(const std::string& path) {
  const FileRead read = readWholeFile(path);
  if (read.status != FileRead::Status::Read) return std::nullopt;
  std::string value(trimmed(read.contents));
  // The ends are already trimmed, so this only turns breaks inside the value into spaces.
  std::replace_if(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  if (value.empty() || !isValidUtf8(value)) return std::nullopt;
  for (std::string_view placeholder : kPlaceholders) {
    if (equalIgnoringCase(value, placeholder)) return std::nullopt;
  }
  return value;
}

// The product name starts with the vendor as a whole word ("Dell" in "Dell XPS 13").
bool startsWithVendor(std::string_view product, std::string_view vendor) {
  if (product.size() < vendor.size() || !equalIgnoringCase(product.substr(0, vendor.size()), vendor)) return false;
  // The next character must be a space, so "Dell" does not count as the vendor in "Dellware 5".
  return product.size() == vendor.size() || product[vendor.size()] == ' ';
}

// A value of os-release: shell-like, maybe in double or single quotes, with backslash
// escapes inside double quotes.
std::string unquoted(std::string_view value) {
  value = trimmed(value);
  // Inside single quotes a backslash is an ordinary character, so this returns before the escape
  // loop.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
  const bool doubleQuoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (doubleQuoted) value = value.substr(1, value.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Drops the backslash and keeps the character after it, so \" becomes a plain quote. A lone
    // backslash at the end has nothing to escape and is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    text += value[i];
  }
  return text;
}

std::optional<std::string> osReleaseField(const std::vector<std::string>& paths, std::string_view key) {
  for (const std::string& path : paths) {
    const FileRead read = readWholeFile(path);
    // Only a missing file lets the search go on. A file that cannot be read, or that lacks the
    // key, ends it with no value.
    if (read.status == FileRead::Status::Missing) continue;
    if (read.status != FileRead::Status::Read) return std::nullopt;
    std::string_view text = read.contents;
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      const std::string_view line = trimmed(text.substr(0, end));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      // Requiring '=' right after the key keeps a search for VERSION from matching a VERSION_ID
      // line. The first matching line wins.
      if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
        return unquoted(line.substr(key.size() + 1));
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// "22.04" is 22, 4, 0; the numbers end at the first part that is not one.
OperatingSystemVersion versionFrom(std::string_view text) {
  std::array<long, 3> parts{};
  for (long& part : parts) {
    const std::size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    long number = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // The whole piece must be a number: in "22.04-beta" the second piece stops at '-', so the
    // result is 22, 0, 0. Parts not reached keep their initial zero, and a fourth part is never
    // read.
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size() || number < 0) break;
    part = number;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

}  // namespace

HostInfo::HostInfo(QDBusConnection systemBus, QString hostnameService, HostFiles files)
    : bus_(std::move(systemBus)), service_(std::move(hostnameService)), files_(std::move(files)) {}

std::optional<std::string> HostInfo::hostnameProperty(const char* name) const {
  if (!bus_.isConnected()) return std::nullopt;
  QDBusMessage message = QDBusMessage::createMethodCall(service_, kHostnamePath, kPropertiesInterface, "Get");
  message.setArguments({QString::fromLatin1(kHostnameInterface), QString::fromLatin1(name)});
  // Blocks the calling thread until the reply or the time limit. localizedName may ask twice, so a
  // silent service can cost it about four seconds.
  const QDBusMessage reply = bus_.call(message, QDBus::Block, kCallTimeoutMilliseconds);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  // Properties.Get wraps its result in a variant. A reply of another shape unwraps to an invalid
  // QVariant, which the type check below rejects.
  const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
  if (value.metaType().id() != QMetaType::QString) return std::nullopt;
  const QByteArray utf8 = value.toString().toUtf8();
  const std::string text(trimmed(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
  // An empty property counts as absent, so that localizedName falls through to its next source.
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> HostInfo::localizedName() const {
  if (std::optional<std::string> pretty = hostnameProperty("PrettyHostname")) return pretty;
  if (std::optional<std::string> hostname = hostnameProperty("Hostname")) return hostname;
  // The buffer is zeroed and its last byte is withheld from gethostname, so the name is terminated
  // even if it was cut short.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  const std::string_view name = trimmed(buffer);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> HostInfo::modelName() const {
  const std::optional<std::string> product = dmiField(files_.productName);
  if (!product) return std::nullopt;
  const std::optional<std::string> vendor = dmiField(files_.systemVendor);
  // Vendor "Dell" with product "XPS 13" gives "Dell XPS 13", while product "Dell XPS 13" is
  // returned as it is. Without a vendor the product stands alone.
  if (!vendor || startsWithVendor(*product, *vendor)) return product;
  return *vendor + " " + *product;
}

OperatingSystemVersion HostInfo::operatingSystemVersion() const {
  const std::optional<std::string> versionId = osReleaseField(files_.osRelease, "VERSION_ID");
  if (!versionId) return {};
  return versionFrom(*versionId);
}

unsigned HostInfo::realUserId() const { return static_cast<unsigned>(::getuid()); }

}  // namespace brackwell::freedesktop
