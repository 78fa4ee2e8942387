// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Launch at login on a Linux desktop: an XDG autostart entry,
// <autostart folder>/<helper identifier>.desktop, that starts the program with
// "--background". Writing the entry enables the helper, removing it disables it.

#include <string>
#include <string_view>

#include "platform/login_items.h"

namespace brackwell::freedesktop {

// $XDG_CONFIG_HOME/autostart, with XDG's fallback to ~/.config.
std::string autostartFolder();

// One argument of an Exec line as it is written into a desktop entry file: quoted when
// it holds a reserved character (with '"', '`', '$' and '\' escaped inside the quotes),
// every '%' doubled so it is not read as a field code, and then the escapes of a
// desktop-entry string applied ('\' doubled; tab, line feed and carriage return as \t,
// \n, \r).
std::string execArgument(std::string_view argument);

class LoginItems final : public brackwell::LoginItems {
 public:
  // `programPath` is the program the entry starts; it must not contain '=' (an Exec
  // program cannot), and the entry is refused if it does.
  LoginItems(std::string autostartFolder, std::string programPath);

  // Enabled: the entry exists and its [Desktop Entry] group says neither Hidden=true nor
  // X-GNOME-Autostart-enabled=false.
  bool isEnabled(std::string_view helperIdentifier) const override;
  // Writes the entry atomically (mode 0644, the folder made 0700 when missing) or removes
  // it; removing an entry that is not there succeeds. False for an identifier that cannot
  // name a file in the folder (empty, a '/', a leading '.').
  bool setEnabled(std::string_view helperIdentifier, bool enabled) override;

  // The entry's path; empty for an identifier that cannot name one.
  std::string entryPath(std::string_view helperIdentifier) const;
  // The whole text of the entry that enabling writes.
  std::string entryText() const;

 private:
  std::string folder_;
  std::string programPath_;
};

}  // namespace brackwell::freedesktop
