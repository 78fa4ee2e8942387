// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/files/login_items.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/freedesktop/files/xdg_files.h"

namespace brackwell::freedesktop {

namespace {

constexpr std::string_view kGroup = "Desktop Entry";
constexpr std::string_view kReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";
constexpr std::string_view kBlank = " \t";

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

bool namesAFile(std::string_view identifier) {
  return !identifier.empty() && identifier.front() != '.' && identifier.find('/') == std::string_view::npos &&
         identifier.find('\0') == std::string_view::npos;
}

// Whether the entry's own group turns it off. Keys outside [Desktop Entry], comments and
// localized variants ("Hidden[de]") do not count.
bool entrySaysDisabled(std::string_view text) {
  bool inGroup = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == kGroup;
      continue;
    }
    if (!inGroup) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

// A value of the desktop-entry string type: backslash, tab, line feed and carriage return
// escaped.
std::string desktopString(std::string_view text) {
  std::string line;
  for (const char c : text) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line += c;
    }
  }
  // A leading space would be taken for the blank after '='.
  if (!line.empty() && line.front() == ' ') line.replace(0, 1, "\\s");
  return line;
}

}  // namespace

std::string autostartFolder() { return configHome() + "/autostart"; }

std::string execArgument(std::string_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(kReservedCharacters) != std::string_view::npos ||
                     argument.find('\r') != std::string_view::npos;
  std::string quoted;
  if (quote) quoted += '"';
  for (const char c : argument) {
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';

  // The string escapes are undone first when the file is read, so they go on last.
  return desktopString(quoted);
}

LoginItems::LoginItems(std::string autostartFolder, std::string programPath)
    : folder_(std::move(autostartFolder)), programPath_(std::move(programPath)) {}

std::string LoginItems::entryPath(std::string_view helperIdentifier) const {
  if (!namesAFile(helperIdentifier)) return {};
  return folder_ + "/" + std::string(helperIdentifier) + ".desktop";
}

std::string LoginItems::entryText() const {
  // TryExec: once the program is gone (the package removed), the session skips the entry
  // instead of trying to start a missing program at each login.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Brackwell\n"
         "TryExec=" + desktopString(programPath_) + "\n"
         "Exec=" + execArgument(programPath_) + " --background\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool LoginItems::isEnabled(std::string_view helperIdentifier) const {
  const std::string path = entryPath(helperIdentifier);
  if (path.empty()) return false;
  const FileRead read = readWholeFile(path);
  if (read.status == FileRead::Status::Missing) return false;
  // An entry whose text cannot be read cannot be shown to be enabled.
  if (read.status == FileRead::Status::Failed) return false;
  return !entrySaysDisabled(read.contents);
}

bool LoginItems::setEnabled(std::string_view helperIdentifier, bool enabled) {
  const std::string path = entryPath(helperIdentifier);
  if (path.empty()) return false;
  if (!enabled) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  if (programPath_.empty() || programPath_.find('=') != std::string::npos) return false;
  if (makeFolders(folder_, S_IRWXU)) return false;
  return !replaceFileAtomically(path, entryText(), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
}

}  // namespace brackwell::freedesktop
